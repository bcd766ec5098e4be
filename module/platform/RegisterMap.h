// The board's register map: where the south bridge's blocks answer, the registers of the
// LPC bridge, the host bridge, the chipset register block, the ACPI power-management block
// and the GPIO block, the reset control port, PCI configuration mechanism #1, and the
// processor's fixed-range MTRRs. Each register is named once, as the chipset's and the
// processor's manuals spell it, with its bits and fields; the module's tables, the
// simulated board's devices, the reports, the trace, the diff and the cache-plan picture all
// take their numbers and names from here. The name tables are never referenced by the
// module's code, so the image does not carry them.
//
//   MmioRead8(PciExpressAddress(LPC_BRIDGE, GEN_PMCON_2));   // 0xE00F80A2
//   cpuIo->IoRead16(PeiServices, cpuIo, PmBase + PM1_CNT);    // port 0x404
#pragma once

#include "PiTypes.h"

// ---- Where the blocks answer ---------------------------------------------------------

// The memory-mapped PCI configuration space (MMCONFIG): 256 MiB, 1 MiB a bus.
constexpr UINT32 PcieConfigBase = 0xE000'0000;
constexpr UINT32 PcieConfigSize = 0x1000'0000;
// The I/O bases the module gives the PM block and the GPIO block.
constexpr UINT16 PmBase = 0x400;
constexpr UINT16 GpioBase = 0x500;
// Where the module places the chipset register block (RCBA with its enable bit set).
constexpr UINT32 RootComplexBlockBase = 0xFED1'C000;

// A PCI function on bus 0.
struct PCI_FUNCTION_ADDRESS {
  UINT8 Device;
  UINT8 Function;
};

constexpr PCI_FUNCTION_ADDRESS HOST_BRIDGE = {0, 0};  // 0:0.0
constexpr PCI_FUNCTION_ADDRESS LPC_BRIDGE = {31, 0};  // 0:31.0

constexpr UINT32 PciExpressAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return PcieConfigBase + (Bus << 20) + (Device << 15) + (Function << 12) + Register;
}
constexpr UINT32 PciExpressAddress(PCI_FUNCTION_ADDRESS Fn, UINT32 Register) {
  return PciExpressAddress(0, Fn.Device, Fn.Function, Register);
}

// ---- Host bridge (0:0.0) configuration registers --------------------------------------

constexpr UINT32 TOLUD = 0xB0;  // 16 bits: bits 4-15 are bits 20-31 of the top of low usable memory
constexpr UINT32 TOLUD_MASK = 0xFFF0;

// ---- LPC bridge (0:31.0) configuration registers --------------------------------------

constexpr UINT32 PMBASE = 0x40;       // 16 bits: ACPI base address, 128 bytes of ports
constexpr UINT32 ACPI_CNTL = 0x44;    // 8 bits
constexpr UINT32 GPIOBASE = 0x48;     // 16 bits: GPIO base address, 64 bytes of ports
constexpr UINT32 GPIO_CNTL = 0x4C;    // 8 bits
constexpr UINT32 LPC_IO_DEC = 0x80;   // 16 bits: I/O decode ranges
constexpr UINT32 LPC_EN = 0x82;       // 16 bits: LPC decode enables
constexpr UINT32 GEN1_DEC = 0x84;     // 32 bits: generic decode range 1
constexpr UINT32 GEN2_DEC = 0x88;     // 32 bits: generic decode range 2
constexpr UINT32 GEN3_DEC = 0x8C;     // 32 bits: generic decode range 3
constexpr UINT32 GEN4_DEC = 0x90;     // 32 bits: generic decode range 4
constexpr UINT32 GEN_PMCON_2 = 0xA2;  // 8 bits: power-management status kept across sleep
constexpr UINT32 GEN_PMCON_3 = 0xA4;  // 8 bits: power-management status on the resume well
constexpr UINT32 RCBA = 0xF0;         // 32 bits: chipset register block base

constexpr UINT8 ACPI_EN = 0x80;         // ACPI_CNTL: PMBASE decodes
constexpr UINT8 GPIO_EN = 0x10;         // GPIO_CNTL: GPIOBASE decodes
constexpr UINT16 PMBASE_MASK = 0xFF80;  // the base bits of PMBASE
constexpr UINT16 GPIOBASE_MASK = 0xFFC0;
constexpr UINT32 RCBA_EN = 0x0000'0001;         // RCBA: the block decodes
constexpr UINT32 RCBA_BASE_MASK = 0xFFFF'C000;  // the base bits of RCBA: a 16 KiB block
constexpr UINT8 PWROK_FLR = 0x01;               // GEN_PMCON_2: power-good dropped while asleep
constexpr UINT8 PWR_FLR = 0x02;                 // GEN_PMCON_3: the main supply failed

