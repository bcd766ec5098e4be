/*
 * Finds where two recorded traces part and puts single events into words. ParseDiffSide packs the
 * events' texts into one buffer per side, and DiffTraces walks both sides with a cursor each,
 * stepping while Same holds. At a difference it searches ahead with Synced for the nearest place
 * where the sides agree again. Event turns a stored text back into JSON, the form DescribeEvent
 * takes.
 */
#include "TraceDiff.h"

#include <algorithm>

#include "sim/ErrorText.h"

namespace sim {
namespace {

using Json = nlohmann::json;

// How far apart the two sides may run before they line up again, and how many equal
// events in a row count as lined up.
constexpr size_t kResyncWindow = 256;
constexpr size_t kResyncRun = 3;
// The most characters of one value that an event line shows.
constexpr size_t kValueShown = 4 * kMaxQuotedChars;

// A run cut short counts when both sides end together: with one equal event left on each, k = 1
// finds both at their end and gives true.
bool Synced(const DiffSide& a, size_t i, const DiffSide& b, size_t j) {
  const size_t na = a.Size();
  const size_t nb = b.Size();
  if (i == na || j == nb) {
    return i == na && j == nb;
  }
  for (size_t k = 0; k < kResyncRun; ++k) {
    if (i + k == na || j + k == nb) {
      return i + k == na && j + k == nb;
    }
    if (!a.Same(i + k, b, j + k)) {
      return false;
    }
  }
  return true;
}

// A string goes in without its JSON quotes, any other value as its JSON text.
std::string Text(const Json& value) {
  return Excerpt(value.is_string() ? value.get_ref<const std::string&>() : value.dump(),
                 kValueShown);
}

}  // namespace

Json DiffSide::Event(size_t i) const {
  Json event = Json::parse(Text(events_[i]));
  if (!Via(events_[i]).empty()) {
    event["via"] = Json::parse(Via(events_[i]));
  }
  return event;
}

std::string DiffSide::StretchOf(size_t i) const {
  // The stretch before the first one that starts past i is the only candidate, which needs
  // stretches_ sorted by `first`. One with first 10 and 5 events holds 10 to 14; for i = 15, 15 -
  // 10 >= 5 gives "".
  auto after =
      std::upper_bound(stretches_.begin(), stretches_.end(), i,
                       [](size_t index, const RecordedStretch& s) { return index < s.first; });
  if (after == stretches_.begin() || i - (after - 1)->first >= (after - 1)->events) {
    return "";
  }
  return (after - 1)->name;
}

bool DiffSide::MayWriteConfigAddress(size_t i) const {
  // The quoted value matches in any field, so a read of the port passes too.
  return Text(events_[i]).find("\"0xCF8\"") != std::string_view::npos;
}

bool DiffSide::Same(size_t i, const DiffSide& other, size_t j) const {
  const Entry& a = events_[i];
  const Entry& b = other.events_[j];
  if (Text(a) != other.Text(b)) {
    return false;
  }
  return Via(a).empty() || other.Via(b).empty() || Via(a) == other.Via(b);
}

DiffSide ParseDiffSide(std::string_view text) {
  DiffSide side;
  try {
    RecordingParts parts = ReadRecording(text, [&](const RecordedEvent& e) {
      DiffSide::Entry entry;
      std::string via;
      // `via` has to leave the object before the dump below, or it would count in the comparison
      // of the texts.
      if (auto found = e.json.find("via"); found != e.json.end()) {
        via = found->dump();
        e.json.erase(found);
      }
      entry.call = e.json["op"] == "call";
      // As the first event, {"op":"call"} without `via` gets start 0, via 13 and end 13.
      entry.start = static_cast<uint32_t>(side.texts_.size());
      side.texts_ += e.json.dump();
      entry.via = static_cast<uint32_t>(side.texts_.size());
      side.texts_ += via;
      entry.end = static_cast<uint32_t>(side.texts_.size());
      side.events_.push_back(entry);
    });
    side.stretches_ = std::move(parts.stretches);
    side.hardware_ = std::move(parts.hardware);
  } catch (const RecordingError& e) {
    throw TraceFileError(e.what());
  }
  side.texts_.shrink_to_fit();
  side.events_.shrink_to_fit();
  return side;
}

std::string DescribeEvent(const Json& e) {
  std::string op = Text(e.value("op", Json("?")));
  if (op == "mmio.read" || op == "mmio.write" || op == "io.read" || op == "io.write") {
    std::string text = op + " w" + Text(e.value("width", Json("?"))) + " " +
                       Text(e.value(op[0] == 'i' ? "port" : "address", Json("?"))) + " = " +
                       Text(e.value("value", Json("?")));
    if (e.contains("via")) text += " via " + Text(e["via"]);
    if (e.value("unclaimed", false)) text += " (unclaimed)";
    return text;
  }
  if (op == "msr.write") {
    return "msr.write " + Text(e.value("index", Json("?"))) + " = " +
           Text(e.value("value", Json("?")));
  }
  if (op == "call") {
    std::string text = "call " + Text(e.value("name", Json("?")));
    if (auto args = e.find("args"); args != e.end() && args->is_object()) {
      for (auto it = args->begin(); it != args->end(); ++it) {
        text += " " + it.key() + "=" + Text(it.value());
      }
    }
    if (e.contains("status")) text += " -> " + Text(e["status"]);
    return text;
  }
  return e.dump();
}

TraceDiff DiffTraces(const DiffSide& a, const DiffSide& b, size_t maxDivergences) {
  TraceDiff diff;
  const size_t na = a.Size();
  const size_t nb = b.Size();
  size_t i = 0;
  size_t j = 0;
  while (i < na || j < nb) {
    if (i < na && j < nb && a.Same(i, b, j)) {
      ++i;
      ++j;
      continue;
    }
    // Tested only once another difference has turned up, so `more` is not set when the rest
    // agrees.
    if (diff.divergences.size() == maxDivergences) {
      diff.more = true;
      break;
    }
    // Until a meeting point is found, the divergence takes all that is left of both sides, which
    // also ends the outer loop.
    Divergence d{i, j, na - i, nb - j};
    bool found = false;
    // Fewest skipped events first, and among equal totals the fewest of A. One extra event in B is
    // found at total 1 (da 0, db 1), one replaced event at total 2 (1 and 1). Starting at 1 makes
    // every divergence move a cursor.
    for (size_t total = 1; total <= 2 * kResyncWindow && !found; ++total) {
      for (size_t da = 0; da <= total && !found; ++da) {
        size_t db = total - da;
        if (da > kResyncWindow || db > kResyncWindow || i + da > na || j + db > nb) continue;
        if (Synced(a, i + da, b, j + db)) {
          d.aCount = da;
          d.bCount = db;
          found = true;
        }
      }
    }
    diff.divergences.push_back(d);
    i += d.aCount;
    j += d.bCount;
  }
  return diff;
}

}  // namespace sim
