/*
 * Draws the cache types a simulated run ended with as one SVG picture, reading the board without
 * changing it. WriteCachePlanSvg() takes the effective map from the cache PPI, the SetCache calls
 * from the trace and the fixed-range MTRR values, then hands a running y from one drawing function
 * to the next, each returning where the following block starts. Within a band the map is cut into
 * segments, and their boundaries build the Scale that places the bars and the address axis alike.
 * SvgWriter holds the elements back until the end, because the header written before them needs
 * the final height.
 */
#include "CachePlanSvg.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "module/platform/RegisterMap.h"
#include "sim/MtrrReport.h"
#include "sim/ReportNames.h"

namespace sim {
namespace {

constexpr uint64_t k1MiB = 0x10'0000;
constexpr uint64_t k4GiB = 0x1'0000'0000;

// Layout in SVG user units. The bar spans the width between the two margins: 1200 - 2 * 24 = 1152.
constexpr int kWidth = 1200;
constexpr int kMargin = 24;
constexpr int kBarWidth = kWidth - 2 * kMargin;
constexpr int kBarHeight = 40;
constexpr int kRowHeight = 18;
constexpr int kFontSize = 12;
// Text cannot be measured here, so widths are estimated from this: a ten-character label counts as
// 10 * 0.602 * 12 = 72.24 units. It holds only for a monospace font, so change it together with
// the font in the SVG header.
constexpr double kCharWidth = 0.602 * kFontSize;  // monospace advance
constexpr int kMinSegmentWidth = 110;             // room for an address label
// Bounds the height of the picture when a map is badly fragmented; the bar itself still draws the
// segments beyond this count.
constexpr size_t kMaxRowsPerBand = 40;

// One SetCache call, numbered as the reports number them.
struct NumberedRequest {
  // Counts from 1 over all SetCache calls, refused ones included, so a refused call still uses up
  // a number.
  int number;
  CacheRequest request;
  EFI_STATUS status;
  bool active;  // accepted and not undone by a later ResetCache
};

struct Band {
  const char* title;
  uint64_t start;
  uint64_t end;  // exclusive
};

// A piece of one band with a single type, or a gap that no range covers. The end is exclusive. For
// a gap, type is just a filler 0, so check covered before reading it.
struct Segment {
  uint64_t base;
  uint64_t end;
  bool covered;
  uint32_t type;
};

// Makes text fit for XML content; a bare & or < in a label would make the whole file ill-formed.
// Characters are copied one by one, so an & already in the text becomes &amp; once and is not
// escaped again.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The colour of a type in bars, rows and legend alike. It also receives raw type bytes from MTRRs,
// which works because the CacheType values use the same encoding; any type without a case of its
// own shares the default colour.
const char* Fill(uint32_t type) {
  switch (type) {
    case CacheTypeWriteBack:
      return "#81c784";
    case CacheTypeWriteProtected:
      return "#64b5f6";
    case CacheTypeUncacheable:
      return "#e57373";
    default:
      return "#ba68c8";
  }
}

const char* TypeMeaning(uint32_t type) {
  switch (type) {
    case CacheTypeWriteBack:
      return "write-back";
    case CacheTypeWriteProtected:
      return "write-protected";
    case CacheTypeUncacheable:
      return "uncacheable";
    default:
      return "other type";
  }
}

// Pads on the right to form columns. Longer text is returned uncut, so it pushes the rest of its
// row to the right rather than losing characters.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Counts bytes before escaping, which is right for ASCII labels: an & written as &amp; still shows
// as one character.
double TextWidth(const std::string& text) {
  return static_cast<double>(text.size()) * kCharWidth;
}

// Collects the SetCache calls of the trace in order and marks those still in force. The PPI's
// reset position counts accepted requests only, while the numbering counts all of them, so
// acceptedAt translates between the two. With #1 accepted, #2 refused and #3 accepted, acceptedAt
// is {0, 2}; a reset position of 1 then leaves only #3 active.
std::vector<NumberedRequest> NumberRequests(const Board& board) {
  std::vector<NumberedRequest> all;
  size_t accepted = 0;
  std::vector<size_t> acceptedAt;  // index in `all` of each accepted request
  for (const Event& e : board.trace.Events()) {
    if (e.op != Op::Call || e.call != CallName::SetCache) continue;
    NumberedRequest r{
        static_cast<int>(all.size() + 1),
        {e.args[0], e.args[1], static_cast<uint32_t>(e.args[2])},
        e.status,
        false
    };
    if (!EFI_ERROR(e.status)) {
      acceptedAt.push_back(all.size());
      ++accepted;
    }
    all.push_back(r);
  }
  // The requests the cache PPI still holds are those after its last reset.
  for (size_t i = board.otherPpis.firstRequestAfterReset; i < acceptedAt.size(); ++i) {
    all[acceptedAt[i]].active = true;
  }
  return all;
}

// The x position of every address of a band: each piece between two boundaries gets a
// width proportional to its size, but never less than a width that holds a label, so the
// scale breaks where a small range sits beside a large one.
class Scale {
 public:
  // The bounds must be sorted, distinct and at least two, as BoundsOf() returns them: the code
  // divides by the number of pieces and by their lengths.
  Scale(std::vector<uint64_t> bounds) : bounds_(std::move(bounds)) {
    size_t n = bounds_.size() - 1;
    // With many pieces the minimum shrinks so that all of them still fit: ten pieces may claim 110
    // units each, but eleven get at most 1152 / 11, about 104.7.
    double minWidth = std::min<double>(kMinSegmentWidth, static_cast<double>(kBarWidth) / n);
    std::vector<double> widths(n, 0);
    std::vector<bool> pinned(n, false);
    // Pieces too narrow at the current scale are pinned to the minimum, and the rest share what is
    // left, which may push others below the minimum, hence the rounds. Lengths 1, 1 and 98 first
    // get about 11.5, 11.5 and 1129; the two small ones are pinned at 110 and the next round gives
    // the third 932. Each round pins a piece or ends the loop, so n + 1 rounds suffice.
    for (size_t round = 0; round <= n; ++round) {
      double free = kBarWidth;
      long double freeLength = 0;
      for (size_t i = 0; i < n; ++i) {
        if (pinned[i]) {
          free -= minWidth;
        } else {
          freeLength += static_cast<long double>(bounds_[i + 1] - bounds_[i]);
        }
      }
      bool changed = false;
      for (size_t i = 0; i < n; ++i) {
        widths[i] =
            pinned[i] ? minWidth
                      : static_cast<double>(static_cast<long double>(bounds_[i + 1] - bounds_[i]) /
                                            freeLength * free);
        if (!pinned[i] && widths[i] < minWidth) {
          pinned[i] = true;
          changed = true;
        }
      }
      if (!changed) break;
    }
    // Running sums turn the widths into left edges, with one more entry than there are pieces, so
    // xs_[i] is the position of bounds_[i].
    xs_.push_back(kMargin);
    for (double w : widths) xs_.push_back(xs_.back() + w);
  }