// One bit (Bits 1) or field of a register, as the manual names it. A field's value is
// shown as ((register >> Low) & ((1 << Bits) - 1)) << Shift: an address field in its
// address's own units.
struct REGISTER_FIELD {
  UINT8 Low;
  UINT8 Bits;
  UINT8 Shift;
  const char* Name;
};

// clang-format off
constexpr REGISTER_FIELD mAcpiCntlFields[] = {{7, 1, 0, "ACPI_EN"}};
constexpr REGISTER_FIELD mGpioCntlFields[] = {{4, 1, 0, "GPIO_EN"}};
constexpr REGISTER_FIELD mPmBaseFields[] = {{7, 9, 7, "BA"}};
constexpr REGISTER_FIELD mGpioBaseFields[] = {{6, 10, 6, "BA"}};
constexpr REGISTER_FIELD mLpcIoDecFields[] = {
    {0,  3, 0, "COMA_DEC"},
    {4,  3, 0, "COMB_DEC"},
    {8,  2, 0, "LPT_DEC" },
    {12, 1, 0, "FDD_DEC" },
};
// LPC_EN: which ranges the bridge forwards to the LPC bus.
constexpr REGISTER_FIELD mLpcEnFields[] = {
    {0,  1, 0, "COMA" },
    {1,  1, 0, "COMB" },
    {2,  1, 0, "LPT"  },
    {3,  1, 0, "FDD"  },
    {8,  1, 0, "GAMEL"},
    {9,  1, 0, "GAMEH"},
    {10, 1, 0, "KBC"  },  // 0x60 and 0x64
    {11, 1, 0, "MC"   },  // 0x62 and 0x66, the embedded controller
    {12, 1, 0, "CNF1" },  // 0x2E and 0x2F
    {13, 1, 0, "CNF2" },  // 0x4E and 0x4F
};
// GEN1_DEC to GEN4_DEC: a range of 4 to 256 ports forwarded to the LPC bus.
constexpr REGISTER_FIELD mGenDecFields[] = {
    {0,  1,  0, "GEN_EN"     },
    {2,  14, 2, "IOBAR"      },
    {18, 6,  2, "IOADDR_MASK"},
};
constexpr REGISTER_FIELD mGenPmcon2Fields[] = {{0, 1, 0, "PWROK_FLR"}};
constexpr REGISTER_FIELD mGenPmcon3Fields[] = {
    {0, 1, 0, "AFTERG3_EN"},
    {1, 1, 0, "PWR_FLR"   },
};
constexpr REGISTER_FIELD mRcbaFields[] = {
    {0,  1,  0,  "EN"},
    {14, 18, 14, "BA"},
};
constexpr REGISTER_FIELD mToludFields[] = {{4, 12, 20, "TOLUD"}};
// clang-format on

// A register of a block or a PCI function: its offset, its width in bytes, its name, and
// its bits.
struct REGISTER_NAME {
  UINT32 Offset;
  UINT8 Bytes;
  const char* Name;
  const REGISTER_FIELD* Fields;
  UINT8 FieldCount;
};

template <UINT32 N>
constexpr UINT8 FieldCount(const REGISTER_FIELD (&)[N]) {
  return static_cast<UINT8>(N);
}

// clang-format off
constexpr REGISTER_NAME mHostBridgeRegisterNames[] = {
    {TOLUD, 2, "TOLUD", mToludFields, FieldCount(mToludFields)},
};
// clang-format on

// The LPC bridge registers a report shows, with their widths in bytes.
struct LPC_REGISTER {
  UINT32 Offset;
  UINT8 Bytes;
  const char* Name;
  const char* Purpose;
};

