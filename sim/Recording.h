// Reads a recording or a report, the input of the replay and of the diff: a JSON object
// whose `trace` holds events in the report's form, with optional `stretches` (the named
// runs of module code that the trace holds back to back, from the q35 converter) and
// `untraced` (memory the recorder could not see). The text is read under the scenario's
// rules (sim/JsonInput.h) and every event is checked as it is read, then handed on and
// dropped, so that a recording costs what its caller keeps of each event.
//
//   sim::RecordingParts parts = sim::ReadRecording(text, [&](const sim::RecordedEvent& e) {
//     if (e.access) accesses.push_back(*e.access);
//   });
//   // throws sim::RecordingError("trace[5].width: expected 8, 16 or 32")
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Trace.h"

namespace sim {

// An unusable recording; what() is one line, "KEY: problem" ("trace[5].width: ...").
class RecordingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a recording or report may hold: one that is larger is refused unread. Reading one
// costs a few times its size at most, within the 2 GiB that peisim may have.
constexpr size_t kMaxRecordingBytes = size_t{128} << 20;

struct ReplayAccess {
  Op op = Op::MmioRead;
  uint8_t width = 0;
  uint64_t address = 0;  // memory address or port
  uint64_t value = 0;
  Via via = Via::None;  // a port access's path, when known; never compared
};

struct AddressRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

// A named run of module code: `events` events of the trace from `first` on.
struct RecordedStretch {
  std::string name;  // "stall 1000", as the recorder named it
  size_t first = 0;
  size_t events = 0;
};

// One event of the trace, checked: `json` as written, `access` when it is a memory or
// port access.
struct RecordedEvent {
  size_t index = 0;
  nlohmann::json& json;  // the caller may take it: it is dropped after the call
  std::optional<ReplayAccess> access;
};

// All of a recording but its events, which went to the caller one by one.
struct RecordingParts {
  size_t events = 0;
  std::vector<RecordedStretch> stretches;  // empty: the recording names none
  std::vector<AddressRange> untraced;
  nlohmann::json hardware;  // a report's final hardware state; null in a recording without one
};

// Reads and checks the whole text; throws RecordingError.
RecordingParts ReadRecording(std::string_view text,
                             const std::function<void(const RecordedEvent&)>& onEvent);

}  // namespace sim
