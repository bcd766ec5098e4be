// A peisim scenario: the state of the board, the Foundation and the other modules when
// the module's entry is called, and the calls that other modules make afterwards.
//
//   sim::Scenario scenario = sim::ParseScenario(R"({"hardware": {"pm1a_sts": "0x8000"}})");
//   // throws sim::ScenarioError("hardware.pm1a_sts: ...") for an unusable scenario
//
// Every key is optional; DefaultScenarioJson() is the built-in default, every key spelled
// out, and ParseScenario of it gives DefaultScenario().
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "module/platform/PiTypes.h"
#include "sim/JsonInput.h"
#include "sim/RecordingHooks.h"
#include "sim/Trace.h"
#include "sim/devices/PciConfigSpace.h"
#include "sim/foundation/FaultInjector.h"

namespace sim {

// An unusable scenario; what() is "KEY: problem", the key as a path ("calls[2].begin").
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bounds that keep any scenario quick to run and small to hold.
constexpr size_t kMaxScenarioBytes = 16u << 20;
constexpr int kMaxScenarioDepth = kMaxJsonDepth;
// Numbers, strings, lists and objects together: twice what the longest lists of a
// scenario hold together (about 120,000), and a bound on what reading any text may take.
constexpr size_t kMaxScenarioValues = 1u << 18;
constexpr size_t kMaxListEntries = 1024;            // memory, faults, calls, hook answers
constexpr size_t kMaxRamFaults = 256;               // checked on every RAM byte written
constexpr size_t kMaxTimerReadings = 65536;         // pm_timer.reads
constexpr size_t kMaxVariableBytes = 4096;          // boot_state
constexpr size_t kMaxHobBytes = 1u << 20;           // hobs
constexpr uint64_t kMaxTestedAddresses = 1u << 20;  // all memory_test calls of a run together
// What a run may cost as it goes (timer reads, RAM pages, events): sim/RunBounds.h.

struct BootStateSpec {
  bool present = false;       // false: no "BootState" variable in the store
  std::vector<uint8_t> data;  // the variable's bytes when present
  std::optional<EFI_STATUS> status;
};

struct MemoryRegion {
  uint64_t start;
  uint64_t length;
  uint32_t type;  // EFI_RESOURCE_TYPE
};

struct RamFaultSpec {
  bool stuck;  // true: the word at `start` reads `value`; false: [start, start+length) read-only
  uint64_t start;
  uint64_t length;
  uint32_t value;
};

struct HookSpec {
  CallName hook;
  std::vector<HookAnswer> answers;
  bool repeat;  // one answer given as an object: it holds for every call
};

enum class Service : uint8_t { Stall, Reset, MemoryTest, FixedValue, TopOfLowUsableMemory };
const char* ToString(Service service);

struct CallSpec {
  Service service;
  uint32_t microseconds = 0;  // stall
  uint64_t begin = 0;         // memory_test
  uint64_t length = 0;
  uint32_t operation = 0;
};

// A Super I/O chip the board has: its index port (the data port follows it) and the key
// that, written twice to the index port, opens its configuration mode.
struct SuperIoSpec {
  uint16_t indexPort = 0;
  uint8_t entryKey = 0;
};

// The processor as the cache PPI sees it: IA32_MTRRCAP.VCNT, the physical address width,
// and the fixed-range MTRRs' values before anything writes them (by index; others 0).
struct CpuSpec {
  uint32_t variableMtrrs = 8;
  uint32_t physicalAddressBits = 36;
  std::vector<std::pair<uint32_t, uint64_t>> fixedMtrrs;
};

struct Scenario {
  EFI_BOOT_MODE bootMode = BOOT_WITH_FULL_CONFIGURATION;
  bool variablePpi = true;
  bool consumerPpi = true;
  bool cachePpi = true;
  BootStateSpec bootState;

  uint16_t pm1aStatus = 0;
  uint16_t pm1aControl = 0;
  uint8_t lpcA2 = 0;
  uint8_t lpcA4 = 0;
  uint8_t rcrb1AA = 0;
  std::optional<uint32_t> rcbaReadback;
  uint16_t mchB0 = kToludAtPowerOn;

  // The board's Super I/O chips (at most two); the default board has both.
  std::vector<SuperIoSpec> superIo = {
      {0x2E, 0x87},
      {0x4E, 0x77}
  };
  // The GPIO block: whether the board has one, the levels its input pins read (GP_LVL,
  // GP_LVL2, for the pins GP_IO_SEL and GP_IO_SEL2 make inputs), and the registers' values
  // at power-on, the straps (offset, value).
  bool gpioPresent = true;
  uint32_t gpioInputs = 0;
  uint32_t gpioInputs2 = 0;
  std::vector<std::pair<uint32_t, uint32_t>> gpioPowerOn;

  uint32_t timerStart = 0;
  uint32_t timerStep = 1;
  std::vector<uint32_t> timerReads;

  std::vector<MemoryRegion> memory;
  std::optional<std::vector<uint8_t>> hobs;  // replaces the list built from `memory`
  bool memoryDiscovered = true;

  std::vector<Fault> faults;  // `faults`, then `faults_after_work` (afterWork set)
  std::vector<HookSpec> hooks;
  std::vector<RamFaultSpec> ramFaults;
  std::vector<CallSpec> calls;
  CpuSpec cpu;
};

// Parses and checks a whole scenario; throws ScenarioError.
Scenario ParseScenario(std::string_view text);

// The built-in default: a cold boot and four service calls.
const std::string& DefaultScenarioJson();
Scenario DefaultScenario();

// The memory map used when a scenario names none.
std::vector<MemoryRegion> DefaultMemoryMap();

// How many 32-bit words a memory test of the module touches on each pass (an operation
// without a defined distance counts as the densest one).
uint64_t TestedAddresses(uint64_t begin, uint64_t length, uint32_t operation);

}  // namespace sim