  // Finds the piece holding the address and interpolates linearly inside it. Addresses outside the
  // bounds are clamped to the ends of the bar; the last bound itself takes that path too, since
  // upper_bound finds nothing greater.
  double X(uint64_t address) const {
    size_t i = static_cast<size_t>(std::upper_bound(bounds_.begin(), bounds_.end(), address) -
                                   bounds_.begin());
    if (i == 0) return xs_.front();
    if (i >= bounds_.size()) return xs_.back();
    long double part = static_cast<long double>(address - bounds_[i - 1]) /
                       static_cast<long double>(bounds_[i] - bounds_[i - 1]);
    return xs_[i - 1] + static_cast<double>(part) * (xs_[i] - xs_[i - 1]);
  }
  const std::vector<uint64_t>& Bounds() const { return bounds_; }

 private:
  std::vector<uint64_t> bounds_;
  std::vector<double> xs_;
};

// The memory types that the fixed-range MTRRs hold for the first MiB, from the values
// last written to them; a part of a register never written is left out.
std::vector<CacheRange> FixedRangeMap(const Board& board) {
  std::vector<CacheRange> map;
  for (const FIXED_MTRR& mtrr : mFixedMtrrs) {
    const uint64_t partSize = mtrr.PartSize;
    // A register without a value adds nothing to the map, so its addresses show up later as a gap
    // rather than as some default type.
    std::optional<uint64_t> found = board.msrs.Value(mtrr.Msr);
    if (!found) continue;
    for (int i = 0; i < 8; ++i) {
      // Byte i of the register gives the type of its part i. With Base 0xC0000 and PartSize
      // 0x1000, byte 3 covers 0xC3000 up to 0xC4000.
      uint64_t base = mtrr.Base + static_cast<uint64_t>(i) * partSize;
      uint32_t type = static_cast<uint32_t>((*found >> (8 * i)) & 0xFF);
      // Joins a part to the range before it when they touch and share a type, also across two
      // registers. Only the last range is looked at, so this relies on mFixedMtrrs being in
      // address order.
      if (!map.empty() && map.back().end == base && map.back().type == type) {
        map.back().end = base + partSize;
      } else {
        map.push_back({base, base + partSize, type});
      }
    }
  }
  return map;
}

// Clips the map to the band and, with withGaps, fills the uncovered stretches. The map must be in
// ascending order without overlaps, because `at` only tracks the end of the last range. For the
// band from 1 MiB to 4 GiB, a single range from 0 to 2 GiB yields a covered segment from 1 MiB to
// 2 GiB and then a gap up to 4 GiB.
std::vector<Segment> SegmentsOf(const Band& band, const std::vector<CacheRange>& map,
                                bool withGaps) {
  std::vector<Segment> segments;
  uint64_t at = band.start;
  for (const CacheRange& r : map) {
    uint64_t base = std::max(r.base, band.start);
    uint64_t end = std::min(r.end, band.end);
    if (base >= end) continue;
    if (base > at && withGaps) segments.push_back({at, base, false, 0});
    segments.push_back({base, end, true, r.type});
    at = end;
  }
  if (at < band.end && withGaps) segments.push_back({at, band.end, false, 0});
  return segments;
}

// "#7" for the requests that gave the range its type, "over #1" for those it overrode.
std::string Makers(const Segment& s, const std::vector<NumberedRequest>& requests) {
  // Attribution goes by overlap and type alone: an active request that touches the segment counts
  // as a maker if its type equals the effective one, and as overridden otherwise.
  std::string made;
  std::string over;
  int madeCount = 0;
  for (const NumberedRequest& r : requests) {
    if (!r.active || r.request.length == 0) continue;
    uint64_t end = r.request.base + r.request.length;
    // A request that runs past the top of the 64-bit space wraps to a small end; it is extended to
    // the maximum instead, so that the overlap test below still holds.
    if (end < r.request.base) end = UINT64_MAX;
    // Both intervals exclude their end, so a request that merely touches the segment is not one of
    // its makers.
    if (r.request.base >= s.end || end <= s.base) continue;
    std::string& list = r.request.type == s.type ? made : over;
    // Beyond six, makers are counted but not listed: eight of them give six numbers and "+2 more".
    // The overridden requests have no such limit.
    if (r.request.type == s.type && ++madeCount > 6) continue;
    if (!list.empty()) list += ' ';
    list += '#';
    list += std::to_string(r.number);
  }
  if (madeCount > 6) made += " +" + std::to_string(madeCount - 6) + " more";
  std::string text;
  if (!made.empty()) text = "from " + made;
  if (!over.empty()) {
    text += text.empty() ? "over " : ", over ";
    text += over;
  }
  return text;
}

// Collects elements in drawing order; SVG paints later ones on top, so a label must follow its
// rectangle. Only the content of Text() is escaped. The fill, stroke and extra arguments go out as
// given, and extra must start with a space because it follows the previous attribute directly.
class SvgWriter {
 public:
  void Text(double x, double y, const std::string& text, const char* extra = "") {
    body_ << "<text x=\"" << x << "\" y=\"" << y << "\"" << extra << ">" << Escape(text)
          << "</text>\n";
  }
  void Rect(double x, double y, double w, double h, const std::string& fill,
            const char* extra = "") {
    body_ << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << w << "\" height=\"" << h
          << "\" fill=\"" << fill << "\"" << extra << "/>\n";
  }
  void Line(double x1, double y1, double x2, double y2, const char* stroke) {
    body_ << "<line x1=\"" << x1 << "\" y1=\"" << y1 << "\" x2=\"" << x2 << "\" y2=\"" << y2
          << "\" stroke=\"" << stroke << "\"/>\n";
  }
  std::string Body() const { return body_.str(); }

