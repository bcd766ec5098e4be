/*
 * Runs a module against a recording: the recorded accesses are matched in order with those the run
 * makes, and recorded values answer its reads. Read and Write let the device models act first,
 * then pass memory and port accesses to Answer or Check, which advance next_ on a match. The first
 * mismatch is kept as the divergence; from then on the models' values are used. Where the
 * recording names stretches, BeginStretch and EndStretch bound how far next_ may go, so that a
 * missing or extra access is reported in the stretch where it happened. Finish must come last, to
 * find what the run left unmade.
 */
#include "Replay.h"

#include <algorithm>
#include <utility>

namespace sim {
namespace {

bool IsRead(Op op) {
  return op == Op::MmioRead || op == Op::IoRead;
}
bool IsIo(Op op) {
  return op == Op::IoRead || op == Op::IoWrite;
}

uint64_t Mask(int bits) {
  return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

bool SameAccess(const ReplayAccess& recorded, const ReplayAccess& actual) {
  // A read's value isn't compared, because the recording is what supplies it; `via` is left out
  // too.
  return recorded.op == actual.op && recorded.width == actual.width &&
         recorded.address == actual.address &&
         (IsRead(actual.op) || recorded.value == actual.value);
}

// The ranges sorted by start and merged where they meet or overlap.
std::vector<AddressRange> Disjoint(std::vector<AddressRange> ranges) {
  // Untraced looks at a single range per address, which is right only if no two ranges touch or
  // overlap.
  std::sort(ranges.begin(), ranges.end(),
            [](const AddressRange& a, const AddressRange& b) { return a.start < b.start; });
  std::vector<AddressRange> merged;
  for (const AddressRange& r : ranges) {
    if (r.length == 0) continue;
    // Cuts the length so that the end can't wrap past the top of the 64-bit space.
    uint64_t end = r.start + std::min(r.length, ~uint64_t{0} - r.start);
    // The sort makes the subtraction non-negative. {0x1000, 0x1000} followed by {0x2000, 0x800}
    // meets it exactly (0x1000 <= 0x1000) and becomes {0x1000, 0x1800}.
    if (!merged.empty() && r.start - merged.back().start <= merged.back().length) {
      AddressRange& last = merged.back();
      last.length = std::max(last.length, end - last.start);
    } else {
      merged.push_back({r.start, end - r.start});
    }
  }
  return merged;
}

}  // namespace

Replay::Replay(std::vector<RecordedAccess> accesses, size_t events,
               std::vector<AddressRange> untraced, std::vector<RecordedStretch> stretches)
    : events_(events), untraced_(Disjoint(std::move(untraced))), stretches_(std::move(stretches)) {
  // Answer and Check skip the run's accesses to untraced memory, so recorded ones must go as well
  // or the two sides would fall out of step. This needs untraced_ to be set already.
  accesses.erase(std::remove_if(accesses.begin(), accesses.end(),
                                [&](const RecordedAccess& a) {
                                  return Untraced(a.access.op, a.access.address,
                                                  a.access.width / 8);
                                }),
                 accesses.end());
  accesses_ = std::move(accesses);
  // Turns event indexes into positions in accesses_, and so must follow the removal. The search
  // needs accesses in ascending index order: with accesses at events 2, 5 and 7, a stretch from
  // event 5 begins at position 1.
  for (const RecordedStretch& stretch : stretches_) {
    stretchBegins_.push_back(static_cast<size_t>(
        std::lower_bound(accesses_.begin(), accesses_.end(), stretch.first,
                         [](const RecordedAccess& a, size_t index) { return a.index < index; }) -
        accesses_.begin()));
  }
  // The extra entry closes the last stretch, so stretchBegins_[k + 1] exists for every k; without
  // stretches it is the sole entry and Limit is the whole recording.
  stretchBegins_.push_back(accesses_.size());
}

bool Replay::Untraced(Op op, uint64_t address, int bytes) const {
  if (IsIo(op)) {
    return false;
  }
  auto after = std::upper_bound(untraced_.begin(), untraced_.end(), address,
                                [](uint64_t a, const AddressRange& r) { return a < r.start; });
  if (after == untraced_.begin()) {
    return false;
  }
  // The last range starting at or before the address; being disjoint, no other can hold it.
  const AddressRange& range = *(after - 1);
  // The access must lie wholly inside. In a range of 0x100 bytes, four bytes at 0xFC fit, while
  // four at 0xFE reach 0x102 and are compared.
  return address - range.start + static_cast<uint64_t>(bytes) <= range.length;
}

size_t Replay::Limit() const {
  // While stretch k runs, stretchesBegun_ is k + 1, so this is where the next one begins. The min
  // holds the limit at the end for stretches beyond the recorded ones.
  return stretchBegins_[std::min(stretchesBegun_, stretches_.size())];
}

size_t Replay::EndIndex() const {
  return stretchesBegun_ < stretches_.size() ? stretches_[stretchesBegun_].first : events_;
}

StretchDifference Replay::CurrentStretch() const {
  // Needs a stretch to have been begun, or the subtraction would wrap.
  size_t k = stretchesBegun_ - 1;
  StretchDifference d;
  d.index = k;
  d.actual = stretchName_;
  d.actualEvents = stretchAccesses_;
  if (k < stretches_.size()) {
    d.recorded = stretches_[k].name;
    d.first = stretches_[k].first;
    // Counts accesses that are compared, not the stretch's trace events, so that it can be set
    // against stretchAccesses_.
    d.recordedEvents = stretchBegins_[k + 1] - stretchBegins_[k];
  } else {
    d.first = events_;
  }
  return d;
}

void Replay::Diverge(size_t at, std::optional<ReplayAccess> actual) {
  ReplayDivergence d;
  // At the limit there is no recorded access to show, just the event index where the recording
  // stops.
  if (at < Limit()) {
    d.index = accesses_[at].index;
    d.recorded = accesses_[at].access;
  } else {
    d.index = EndIndex();
  }
  d.actual = actual;
  if (inStretch_ && !stretches_.empty()) {
    d.stretch = CurrentStretch();
    // Lets later accesses of this stretch go on raising its actual count until EndStretch.
    divergenceStretchOpen_ = true;
  }
  divergence_ = d;
}

// A read across its alignment, as two aligned reads of its width.
bool Replay::MatchSplitRead(const ReplayAccess& actual, uint64_t* value, size_t* after) {
  const uint64_t bytes = actual.width / 8;
  const uint64_t offset = actual.address % bytes;
  if (offset == 0 || next_ + 1 >= Limit()) {
    return false;
  }
  // A 32-bit read at 0x1002 needs reads at 0x1000 and 0x1004. From 0x44332211 and 0x88776655 it
  // takes the upper half of the first and the lower half of the second: 0x66554433.
  const uint64_t low = actual.address - offset;
  const ReplayAccess& a = accesses_[next_].access;
  const ReplayAccess& b = accesses_[next_ + 1].access;
  if (a.op != actual.op || b.op != actual.op || a.width != actual.width ||
      b.width != actual.width || a.address != low || b.address != low + bytes) {
    return false;
  }
  *value = ((a.value >> (8 * offset)) | (b.value << (8 * (bytes - offset)))) & Mask(actual.width);
  *after = next_ + 2;
  return true;
}

// A write across its alignment, as one write per byte in address order.
bool Replay::MatchSplitWrite(const ReplayAccess& actual, size_t* after) {
  const uint64_t bytes = actual.width / 8;
  if (actual.address % bytes == 0 || next_ + bytes > Limit()) {
    return false;
  }
  // 0x44332211 written at 0x1002 matches the bytes 0x11, 0x22, 0x33 and 0x44 at 0x1002 to 0x1005.
  for (uint64_t i = 0; i < bytes; ++i) {
    const ReplayAccess& piece = accesses_[next_ + i].access;
    if (piece.op != actual.op || piece.width != 8 || piece.address != actual.address + i ||
        piece.value != ((actual.value >> (8 * i)) & 0xFF)) {
      return false;
    }
  }
  *after = next_ + bytes;
  return true;
}

void Replay::ClaimEverything(DeviceRegistry& registry) {
  // Read and Write go through models_, so this call must precede the first access, and the
  // registry must outlive the replay's use.
  models_ = &registry;
  registry.ClaimEverything(this);
}

bool Replay::Read(const Access& access, uint64_t* value) {
  // The models see the read even when the recording answers it, so their state keeps up and can
  // take over after a divergence.
  bool claimed = models_->ReadClaims(access.space, access.address, access.bytes, value);
  if (access.space == Space::Memory || access.space == Space::Io) {
    Op op = access.space == Space::Memory ? Op::MmioRead : Op::IoRead;
    *value = Answer(op, access.address, access.bytes, static_cast<uint32_t>(*value), access.via);
  }
  return claimed;
}

bool Replay::Write(const Access& access, uint64_t value) {
  bool claimed = models_->WriteClaims(access.space, access.address, access.bytes, value);
  if (access.space == Space::Memory || access.space == Space::Io) {
    Op op = access.space == Space::Memory ? Op::MmioWrite : Op::IoWrite;
    Check(op, access.address, access.bytes, static_cast<uint32_t>(value), access.via);
  }
  return claimed;
}

bool Replay::Comparing(const ReplayAccess& actual) {
  if (inStretch_) {
    // Before the count, since it may itself diverge, and this access is then filled in below as
    // the actual one.
    if (!stretchChecked_) StartStretch();
    if (++stretchAccesses_ == 1) stretchFirst_ = actual;
  }
  if (!divergence_) {
    return true;
  }
  // Past the divergence the run goes on with the models; its stretch is still counted.
  if (divergenceStretchOpen_) {
    // A divergence from an extra stretch has no access yet; the first one made in it is put in
    // here.
    divergence_->stretch->actualEvents = stretchAccesses_;
    if (!divergence_->actual) divergence_->actual = actual;
  }
  return false;
}

uint32_t Replay::Answer(Op op, uint64_t address, int bytes, uint32_t modelValue, Via via) {
  ReplayAccess actual{op, static_cast<uint8_t>(8 * bytes), address, modelValue, via};
  // Untraced comes first so that such an access isn't counted in the stretch either.
  if (Untraced(op, address, bytes) || !Comparing(actual)) {
    return modelValue;
  }
  uint64_t value = 0;
  size_t after = 0;
  if (next_ < Limit() && SameAccess(accesses_[next_].access, actual)) {
    value = accesses_[next_].access.value;
    after = next_ + 1;
  } else if (!MatchSplitRead(actual, &value, &after)) {
    Diverge(next_, actual);
    return modelValue;
  }
  if (value != modelValue) {
    // One entry per operation, width and address, with the first case as its example. The size is
    // taken as the index of the entry about to be pushed.
    auto [it, first] =
        differenceOf_.try_emplace({op, actual.width, address}, modelDifferences_.size());
    if (first) {
      ReplayAccess recorded = actual;
      recorded.value = value;
      std::string registers = decoder_.Decode(RegisterAccess{.io = op == Op::IoRead,
                                                             .write = false,
                                                             .width = actual.width,
                                                             .address = address,
                                                             .value = value});
      // The count starts at 0 because the line after the block raises it for first and repeated
      // cases alike.
      modelDifferences_.push_back(
          {0, accesses_[next_].index, recorded, modelValue, std::move(registers)});
    }
    ++modelDifferences_[it->second].count;
  }
  // Counts recorded accesses, so a split read adds two.
  matched_ += after - next_;
  next_ = after;
  return static_cast<uint32_t>(value);
}

void Replay::Check(Op op, uint64_t address, int bytes, uint32_t value, Via via) {
  ReplayAccess actual{op, static_cast<uint8_t>(8 * bytes), address, value, via};
  // The decoder is shown these writes so that a later CONFIG_DATA read that differs from the model
  // can be named.
  if (op == Op::IoWrite && address == CONFIG_ADDRESS) {
    decoder_.Decode(RegisterAccess{
        .io = true, .write = true, .width = actual.width, .address = address, .value = value});
  }
  if (Untraced(op, address, bytes) || !Comparing(actual)) {
    return;
  }
  size_t after = 0;
  if (next_ < Limit() && SameAccess(accesses_[next_].access, actual)) {
    after = next_ + 1;
  } else if (!MatchSplitWrite(actual, &after)) {
    Diverge(next_, actual);
    return;
  }
  matched_ += after - next_;
  next_ = after;
}

void Replay::BeginStretch(std::string name) {
  if (stretches_.empty()) {
    return;
  }
  // Closes a stretch still open, whose limit must be checked before stretchesBegun_ moves it on.
  EndStretch();
  ++stretchesBegun_;
  inStretch_ = true;
  stretchChecked_ = false;
  stretchName_ = std::move(name);
  stretchRenamed_ = false;
  stretchAccesses_ = 0;
  stretchFirst_.reset();
}

// At the stretch's first access, or at its end when it made none: the recording must
// have a stretch here. One of another name is followed on, so that the difference is shown
// with the accesses the run made in it.
void Replay::StartStretch() {
  stretchChecked_ = true;
  size_t k = stretchesBegun_ - 1;
  if (divergence_) {
    return;
  }
  if (k >= stretches_.size()) {
    Diverge(next_, std::nullopt);
  } else {
    stretchRenamed_ = stretches_[k].name != stretchName_;
  }
}

void Replay::EndStretch(bool ran) {
  if (!inStretch_) {
    return;
  }
  // Takes the begin back, so that the next stretch is held against the same recorded one.
  if (!ran && stretchAccesses_ == 0) {
    inStretch_ = false;
    --stretchesBegun_;
    return;
  }
  if (!stretchChecked_) {
    StartStretch();
  }
  if (!divergence_ && next_ != Limit()) {
    // It ends before the recorded one: at the recorded access it did not make.
    Diverge(next_, std::nullopt);
  } else if (!divergence_ && stretchRenamed_) {
    // The accesses all matched and just the name differs, so it is reported at the stretch's first
    // access.
    Diverge(stretchBegins_[stretchesBegun_ - 1], stretchFirst_);
  }
  if (divergenceStretchOpen_) {
    divergence_->stretch->actualEvents = stretchAccesses_;
    divergenceStretchOpen_ = false;
  }
  inStretch_ = false;
}

void Replay::Finish() {
  EndStretch();
  if (divergence_) {
    return;
  }
  if (stretchesBegun_ < stretches_.size()) {
    // A recorded stretch that the run never made.
    size_t k = stretchesBegun_;
    // Built by hand, because CurrentStretch describes a stretch the run has begun. If the recorded
    // one holds no access, `recorded` stays unset.
    ReplayDivergence d;
    d.index = stretches_[k].first;
    if (next_ < stretchBegins_[k + 1]) d.recorded = accesses_[next_].access;
    StretchDifference stretch;
    stretch.index = k;
    stretch.recorded = stretches_[k].name;
    stretch.first = stretches_[k].first;
    stretch.recordedEvents = stretchBegins_[k + 1] - stretchBegins_[k];
    d.stretch = stretch;
    divergence_ = d;
  } else if (next_ < accesses_.size()) {
    Diverge(next_, std::nullopt);
  }
}

Replay ParseRecording(std::string_view text) {
  std::vector<RecordedAccess> accesses;
  RecordingParts parts = ReadRecording(text, [&](const RecordedEvent& e) {
    // Indexes arrive in trace order, which the constructor's search relies on.
    if (e.access) accesses.push_back({*e.access, e.index});
  });
  return Replay(std::move(accesses), parts.events, std::move(parts.untraced),
                std::move(parts.stretches));
}

std::string FormatAccess(const ReplayAccess& a) {
  const char* op = a.op == Op::MmioRead    ? "mmio.read"
                   : a.op == Op::MmioWrite ? "mmio.write"
                   : a.op == Op::IoRead    ? "io.read"
                                           : "io.write";
  return std::string(op) + " w" + std::to_string(a.width) + " " + Hex(a.address) + " = " +
         Hex(a.value);
}

}  // namespace sim
