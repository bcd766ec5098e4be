/*
 * Renders a Replay for the reports, as an ordered JSON object and as a single text line. Both
 * renderings test Agrees() before calling First(), because First() dereferences an optional that
 * is empty while the replay agrees. ReplayAccessJson serves both sides of a divergence and also
 * the model differences, which cut its result down to what identifies the register. The replay is
 * only read here, so Replay::Finish() has to come first for recorded accesses that the run never
 * made to show up.
 */
#include "ReplayReport.h"

#include "sim/ErrorText.h"

namespace sim {
namespace {

std::string Quoted(const std::string& name) {
  std::string text(1, '"');
  text += Excerpt(name);
  text += '"';
  return text;
}

}  // namespace

nlohmann::ordered_json ReplayAccessJson(const ReplayAccess& a) {
  nlohmann::ordered_json event = nlohmann::ordered_json::object();
  bool io = a.op == Op::IoRead || a.op == Op::IoWrite;
  bool read = a.op == Op::IoRead || a.op == Op::MmioRead;
  event["op"] = std::string(io ? "io." : "mmio.") + (read ? "read" : "write");
  event["width"] = a.width;
  event[io ? "port" : "address"] = Hex(a.address);
  event["value"] = Hex(a.value);
  // Memory accesses carry no route, and a port access whose route is Via::None leaves the key out
  // instead of naming one.
  if (io && a.via != Via::None) {
    event["via"] = a.via == Via::CpuIo ? "cpuio" : "cpu";
  }
  return event;
}

nlohmann::ordered_json ReplayJson(const Replay& replay) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["agrees"] = replay.Agrees();
  if (!replay.Agrees()) {
    const ReplayDivergence& d = replay.First();
    json["index"] = d.index;
    // A default-constructed value is JSON null, so the key stays present for a side that made no
    // access.
    json["recorded"] = d.recorded ? ReplayAccessJson(*d.recorded) : nlohmann::ordered_json();
    json["actual"] = d.actual ? ReplayAccessJson(*d.actual) : nlohmann::ordered_json();
    if (d.stretch) {
      const StretchDifference& s = *d.stretch;
      auto name = [](const std::string& text) {
        return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
      };
      json["stretch"] = {
          {"index",           s.index         },
          {"recorded",        name(s.recorded)},
          {"actual",          name(s.actual)  },
          {"first",           s.first         },
          {"recorded_events", s.recordedEvents},
          {"actual_events",   s.actualEvents  },
      };
    }
  }
  json["recorded_accesses"] = replay.RecordedAccesses();
  json["matched_accesses"] = replay.Matched();
  nlohmann::ordered_json differences = nlohmann::ordered_json::array();
  for (const ModelDifference& m : replay.ModelDifferences()) {
    nlohmann::ordered_json entry = ReplayAccessJson(m.recorded);
    // The entry stands for m.count reads of one register, so what belongs to a single read is
    // dropped; the first read's value comes back under "first", beside the model's.
    entry.erase("value");
    entry.erase("via");
    entry["reads"] = m.count;
    if (!m.registers.empty()) {
      entry["register"] = m.registers;
    }
    entry["first"] = {
        {"index",    m.index              },
        {"recorded", Hex(m.recorded.value)},
        {"model",    Hex(m.model)         },
    };
    differences.push_back(std::move(entry));
  }
  json["model_differences"] = std::move(differences);
  return json;
}

std::string ReplayLine(const Replay& replay) {
  std::string line = "Replay           ";
  if (replay.Agrees()) {
    // Model differences do not make a replay disagree, so they are counted even in the line for a
    // matching run.
    size_t differences = replay.ModelDifferences().size();
    return line + "agrees with the recording's " + std::to_string(replay.RecordedAccesses()) +
           " accesses; the models answer otherwise at " + std::to_string(differences) +
           (differences == 1 ? " register" : " registers");
  }
  const ReplayDivergence& d = replay.First();
  line += "differs ";
  const char* ended = "the run had ended";
  if (d.stretch) {
    const StretchDifference& s = *d.stretch;
    line += "in stretch " + std::to_string(s.index) + " " +
            (s.recorded.empty() ? "(none recorded)" : Quoted(s.recorded));
    // The run's name is added only where it differs, as in "stall 1000" recorded and "stall 100"
    // run; an empty one means that the run made no such stretch.
    if (s.actual != s.recorded) {
      line += ", run as " + (s.actual.empty() ? "nothing" : Quoted(s.actual));
    }
    line += " (" + std::to_string(s.recordedEvents) + " accesses recorded from trace[" +
            std::to_string(s.first) + "], the run made " + std::to_string(s.actualEvents) + "), ";
    // With named stretches a missing access means only that this stretch was over; the run itself
    // may have gone on.
    ended = "its stretch had ended";
  }
  return line + "at trace[" + std::to_string(d.index) + "]: recorded " +
         (d.recorded ? FormatAccess(*d.recorded) : std::string("nothing (it had ended)")) +
         ", actual " +
         (d.actual ? FormatAccess(*d.actual) : "nothing (" + std::string(ended) + ")");
}

}  // namespace sim
