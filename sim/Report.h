// The reports of a peisim run: one JSON object for tools (keys fixed by the peisim
// contract, docs/peisim.md), and a readable text report for people.
//
//   sim::RunResult result = run.Run();
//   sim::WriteJsonReport(std::cout, board, result);
//   sim::WriteTextReport(std::cout, board, result, /*withTrace=*/true);
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "sim/Board.h"
#include "sim/ScenarioRun.h"

namespace sim {

using OrderedJson = nlohmann::ordered_json;

// Every key of the JSON report but the trace, in the report's order.
OrderedJson ReportSummary(const Board& board, const RunResult& result);
// One trace event as the report writes it ({"op": "io.write", "width": 32, ...}).
OrderedJson TraceEventJson(const Trace& trace, const Event& event);
// The same event as one line of compact JSON, as the whole report writes it.
std::string TraceEventText(const Trace& trace, const Event& event);
// The whole report: the summary, then "trace" (one event a line) and "trace_truncated".
void WriteJsonReport(std::ostream& out, const Board& board, const RunResult& result);

void WriteTextReport(std::ostream& out, const Board& board, const RunResult& result,
                     bool withTrace);

}  // namespace sim
