// The q35 board's hook set on the simulated board: no GPIO block and no Super I/O chip
// is reached, COM1's LPC decode is open at the end, only its two decode bits change, and
// every other step of the run is the module's own, as the default board makes it.
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "PeisimProcess.h"
#include "boards/q35/Q35Board.h"

namespace {

constexpr uint16_t kGpioFirstPort = 0x500;  // the GPIO block's 64 ports at GpioBase
constexpr uint16_t kGpioLastPort = 0x53F;
constexpr uint16_t kSuperIoPorts[] = {0x2E, 0x2F, 0x4E, 0x4F};

bool IsPortAccess(const sim::Event& e) {
  return e.op == sim::Op::IoRead || e.op == sim::Op::IoWrite;
}

bool ReachesGpioOrSuperIo(const sim::Event& e) {
  if (!IsPortAccess(e)) {
    return false;
  }
  if (e.address >= kGpioFirstPort && e.address <= kGpioLastPort) {
    return true;
  }
  for (uint16_t port : kSuperIoPorts) {
    if (e.address == port) {
      return true;
    }
  }
  return false;
}

// The q35 board init's accesses with LPC_IODEC (0x80) and LPC_EN (0x82) reading `iodec`
// and `enables`: COMA's range bits cleared, COMA's enable set, nothing else changed.
std::vector<std::string> Q35BoardInitTrace(uint16_t iodec, uint16_t enables) {
  auto hex = [](uint32_t v) { return sim::Hex(v); };
  return {
      "io w32 cpu 0xCF8 = 0x8000F880",
      "io r16 cpu 0xCFC -> " + hex(iodec),
      "io w16 cpu 0xCFC = " + hex(iodec & 0xFFF8u),
      "io w32 cpu 0xCF8 = 0x8000F880",
      "io r16 cpu 0xCFE -> " + hex(enables),
      "io w16 cpu 0xCFE = " + hex(enables | 0x0001u),
  };
}

class Q35Board : public test::BoardTest {};

// Called on its own: the step is handled with EFI_SUCCESS, whatever HookStatus held,
// and no port is touched.
TEST_F(Q35Board, GpioHookHandlesTheStepWithoutAnAccess) {
  EFI_STATUS hookStatus = EFI_DEVICE_ERROR;

  EXPECT_EQ(mQ35BoardHooks.HookProgramGpio(Services(), &hookStatus), EFI_SUCCESS);

  EXPECT_EQ(hookStatus, EFI_SUCCESS);
  EXPECT_TRUE(Lines().empty());
}

struct DecodeBackground {
  const char* name;
  uint16_t iodec;    // what LPC_IODEC (0x80) holds before the hook
  uint16_t enables;  // what LPC_EN (0x82) holds before the hook
};
void PrintTo(const DecodeBackground& c, std::ostream* os) {
  *os << c.name;
}

// clang-format off
const DecodeBackground kDecodeBackgrounds[] = {
    {"AfterChipsetEarly", 0x0010, 0x3C03},
    {"Zeros",             0x0000, 0x0000},
    {"Ones",              0xFFFF, 0xFFFF},
    {"A5",                0xA5A5, 0xA5A5},
    {"5A",                0x5A5A, 0x5A5A},
};
// clang-format on

class Q35BoardInitMasks : public test::BoardTest,
                          public ::testing::WithParamInterface<DecodeBackground> {};

// Only COMA's range (bits 2:0 of 0x80) and COMA's enable (bit 0 of 0x82) change; the
// hook declines and leaves HookStatus alone, as the step has no status of its own.
TEST_P(Q35BoardInitMasks, OpensComOneAndKeepsEveryOtherDecodeBit) {
  const DecodeBackground& c = GetParam();
  board.pci.Write(sim::kLpcBridge, 0x80, 2, c.iodec);
  board.pci.Write(sim::kLpcBridge, 0x82, 2, c.enables);
  EFI_STATUS hookStatus = 0x1234'5678;

  EXPECT_EQ(mQ35BoardHooks.HookBoardInit(nullptr, Services(), &hookStatus), HOOK_NOT_HANDLED);

  EXPECT_EQ(hookStatus, 0x1234'5678u);
  EXPECT_EQ(Lines(), Q35BoardInitTrace(c.iodec, c.enables));
  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0x80, 2), c.iodec & 0xFFF8u);
  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0x82, 2), c.enables | 0x0001u);
  EXPECT_FALSE(board.superIo2E.configMode);
  EXPECT_FALSE(board.superIo4E.configMode);
}

