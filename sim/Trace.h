// One ordered record of everything the module does on the simulated board: memory and
// port accesses, MSR writes, INVD, and every service, PPI operation and hook call.
//
//   for (const sim::Event& e : board.trace.Events()) std::cout << sim::FormatEvent(board.trace, e);
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "module/platform/PiTypes.h"
#include "sim/devices/Device.h"  // Via

namespace sim {

enum class Op : uint8_t {
  MmioRead,
  MmioWrite,
  IoRead,
  IoWrite,
  MsrWrite,
  Invd,
  Call,
  UnexpectedCall,  // a service or PPI member the board does not implement: fails the run
};

enum class CallName : uint8_t {
  InstallPpi,
  LocatePpi,
  NotifyPpi,
  GetBootMode,
  SetBootMode,
  GetHobList,
  AllocatePool,
  ReportStatusCode,
  GetVariable,
  SetFlag,
  SetCache,
  ResetCache,
  PciCfgRead,
  HookModuleEntry,
  HookInstallStallPpi,
  HookProgramGpio,
  HookBootState,
  HookInstallPlatformPpis,
  HookRegisterNotify,
  HookAfterChipsetControl,
  HookBoardInit,
  Count,
};

constexpr int kCallNameCount = static_cast<int>(CallName::Count);
const char* ToString(CallName name);
// The call named so, as the trace spells it; false when there is none.
bool ParseCallName(const std::string& text, CallName* name);
bool IsHook(CallName name);

// What each call records in `args`, `guid` and its text (Trace::Text):
//   InstallPpi        guids: the list's GUIDs (guidFirst, guidCount)
//   LocatePpi         guid
//   NotifyPpi         guid (first descriptor), args[0] flags, args[1] 1 for a pool descriptor
//   GetBootMode       value: the mode handed back
//   SetBootMode       args[0] mode
//   GetHobList        nothing more
//   AllocatePool      args[0] size
//   ReportStatusCode  args[0] type, args[1] value
//   GetVariable       text: the name, guid, args[0] size passed in, args[1] size handed back
//   SetFlag           guid, args[0] value, args[1] reserved
//   SetCache          args[0] base, args[1] length, args[2] type
//   PciCfgRead        args[0] width, args[1] address, value: the value read
//   hooks             status: the hook's result; args[0] HookModuleEntry and the rest:
//                     the value behind HookStatus afterwards; HookBootState args[1] flag,
//                     HookAfterChipsetControl args[1] phase, HookRegisterNotify guid
struct Event {
  Op op = Op::Call;
  uint8_t width = 0;
  Via via = Via::None;
  CallName call = CallName::Count;
  bool hasStatus = false;
  bool unclaimed = false;  // an access that no device answered
  EFI_STATUS status = 0;
  uint64_t address = 0;  // memory address, port or MSR index
  uint64_t value = 0;
  uint64_t args[3] = {};
  EFI_GUID guid = {};
  const void* pointer = nullptr;  // InstallPpi, NotifyPpi: the list handed over
  uint32_t guidFirst = 0;
  uint32_t guidCount = 0;
  uint32_t textFirst = 0;  // GetVariable's name, an unexpected call's member: in Trace::Text
  uint32_t textLength = 0;
};

class Trace {
 public:
  static constexpr size_t kDefaultLimit = 1'000'000;

  explicit Trace(size_t limit = kDefaultLimit) : limit_(limit) {}

