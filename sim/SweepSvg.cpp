// The sweep's picture: the variable MTRR pairs that the cache PPI used against the memory
// below 4 GiB, one line for each size above 4 GiB, VCNT as a dashed line, the sizes where a
// SetCache was refused marked, and, grey, the pairs a cache PPI that gives every request
// reaching above 1 MiB a pair of its own would need.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>

#include "sim/ReportNames.h"
#include "sim/Sweep.h"

namespace sim {
namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 480;
// The margins leave a plot of 690 by 370. The wide right one holds the VCNT label and the legend.
constexpr double kLeft = 70, kRight = 200, kTop = 50, kBottom = 60;
constexpr const char* kColours[] = {"#1f77b4", "#2ca02c", "#9467bd",
                                    "#8c564b", "#e377c2", "#17becf"};

}  // namespace

void WriteSweepSvg(std::ostream& out, const std::vector<SweepPoint>& points) {
  // Holds pointers into `points`, which must outlive the drawing. The map sorts the lines by high
  // size, while each line keeps the order of `points`, and the polyline joins them in that order.
  std::map<uint64_t, std::vector<const SweepPoint*>> lines;  // by the size above 4 GiB
  uint64_t lowMin = UINT64_MAX, lowMax = 0;
  uint32_t yMax = 1;
  for (const SweepPoint& p : points) {
    lines[p.high].push_back(&p);
    lowMin = std::min(lowMin, p.low);
    lowMax = std::max(lowMax, p.low);
    yMax = std::max({yMax, p.pairsUsed, p.pairsAvailable, p.requestsAbove1MiB});
  }
  // Leaves a free row above the highest value: a maximum of 8 makes the scale end at 9.
  yMax += 1;
  double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  // A sweep of a single low size has no width to scale by, so its points go to the middle, x =
  // 415, instead of dividing by zero.
  auto x = [&](uint64_t low) {
    return lowMax == lowMin ? kLeft + plotW / 2
                            : kLeft + plotW * static_cast<double>(low - lowMin) /
                                          static_cast<double>(lowMax - lowMin);
  };
  // SVG's y grows downwards, so the value is subtracted from the bottom edge: 0 pairs lie at 420
  // and yMax at 50.
  auto y = [&](double pairs) { return kTop + plotH - plotH * pairs / yMax; };

  std::ostringstream body;
  body << "<text x=\"" << kLeft << "\" y=\"28\" font-weight=\"bold\" font-size=\"16\">"
       << "Variable MTRR pairs the cache plan needs, by the memory below 4 GiB</text>\n";
  // Axes, ticks and grid.
  body << "<line x1=\"" << kLeft << "\" y1=\"" << y(0) << "\" x2=\"" << kLeft + plotW << "\" y2=\""
       << y(0) << "\" stroke=\"#000\"/>\n"
       << "<line x1=\"" << kLeft << "\" y1=\"" << y(0) << "\" x2=\"" << kLeft << "\" y2=\"" << kTop
       << "\" stroke=\"#000\"/>\n";
  // Keeps the grid readable as the scale grows: a yMax of 9 is labelled 0, 2, 4, 6, 8.
  uint32_t yStep = yMax > 16 ? 4 : yMax > 8 ? 2 : 1;
  for (uint32_t v = 0; v <= yMax; v += yStep) {
    body << "<line x1=\"" << kLeft << "\" y1=\"" << y(v) << "\" x2=\"" << kLeft + plotW
         << "\" y2=\"" << y(v) << "\" stroke=\"#eee\"/>\n"
         << "<text x=\"" << kLeft - 8 << "\" y=\"" << y(v) + 4 << "\" text-anchor=\"end\">" << v
         << "</text>\n";
  }
  for (int i = 0; i <= 8; ++i) {
    // Nine labels at equal steps. From 16M to 4G the step is 510 MiB, so the last label falls on 4
    // GiB. Dividing first keeps the product within the range.
    uint64_t at = lowMin + (lowMax - lowMin) / 8 * static_cast<uint64_t>(i);
    body << "<text x=\"" << x(at) << "\" y=\"" << y(0) + 18 << "\" text-anchor=\"middle\">"
         << HumanSize(at) << "</text>\n";
  }
  body << "<text x=\"" << kLeft + plotW / 2 << "\" y=\"" << kHeight - 16
       << "\" text-anchor=\"middle\">memory below 4 GiB (its top)</text>\n"
       << "<text x=\"18\" y=\"" << kTop + plotH / 2 << "\" transform=\"rotate(-90 18 "
       << kTop + plotH / 2 << ")\" text-anchor=\"middle\">pairs</text>\n";

  // VCNT.
  uint32_t available = points.empty() ? 0 : points.front().pairsAvailable;
  body << "<line x1=\"" << kLeft << "\" y1=\"" << y(available) << "\" x2=\"" << kLeft + plotW
       << "\" y2=\"" << y(available) << "\" stroke=\"#d62728\" stroke-dasharray=\"6 4\"/>\n"
       << "<text x=\"" << kLeft + plotW + 6 << "\" y=\"" << y(available) + 4
       << "\" fill=\"#d62728\">VCNT " << available << "</text>\n";

  // One pair per request, for the first line; then the pairs used, line by line.
  double legendY = kTop + 10;
  // Each call moves legendY down by 18, so the order of calls is the order of the rows: the first
  // sits at y = 90, the next at 108. `dash` is pasted into the tag as it is and needs its leading
  // space.
  auto legend = [&](const std::string& colour, const std::string& text, const char* dash) {
    body << "<line x1=\"" << kLeft + plotW + 6 << "\" y1=\"" << legendY + 30 << "\" x2=\""
         << kLeft + plotW + 26 << "\" y2=\"" << legendY + 30 << "\" stroke=\"" << colour
         << "\" stroke-width=\"2\"" << dash << "/>\n"
         << "<text x=\"" << kLeft + plotW + 30 << "\" y=\"" << legendY + 34 << "\">" << text
         << "</text>\n";
    legendY += 18;
  };
  // `value` picks the member to plot, so the same code draws both the requests and the pairs used.
  auto polyline = [&](const std::vector<const SweepPoint*>& line, auto value,
                      const std::string& colour, const char* dash) {
    body << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\"" << dash
         << " points=\"";
    for (const SweepPoint* p : line) body << x(p->low) << "," << y(value(*p)) << " ";
    body << "\"/>\n";
  };
  // The grey line is drawn only for the smallest high size. The guard is needed because begin() of
  // an empty map must not be dereferenced.
  if (!lines.empty()) {
    polyline(
        lines.begin()->second, [](const SweepPoint& p) { return p.requestsAbove1MiB; }, "#999",
        " stroke-dasharray=\"2 2\"");
    legend("#999", "a pair a request", " stroke-dasharray=\"2 2\"");
  }
  size_t index = 0;
  for (const auto& [high, line] : lines) {
    // Six colours go round: the seventh line has the colour of the first.
    std::string colour = kColours[index++ % std::size(kColours)];
    polyline(
        line, [](const SweepPoint& p) { return p.pairsUsed; }, colour, "");
    legend(colour,
           high == 0 ? "used, nothing above 4 GiB" : "used, " + HumanSize(high) + " above 4 GiB",
           "");
    // SVG paints in document order, so the marks are written after their line to lie on top of it.
    for (const SweepPoint* p : line) {
      if (p->refused != 0) {
        body << "<circle cx=\"" << x(p->low) << "\" cy=\"" << y(p->pairsUsed)
             << "\" r=\"3\" fill=\"#d62728\"/>\n";
      }
    }
  }
  // Written even when no size was refused. A dash of 1 with a gap of 0 draws a solid stroke.
  legend("#d62728", "a SetCache refused", " stroke-dasharray=\"1 0\"");

  // The body was collected first, so the stream receives the whole picture here, with the white
  // background ahead of it and thus underneath.
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" viewBox=\"0 0 " << kWidth << " " << kHeight
      << "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << body.str() << "</svg>\n";
}

}  // namespace sim
