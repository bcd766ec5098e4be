// The MTRRs of a run as the reports show them: the registers as they stand after the
// callback (the cache PPI's values, then the module's own fixed-range writes over them, as
// on a processor), the address space evaluated from them, and the report's "mtrrs" and
// "mtrr_effective" keys and text section.
//
//   mtrr::MtrrState final = sim::FinalMtrrs(board);
//   report["mtrrs"] = sim::MtrrsJson(board);
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "mtrr/MtrrEvaluator.h"
#include "sim/Board.h"

namespace sim {

mtrr::MtrrState FinalMtrrs(const Board& board);
std::vector<mtrr::EffectiveRange> MtrrEffective(const mtrr::MtrrState& state);

// "UC", "WC", "WT", "WP", "WB", or "undefined" for an overlap the processor leaves undefined.
std::string MtrrTypeName(uint8_t type);

nlohmann::ordered_json MtrrsJson(const Board& board);
nlohmann::ordered_json MtrrEffectiveJson(const Board& board);
void WriteMtrrSection(std::ostream& out, const Board& board);

}  // namespace sim