  // Adds an event, or notes the truncation once the limit is reached. Returns the index
  // of the event, or -1 when it was dropped.
  long Add(const Event& event);
  // Adds a call of a service or PPI operation, built in place: the event to fill in, its
  // index in *index (-1, and an event that goes nowhere, once the limit is reached). The
  // event is the caller's to fill until the next event is added.
  Event& AddCall(CallName name, long* index) {
    Event* e = NextSlot();
    *index = e == &dropped_ ? -1 : static_cast<long>(count_ - 1);
    *e = Event{};
    e->op = Op::Call;
    e->call = name;
    e->hasStatus = true;
    return *e;
  }
  // Adds a memory, port or MSR access as it went: what it wrote or read, and whether a
  // device answered it (one that none did is counted). Returns the event (past the limit,
  // an event that goes nowhere). The board adds an access once its devices have answered
  // it: no device adds an event, so the trace's order is the order of the accesses.
  Event& AddAccess(Op op, int bytes, uint64_t address, uint64_t value, Via via, bool claimed) {
    Event* e = NextSlot();
    // The slot holds the event of the last boot that reached it; an access there has no
    // call fields to clear.
    if (!IsAccess(e->op)) {
      *e = Event{};
    }
    // The event's first four bytes in one store: an access is no call.
    e->op = op;
    e->width = static_cast<uint8_t>(8 * bytes);
    e->via = via;
    e->call = CallName::Count;
    e->unclaimed = !claimed;
    e->address = address;
    e->value = value;
    if (!claimed) {
      ++unclaimed_;
    }
    return *e;
  }
  Event* At(long index) { return index < 0 ? nullptr : &slots_[static_cast<size_t>(index)]; }

  std::span<const Event> Events() const { return {slots_.data(), count_}; }
  bool Truncated() const { return truncated_; }
  // Every event added, kept or past the limit.
  uint64_t Made() const { return count_ + uint64_t{droppedCount_}; }
  const std::vector<EFI_GUID>& Guids() const { return guids_; }
  uint32_t AddGuid(const EFI_GUID& guid);
  // Keeps `text` for the event: its text is then Text(event).
  void SetText(Event* event, std::string_view text);
  std::string_view Text(const Event& event) const {
    return std::string_view(texts_).substr(event.textFirst, event.textLength);
  }
  // Accesses nobody answered and calls of members the board does not implement.
  size_t Unclaimed() const { return unclaimed_; }
  size_t UnexpectedCalls() const { return unexpectedCalls_; }
  void NoteUnexpectedCall() { ++unexpectedCalls_; }
  // Empties the trace, keeping its storage for the next boot.
  void Clear();

  // The run's bound on events made: the event that takes Made() past *bound sets *crossed
  // (the board stops the run at its next access). The bound is read when a run starts, at
  // the first event after the trace is made or cleared, and again whenever the trace
  // needs a slot it has not handed out since then.
  void FollowBound(const uint64_t* bound, bool* crossed) {
    bound_ = bound;
    crossed_ = crossed;
    ready_ = 0;
  }

 private:
  static bool IsAccess(Op op) {
    return op == Op::MmioRead || op == Op::MmioWrite || op == Op::IoRead || op == Op::IoWrite ||
           op == Op::MsrWrite;
  }
  // The next event's slot; dropped_ once the limit is reached (the truncation is noted).
  Event* NextSlot() {
    if (count_ < ready_) {
      return &slots_[count_++];
    }
    return NewSlot();
  }
  // A slot outside the ready ones: the bound is read, a slot added, or the event dropped.
  Event* NewSlot();

  size_t limit_;
  static constexpr size_t kInitialCapacity = 256;
  bool truncated_ = false;
  size_t unclaimed_ = 0;
  size_t unexpectedCalls_ = 0;
  // The events are the first count_ slots; the slots stay from boot to boot, so that a
  // boot after the first neither allocates nor clears an event it overwrites.
  std::vector<Event> slots_;
  size_t count_ = 0;
  // Slots that exist, lie within the limit and below the event bound: the events up to
  // there need no look at the bound.
  size_t ready_ = 0;
  const uint64_t* bound_ = nullptr;
  bool* crossed_ = nullptr;
  Event dropped_;              // where an event past the limit is filled in
  uint64_t droppedCount_ = 0;  // the events past the limit
  std::vector<EFI_GUID> guids_;
  std::string texts_;
};

// The GUID's name when it is one the board knows, else its text form.
std::string GuidName(const EFI_GUID& guid);
std::string GuidText(const EFI_GUID& guid);
inline bool GuidEquals(const EFI_GUID& a, const EFI_GUID& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The module's own descriptor lists by name ("mStallPpiList"); any other by its address.
std::string ListName(const void* list);

// "0x" and upper-case hex digits.
std::string Hex(uint64_t value);

// One readable line: "mmio w32 0xE00F80F0 = 0xFED1C001", "call InstallPpi gEfiPeiStallPpiGuid ->
// 0x0".
std::string FormatEvent(const Trace& trace, const Event& event);

}  // namespace sim
