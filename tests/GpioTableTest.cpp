// The GPIO step of the entry: the table's eight writes through CpuIo, or the board's
// GPIO hook in its place.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "ChipsetGoldenTraces.h"
#include "module/chipset/GpioTable.h"

namespace {

enum class After { GoesOn, EntryReturns };

struct GpioHookCase {
  const char* name;
  std::optional<EFI_STATUS> result;  // none: the module's default hook answers
  std::optional<EFI_STATUS> status;  // written through HookStatus when set
  bool tableApplied;
  After after;
  EFI_STATUS entryResult;
};
void PrintTo(const GpioHookCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr auto kOn = After::GoesOn;
constexpr auto kEnds = After::EntryReturns;
constexpr EFI_STATUS kWarning = 0x0000'0004;  // nonzero, bit 31 clear

// clang-format off
const GpioHookCase kGpioHookCases[] = {
    {"DefaultDeclines",       {},               {},               true,  kOn,   EFI_SUCCESS     },
    {"HandledWithStatusZero", 0,                EFI_SUCCESS,      false, kOn,   EFI_SUCCESS     },
    {"HandledWithError",      0,                EFI_DEVICE_ERROR, false, kEnds, EFI_DEVICE_ERROR},
    {"HandledWithWarning",    0,                kWarning,         false, kEnds, kWarning        },
    // Only 0 means handled: any other result applies the table and ignores HookStatus.
    {"ResultOne",             1,                EFI_DEVICE_ERROR, true,  kOn,   EFI_SUCCESS     },
    {"ResultError",           EFI_DEVICE_ERROR, kWarning,         true,  kOn,   EFI_SUCCESS     },
    {"ResultNotHandled",      HOOK_NOT_HANDLED, EFI_NOT_FOUND,    true,  kOn,   EFI_SUCCESS     },
};
// clang-format on

class GpioHook : public test::BoardTest, public ::testing::WithParamInterface<GpioHookCase> {};

TEST_P(GpioHook, AppliesTheTableUnlessTheHookHandledTheStep) {
  const GpioHookCase& c = GetParam();
  if (c.result) {
    sim::HookAnswer answer;
    answer.result = *c.result;
    answer.status = c.status;
    script.Add(sim::CallName::HookProgramGpio, answer);
  }
  board.InstallOtherModulePpis();

  EXPECT_EQ(RunEntry(), c.entryResult);

  std::vector<std::string> lines = Lines();
  size_t hook = 0;
  while (hook < lines.size() && lines[hook].rfind("call HookProgramGpio", 0) != 0) {
    ++hook;
  }
  ASSERT_LT(hook, lines.size());
  std::vector<std::string> after(lines.begin() + static_cast<long>(hook) + 1, lines.end());
  std::vector<std::string> gpio = test::GpioTrace();
  size_t next = 0;
  if (c.tableApplied) {
    ASSERT_GE(after.size(), gpio.size());
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 8), gpio);
    next = gpio.size();
  }
  if (c.after == After::GoesOn) {
    ASSERT_LT(next, after.size());
    EXPECT_EQ(after[next].rfind("call GetBootMode", 0), 0u) << after[next];
    EXPECT_EQ(board.superIo4E.GlobalRegisters().count(0x25), 1u) << "the board init hook ran";
  } else {
    EXPECT_EQ(after.size(), next) << "nothing runs after the hook's status is returned";
  }
  if (!c.tableApplied) {
    EXPECT_TRUE(board.gpio.LastWritten().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Answer, GpioHook, ::testing::ValuesIn(kGpioHookCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table on its own, once the GPIO block answers at its base: eight writes through
// the CpuIo PPI handed over, in table order, and no other access.
class GpioBoard : public test::BoardTest {};

TEST_F(GpioBoard, TableAloneWritesEightRegistersThroughCpuIo) {
  board.pci.Write(sim::kLpcBridge, 0x48, 2, 0x0500);
  board.pci.Write(sim::kLpcBridge, 0x4C, 1, 0x10);

  ProgramGpioFromTable(Services(), (*Services())->CpuIo);

  EXPECT_EQ(Lines(), test::GpioTrace());
  EXPECT_EQ(board.gpio.LastWritten().size(), 8u);
}

}  // namespace
