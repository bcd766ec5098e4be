// Simulated full boots per second on one core: each boot puts the board back into its
// power-on state (sim::Board::Reset, the same state a new board has, in the storage the
// last boot used), installs the other modules' PPIs and the default memory map, runs the
// module's entry with its own hook set, then installs permanent memory so that the
// memory-discovered callback runs. The trace records every access and call, as in the
// tests. Also counts the heap allocations a boot makes.
//
//   build/bench/boot_bench            # about 2 seconds of boots
//   build/bench/boot_bench 10         # about 10 seconds
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "module/core/EntrySequence.h"
#include "sim/Board.h"
#include "sim/foundation/HobBuilder.h"

namespace {

std::atomic<unsigned long> gAllocations{0};

}  // namespace

// Every heap allocation of the program is counted.
void* operator new(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void* operator new[](size_t size) {
  return operator new(size);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

namespace {

constexpr long kBatch = 1000;

// One boot; returns the number of trace events so that nothing can be left out.
size_t Boot(sim::Board& board, const std::vector<uint8_t>& hobs) {
  board.Reset();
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

  // The board's default memory map.
  std::vector<uint8_t> hobs = sim::HobBuilder().AddResources(sim::kDefaultMemoryMap).Build();

  sim::Board board;
  sim::BoardScope scope(board);
  size_t eventsPerBoot = Boot(board, hobs);  // warm-up, and the size of one trace
  unsigned long allocationsBefore = gAllocations.load();
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  long boots = 0;
  size_t events = 0;
  double elapsed = 0;
  while (elapsed < seconds) {
    for (long i = 0; i < kBatch; ++i) {
      events += Boot(board, hobs);
    }
    boots += kBatch;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (events != eventsPerBoot * static_cast<size_t>(boots)) {
    std::fprintf(stderr, "boot_bench: boots differ from one another\n");
    return 1;
  }
  double allocations = static_cast<double>(gAllocations.load() - allocationsBefore) / boots;
  std::printf(
      "%ld boots in %.3f s: %.0f boots/s, %.2f us per boot, %zu trace events each, %.2f heap "
      "allocations per boot\n",
      boots, elapsed, boots / elapsed, 1e6 * elapsed / boots, eventsPerBoot, allocations);
  return 0;
}