// clang-format off
constexpr LPC_REGISTER mLpcBridgeRegisters[] = {
    {PMBASE,      2, "PMBASE",      "ACPI base"                  },
    {ACPI_CNTL,   1, "ACPI_CNTL",   "ACPI control"               },
    {GPIOBASE,    2, "GPIOBASE",    "GPIO base"                  },
    {GPIO_CNTL,   1, "GPIO_CNTL",   "GPIO control"               },
    {LPC_IO_DEC,  2, "LPC_IO_DEC",  "I/O decode ranges"          },
    {LPC_EN,      2, "LPC_EN",      "LPC decode enables"         },
    {GEN1_DEC,    4, "GEN1_DEC",    "generic decode range 1"     },
    {GEN2_DEC,    4, "GEN2_DEC",    "generic decode range 2"     },
    {GEN3_DEC,    4, "GEN3_DEC",    "generic decode range 3"     },
    {GEN4_DEC,    4, "GEN4_DEC",    "generic decode range 4"     },
    {GEN_PMCON_3, 1, "GEN_PMCON_3", "power-management status"    },
    {RCBA,        4, "RCBA",        "chipset register block base"},
};

constexpr REGISTER_NAME mLpcBridgeRegisterNames[] = {
    {PMBASE,      2, "PMBASE",      mPmBaseFields,    FieldCount(mPmBaseFields)   },
    {ACPI_CNTL,   1, "ACPI_CNTL",   mAcpiCntlFields,  FieldCount(mAcpiCntlFields) },
    {GPIOBASE,    2, "GPIOBASE",    mGpioBaseFields,  FieldCount(mGpioBaseFields) },
    {GPIO_CNTL,   1, "GPIO_CNTL",   mGpioCntlFields,  FieldCount(mGpioCntlFields) },
    {LPC_IO_DEC,  2, "LPC_IO_DEC",  mLpcIoDecFields,  FieldCount(mLpcIoDecFields) },
    {LPC_EN,      2, "LPC_EN",      mLpcEnFields,     FieldCount(mLpcEnFields)    },
    {GEN1_DEC,    4, "GEN1_DEC",    mGenDecFields,    FieldCount(mGenDecFields)   },
    {GEN2_DEC,    4, "GEN2_DEC",    mGenDecFields,    FieldCount(mGenDecFields)   },
    {GEN3_DEC,    4, "GEN3_DEC",    mGenDecFields,    FieldCount(mGenDecFields)   },
    {GEN4_DEC,    4, "GEN4_DEC",    mGenDecFields,    FieldCount(mGenDecFields)   },
    {GEN_PMCON_2, 1, "GEN_PMCON_2", mGenPmcon2Fields, FieldCount(mGenPmcon2Fields)},
    {GEN_PMCON_3, 1, "GEN_PMCON_3", mGenPmcon3Fields, FieldCount(mGenPmcon3Fields)},
    {RCBA,        4, "RCBA",        mRcbaFields,      FieldCount(mRcbaFields)     },
};
// clang-format on

// ---- Chipset register block: offsets from RCBA's base ---------------------------------

constexpr UINT32 RCRB_SIZE = 0x4000;
constexpr UINT32 RC = 0x3400;   // 32 bits: RTC configuration
constexpr UINT32 GCS = 0x3410;  // 32 bits: general control and status
constexpr UINT32 FD = 0x3418;   // 32 bits: function disable
constexpr UINT32 CG = 0x341C;   // 32 bits: clock gating

// clang-format off
constexpr REGISTER_FIELD mGcsFields[] = {
    {0,  1, 0, "BILD"},  // BIOS interface lock-down
    {1,  1, 0, "RPR" },  // reserved page route
    {2,  1, 0, "SPS" },  // shutdown policy select
    {3,  1, 0, "AME" },  // alternate access mode enable
    {4,  1, 0, "NR"  },  // no reboot
    {5,  1, 0, "FME" },  // FERR# multiplexing enable
    {9,  1, 0, "SERM"},  // server error reporting mode
    {10, 2, 0, "BBS" },  // boot BIOS straps
};
constexpr REGISTER_NAME mRootComplexRegisterNames[] = {
    {RC,  4, "RC",  nullptr,    0                     },
    {GCS, 4, "GCS", mGcsFields, FieldCount(mGcsFields)},
    {FD,  4, "FD",  nullptr,    0                     },
    {CG,  4, "CG",  nullptr,    0                     },
};
// clang-format on

// ---- ACPI power-management block: offsets from PMBASE ---------------------------------

constexpr UINT32 PM_BLOCK_SIZE = 0x80;
constexpr UINT32 PM1_STS = 0x00;  // 16 bits, write one to clear
constexpr UINT32 PM1_EN = 0x02;   // 16 bits
constexpr UINT32 PM1_CNT = 0x04;  // 16 bits
constexpr UINT32 PM1_TMR = 0x08;  // 32 bits, read only: the 24-bit PM timer

