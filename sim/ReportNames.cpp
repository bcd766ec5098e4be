#include "ReportNames.h"

#include <cstdio>

#include "module/interface/Hooks.h"
#include "module/platform/ConsumedPpis.h"
#include "module/platform/RegisterMap.h"
#include "sim/Trace.h"

namespace sim {
namespace {

struct Named {
  uint32_t value;
  const char* name;
};

constexpr Named kStatuses[] = {
    {0x0000'0000,      "EFI_SUCCESS"              },
    {0x0000'0001,      "EFI_WARN_UNKNOWN_GLYPH"   },
    {0x0000'0002,      "EFI_WARN_DELETE_FAILURE"  },
    {0x0000'0003,      "EFI_WARN_WRITE_FAILURE"   },
    {0x0000'0004,      "EFI_WARN_BUFFER_TOO_SMALL"},
    {0x0000'0005,      "EFI_WARN_STALE_DATA"      },
    {0x8000'0001,      "EFI_LOAD_ERROR"           },
    {0x8000'0002,      "EFI_INVALID_PARAMETER"    },
    {0x8000'0003,      "EFI_UNSUPPORTED"          },
    {0x8000'0004,      "EFI_BAD_BUFFER_SIZE"      },
    {0x8000'0005,      "EFI_BUFFER_TOO_SMALL"     },
    {0x8000'0006,      "EFI_NOT_READY"            },
    {0x8000'0007,      "EFI_DEVICE_ERROR"         },
    {0x8000'0008,      "EFI_WRITE_PROTECTED"      },
    {0x8000'0009,      "EFI_OUT_OF_RESOURCES"     },
    {0x8000'000A,      "EFI_VOLUME_CORRUPTED"     },
    {0x8000'000B,      "EFI_VOLUME_FULL"          },
    {0x8000'000C,      "EFI_NO_MEDIA"             },
    {0x8000'000D,      "EFI_MEDIA_CHANGED"        },
    {0x8000'000E,      "EFI_NOT_FOUND"            },
    {0x8000'000F,      "EFI_ACCESS_DENIED"        },
    {0x8000'0010,      "EFI_NO_RESPONSE"          },
    {0x8000'0011,      "EFI_NO_MAPPING"           },
    {0x8000'0012,      "EFI_TIMEOUT"              },
    {0x8000'0013,      "EFI_NOT_STARTED"          },
    {0x8000'0014,      "EFI_ALREADY_STARTED"      },
    {0x8000'0015,      "EFI_ABORTED"              },
    {0x8000'001A,      "EFI_SECURITY_VIOLATION"   },
    {HOOK_NOT_HANDLED, "HOOK_NOT_HANDLED"         },
};

constexpr Named kBootModes[] = {
    {0x00, "BOOT_WITH_FULL_CONFIGURATION"                 },
    {0x01, "BOOT_WITH_MINIMAL_CONFIGURATION"              },
    {0x02, "BOOT_ASSUMING_NO_CONFIGURATION_CHANGES"       },
    {0x03, "BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS"},
    {0x04, "BOOT_WITH_DEFAULT_SETTINGS"                   },
    {0x05, "BOOT_ON_S4_RESUME"                            },
    {0x06, "BOOT_ON_S5_RESUME"                            },
    {0x07, "BOOT_WITH_MFG_MODE_SETTINGS"                  },
    {0x10, "BOOT_ON_S2_RESUME"                            },
    {0x11, "BOOT_ON_S3_RESUME"                            },
    {0x12, "BOOT_ON_FLASH_UPDATE"                         },
    {0x20, "BOOT_IN_RECOVERY_MODE"                        },
};

template <size_t N>
const char* Find(const Named (&table)[N], uint32_t value) {
  for (const Named& entry : table) {
    if (entry.value == value) {
      return entry.name;
    }
  }
  return "";
}

}  // namespace

std::string StatusName(uint32_t status) {
  return Find(kStatuses, status);
}

std::string StatusText(uint32_t status) {
  std::string name = StatusName(status);
  return name.empty() ? Hex(status) : Hex(status) + " " + name;
}

std::string BootModeName(uint32_t mode) {
  return Find(kBootModes, mode);
}

std::string CacheTypeName(uint32_t type) {
  switch (type) {
    case CacheTypeUncacheable:
      return "UC";
    case CacheTypeWriteProtected:
      return "WP";
    case CacheTypeWriteBack:
      return "WB";
    default:
      return Hex(type);
  }
}

std::string HumanSize(uint64_t bytes) {
  constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int unit = 0;
  while (bytes != 0 && bytes % 1024 == 0 && unit < 6) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + kUnits[unit];
}

std::string HexPadded(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string MsrName(uint32_t index) {
  for (const FIXED_MTRR& mtrr : mFixedMtrrs) {
    if (mtrr.Msr == index) {
      return mtrr.Name;
    }
  }
  return "";
}

}  // namespace sim