INSTANTIATE_TEST_SUITE_P(Background, Q35BoardInitMasks, ::testing::ValuesIn(kDecodeBackgrounds),
                         [](const auto& info) { return std::string(info.param.name); });

struct WakeCase {
  const char* name;
  uint16_t pm1aStatus;
  uint16_t pm1aControl;
  bool consumerPpi;
};
void PrintTo(const WakeCase& c, std::ostream* os) {
  *os << c.name;
}

// clang-format off
const WakeCase kWakeCases[] = {
    {"ColdBoot",                 0x0000, 0x0000, true },
    {"S3Resume",                 0x8000, 0x1401, true },
    {"S5Wake",                   0x8000, 0x1C01, true },
    {"S3ResumeWithoutConsumer",  0x8000, 0x1401, false},
};
// clang-format on

// One whole run of a board hook set on a fresh simulated board.
struct BoardRun {
  explicit BoardRun(const WakeCase& c, const PLATFORM_HOOKS& hooks) {
    board.pm.pm1aStatus = c.pm1aStatus;
    board.pm.pm1aControl = c.pm1aControl;
    board.InstallOtherModulePpis(true, c.consumerPpi);
    script.boardHooks = &hooks;
    board.hookScript = &script;
    status = PlatformPeimEntryWithHooks(nullptr, board.PeiServices(), &sim::kRecordingHooks);
    board.foundation.InstallMemoryDiscovered();
  }

  // Every event as a line; with `withoutBoardSteps`, the GPIO writes, the board init
  // body and the two hook points' own lines left out.
  std::vector<std::string> Lines(bool withoutBoardSteps) const {
    std::vector<std::string> lines;
    bool inBoardInit = false;
    for (const sim::Event& e : board.trace.Events()) {
      if (e.op == sim::Op::Call) {
        inBoardInit = e.call == sim::CallName::HookBoardInit;
      }
      bool boardStep = (e.op == sim::Op::Call && (e.call == sim::CallName::HookProgramGpio ||
                                                  e.call == sim::CallName::HookBoardInit)) ||
                       (IsPortAccess(e) && inBoardInit) ||
                       (IsPortAccess(e) && e.address >= kGpioFirstPort &&
                        e.address <= kGpioLastPort && e.via == sim::Via::CpuIo);
      if (!(withoutBoardSteps && boardStep)) {
        lines.push_back(sim::FormatEvent(board.trace, e));
      }
    }
    return lines;
  }

  std::vector<std::string> BoardInitLines() const {
    std::vector<std::string> lines;
    bool inBoardInit = false;
    for (const sim::Event& e : board.trace.Events()) {
      if (e.op == sim::Op::Call) {
        inBoardInit = e.call == sim::CallName::HookBoardInit;
      } else if (inBoardInit && IsPortAccess(e)) {
        lines.push_back(sim::FormatEvent(board.trace, e));
      }
    }
    return lines;
  }

  sim::Board board;
  sim::BoardScope scope{board};
  sim::HookScript script;
  EFI_STATUS status = EFI_SUCCESS;
};

class Q35BoardRun : public ::testing::TestWithParam<WakeCase> {};