constexpr UINT16 WAK_STS = 0x8000;       // PM1_STS: the platform woke from a sleep state
constexpr UINT16 PWRBTNOR_STS = 0x0800;  // PM1_STS: the power button forced the platform off
constexpr UINT16 SLP_TYP = 0x1C00;       // PM1_CNT: the sleep type, kept in place
constexpr UINT32 TMR_VAL = 0x00FF'FFFF;  // PM1_TMR: the count; bits 24-31 carry nothing
constexpr UINT32 TMR_VAL_BITS = 24;
// The timer's rate, counts a second.
constexpr UINT32 PM_TIMER_FREQUENCY = 3'579'545;

// clang-format off
constexpr REGISTER_FIELD mPm1StsFields[] = {
    {0,  1, 0, "TMROF_STS"   },
    {4,  1, 0, "BM_STS"      },
    {5,  1, 0, "GBL_STS"     },
    {8,  1, 0, "PWRBTN_STS"  },
    {10, 1, 0, "RTC_STS"     },
    {11, 1, 0, "PWRBTNOR_STS"},
    {15, 1, 0, "WAK_STS"     },
};
constexpr REGISTER_FIELD mPm1CntFields[] = {
    {0,  1, 0, "SCI_EN" },
    {1,  1, 0, "BM_RLD" },
    {2,  1, 0, "GBL_RLS"},
    {10, 3, 0, "SLP_TYP"},
    {13, 1, 0, "SLP_EN" },
};
constexpr REGISTER_FIELD mPm1TmrFields[] = {{0, 24, 0, "TMR_VAL"}};
constexpr REGISTER_NAME mPmBlockRegisterNames[] = {
    {PM1_STS, 2, "PM1_STS", mPm1StsFields, FieldCount(mPm1StsFields)},
    {PM1_EN,  2, "PM1_EN",  nullptr,       0                        },
    {PM1_CNT, 4, "PM1_CNT", mPm1CntFields, FieldCount(mPm1CntFields)},
    {PM1_TMR, 4, "PM1_TMR", mPm1TmrFields, FieldCount(mPm1TmrFields)},
};
// clang-format on

// ---- GPIO block: offsets from GPIOBASE ------------------------------------------------

constexpr UINT32 GPIO_BLOCK_SIZE = 0x40;
constexpr UINT32 GPIO_USE_SEL = 0x00;   // 32 bits: GPIO 0-31 a GPIO (1) or its native function
constexpr UINT32 GP_IO_SEL = 0x04;      // 32 bits: an input (1) or an output
constexpr UINT32 GP_LVL = 0x0C;         // 32 bits: the level an output drives, an input reads
constexpr UINT32 GPO_BLINK = 0x18;      // 32 bits
constexpr UINT32 GP_SER_BLINK = 0x1C;   // 32 bits
constexpr UINT32 GP_SB_CMDSTS = 0x20;   // 32 bits
constexpr UINT32 GP_SB_DATA = 0x24;     // 32 bits
constexpr UINT32 GPI_INV = 0x2C;        // 32 bits: an input's level inverted
constexpr UINT32 GPIO_USE_SEL2 = 0x30;  // 32 bits: the same for GPIO 32-63
constexpr UINT32 GP_IO_SEL2 = 0x34;     // 32 bits
constexpr UINT32 GP_LVL2 = 0x38;        // 32 bits

// clang-format off
constexpr REGISTER_NAME mGpioBlockRegisterNames[] = {
    {GPIO_USE_SEL,  4, "GPIO_USE_SEL",  nullptr, 0},
    {GP_IO_SEL,     4, "GP_IO_SEL",     nullptr, 0},
    {GP_LVL,        4, "GP_LVL",        nullptr, 0},
    {GPO_BLINK,     4, "GPO_BLINK",     nullptr, 0},
    {GP_SER_BLINK,  4, "GP_SER_BLINK",  nullptr, 0},
    {GP_SB_CMDSTS,  4, "GP_SB_CMDSTS",  nullptr, 0},
    {GP_SB_DATA,    4, "GP_SB_DATA",    nullptr, 0},
    {GPI_INV,       4, "GPI_INV",       nullptr, 0},
    {GPIO_USE_SEL2, 4, "GPIO_USE_SEL2", nullptr, 0},
    {GP_IO_SEL2,    4, "GP_IO_SEL2",    nullptr, 0},
    {GP_LVL2,       4, "GP_LVL2",       nullptr, 0},
};
// clang-format on

