// The programmer held against the evaluator: after every request it accepts, the types
// that the evaluator reads from the registers equal the map that the requests describe;
// after every request it refuses, nothing has changed. Over random request sequences and
// over the cache plan of every memory size from 16 MiB to 4 GiB by 8 MiB, below 4 GiB
// alone and with memory above it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "CacheConfigurationSupport.h"
#include "MtrrSupport.h"

namespace test {
namespace {

constexpr uint64_t kMiB = 0x10'0000;
constexpr uint64_t kGiB = 0x4000'0000;

struct Outcome {
  int accepted = 0;
  int refused = 0;
};

// Feeds the requests to a fresh programmer and checks it after each; false on a failure.
bool ProgramAndCheck(const std::vector<sim::CacheRequest>& requests, uint32_t variableCount,
                     const mtrr::MtrrState& cpu, Outcome& outcome) {
  static mtrr::Programmer programmer;
  programmer.Start(cpu);
  programmer.ResetCache();
  for (size_t i = 0; i < requests.size(); ++i) {
    const sim::CacheRequest& r = requests[i];
    mtrr::MtrrState held = programmer.State();
    EFI_STATUS status = programmer.SetCache(r.base, r.length, r.type);
    if (status == EFI_SUCCESS) {
      ++outcome.accepted;
      ::testing::AssertionResult matches = StateMatchesMap(programmer, cpu);
      if (!matches) {
        ADD_FAILURE() << "request " << i << " (" << sim::Hex(r.base) << ", " << sim::Hex(r.length)
                      << ", " << r.type << ") with VCNT " << variableCount << ": "
                      << matches.message();
        return false;
      }
    } else {
      ++outcome.refused;
      if (std::memcmp(&held, &programmer.State(), sizeof held) != 0) {
        ADD_FAILURE() << "request " << i << " was refused (" << sim::Hex(status)
                      << ") but changed the registers";
        return false;
      }
    }
  }
  return true;
}

TEST(MtrrProperty, RandomRequestSequences) {
  std::mt19937_64 random(23);
  Outcome outcome;
  for (int sequence = 0; sequence < 3000; ++sequence) {
    RandomSequence s = NextRandomSequence(random);
    ASSERT_TRUE(ProgramAndCheck(s.requests, s.variableCount, s.cpu, outcome))
        << "sequence " << sequence;
  }
  EXPECT_GT(outcome.accepted, 5000);
  EXPECT_GT(outcome.refused, 1000);
}

// The check itself: registers one bit away from the programmer's are caught.
TEST(MtrrProperty, TheCheckCatchesAWrongRegister) {
  mtrr::MtrrState cpu = PowerOnMtrrs(8, 36);
  mtrr::Programmer programmer;
  programmer.Start(cpu);
  programmer.ResetCache();
  ASSERT_EQ(programmer.SetCache(0x0, 0xA'0000, mtrr::kWriteBack), EFI_SUCCESS);
  ASSERT_EQ(programmer.SetCache(0xFFE0'0000, 0x20'0000, mtrr::kWriteProtected), EFI_SUCCESS);
  ASSERT_EQ(programmer.SetCache(0x0, 0x7FF0'0000, mtrr::kWriteBack), EFI_SUCCESS);
  ASSERT_TRUE(StateMatchesMap(programmer, cpu));
  struct Spoil {
    const char* what;
    void (*apply)(mtrr::MtrrState&);
  };
  const Spoil kSpoils[] = {
      {"a pair's type",     [](mtrr::MtrrState& s) { s.pairs[0].physBase ^= 1; }               },
      {"a pair's mask",     [](mtrr::MtrrState& s) { s.pairs[1].physMask ^= 0x10'0000; }       },
      {"a pair dropped",    [](mtrr::MtrrState& s) { s.pairs[2].physMask = 0; }                },
      {"a claimed unit",    [](mtrr::MtrrState& s) { s.fixed[0] ^= 0x3; }                      },
      {"an unclaimed unit", [](mtrr::MtrrState& s) { s.fixed[2] = 0x0606'0606'0606'0606; }     },
      {"the default type",  [](mtrr::MtrrState& s) { s.defType |= mtrr::kWriteBack; }          },
      {"fixed ranges off",  [](mtrr::MtrrState& s) { s.defType &= ~mtrr::kDefTypeFixedEnable; }},
  };
  for (const Spoil& spoil : kSpoils) {
    mtrr::MtrrState wrong = programmer.State();
    spoil.apply(wrong);
    EXPECT_FALSE(StateMatchesMap(programmer, cpu, &wrong)) << spoil.what;
  }
}

class MtrrPlanProperty : public CacheConfigurationTest {};

TEST_F(MtrrPlanProperty, EveryMapOfTheSweep) {
  mtrr::MtrrState cpu = PowerOnMtrrs(8, 36);
  cpu.fixed[2] = 0x0004'0106'0005'0100;
  for (uint64_t high : {uint64_t{0}, 6 * kGiB, uint64_t{0x3'2000'0000}, uint64_t{0x5'0000'0000}}) {
    Outcome outcome;
    for (uint64_t low = 16 * kMiB; low <= 4 * kGiB; low += 8 * kMiB) {
      board.otherPpis.Reset();
      sim::HobBuilder hobs;
      hobs.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x0, 0xA'0000);
      hobs.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x10'0000, low);
      if (high != 0) hobs.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 4 * kGiB, high);
      SetHobs(hobs);
      ASSERT_EQ(RunCallback(), EFI_SUCCESS);
      ASSERT_TRUE(ProgramAndCheck(AllRequests(), 8, cpu, outcome))
          << "low " << sim::Hex(low) << " high " << sim::Hex(high);
    }
    // Below 4 GiB alone the plan fits 8 pairs at every size; with memory above, the low
    // map's pairs and the high one's together exceed 8 at some sizes.
    if (high == 0) {
      EXPECT_EQ(outcome.refused, 0);
    }
  }
}

}  // namespace
}  // namespace test
