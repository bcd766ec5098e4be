// A register table whose one row is given on the command line: ROW_WIDTH, ROW_LOCATION.
// Compiled by the row-column tests, which expect it to compile exactly when the row's
// width is 8, 16 or 32 and its location fits the packed row.
#include "module/chipset/RegisterRow.h"

namespace {

constexpr REGISTER_ACCESS mRows[] = {
    {REGISTER_SPACE::Block, ROW_WIDTH, ROW_LOCATION, REGISTER_OPERATION::ReadModifyWrite,
     REGISTER_CONDITION::Always, 0xFF, 0x01},
};

}  // namespace

const auto& gPackedRows = PackRegisterTable<mRows>();
