// A picture of the physical address space after the cache plan, as SVG: one band per
// region (the first MiB, the rest below 4 GiB, memory above 4 GiB), each effective range
// coloured by its cache type and labelled, with the requests that made it beside it.
//
//   std::ofstream svg("plan.svg");
//   sim::WriteCachePlanSvg(svg, board);
#pragma once

#include <ostream>

#include "sim/Board.h"

namespace sim {

void WriteCachePlanSvg(std::ostream& out, const Board& board);

}  // namespace sim
