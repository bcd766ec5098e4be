// How a replay went, for the reports: the JSON report's `replay` object and the text
// report's one line.
//
//   report["replay"] = sim::ReplayJson(replay);
//   out << sim::ReplayLine(replay) << "\n";
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/Replay.h"

namespace sim {

// {"agrees": true} or {"agrees": false, "index": N, "recorded": EVENT, "actual": EVENT}
// (an EVENT null where that side had ended), then the accesses compared and every read
// where the board's model answered otherwise than the recording.
nlohmann::ordered_json ReplayJson(const Replay& replay);
// An access as the report's trace writes it.
nlohmann::ordered_json ReplayAccessJson(const ReplayAccess& access);
// "Replay           agrees with the recording's 146 accesses; the models answer otherwise
// at 3 registers" or
// "Replay           differs at trace[12]: recorded ..., actual ...".
std::string ReplayLine(const Replay& replay);

}  // namespace sim
