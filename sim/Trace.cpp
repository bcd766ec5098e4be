/*
 * Stores the events of a boot in reusable slots and turns them into readable lines. An event keeps
 * only offsets into the trace's shared GUID and text stores, so it can be formatted only with its
 * own trace and before Clear() empties them. NextSlot serves events from slots already known to be
 * usable; NewSlot takes over when these run out and handles the bound, the limit and growth.
 * FormatEvent then chooses the layout by operation and leaves a call's arguments to FormatArgs.
 */
#include "Trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "module/interface/Guids.h"
#include "module/interface/PpiLists.h"

namespace sim {
namespace {

// Indexed by CallName, so the order must match the enum. ParseCallName compares against these
// spellings too, so the PCI read is found as "PciCfg.Read", not as its enumerator is written.
constexpr const char* kCallNames[kCallNameCount] = {
    "InstallPpi",
    "LocatePpi",
    "NotifyPpi",
    "GetBootMode",
    "SetBootMode",
    "GetHobList",
    "AllocatePool",
    "ReportStatusCode",
    "GetVariable",
    "SetFlag",
    "SetCache",
    "ResetCache",
    "PciCfg.Read",
    "HookModuleEntry",
    "HookInstallStallPpi",
    "HookProgramGpio",
    "HookBootState",
    "HookInstallPlatformPpis",
    "HookRegisterNotify",
    "HookAfterChipsetControl",
    "HookBoardInit",
};

struct NamedGuid {
  const EFI_GUID* guid;
  const char* name;
};

constexpr NamedGuid kKnownGuids[] = {
    {&gEfiPeiStallPpiGuid,            "gEfiPeiStallPpiGuid"           },
    {&gEfiPeiResetPpiGuid,            "gEfiPeiResetPpiGuid"           },
    {&gBaseMemoryTestPpiGuid,         "gBaseMemoryTestPpiGuid"        },
    {&gPlatformMemoryInfoPpiGuid,     "gPlatformMemoryInfoPpiGuid"    },
    {&gEfiPeiMasterBootModePpiGuid,   "gEfiPeiMasterBootModePpiGuid"  },
    {&gEfiPeiMemoryDiscoveredPpiGuid, "gEfiPeiMemoryDiscoveredPpiGuid"},
    {&gEfiPeiReadOnlyVariablePpiGuid, "gEfiPeiReadOnlyVariablePpiGuid"},
    {&gCachePpiGuid,                  "gCachePpiGuid"                 },
    {&gBootStateConsumerPpiGuid,      "gBootStateConsumerPpiGuid"     },
    {&gBootStateVariableGuid,         "gBootStateVariableGuid"        },
    {&gBootStateFlagGuid,             "gBootStateFlagGuid"            },
};

// The meaning of args depends on the call. A call without a case here gives an empty string, and
// FormatEvent then prints the name alone.
std::string FormatArgs(const Trace& trace, const Event& e) {
  auto guidList = [&] {
    std::string out;
    for (uint32_t i = 0; i < e.guidCount; ++i) {
      if (i != 0) {
        out += ',';
      }
      out += GuidName(trace.Guids()[e.guidFirst + i]);
    }
    return out;
  };
  switch (e.call) {
    case CallName::InstallPpi:
      return ListName(e.pointer) + " [" + guidList() + "]";
    case CallName::LocatePpi:
      return GuidName(e.guid);
    case CallName::NotifyPpi:
      // A pool descriptor has no list name to look up and is printed as "pool copy" instead of an
      // address.
      return (e.args[1] ? std::string("pool copy") : ListName(e.pointer)) + " [" +
             GuidName(e.guid) + " flags=" + Hex(e.args[0]) + "]";
    case CallName::GetBootMode:
      return "mode=" + Hex(e.value);
    case CallName::SetBootMode:
      return "mode=" + Hex(e.args[0]);
    case CallName::AllocatePool:
      return "size=" + Hex(e.args[0]);
    case CallName::ReportStatusCode:
      return "type=" + Hex(e.args[0]) + " value=" + Hex(e.args[1]);
    case CallName::GetVariable: {
      std::string text = "\"";
      text.append(trace.Text(e));
      text += "\" ";
      text += GuidName(e.guid);
      text += " size=";
      text += Hex(e.args[0]);
      return text;
    }
    case CallName::SetFlag:
      return GuidName(e.guid) + " value=" + Hex(e.args[0]) + " reserved=" + Hex(e.args[1]);
    case CallName::SetCache:
      return "base=" + Hex(e.args[0]) + " length=" + Hex(e.args[1]) + " type=" + Hex(e.args[2]);
    case CallName::PciCfgRead:
      return "width=" + Hex(e.args[0]) + " address=" + Hex(e.args[1]) + " value=" + Hex(e.value);
    case CallName::HookBootState:
      return "flag=" + Hex(e.args[1]);
    case CallName::HookRegisterNotify:
      return GuidName(e.guid);
    case CallName::HookAfterChipsetControl:
      return "phase=" + Hex(e.args[1]);
    default:
      return "";
  }
}

}  // namespace

// Compares addresses, not contents: a copy of one of these lists is printed by its address.
std::string ListName(const void* list) {
  if (list == mStallPpiList) return "mStallPpiList";
  if (list == mPlatformPpiList) return "mPlatformPpiList";
  if (list == mMasterBootModePpiList) return "mMasterBootModePpiList";
  if (list == mMemoryDiscoveredNotifyList) return "mMemoryDiscoveredNotifyList";
  return "list@" + Hex(reinterpret_cast<uintptr_t>(list));
}

// The range check also covers CallName::Count, which accesses carry in `call`; it gives "?".
const char* ToString(CallName name) {
  int index = static_cast<int>(name);
  return index >= 0 && index < kCallNameCount ? kCallNames[index] : "?";
}

// Leaves *name untouched when nothing matches.
bool ParseCallName(const std::string& text, CallName* name) {
  for (int i = 0; i < kCallNameCount; ++i) {
    if (text == kCallNames[i]) {
      *name = static_cast<CallName>(i);
      return true;
    }
  }
  return false;
}

// Relies on the hooks being the last enumerators before Count. A service added among or after them
// would be taken for a hook.
bool IsHook(CallName name) {
  return name >= CallName::HookModuleEntry && name < CallName::Count;
}

// Reached when count_ has caught up with ready_. The bound is tested before the limit, so dropped
// events count towards it as well. Crossing only sets the flag; the event itself is still recorded
// if there is room.
Event* Trace::NewSlot() {
  // Made() with this event.
  if (bound_ != nullptr && Made() + 1 > *bound_) {
    *crossed_ = true;
  }
  if (count_ >= limit_) {
    truncated_ = true;
    ++droppedCount_;
    return &dropped_;
  }
  if (count_ == slots_.size()) {
    // A boot makes a few hundred events: room for them at once, not by doubling.
    if (slots_.capacity() == 0) {
      slots_.reserve(std::min(limit_, kInitialCapacity));
    }
    slots_.emplace_back();
  }
  // In a first boot the vector grows by one slot at a time, so each event passes through here.
  // After Clear() the old slots still exist, and one call makes them all ready.
  ready_ = std::min(slots_.size(), limit_);
  // The event that takes the count past the bound comes here again.
  if (bound_ != nullptr && *bound_ > count_ && *bound_ < ready_) {
    // With a bound of 100 and 256 slots, ready_ stops at 100. Event 101 then comes here, sets the
    // flag, and the remaining slots become ready without further stops.
    ready_ = static_cast<size_t>(*bound_);
  }
  return &slots_[count_++];
}

long Trace::Add(const Event& event) {
  Event* e = NextSlot();
  *e = event;
  // NextSlot has already advanced count_, so the new event's index is one less.
  return e == &dropped_ ? -1 : static_cast<long>(count_ - 1);
}

// Indexes are handed out in sequence, so GUIDs added one after another form the run that guidFirst
// and guidCount describe.
uint32_t Trace::AddGuid(const EFI_GUID& guid) {
  guids_.push_back(guid);
  return static_cast<uint32_t>(guids_.size() - 1);
}

// The offset must be taken before appending. With 9 characters stored, a text of 5 gets first 9
// and length 5. Appending may move the storage, so views from Text() do not survive it.
void Trace::SetText(Event* event, std::string_view text) {
  event->textFirst = static_cast<uint32_t>(texts_.size());
  event->textLength = static_cast<uint32_t>(text.size());
  texts_ += text;
}

// The slots, the bound and the crossed flag stay as they are; only the counts and the shared
// stores start afresh.
void Trace::Clear() {
  count_ = 0;
  ready_ = 0;  // the next event reads the bound
  guids_.clear();
  texts_.clear();
  truncated_ = false;
  unclaimed_ = 0;
  unexpectedCalls_ = 0;
  droppedCount_ = 0;
}

std::string GuidText(const EFI_GUID& g) {
  // The text form has 36 characters, so 40 leave room for the terminator.
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string GuidName(const EFI_GUID& guid) {
  for (const NamedGuid& known : kKnownGuids) {
    if (GuidEquals(*known.guid, guid)) {
      return known.name;
    }
  }
  return GuidText(guid);
}

std::string Hex(uint64_t value) {
  // The longest result is "0x" with 16 digits and a terminator, 19 characters. Values are not
  // padded: zero gives "0x0".
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string FormatEvent(const Trace& trace, const Event& e) {
  std::string widthText = std::to_string(e.width);
  // An arrow marks a value that came back, an equals sign one that was written.
  switch (e.op) {
    case Op::MmioRead:
      return "mmio r" + widthText + " " + Hex(e.address) + " -> " + Hex(e.value) +
             (e.unclaimed ? "  (unclaimed)" : "");
    case Op::MmioWrite:
      return "mmio w" + widthText + " " + Hex(e.address) + " = " + Hex(e.value) +
             (e.unclaimed ? "  (unclaimed)" : "");
    case Op::IoRead:
    case Op::IoWrite: {
      std::string line = std::string("io ") + (e.op == Op::IoRead ? "r" : "w") + widthText + " " +
                         (e.via == Via::CpuIo ? "cpuio " : "cpu ") + Hex(e.address) +
                         (e.op == Op::IoRead ? " -> " : " = ") + Hex(e.value);
      return line + (e.unclaimed ? "  (unclaimed)" : "");
    }
    case Op::MsrWrite:
      return "msr w " + Hex(e.address) + " = " + Hex(e.value) +
             (e.unclaimed ? "  (unclaimed)" : "");
    case Op::Invd:
      return "invd";
    case Op::UnexpectedCall:
      return "unexpected call " + std::string(trace.Text(e));
    case Op::Call: {
      std::string line = std::string("call ") + ToString(e.call);
      std::string args = FormatArgs(trace, e);
      if (!args.empty()) {
        line += " " + args;
      }
      // The status follows any value among the arguments, as in "call GetBootMode mode=0x0 ->
      // 0x0".
      if (e.hasStatus) {
        line += " -> " + Hex(e.status);
      }
      return line;
    }
  }
  return "?";
}

}  // namespace sim
