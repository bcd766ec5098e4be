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
// recorder could not see) go to the models alone and are not compared. Where the
// recording names its stretches (a converted q35 log does), the run's stretches are held
// to them one by one: a stall that stops at another timer read than the recorded one
// differs there, even where later reads would have let it catch up.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "sim/Recording.h"
#include "sim/RegisterDecoder.h"
#include "sim/Trace.h"
#include "sim/devices/Device.h"
#include "sim/devices/DeviceRegistry.h"

namespace sim {

// The stretch where the run parts from a recording that names its stretches: the k-th
// stretch that the run made, against the recording's k-th.
struct StretchDifference {
  size_t index = 0;           // of the stretch, from 0
  std::string recorded;       // "stall 1000"; empty: the recording has no k-th stretch
  std::string actual;         // "stall 100"; empty: the run made no k-th stretch
  size_t first = 0;           // the recorded stretch's first event in `trace`
  size_t recordedEvents = 0;  // accesses, compared ones, in the recorded stretch
  size_t actualEvents = 0;    // and those that the run made in its stretch
};

// The first place where the module's accesses and the recording part.
struct ReplayDivergence {
  size_t index = 0;                      // in the recording's `trace`
  std::optional<ReplayAccess> recorded;  // none: the recording (or its stretch) had ended
  std::optional<ReplayAccess> actual;    // none: the module (or its stretch) had ended
  // Where the recording names its stretches: the stretch it lies in.
  std::optional<StretchDifference> stretch;
};

// A recorded access and its index in the recording's `trace`.
struct RecordedAccess {
  ReplayAccess access;
  size_t index = 0;
};

// The reads of one register (direction, address or port, width) that the recording
// answered otherwise than the board's model would have: how many, and the first of them.
struct ModelDifference {
  size_t count = 0;
  size_t index = 0;  // of the first, in the recording's `trace`
  ReplayAccess recorded;
  uint64_t model = 0;
  std::string registers;  // what the first read reached, by the register decoder
};

class Replay : public Device {
 public:
  // The recording's accesses, each with its index in `trace` (of `events` events in all).
  Replay(std::vector<RecordedAccess> accesses, size_t events, std::vector<AddressRange> untraced,
         std::vector<RecordedStretch> stretches);

  // Answers every access on `registry` from now on; the claims on it are the models.
  void ClaimEverything(DeviceRegistry& registry);

  // Memory and port accesses go to the models, then are checked against the recording,
  // which answers the reads; configuration space and MSRs go to the models alone. An
  // access is claimed when a model claims it.
  bool Read(const Access& access, uint64_t* value) override;
  bool Write(const Access& access, uint64_t value) override;

  // The run's stretches of module code, named as the recorder names them ("stall 1000",
  // "entry boot_mode 0x0"). Where the recording names its stretches, each of the run's
  // must have the recorded one's name, begin and end where it does, and make its
  // accesses and no more. `ran` false: nothing ran after all, and the stretch is no stretch.
  void BeginStretch(std::string name);
  void EndStretch(bool ran = true);

  // After the run: a recorded access or stretch that the module never made is a divergence.
  void Finish();

  bool Agrees() const { return !divergence_; }
  const ReplayDivergence& First() const { return *divergence_; }
  const std::vector<ModelDifference>& ModelDifferences() const { return modelDifferences_; }
  size_t RecordedAccesses() const { return accesses_.size(); }
  // Recorded accesses matched so far (the pieces of a split access each count).
  size_t Matched() const { return matched_; }

 private:
  // The answer to a read that the model answered with `modelValue`.
  uint32_t Answer(Op op, uint64_t address, int bytes, uint32_t modelValue, Via via);
  void Check(Op op, uint64_t address, int bytes, uint32_t value, Via via);
  bool Untraced(Op op, uint64_t address, int bytes) const;
  // Where the accesses that the run may take now end: at the end of its stretch.
  size_t Limit() const;
  // The index in `trace` where that limit lies.
  size_t EndIndex() const;
  StretchDifference CurrentStretch() const;
  // Whether `actual` is compared: not once the run has parted from the recording.
  bool Comparing(const ReplayAccess& actual);
  void StartStretch();
  // At accesses_[at], where the run made `actual` (none: it made nothing there).
  void Diverge(size_t at, std::optional<ReplayAccess> actual);
  bool MatchSplitRead(const ReplayAccess& actual, uint64_t* value, size_t* after);
  bool MatchSplitWrite(const ReplayAccess& actual, size_t* after);

  DeviceRegistry* models_ = nullptr;
  std::vector<RecordedAccess> accesses_;  // outside `untraced`, in order
  size_t events_ = 0;
  std::vector<AddressRange> untraced_;  // disjoint, by start
  std::vector<RecordedStretch> stretches_;
  std::vector<size_t> stretchBegins_;  // per stretch, and the end: positions in accesses_
  size_t next_ = 0;                    // in accesses_
  size_t matched_ = 0;
  size_t stretchesBegun_ = 0;
  bool inStretch_ = false;
  bool stretchChecked_ = false;  // its name and place, at its first access
  bool stretchRenamed_ = false;  // the recorded stretch here has another name
  std::string stretchName_;
  size_t stretchAccesses_ = 0;  // made in the run's current stretch
  std::optional<ReplayAccess> stretchFirst_;
  std::optional<ReplayDivergence> divergence_;
  bool divergenceStretchOpen_ = false;             // its stretch's actual count still grows
  std::vector<ModelDifference> modelDifferences_;  // in the order of their first read
  std::map<std::tuple<Op, uint8_t, uint64_t>, size_t> differenceOf_;
  RegisterDecoder decoder_;  // sees every CONFIG_ADDRESS write, to name a CONFIG_DATA read
};

// Reads a recording (sim/Recording.h); throws RecordingError.
Replay ParseRecording(std::string_view text);

// "io.read w32 0x408 = 0x1234" for a divergence line.
std::string FormatAccess(const ReplayAccess& access);

}  // namespace sim
