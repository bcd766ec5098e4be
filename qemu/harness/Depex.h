// A PEIM's dependency expression: a small stack program over PPI GUIDs. PUSH (0x02) is
// true once that PPI is installed; AND, OR, NOT, TRUE, FALSE as named; END (0x08) ends it
// with exactly one value left. BEFORE, AFTER and SOR have no meaning for a PEIM, and any
// other opcode, a stack run dry or overfull, or an expression without its END is
// malformed: such a PEIM is never dispatched.
//
//   DepexResult r = EvaluateDepex(bytes, size, IsPpiInstalled);
//   if (r == DepexResult::kTrue) ... dispatch ...
#pragma once

#include "module/platform/PiTypes.h"

namespace q35 {

enum class DepexResult { kFalse, kTrue, kMalformed };

DepexResult EvaluateDepex(const UINT8* expression, UINT32 size,
                          bool (*isInstalled)(const EFI_GUID& guid));

}  // namespace q35