 private:
  std::ostringstream body_;
};

// Refers by id to the hatch pattern that WriteCachePlanSvg() defines in the header; the two names
// must stay the same, or the gaps lose their fill.
const char* kGapFill = "url(#no-request)";

// Here, as in the other drawing functions, y is the baseline of the text, so the 14-unit colour
// square starts 11 units above it to look level with the words.
void Legend(SvgWriter& svg, double y) {
  double x = kMargin;
  struct Item {
    std::string fill;
    std::string label;
  };
  const Item items[] = {
      {Fill(CacheTypeWriteBack),      "WB write-back"     },
      {Fill(CacheTypeWriteProtected), "WP write-protected"},
      {Fill(CacheTypeUncacheable),    "UC uncacheable"    },
      {Fill(1),                       "other type"        },
      {kGapFill,                      "no request"        },
  };
  for (const Item& item : items) {
    svg.Rect(x, y - 11, 14, 14, item.fill, " stroke=\"#555\"");
    svg.Text(x + 20, y, item.label);
    x += 20 + TextWidth(item.label) + 28;
  }
}

// One bar of a band: a rectangle per segment, labelled with its type (and size) where it
// fits.
void DrawBar(SvgWriter& svg, const Scale& scale, const std::vector<Segment>& segments, double y,
             double height, bool withSizes, const char* gapLabel) {
  // Picks the longest label that fits with 8 units to spare: type and size, then the type alone,
  // then none. A ten-character label needs a segment at least 72.24 + 8 = 80.24 units wide. Gaps
  // never show a size here.
  for (const Segment& s : segments) {
    double x = scale.X(s.base);
    double w = scale.X(s.end) - x;
    svg.Rect(x, y, w, height, s.covered ? Fill(s.type) : kGapFill,
             " stroke=\"#333\" stroke-width=\"1\"");
    std::string label = s.covered ? CacheTypeName(s.type) : gapLabel;
    std::string withSize = label;
    withSize += ' ';
    withSize += HumanSize(s.end - s.base);
    if (s.covered && withSizes && TextWidth(withSize) + 8 <= w) {
      label = withSize;
    }
    if (TextWidth(label) + 8 <= w) {
      svg.Text(x + w / 2, y + height / 2 + 4, label,
               " text-anchor=\"middle\" font-weight=\"bold\"");
    }
  }
}

// Merges the boundaries of both bars so that one scale serves them and equal addresses line up
// vertically. Duplicates must go, since two equal bounds would make a piece of length zero, by
// which Scale::X() could divide.
std::vector<uint64_t> BoundsOf(const Band& band, const std::vector<Segment>& a,
                               const std::vector<Segment>& b) {
  std::vector<uint64_t> bounds = {band.start, band.end};
  for (const auto* list : {&a, &b}) {
    for (const Segment& s : *list) {
      bounds.push_back(s.base);
      bounds.push_back(s.end);
    }
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  return bounds;
}

double DrawBand(SvgWriter& svg, const Band& band, const std::vector<CacheRange>& map,
                const std::vector<CacheRange>& fixedMap,
                const std::vector<NumberedRequest>& requests, double y) {
  std::string heading = std::string(band.title) + "   " + Hex(band.start) + " to " +
                        Hex(band.end - 1) + "   (" + HumanSize(band.end - band.start) + ")";
  svg.Text(kMargin, y, heading, " font-weight=\"bold\" font-size=\"14\"");
  y += 10;

  std::vector<Segment> segments = SegmentsOf(band, map, true);
  std::vector<Segment> fixed = SegmentsOf(band, fixedMap, true);
  // The fixed-range bar belongs to the first band only, and is dropped when none of those
  // registers was written. Its boundaries then stay out of the scale too, so they do not squeeze
  // the main bar.
  bool showFixed = !fixedMap.empty() && band.start < k1MiB;
  Scale scale(BoundsOf(band, segments, showFixed ? fixed : std::vector<Segment>{}));
  DrawBar(svg, scale, segments, y, kBarHeight, true, "no request");
  double barBottom = y + kBarHeight;
  if (showFixed) {
    svg.Text(kMargin, barBottom + 16,
             "fixed-range MTRRs as written last (the processor takes the first MiB from these):",
             " fill=\"#444\"");
    DrawBar(svg, scale, fixed, barBottom + 22, 22, false, "not written");
    // 22 units for the caption and 22 for the second bar, so that the axis starts below both.
    barBottom += 22 + 22;
  }

  // Axis: the address at every boundary, staggered onto a second line when crowded.
  double labelY = barBottom + 14;
  // The right end of the last label on each of the two axis lines, starting far to the left so
  // that the first label fits on the upper line.
  double lastEnd[2] = {-1e9, -1e9};
  const std::vector<uint64_t>& bounds = scale.Bounds();
  for (size_t i = 0; i < bounds.size(); ++i) {
    double x = scale.X(bounds[i]);
    std::string text = Hex(bounds[i]);
    double w = TextWidth(text);
    bool first = i == 0;
    bool last = i + 1 == bounds.size();
    // The outer labels are aligned inwards so that they stay within the bar; the others are
    // centred on their boundary.
    double left = first ? x : last ? x - w : x - w / 2;
    // Takes the first line where the label keeps more than 6 units from its neighbour. When both
    // are full the boundary gets neither label nor tick, but its address still appears in the rows
    // below.
    int line = left > lastEnd[0] + 6 ? 0 : (left > lastEnd[1] + 6 ? 1 : -1);
    if (line < 0) continue;
    lastEnd[line] = left + w;
    svg.Line(x, barBottom, x, labelY - 10 + line * 14, "#333");
    std::string extra = std::string(" text-anchor=\"") +
                        (first  ? "start"
                         : last ? "end"
                                : "middle") +
                        "\" fill=\"#333\"";
    svg.Text(x, labelY + line * 14, text, extra.c_str());
  }
  // Leaves room for both label lines whether or not the second was used.
  y = labelY + 2 * 14 + 6;

  // One row per range: where it is, how big, its type, and which requests made it.
  int digits = band.end > k4GiB ? 9 : 8;
  size_t rows = 0;
  for (const Segment& s : segments) {
    // The row after the fortieth is replaced by a count: 45 segments give 40 rows and "5 more
    // ranges".
    if (++rows > kMaxRowsPerBand) {
      svg.Text(kMargin + 22, y,
               "... " + std::to_string(segments.size() - kMaxRowsPerBand) +
                   " more ranges (see the text report)");
      y += kRowHeight;
      break;
    }
    svg.Rect(kMargin, y - 11, 14, 14, s.covered ? Fill(s.type) : kGapFill, " stroke=\"#555\"");
    std::string line = HexPadded(s.base, digits) + " - " + HexPadded(s.end - 1, digits) + "   ";
    line += Padded(HumanSize(s.end - s.base), 11);
    line += Padded(s.covered ? CacheTypeName(s.type) + " " + TypeMeaning(s.type) : "-", 20);
    line += s.covered ? Makers(s, requests) : "no request covers it";
    svg.Text(kMargin + 22, y, line);
    y += kRowHeight;
  }
  return y + 18;
}

double DrawRequests(SvgWriter& svg, const std::vector<NumberedRequest>& requests, double y) {
  svg.Text(kMargin, y, "Requests, in order (SetCache)", " font-weight=\"bold\" font-size=\"14\"");
  y += 20;
  if (requests.empty()) {
    svg.Text(kMargin, y, "none: the cache PPI received no request");
    return y + kRowHeight + 8;
  }
  constexpr int kColumns = 2;
  double columnWidth = static_cast<double>(kBarWidth) / kColumns;
  // Rounded up, and the columns are filled top to bottom: five requests make three per column, so
  // the fourth (i = 3) starts the second column.
  size_t perColumn = (requests.size() + kColumns - 1) / kColumns;
  for (size_t i = 0; i < requests.size(); ++i) {
    const NumberedRequest& r = requests[i];
    double x = kMargin + static_cast<double>(i / perColumn) * columnWidth;
    double rowY = y + static_cast<double>(i % perColumn) * kRowHeight;
    svg.Rect(x, rowY - 11, 14, 14, Fill(r.request.type), " stroke=\"#555\"");
    std::string text(1, '#');
    text += std::to_string(r.number);
    // Brings the number to five characters, with at least one space after it: "#7" gets three
    // spaces, and "#1000" still gets one.
    text.append(5 - std::min<size_t>(text.size(), 4), ' ');
    text += HexPadded(r.request.base, 9) + " + " + HumanSize(r.request.length);
    text.append(text.size() < 30 ? 30 - text.size() : 1, ' ');
    text += CacheTypeName(r.request.type);
    // A refused request is inactive as well, so the status is tested first; otherwise it would be
    // reported as undone by a reset.
    if (EFI_ERROR(r.status)) {
      text += "  refused: " + StatusText(r.status);
    } else if (!r.active) {
      text += "  undone by ResetCache";
    }
    svg.Text(x + 22, rowY, text);
  }
  return y + static_cast<double>(perColumn) * kRowHeight + 8;
}

// The variable pairs the cache PPI programmed, as they stand after the callback.
double DrawPairs(SvgWriter& svg, const Board& board, double y) {
  mtrr::MtrrState state = FinalMtrrs(board);
  std::string heading = "Variable MTRR pairs: " + std::to_string(mtrr::PairsUsed(state)) +
                        " used of " + std::to_string(state.variableCount) +
                        " (UC wins where pairs overlap; the default type UC elsewhere)";
  svg.Text(kMargin, y, heading, " font-weight=\"bold\" font-size=\"14\"");
  y += 20;
  for (uint32_t n = 0; n < state.variableCount; ++n) {
    const mtrr::VariablePair& pair = state.pairs[n];
    // A pair whose valid bit is clear takes no part in the mapping, so it gets no row, but the
    // others keep their register index n.
    if ((pair.physMask & mtrr::kPhysMaskValid) == 0) continue;
    uint32_t type = static_cast<uint32_t>(pair.physBase & 0xFF);
    uint64_t top = uint64_t{1} << state.physicalAddressBits;
    // For a contiguous mask, the bits it leaves clear below the physical address width are the
    // size minus one. With 36 address bits and a mask of 0xF80000000, the clear bits are
    // 0x7FFFFFFF, so the size is 0x80000000, or 2 GiB.
    uint64_t size = (~(pair.physMask & mtrr::kPageMask) & (top - 1)) + 1;
    svg.Rect(kMargin, y - 11, 14, 14, Fill(type), " stroke=\"#555\"");
    svg.Text(kMargin + 22, y,
             "pair " + std::to_string(n) + "  " + HexPadded(pair.physBase & mtrr::kPageMask, 9) +
                 " + " + HumanSize(size) + "  " + MtrrTypeName(static_cast<uint8_t>(type)));
    y += kRowHeight;
  }
  return y + 8;
}

}  // namespace

// Draws the whole picture from the board's state at the time of the call, so call it once the run
// is over. The stream's state is not checked here; that is left to the caller.
void WriteCachePlanSvg(std::ostream& out, const Board& board) {
  std::vector<CacheRange> map = board.otherPpis.EffectiveMap();
  std::vector<NumberedRequest> requests = NumberRequests(board);

  uint64_t top = k4GiB;
  // Starts from 4 GiB, so top exceeds it only if a range reaches higher. That alone decides
  // between a third band and the one-line note further down.
  for (const CacheRange& r : map) top = std::max(top, r.end);
  std::vector<Band> bands = {
      {"First MiB",   0,     k1MiB},
      {"Below 4 GiB", k1MiB, k4GiB},
  };
  if (top > k4GiB) bands.push_back({"Above 4 GiB", k4GiB, top});

  SvgWriter svg;
  double y = 34;
  svg.Text(kMargin, y, "Cache plan: effective cache type of the physical address space",
           " font-weight=\"bold\" font-size=\"18\"");
  y += 22;
  svg.Text(kMargin, y,
           "Uncacheable wins where requests overlap, otherwise the later request. Each band "
           "has its own scale; small ranges are widened to hold their labels.",
           " fill=\"#444\"");
  y += 26;
  Legend(svg, y);
  y += 34;
  std::vector<CacheRange> fixedMap = FixedRangeMap(board);
  for (const Band& band : bands) {
    y = DrawBand(svg, band, map, fixedMap, requests, y);
  }
  if (top <= k4GiB) {
    svg.Text(kMargin, y, "Above 4 GiB   nothing has a cache type there",
             " font-weight=\"bold\" font-size=\"14\"");
    y += 32;
  }
  y = DrawRequests(svg, requests, y);
  y = DrawPairs(svg, board, y);

  int height = static_cast<int>(y + 12);
  // Written last because the height comes from the final y. The xml:space attribute matters:
  // without it, runs of spaces collapse and the padded columns of the rows no longer line up.
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << kWidth << " " << height
      << "\" xml:space=\"preserve\" font-family=\"DejaVu Sans Mono, "
      << "monospace\" font-size=\"" << kFontSize << "\">\n"
      << "<defs><pattern id=\"no-request\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\""
      << " patternTransform=\"rotate(45)\"><rect width=\"8\" height=\"8\" fill=\"#eeeeee\"/>"
      << "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"8\" stroke=\"#bbbbbb\" stroke-width=\"3\"/>"
      << "</pattern></defs>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << svg.Body() << "</svg>\n";
}

}  // namespace sim
