// Simulated full boots per second on one core: each boot builds a fresh sim::Board with
// the other modules' PPIs and the default memory map, runs the module's entry with its own
// hook set, then installs permanent memory so that the memory-discovered callback runs.
// The trace records every access and call, as in the tests.
//
//   build/bench/boot_bench            # about 2 seconds of boots
//   build/bench/boot_bench 10         # about 10 seconds
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "module/core/EntrySequence.h"
#include "sim/Board.h"
#include "sim/foundation/HobBuilder.h"

namespace {

constexpr long kBatch = 1000;

// One boot; returns the number of trace events so that nothing can be left out.
size_t Boot(const std::vector<uint8_t>& hobs) {
  sim::Board board;
  sim::BoardScope scope(board);
  board.InstallOtherModulePpis();
  board.foundation.hobList = hobs;
  EFI_STATUS status = PlatformPeimEntry(nullptr, board.PeiServices());
  board.foundation.InstallMemoryDiscovered();
  if (status != EFI_SUCCESS || board.foundation.CallbackResults().size() != 1) {
    std::fprintf(stderr, "boot_bench: the default boot did not complete (status 0x%X)\n",
                 static_cast<unsigned>(status));
    std::exit(1);
  }
  return board.trace.Events().size();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: boot_bench [SECONDS]\n");
    return 2;
  }

  // The default memory map: low memory up to 0x7F800000, 6 GiB above 4 GiB.
  std::vector<uint8_t> hobs =
      sim::HobBuilder()
          .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x0, 0xA'0000)
          .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x10'0000, 0x7F70'0000)
          .AddResource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0xFED0'0000, 0x10'0000)
          .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x1'0000'0000, 0x1'8000'0000)
          .Build();

  size_t eventsPerBoot = Boot(hobs);  // warm-up, and the size of one trace
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  long boots = 0;
  size_t events = 0;
  double elapsed = 0;
  while (elapsed < seconds) {
    for (long i = 0; i < kBatch; ++i) {
      events += Boot(hobs);
    }
    boots += kBatch;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (events != eventsPerBoot * static_cast<size_t>(boots)) {
    std::fprintf(stderr, "boot_bench: boots differ from one another\n");
    return 1;
  }
  std::printf("%ld boots in %.3f s: %.0f boots/s, %.2f us per boot, %zu trace events each\n", boots,
              elapsed, boots / elapsed, 1e6 * elapsed / boots, eventsPerBoot);
  return 0;
}
