// The extensive memory test over a large range, timed through the target's own inline
// primitives, against a plain fill-then-compare loop over the same memory in the same
// run. The range is host memory mapped at the physical addresses that the test is handed,
// so the module's 32-bit addresses are real pointers here.
//
//   build/bench/memory_test_bench                 # 256 MiB at 0x40000000, best of 7
//   build/bench/memory_test_bench --mib 512 --runs 9
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module/services/MemoryTest.h"

namespace {

constexpr uintptr_t kBase = 0x4000'0000;
// The memory test's pattern; a byte repeated, so the C library's fill can write it too.
volatile uint32_t gPattern = 0x5A5A'5A5A;

// The two services the memory test calls, and nothing else.
struct BenchServices {
  static EFI_STATUS EFIAPI GetBootMode(const EFI_PEI_SERVICES**, EFI_BOOT_MODE* BootMode) {
    *BootMode = BOOT_WITH_FULL_CONFIGURATION;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE Type,
                                            EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID*,
                                            const EFI_STATUS_CODE_DATA*) {
    if (Type != EFI_PROGRESS_CODE) {
      ++errorCodes;
    }
    return EFI_SUCCESS;
  }
  static inline int errorCodes = 0;
};

// Writes every word, then reads every word back. The pattern arrives at run time, so
// the fill stays a loop of 32-bit stores like the memory test's; the barrier keeps the
// compiler from answering the compare from what it just stored.
[[gnu::noinline]] bool PlainFillThenCompare(uint32_t* words, size_t count, uint32_t pattern) {
  for (size_t i = 0; i < count; ++i) {
    words[i] = pattern;
  }
  __asm__ __volatile__("" : : : "memory");
  for (size_t i = 0; i < count; ++i) {
    if (words[i] != pattern) {
      return false;
    }
  }
  return true;
}

// The same with the C library's fill, which may use wider or streaming stores than any
// 32-bit access: for comparison only.
[[gnu::noinline]] bool LibraryFillThenCompare(uint32_t* words, size_t count, uint32_t pattern) {
  std::memset(words, static_cast<int>(pattern & 0xFF), count * sizeof(uint32_t));
  __asm__ __volatile__("" : : : "memory");
  for (size_t i = 0; i < count; ++i) {
    if (words[i] != pattern) {
      return false;
    }
  }
  return true;
}

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = 256;
  int runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) {
      mib = std::strtoull(argv[i + 1], nullptr, 0);
    } else if (std::strcmp(argv[i], "--runs") == 0) {
      runs = std::atoi(argv[i + 1]);
    }
  }
  const size_t bytes = static_cast<size_t>(mib << 20);
  if (mib == 0 || mib > 1024 || runs < 1) {
    std::fprintf(stderr, "usage: memory_test_bench [--mib 1..1024] [--runs N]\n");
    return 2;
  }

  // The tested physical range, backed by host memory at the same addresses, faulted in
  // before anything is timed.
  void* mapped = mmap(reinterpret_cast<void*>(kBase), bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_POPULATE, -1, 0);
  if (mapped != reinterpret_cast<void*>(kBase)) {
    std::fprintf(stderr, "memory_test_bench: cannot map %llu MiB at 0x%lx (in use, or no memory)\n",
                 static_cast<unsigned long long>(mib), static_cast<unsigned long>(kBase));
    return 1;
  }
  std::memset(mapped, 0, bytes);

  EFI_PEI_SERVICES table = {};
  table.GetBootMode = BenchServices::GetBootMode;
  table.ReportStatusCode = BenchServices::ReportStatusCode;
  const EFI_PEI_SERVICES* tablePointer = &table;
  const EFI_PEI_SERVICES** services = &tablePointer;

  enum Contender { kMemoryTest, kPlainLoop, kLibraryFill, kContenders };
  const char* const names[kContenders] = {"memory test (inline primitives)",
                                          "plain fill-then-compare loop",
                                          "memset fill, then compare loop"};
  double best[kContenders] = {1e300, 1e300, 1e300};
  uint32_t* words = static_cast<uint32_t*>(mapped);
  for (int run = 0; run < runs; ++run) {
    // Rotate which one goes first, so that none always finds another's cache state.
    for (int turn = 0; turn < kContenders; ++turn) {
      Contender contender = static_cast<Contender>((run + turn) % kContenders);
      uint32_t pattern = gPattern;
      auto start = std::chrono::steady_clock::now();
      bool passed = false;
      if (contender == kMemoryTest) {
        EFI_PHYSICAL_ADDRESS errorAddress = 0;
        passed = PlatformBaseMemoryTest(services, nullptr, kBase, bytes, MemoryTestOpExtensive,
                                        &errorAddress) == EFI_SUCCESS;
      } else if (contender == kPlainLoop) {
        passed = PlainFillThenCompare(words, bytes / 4, pattern);
      } else {
        passed = LibraryFillThenCompare(words, bytes / 4, pattern);
      }
      double ms = Milliseconds(std::chrono::steady_clock::now() - start);
      if (!passed || BenchServices::errorCodes != 0) {
        std::fprintf(stderr, "memory_test_bench: the %s found a bad word\n", names[contender]);
        return 1;
      }
      best[contender] = std::min(best[contender], ms);
    }
  }

  const double gigabytes = static_cast<double>(bytes) / 1e9;
  std::printf("extensive memory test over %llu MiB at 0x%lx, best of %d runs\n",
              static_cast<unsigned long long>(mib), static_cast<unsigned long>(kBase), runs);
  for (int c = 0; c < kContenders; ++c) {
    std::printf("  %-34s %8.2f ms  %6.2f GB/s of range\n", names[c], best[c],
                gigabytes / (best[c] / 1e3));
  }
  const double ratio = best[kMemoryTest] / best[kPlainLoop];
  std::printf("  ratio to the plain loop: %.3f (goal <= 1.2: %s)\n", ratio,
              ratio <= 1.2 ? "met" : "missed");
  std::printf("  ratio to the memset fill: %.3f\n", best[kMemoryTest] / best[kLibraryFill]);
  munmap(mapped, bytes);
  return 0;
}
