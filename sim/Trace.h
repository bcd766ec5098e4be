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
    *index = e == nullptr ? -1 : static_cast<long>(count_ - 1);
    if (e == nullptr) {
      e = &dropped_;
    }
    *e = Event{};
    e->op = Op::Call;
    e->call = name;
    e->hasStatus = true;
    return *e;
  }
  // Adds a memory, port or MSR access, built in place: the event, for the caller to note
  // what the access read and whether a device answered it, until the next event is added
  // (past the limit, an event that goes nowhere).
  Event& AddAccess(Op op, int bytes, uint64_t address, uint64_t value, Via via) {
    Event* e = NextSlot();
    if (e == nullptr) {
      e = &dropped_;
    }
    // The slot holds the event of the last boot that reached it; an access there has no
    // call fields to clear.
    if (!IsAccess(e->op)) {
      *e = Event{};
    }
    e->op = op;
    e->width = static_cast<uint8_t>(8 * bytes);
    e->via = via;
    e->unclaimed = false;
    e->address = address;
    e->value = value;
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
  void NoteUnclaimed() { ++unclaimed_; }
  void NoteUnexpectedCall() { ++unexpectedCalls_; }
  // Empties the trace, keeping its storage for the next boot.
  void Clear();

 private:
  static bool IsAccess(Op op) {
    return op == Op::MmioRead || op == Op::MmioWrite || op == Op::IoRead || op == Op::IoWrite ||
           op == Op::MsrWrite;
  }
  // The next event's slot, null once the limit is reached (the truncation is noted).
  Event* NextSlot() {
    if (count_ < ready_) {
      return &slots_[count_++];
    }
    return NewSlot();
  }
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
  size_t ready_ = 0;           // slots that exist and lie within the limit
  Event dropped_;              // where a call past the limit is filled in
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
