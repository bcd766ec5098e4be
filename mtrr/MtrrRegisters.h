// The memory type range registers as the processor holds them: the MSR indices in the
// manuals' spelling, the memory type encodings, the fixed-range registers of the first
// MiB with the units each one covers, and one plain structure for every value a CachePpi
// sets. Freestanding: fixed-width integers only, usable on the host and on bare metal.
//
//   mtrr::MtrrState state = {};
//   state.variableCount = 8;                  // IA32_MTRRCAP.VCNT
//   state.physicalAddressBits = 36;           // CPUID 0x80000008 EAX[7:0]
//   uint32_t used = mtrr::PairsUsed(state);   // pairs whose PHYSMASK has V set
#pragma once

#include <stdint.h>

namespace mtrr {

constexpr uint32_t IA32_MTRRCAP = 0xFE;
constexpr uint32_t IA32_MTRR_PHYSBASE0 = 0x200;  // pair n: PHYSBASEn 0x200 + 2n, PHYSMASKn + 1
constexpr uint32_t IA32_MTRR_FIX64K_00000 = 0x250;
constexpr uint32_t IA32_MTRR_FIX16K_80000 = 0x258;
constexpr uint32_t IA32_MTRR_FIX16K_A0000 = 0x259;
constexpr uint32_t IA32_MTRR_FIX4K_C0000 = 0x268;
constexpr uint32_t IA32_MTRR_FIX4K_C8000 = 0x269;
constexpr uint32_t IA32_MTRR_FIX4K_D0000 = 0x26A;
constexpr uint32_t IA32_MTRR_FIX4K_D8000 = 0x26B;
constexpr uint32_t IA32_MTRR_FIX4K_E0000 = 0x26C;
constexpr uint32_t IA32_MTRR_FIX4K_E8000 = 0x26D;
constexpr uint32_t IA32_MTRR_FIX4K_F0000 = 0x26E;
constexpr uint32_t IA32_MTRR_FIX4K_F8000 = 0x26F;
constexpr uint32_t IA32_MTRR_DEF_TYPE = 0x2FF;

constexpr uint64_t kMtrrCapVcntMask = 0xFF;
constexpr uint64_t kDefTypeTypeMask = 0xFF;
constexpr uint64_t kDefTypeFixedEnable = 1u << 10;  // FE
constexpr uint64_t kDefTypeEnable = 1u << 11;       // E
constexpr uint64_t kPhysBaseTypeMask = 0xFF;
constexpr uint64_t kPhysMaskValid = 1u << 11;  // V
constexpr uint64_t kPageMask = ~uint64_t{0xFFF};

// Memory type encodings.
constexpr uint8_t kUncacheable = 0;     // UC
constexpr uint8_t kWriteCombining = 1;  // WC
constexpr uint8_t kWriteThrough = 4;    // WT
constexpr uint8_t kWriteProtected = 5;  // WP
constexpr uint8_t kWriteBack = 6;       // WB

constexpr bool IsMemoryType(uint32_t type) {
  return type == kUncacheable || type == kWriteCombining || type == kWriteThrough ||
         type == kWriteProtected || type == kWriteBack;
}

// "UC", "WC", "WT", "WP", "WB"; nullptr for anything else.
const char* MemoryTypeName(uint32_t type);

constexpr uint64_t kOneMiB = 0x10'0000;

// Each fixed-range register holds eight types, one byte a unit, the lowest address in
// the lowest byte.
struct FixedRangeRegister {
  uint32_t index;
  uint32_t base;
  uint32_t unitSize;
};
constexpr uint32_t kFixedRangeCount = 11;
constexpr uint32_t kUnitsPerFixedRange = 8;
constexpr FixedRangeRegister kFixedRangeRegisters[kFixedRangeCount] = {
    {IA32_MTRR_FIX64K_00000, 0x0'0000, 0x1'0000},
    {IA32_MTRR_FIX16K_80000, 0x8'0000, 0x4000  },
    {IA32_MTRR_FIX16K_A0000, 0xA'0000, 0x4000  },
    {IA32_MTRR_FIX4K_C0000,  0xC'0000, 0x1000  },
    {IA32_MTRR_FIX4K_C8000,  0xC'8000, 0x1000  },
    {IA32_MTRR_FIX4K_D0000,  0xD'0000, 0x1000  },
    {IA32_MTRR_FIX4K_D8000,  0xD'8000, 0x1000  },
    {IA32_MTRR_FIX4K_E0000,  0xE'0000, 0x1000  },
    {IA32_MTRR_FIX4K_E8000,  0xE'8000, 0x1000  },
    {IA32_MTRR_FIX4K_F0000,  0xF'0000, 0x1000  },
    {IA32_MTRR_FIX4K_F8000,  0xF'8000, 0x1000  },
};

// The most variable pairs this code handles; a processor that reports more is used as if
// it had this many (the pairs' MSRs end below IA32_MTRR_FIX64K_00000 at 40).
constexpr uint32_t kMaxVariablePairs = 32;

struct VariablePair {
  uint64_t physBase;  // IA32_MTRR_PHYSBASEn: base | type
  uint64_t physMask;  // IA32_MTRR_PHYSMASKn: mask | V
};

struct MtrrState {
  uint64_t defType;                       // IA32_MTRR_DEF_TYPE
  uint64_t fixed[kFixedRangeCount];       // in the order of kFixedRangeRegisters
  VariablePair pairs[kMaxVariablePairs];  // the first variableCount are the CPU's
  uint32_t variableCount;                 // VCNT, at most kMaxVariablePairs
  uint32_t physicalAddressBits;           // MAXPHYADDR, 32 to 52
};

// The pairs among the first variableCount whose V bit is set.
uint32_t PairsUsed(const MtrrState& state);

}  // namespace mtrr