// Cold boot and wakes alike: nothing reaches the GPIO block or a Super I/O chip, COM1's
// decode is open at the end, and the run is the default board's run but for the two
// board steps.
TEST_P(Q35BoardRun, SkipsGpioAndSuperIoAndOpensComOne) {
  std::vector<std::string> defaultLines;
  EFI_STATUS defaultStatus;
  {
    BoardRun run(GetParam(), mPlatformDefaultHooks);
    defaultLines = run.Lines(true);
    defaultStatus = run.status;
  }
  BoardRun q35(GetParam(), mQ35BoardHooks);

  EXPECT_EQ(q35.status, defaultStatus);
  for (const sim::Event& e : q35.board.trace.Events()) {
    EXPECT_FALSE(ReachesGpioOrSuperIo(e)) << sim::FormatEvent(q35.board.trace, e);
    EXPECT_FALSE(e.unclaimed) << sim::FormatEvent(q35.board.trace, e);
  }
  EXPECT_EQ(q35.Lines(true), defaultLines);
  EXPECT_EQ(q35.BoardInitLines(), Q35BoardInitTrace(0x0010, 0x3C03));

  // The GPIO step handled with EFI_SUCCESS; the board init done, then declined.
  int gpioCalls = 0;
  int boardInitCalls = 0;
  for (const sim::Event& e : q35.board.trace.Events()) {
    if (e.op != sim::Op::Call) continue;
    if (e.call == sim::CallName::HookProgramGpio) {
      ++gpioCalls;
      EXPECT_EQ(e.status, 0u);
      EXPECT_EQ(e.args[0], EFI_SUCCESS) << "HookStatus after the GPIO hook";
    } else if (e.call == sim::CallName::HookBoardInit) {
      ++boardInitCalls;
      EXPECT_EQ(e.status, HOOK_NOT_HANDLED);
    }
  }
  EXPECT_EQ(gpioCalls, 1);
  EXPECT_EQ(boardInitCalls, 1);

  uint32_t iodec = q35.board.pci.Read(sim::kLpcBridge, 0x80, 2);
  uint32_t enables = q35.board.pci.Read(sim::kLpcBridge, 0x82, 2);
  EXPECT_EQ(iodec & 0x7u, 0u) << "COMA not at 0x3F8";
  EXPECT_EQ(enables & 0x1u, 1u) << "COMA decode closed";
  EXPECT_TRUE(q35.board.gpio.LastWritten().empty());
}

INSTANTIATE_TEST_SUITE_P(Wakes, Q35BoardRun, ::testing::ValuesIn(kWakeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The q35 image's entry point runs the q35 hook set: the same accesses as the recorded
// run with that set.
TEST(Q35Entry, RunsTheQ35HookSet) {
  std::vector<std::string> recorded;
  {
    BoardRun run(kWakeCases[0], mQ35BoardHooks);
    for (const sim::Event& e : run.board.trace.Events()) {
      if (e.op != sim::Op::Call) {
        recorded.push_back(sim::FormatEvent(run.board.trace, e));
      }
    }
  }
  sim::Board board;
  sim::BoardScope scope(board);
  board.InstallOtherModulePpis();

  EXPECT_EQ(PlatformPeimEntryQ35(nullptr, board.PeiServices()), EFI_SUCCESS);
  board.foundation.InstallMemoryDiscovered();

  std::vector<std::string> direct;
  for (const sim::Event& e : board.trace.Events()) {
    if (e.op != sim::Op::Call) {
      direct.push_back(sim::FormatEvent(board.trace, e));
    }
  }
  EXPECT_EQ(direct, recorded);
}

// peisim runs the board by its registered name: the GPIO block and both Super I/O chips are
// left alone, COM1's decode is open, and a scripted hook still wins over the board's own.
TEST(Q35Peisim, RunTakesTheBoardsHookSet) {
  using Json = nlohmann::json;
  test::ProcessResult q35 = test::RunPeisim({"run", "--json", "--board", "q35"});
  ASSERT_EQ(q35.exitStatus, 0) << q35.err;
  Json report = Json::parse(q35.out);
  EXPECT_EQ(report["board"], "q35");
  EXPECT_EQ(report["entry_status"], "0x0");
  const Json& hw = report["hardware"];
  EXPECT_TRUE(hw["gpio"].empty()) << hw["gpio"];
  EXPECT_EQ(hw["lpc"]["0x80"], "0x10");
  EXPECT_EQ(hw["lpc"]["0x82"], "0x3C03");
  EXPECT_EQ(hw["lpc"]["0x84"], "0x0");
  for (const char* chip : {"0x2E", "0x4E"}) {
    EXPECT_EQ(hw["superio"][chip]["config_mode"], false) << chip;
  }
  for (const Json& e : report["trace"]) {
    if (e["op"] == "io.write" || e["op"] == "io.read") {
      std::string port = e["port"];
      for (const char* forbidden : {"0x2E", "0x2F", "0x4E", "0x4F"}) {
        EXPECT_NE(port, forbidden);
      }
      EXPECT_NE(port.rfind("0x5", 0) == 0 && port.size() == 5, true) << port;
    }
  }

  test::ProcessResult scripted =
      test::RunPeisim({"run", "-", "--json", "--board", "q35"},
                      R"({"hooks": {"HookProgramGpio": {"result": "0x50310001"}}})");
  ASSERT_EQ(scripted.exitStatus, 0) << scripted.err;
  EXPECT_EQ(Json::parse(scripted.out)["hardware"]["gpio"].size(), 8u);
}

}  // namespace
