#include "TraceDiff.h"

#include <algorithm>

namespace sim {
namespace {

using Json = nlohmann::json;

// How far apart the two sides may run before they line up again, and how many equal
// events in a row count as lined up.
constexpr size_t kResyncWindow = 256;
constexpr size_t kResyncRun = 3;
// Events of one side printed per divergence.
constexpr size_t kEventsShown = 6;

bool Synced(const DiffSide& a, size_t i, const DiffSide& b, size_t j) {
  const size_t na = a.events.size();
  const size_t nb = b.events.size();
  if (i == na || j == nb) {
    return i == na && j == nb;
  }
  for (size_t k = 0; k < kResyncRun; ++k) {
    if (i + k == na || j + k == nb) {
      return i + k == na && j + k == nb;
    }
    if (!SameEvent(a.events[i + k], b.events[j + k])) {
      return false;
    }
  }
  return true;
}

std::string Text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The index of the last call before `index` in `events`, or -1.
long CallBefore(const Json& events, size_t index) {
  for (size_t i = std::min(index, events.size()); i-- > 0;) {
    if (events[i].is_object() && events[i].value("op", "") == "call") {
      return static_cast<long>(i);
    }
  }
  return -1;
}

std::string Where(const DiffSide& side, size_t index) {
  std::string where = "trace[" + std::to_string(index) + "]";
  if (index >= side.events.size()) {
    return where + " (the trace has ended)";
  }
  if (!side.stretch.empty() && !side.stretch[index].empty()) {
    where += " in stretch " + side.stretch[index];
  }
  long call = CallBefore(side.events, index);
  if (call >= 0) {
    where += ", after call " +
             Text(side.events[static_cast<size_t>(call)].value("name", Json("?"))) + " (trace[" +
             std::to_string(call) + "])";
  } else if (side.stretch.empty() || side.stretch[index].empty()) {
    where += ", before any call";
  }
  return where;
}

void WriteSide(std::ostream& out, const char* label, const DiffSide& side, size_t first,
               size_t count) {
  if (count == 0) {
    out << "  " << label << "  (nothing here)\n";
    return;
  }
  for (size_t k = 0; k < std::min(count, kEventsShown); ++k) {
    out << "  " << label << "  [" << first + k << "] " << DescribeEvent(side.events[first + k])
        << "\n";
  }
  if (count > kEventsShown) {
    out << "  " << label << "  ... " << count - kEventsShown << " more\n";
  }
}

}  // namespace

DiffSide ParseDiffSide(const std::string& text) {
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw TraceFileError(std::string("not JSON (") + e.what() + ")");
  }
  if (!root.is_object() || !root.contains("trace") || !root["trace"].is_array()) {
    throw TraceFileError("expected a JSON object whose \"trace\" is a list of events");
  }
  DiffSide side;
  side.events = std::move(root["trace"]);
  for (const Json& e : side.events) {
    if (!e.is_object() || !e.contains("op")) {
      throw TraceFileError("every trace event must be an object with \"op\"");
    }
  }
  if (auto it = root.find("stretches"); it != root.end() && it->is_array()) {
    side.stretch.assign(side.events.size(), "");
    for (const Json& s : *it) {
      if (!s.is_object() || !s.contains("first") || !s.contains("events")) continue;
      if (!s["first"].is_number_unsigned() || !s["events"].is_number_unsigned()) continue;
      size_t first = s["first"].get<size_t>();
      size_t count = s["events"].get<size_t>();
      std::string name = Text(s.value("stretch", Json("")));
      for (size_t i = first; i < first + count && i < side.stretch.size(); ++i) {
        side.stretch[i] = name;
      }
    }
  }
  return side;
}

bool SameEvent(const Json& a, const Json& b) {
  if (a.size() == b.size() || !(a.contains("via") ^ b.contains("via"))) {
    return a == b;
  }
  Json left = a;
  Json right = b;
  left.erase("via");
  right.erase("via");
  return left == right;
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
  const size_t na = a.events.size();
  const size_t nb = b.events.size();
  size_t i = 0;
  size_t j = 0;
  while (i < na || j < nb) {
    if (i < na && j < nb && SameEvent(a.events[i], b.events[j])) {
      ++i;
      ++j;
      continue;
    }
    if (diff.divergences.size() == maxDivergences) {
      diff.more = true;
      break;
    }
    Divergence d{i, j, na - i, nb - j};
    bool found = false;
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

void WriteTraceDiff(std::ostream& out, const std::string& nameA, const std::string& nameB,
                    const DiffSide& a, const DiffSide& b, const TraceDiff& diff) {
  out << "A  " << nameA << ": " << a.events.size() << " events\n";
  out << "B  " << nameB << ": " << b.events.size() << " events\n";
  if (diff.Agree()) {
    out << "The traces agree.\n";
    return;
  }
  for (const Divergence& d : diff.divergences) {
    out << "\n";
    if (d.aCount == d.bCount) {
      out << (d.aCount == 1 ? "Changed" : "Changed " + std::to_string(d.aCount) + " events");
    } else if (d.bCount == 0) {
      out << "Only in A (" << d.aCount << (d.aCount == 1 ? " event)" : " events)");
    } else if (d.aCount == 0) {
      out << "Only in B (" << d.bCount << (d.bCount == 1 ? " event)" : " events)");
    } else {
      out << d.aCount << " events of A in place of " << d.bCount << " of B";
    }
    out << "\n  A at " << Where(a, d.a) << "\n  B at " << Where(b, d.b) << "\n";
    WriteSide(out, "A", a, d.a, d.aCount);
    WriteSide(out, "B", b, d.b, d.bCount);
  }
  if (diff.more) {
    out << "\n... and more divergences after these.\n";
  }
}

}  // namespace sim
