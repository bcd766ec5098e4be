// The registry of devices: the first claim that covers an access answers it, at the
// widths it accepts; a placed range follows its decoder; a device can take every access;
// whatever nobody answers reads all ones and is reported as not answered.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sim/devices/DeviceRegistry.h"
#include "sim/devices/GpioBlock.h"
#include "sim/devices/MsrFile.h"
#include "sim/devices/SuperIoChip.h"

namespace {

using sim::Space;

// Answers every access it is offered with a value naming itself and the offset, and
// keeps what was written; refuses offset 3 (a register it does not have).
class FakeDevice : public sim::Device {
 public:
  explicit FakeDevice(uint64_t tag) : tag_(tag) {}
  bool Read(const sim::Access& access, uint64_t* value) override {
    if (access.offset == 3) return false;
    *value = tag_ + access.offset;
    return true;
  }
  bool Write(const sim::Access& access, uint64_t value) override {
    if (access.offset == 3) return false;
    writes.push_back({access.address, access.offset, value});
    return true;
  }
  struct Written {
    uint64_t address;
    uint64_t offset;
    uint64_t value;
    bool operator==(const Written&) const = default;
  };
  std::vector<Written> writes;

 private:
  uint64_t tag_;
};

struct RegistryCase {
  const char* name;
  Space space;
  uint64_t address;
  int bytes;
  std::optional<uint64_t> answer;  // nothing: not answered, reads all ones
};

// Claims: first A at I/O 0x100 (16 ports, 8 and 16 bits, the first byte decides), then B at
// I/O 0x108 (16 ports, any width of 1, 2, 4); memory C at 0x1000 (16 bytes, whole accesses
// only) then D at 0x1000 (32 bytes).
const RegistryCase kCases[] = {
    {"FirstClaimWins",               Space::Io,     0x108,  1, 0xA000 + 8  },
    {"BehindTheFirstClaim",          Space::Io,     0x110,  4, 0xB000 + 8  },
    {"WidthTheClaimRefuses",         Space::Io,     0x100,  4, std::nullopt},
    {"NoLaterClaimForARefusedWidth", Space::Io,     0x108,  4, std::nullopt},
    {"RegisterTheDeviceRefuses",     Space::Io,     0x103,  1, std::nullopt},
    {"StartInsideDecides",           Space::Io,     0x10F,  2, 0xA000 + 0xF},
    {"PastEveryClaim",               Space::Io,     0x118,  1, std::nullopt},
    {"BelowEveryClaim",              Space::Io,     0xFF,   1, std::nullopt},
    {"WholeAccessInside",            Space::Memory, 0x100C, 4, 0xC000 + 0xC},
    {"RunsPastTheEndGoesOn",         Space::Memory, 0x100E, 4, 0xD000 + 0xE},
    {"OtherSpaceSameAddress",        Space::Msr,    0x100,  8, std::nullopt},
};

class RegistryTest : public ::testing::TestWithParam<RegistryCase> {
 protected:
  RegistryTest() {
    registry.Claim({Space::Io, 0x100, 16, sim::kBytes1 | sim::kBytes2}, a);
    registry.Claim({Space::Io, 0x108, 16, sim::kBytes124}, b);
    registry.Claim({Space::Memory, 0x1000, 16, sim::kBytes124, true}, c);
    registry.Claim({Space::Memory, 0x1000, 32, sim::kBytes124}, d);
  }
  sim::DeviceRegistry registry;
  FakeDevice a{0xA000}, b{0xB000}, c{0xC000}, d{0xD000};
};

TEST_P(RegistryTest, ReadsGoToTheFirstClaimThatTakesThem) {
  const RegistryCase& t = GetParam();
  uint64_t value = 0;
  bool answered = registry.Read(t.space, t.address, t.bytes, &value);
  EXPECT_EQ(answered, t.answer.has_value());
  EXPECT_EQ(value, t.answer.value_or(sim::AllOnes(t.bytes)));
}

TEST_P(RegistryTest, WritesGoWhereReadsGo) {
  const RegistryCase& t = GetParam();
  bool answered = registry.Write(t.space, t.address, t.bytes, 0x5A);
  EXPECT_EQ(answered, t.answer.has_value());
  size_t written = a.writes.size() + b.writes.size() + c.writes.size() + d.writes.size();
  EXPECT_EQ(written, t.answer ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Claims, RegistryTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A decoder places the range; it is asked again only when its generation changes.
struct Placement {
  std::optional<uint32_t> base;
  int asked = 0;
};
std::optional<uint32_t> Place(const void* context) {
  auto* placement = const_cast<Placement*>(static_cast<const Placement*>(context));
  ++placement->asked;
  return placement->base;
}

TEST(PlacedRange, FollowsItsDecoderWhenTheGenerationChanges) {
  sim::DeviceRegistry registry;
  FakeDevice device{0x100};
  Placement placement;
  uint32_t generation = 0;
  registry.ClaimPlaced({Space::Io, 0, 8, sim::kBytes124}, device, Place, &placement, &generation);
  uint64_t value;
  EXPECT_FALSE(registry.Read(Space::Io, 0x400, 1, &value)) << "not decoded";

  placement.base = 0x400;
  EXPECT_FALSE(registry.Read(Space::Io, 0x400, 1, &value)) << "the decoder was not told";
  ++generation;
  ASSERT_TRUE(registry.Read(Space::Io, 0x401, 1, &value));
  EXPECT_EQ(value, 0x101u) << "offset from the placed base";

  int asked = placement.asked;
  registry.Read(Space::Io, 0x402, 1, &value);
  EXPECT_EQ(placement.asked, asked) << "same generation, no new question";

  placement.base = 0x800;
  ++generation;
  EXPECT_FALSE(registry.Read(Space::Io, 0x401, 1, &value)) << "moved away";
  EXPECT_TRUE(registry.Read(Space::Io, 0x801, 1, &value));
}

// Outside the port table the claims are walked in order: a placed range between two fixed
// ones follows its decoder there too, ahead of the fixed one after it and behind the one
// before it.
TEST(PlacedRange, FollowsItsDecoderBetweenFixedClaims) {
  sim::DeviceRegistry registry;
  FakeDevice before{0x100};
  FakeDevice placed{0x200};
  FakeDevice after{0x300};
  Placement placement;
  uint32_t generation = 0;
  registry.Claim({Space::Memory, 0x1000, 16, sim::kBytes124}, before);
  registry.ClaimPlaced({Space::Memory, 0, 16, sim::kBytes124}, placed, Place, &placement,
                       &generation);
  registry.Claim({Space::Memory, 0x2000, 16, sim::kBytes124}, after);
  uint64_t value;
  ASSERT_TRUE(registry.Read(Space::Memory, 0x2004, 4, &value));
  EXPECT_EQ(value, 0x304u) << "not decoded yet";

  placement.base = 0x2000;
  ++generation;
  ASSERT_TRUE(registry.Read(Space::Memory, 0x2004, 4, &value));
  EXPECT_EQ(value, 0x204u) << "ahead of the fixed claim after it";

  placement.base = 0x1000;
  ++generation;
  ASSERT_TRUE(registry.Read(Space::Memory, 0x1004, 4, &value));
  EXPECT_EQ(value, 0x104u) << "behind the fixed claim before it";
  ASSERT_TRUE(registry.Read(Space::Memory, 0x2004, 4, &value));
  EXPECT_EQ(value, 0x304u) << "the range it left";
}

// The ports a placed range leaves go back to the claim beneath it, the ports it reaches
// become its own, and a port past 64 K follows it too; the decoder is asked once a change.
TEST(PlacedRange, LeavesAndTakesPortsFromTheClaimBeneath) {
  sim::DeviceRegistry registry;
  FakeDevice placed{0x100};
  FakeDevice beneath{0x200};
  Placement placement;
  placement.base = 0x400;
  uint32_t generation = 0;
  registry.ClaimPlaced({Space::Io, 0, 16, sim::kBytes124}, placed, Place, &placement, &generation);
  registry.Claim({Space::Io, 0x400, 0x80, sim::kBytes124}, beneath);
  uint64_t value;
  ASSERT_TRUE(registry.Read(Space::Io, 0x404, 1, &value));
  EXPECT_EQ(value, 0x104u) << "the first claim covers the port";
  ASSERT_TRUE(registry.Read(Space::Io, 0x414, 1, &value));
  EXPECT_EQ(value, 0x214u);

  // Moved past 64 K, seen there first: the ports below still learn of it.
  placement.base = 0x1'0000;
  ++generation;
  ASSERT_TRUE(registry.Read(Space::Io, 0x1'0002, 1, &value));
  EXPECT_EQ(value, 0x102u);
  ASSERT_TRUE(registry.Read(Space::Io, 0x404, 1, &value));
  EXPECT_EQ(value, 0x204u) << "the port it left";

  placement.base = 0x478;
  ++generation;
  ASSERT_TRUE(registry.Read(Space::Io, 0x47C, 1, &value));
  EXPECT_EQ(value, 0x104u) << "the ports it reached";
  ASSERT_TRUE(registry.Read(Space::Io, 0x480, 1, &value));
  EXPECT_EQ(value, 0x108u) << "past the claim beneath";
  ASSERT_TRUE(registry.Read(Space::Io, 0x474, 1, &value));
  EXPECT_EQ(value, 0x274u) << "below it";
  EXPECT_FALSE(registry.Read(Space::Io, 0x1'0002, 1, &value)) << "gone from past 64 K";
  int asked = placement.asked;
  registry.Read(Space::Io, 0x404, 1, &value);
  EXPECT_EQ(placement.asked, asked);
}

// A range that would run past 4 GiB ends there: it never answers at the bottom of the space,
// fixed or placed.
TEST(RangeAtTheTop, EndsAtFourGiB) {
  sim::DeviceRegistry registry;
  FakeDevice fixed{0x100};
  FakeDevice placed{0x200};
  Placement placement;
  placement.base = 0xFFFF'FFF8;
  uint32_t generation = 0;
  registry.Claim({Space::Memory, 0xFFFF'FFF0, 32, sim::kBytes124}, fixed);
  registry.ClaimPlaced({Space::Io, 0, 16, sim::kBytes124}, placed, Place, &placement, &generation);
  uint64_t value;
  ASSERT_TRUE(registry.Read(Space::Memory, 0xFFFF'FFFF, 1, &value));
  EXPECT_EQ(value, 0x100u + 0xF);
  EXPECT_FALSE(registry.Read(Space::Memory, 0x4, 1, &value)) << "wrapped past 4 GiB";
  ASSERT_TRUE(registry.Read(Space::Io, 0xFFFF'FFFA, 1, &value));
  EXPECT_EQ(value, 0x200u + 2);
  EXPECT_FALSE(registry.Read(Space::Io, 0x4, 1, &value)) << "wrapped past 4 GiB";
}

// The chips, the GPIO block and the MSR file, which the registry reaches by their own
// members, answer every access as they do by the virtual call (claimed as a Device).
TEST(KnownDeviceClasses, AnswerAsByTheVirtualCall) {
  struct Board {
    explicit Board(bool asDevices) {
      auto claim = [&](const sim::Range& range, auto& device) {
        if (asDevices) {
          registry.Claim(range, static_cast<sim::Device&>(device));
        } else {
          registry.Claim(range, device);
        }
      };
      claim({Space::Io, 0x2E, 2, sim::kBytes1}, chip);
      claim({Space::Io, 0x500, sim::GpioBlock::kSize, sim::kBytes4}, gpio);
      claim({Space::Msr, sim::MsrFile::kFirst, sim::MsrFile::kLast - sim::MsrFile::kFirst + 1,
             sim::kBytes8},
            msrs);
    }
    uint32_t generation = 0;
    sim::SuperIoChip chip{0x2E, 0x87, generation};
    sim::GpioBlock gpio;
    sim::MsrFile msrs;
    sim::DeviceRegistry registry;
  };
  struct Step {
    Space space;
    uint64_t address;
    int bytes;
    bool write;
    uint64_t value;
  };
  const Step kSteps[] = {
      {Space::Io,  0x2F,  1, true,  0x11              }, // refused outside configuration mode
      {Space::Io,  0x2E,  1, true,  0x87              },
      {Space::Io,  0x2E,  1, true,  0x87              }, // configuration mode
      {Space::Io,  0x2E,  1, true,  0x07              },
      {Space::Io,  0x2F,  1, true,  0x03              }, // logical device 3
      {Space::Io,  0x2E,  1, true,  0x30              },
      {Space::Io,  0x2F,  1, true,  0x01              },
      {Space::Io,  0x2F,  1, false, 0                 },
      {Space::Io,  0x2E,  1, false, 0                 }, // the index port is write-only
      {Space::Io,  0x2E,  2, true,  0x1234            }, // a width the chip refuses
      {Space::Io,  0x504, 4, true,  0xF0              }, // GP_IO_SEL
      {Space::Io,  0x50C, 4, true,  0xFF              }, // GP_LVL
      {Space::Io,  0x50C, 4, false, 0                 },
      {Space::Io,  0x50E, 4, false, 0                 }, // unaligned
      {Space::Io,  0x50C, 2, true,  0x1               }, // a width the block refuses
      {Space::Msr, 0x250, 8, true,  0x0606060606060606},
      {Space::Msr, 0x251, 8, true,  0x1               }, // an index the processor lacks
  };
  Board known(false), virtuals(true);
  known.gpio.inputs = virtuals.gpio.inputs = 0x30;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(testing::Message() << std::hex << step.address);
    if (step.write) {
      EXPECT_EQ(known.registry.Write(step.space, step.address, step.bytes, step.value),
                virtuals.registry.Write(step.space, step.address, step.bytes, step.value));
    } else {
      uint64_t a = 0, b = 0;
      EXPECT_EQ(known.registry.Read(step.space, step.address, step.bytes, &a),
                virtuals.registry.Read(step.space, step.address, step.bytes, &b));
      EXPECT_EQ(a, b);
    }
  }
  EXPECT_EQ(known.chip.DeviceRegisters(), virtuals.chip.DeviceRegisters());
  EXPECT_EQ(known.gpio.LastWritten(), virtuals.gpio.LastWritten());
  EXPECT_EQ(known.msrs.Written(), virtuals.msrs.Written());
  EXPECT_FALSE(known.chip.DeviceRegisters().empty());
  EXPECT_EQ(known.msrs.WrittenCount(), 1u);
}

// One device can answer every access of every space ahead of the claims.
TEST(ClaimEverything, TakesEveryAccessBeforeTheClaims) {
  sim::DeviceRegistry registry;
  FakeDevice claimed{0x100};
  FakeDevice everything{0xE000};
  registry.Claim({Space::Io, 0x80, 4, sim::kBytes1}, claimed);
  registry.ClaimEverything(&everything);

  uint64_t value;
  ASSERT_TRUE(registry.Read(Space::Io, 0x81, 1, &value));
  EXPECT_EQ(value, 0xE000u + 0x81) << "the offset is the address itself";
  ASSERT_TRUE(registry.Read(Space::Msr, 0x250, 8, &value));
  ASSERT_TRUE(registry.Write(Space::Memory, 0xFED1'C000, 4, 7));
  EXPECT_TRUE(claimed.writes.empty());
  EXPECT_EQ(everything.writes.size(), 1u);

  ASSERT_TRUE(registry.ReadClaims(Space::Io, 0x81, 1, &value));
  EXPECT_EQ(value, 0x101u) << "the claims beneath, for the device that claims everything";
  EXPECT_FALSE(registry.WriteClaims(Space::Memory, 0xFED1'C000, 4, 7)) << "nobody's beneath";
  EXPECT_EQ(everything.writes.size(), 1u);

  registry.ClaimEverything(nullptr);
  ASSERT_TRUE(registry.Read(Space::Io, 0x81, 1, &value));
  EXPECT_EQ(value, 0x101u) << "the claims answer again";
}

}  // namespace
