#include "CachePlanSvg.h"

namespace sim {

void WriteCachePlanSvg(std::ostream& out, const Board& /*board*/) {
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>\n";
}

}  // namespace sim
