// A recorded run played back to the module: every read it makes is answered from the
// recording, in order, and every access is checked against it (direction, address or
// port, width, and the value written). It is a device that claims every access on the
// board's registry; the board's models still see every access, so each read where a model
// would have answered otherwise than the recording is kept as a model difference.
//
//   sim::Replay replay = sim::ParseRecording(text);   // {"trace": [events in report form]}
//   board.PlayBack(&replay);                          // before the run
//   ... run ...
//   replay.Finish();                                  // recorded accesses left over diverge
//   if (!replay.Agrees()) std::cout << replay.First().index;
//
// An access that crosses its natural alignment may be recorded as the pieces the bus made
// of it: two aligned reads of its width (the answer is the bytes it spans), or one write
// per byte, in address order. Calls, MSR writes and INVD in a recording are skipped: a
// device never sees them. Accesses to the recording's `untraced` ranges (memory that the
// recorder could not see) go to the models alone and are not compared.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "sim/Trace.h"
#include "sim/devices/Device.h"
#include "sim/devices/DeviceRegistry.h"

namespace sim {

// An unusable recording; what() is "KEY: problem" ("trace[5].width: ...").
class RecordingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr size_t kMaxRecordingBytes = size_t{512} << 20;

struct ReplayAccess {
  Op op = Op::MmioRead;
  uint8_t width = 0;
  uint64_t address = 0;  // memory address or port
  uint64_t value = 0;
  Via via = Via::None;  // a port access's path, when known; never compared
};

// The first place where the module's accesses and the recording part.
struct ReplayDivergence {
  size_t index = 0;                      // in the recording's `trace`
  std::optional<ReplayAccess> recorded;  // none: the recording had ended
  std::optional<ReplayAccess> actual;    // none: the module had ended
};

// The reads of one register (direction, address or port, width) that the recording
// answered otherwise than the board's model would have: how many, and the first of them.
struct ModelDifference {
  size_t count = 0;
  size_t index = 0;  // of the first, in the recording's `trace`
  ReplayAccess recorded;
  uint64_t model = 0;
};

struct AddressRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

class Replay : public Device {
 public:
  // `events`: the recording's whole trace, with nullopt where an event is no access.
  Replay(std::vector<std::optional<ReplayAccess>> events, std::vector<AddressRange> untraced);

  // Answers every access on `registry` from now on; the claims on it are the models.
  void ClaimEverything(DeviceRegistry& registry);

  // Memory and port accesses go to the models, then are checked against the recording,
  // which answers the reads; configuration space and MSRs go to the models alone. An
  // access is claimed when a model claims it.
  bool Read(const Access& access, uint64_t* value) override;
  bool Write(const Access& access, uint64_t value) override;

  // After the run: a recorded access that the module never made is a divergence.
  void Finish();

  bool Agrees() const { return !divergence_; }
  const ReplayDivergence& First() const { return *divergence_; }
  const std::vector<ModelDifference>& ModelDifferences() const { return modelDifferences_; }
  size_t RecordedAccesses() const { return accessCount_; }
  // Recorded accesses matched so far (the pieces of a split access each count).
  size_t Matched() const { return matched_; }

 private:
  // The answer to a read that the model answered with `modelValue`.
  uint32_t Answer(Op op, uint64_t address, int bytes, uint32_t modelValue, Via via);
  void Check(Op op, uint64_t address, int bytes, uint32_t value, Via via);
  bool Untraced(Op op, uint64_t address, int bytes) const;
  // The index of the next recorded access at or after `from`, events.size() when none.
  size_t NextAccess(size_t from) const;
  void Diverge(size_t index, const ReplayAccess& actual);
  bool MatchSplitRead(const ReplayAccess& actual, uint64_t* value, size_t* after);
  bool MatchSplitWrite(const ReplayAccess& actual, size_t* after);

  DeviceRegistry* models_ = nullptr;
  std::vector<std::optional<ReplayAccess>> events_;
  std::vector<AddressRange> untraced_;
  size_t next_ = 0;
  size_t accessCount_ = 0;
  size_t matched_ = 0;
  std::optional<ReplayDivergence> divergence_;
  std::vector<ModelDifference> modelDifferences_;  // in the order of their first read
  std::map<std::tuple<Op, uint8_t, uint64_t>, size_t> differenceOf_;
};

// Reads a recording: a JSON object whose `trace` holds events in the report's form.
// Throws RecordingError.
Replay ParseRecording(const std::string& text);

// "io.read w32 0x408 = 0x1234" for a divergence line.
std::string FormatAccess(const ReplayAccess& access);

}  // namespace sim