// ---- Fixed I/O ports ------------------------------------------------------------------

// PCI configuration mechanism #1.
constexpr UINT16 CONFIG_ADDRESS = 0xCF8;  // 32 bits: enable, bus, device, function, register
constexpr UINT16 CONFIG_DATA = 0xCFC;     // 4 ports: the byte lane picks the byte
constexpr UINT32 CONFIG_ADDRESS_ENABLE = 0x8000'0000;

// The address dword of bus 0's function Fn, register Register.
constexpr UINT32 ConfigAddress(PCI_FUNCTION_ADDRESS Fn, UINT32 Register) {
  return CONFIG_ADDRESS_ENABLE | (UINT32{Fn.Device} << 11) | (UINT32{Fn.Function} << 8) |
         (Register & 0xFC);
}

// The reset control register.
constexpr UINT16 RST_CNT = 0xCF9;
constexpr UINT8 SYS_RST = 0x02;   // a hard reset, not a soft one
constexpr UINT8 RST_CPU = 0x04;   // starts the reset that SYS_RST and FULL_RST choose
constexpr UINT8 FULL_RST = 0x08;  // a full power cycle

// clang-format off
constexpr REGISTER_FIELD mRstCntFields[] = {
    {1, 1, 0, "SYS_RST" },
    {2, 1, 0, "RST_CPU" },
    {3, 1, 0, "FULL_RST"},
};
// clang-format on

// ---- Processor: fixed-range MTRRs -----------------------------------------------------

constexpr UINT32 IA32_MTRR_FIX64K_00000 = 0x250;
constexpr UINT32 IA32_MTRR_FIX16K_80000 = 0x258;
constexpr UINT32 IA32_MTRR_FIX16K_A0000 = 0x259;
constexpr UINT32 IA32_MTRR_FIX4K_C0000 = 0x268;
constexpr UINT32 IA32_MTRR_FIX4K_C8000 = 0x269;
constexpr UINT32 IA32_MTRR_FIX4K_D0000 = 0x26A;
constexpr UINT32 IA32_MTRR_FIX4K_D8000 = 0x26B;
constexpr UINT32 IA32_MTRR_FIX4K_E0000 = 0x26C;
constexpr UINT32 IA32_MTRR_FIX4K_E8000 = 0x26D;
constexpr UINT32 IA32_MTRR_FIX4K_F0000 = 0x26E;
constexpr UINT32 IA32_MTRR_FIX4K_F8000 = 0x26F;

// Each fixed-range MTRR holds the memory types of eight equal parts from its base.
struct FIXED_MTRR {
  UINT32 Msr;
  const char* Name;
  UINT32 Base;
  UINT32 PartSize;
};

// clang-format off
constexpr FIXED_MTRR mFixedMtrrs[] = {
    {IA32_MTRR_FIX64K_00000, "IA32_MTRR_FIX64K_00000", 0x0'0000, 0x1'0000},
    {IA32_MTRR_FIX16K_80000, "IA32_MTRR_FIX16K_80000", 0x8'0000, 0x4000  },
    {IA32_MTRR_FIX16K_A0000, "IA32_MTRR_FIX16K_A0000", 0xA'0000, 0x4000  },
    {IA32_MTRR_FIX4K_C0000,  "IA32_MTRR_FIX4K_C0000",  0xC'0000, 0x1000  },
    {IA32_MTRR_FIX4K_C8000,  "IA32_MTRR_FIX4K_C8000",  0xC'8000, 0x1000  },
    {IA32_MTRR_FIX4K_D0000,  "IA32_MTRR_FIX4K_D0000",  0xD'0000, 0x1000  },
    {IA32_MTRR_FIX4K_D8000,  "IA32_MTRR_FIX4K_D8000",  0xD'8000, 0x1000  },
    {IA32_MTRR_FIX4K_E0000,  "IA32_MTRR_FIX4K_E0000",  0xE'0000, 0x1000  },
    {IA32_MTRR_FIX4K_E8000,  "IA32_MTRR_FIX4K_E8000",  0xE'8000, 0x1000  },
    {IA32_MTRR_FIX4K_F0000,  "IA32_MTRR_FIX4K_F0000",  0xF'0000, 0x1000  },
    {IA32_MTRR_FIX4K_F8000,  "IA32_MTRR_FIX4K_F8000",  0xF'8000, 0x1000  },
};
// clang-format on
