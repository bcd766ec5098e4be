// Layout facts that other modules and the PEI Foundation rely on.
#include <gtest/gtest.h>

#include <cstring>

#include "module/interface/Guids.h"
#include "module/interface/PpiLists.h"
#include "module/platform/Hob.h"
#include "module/platform/PeiServices.h"

namespace {

// Both descriptors hold three 4-byte fields, two of them pointers, so the 12 holds only in a
// 32-bit build; the pointer check at the end pins that down.
TEST(Layout, DescriptorsAndGuidsHaveTheirIa32Sizes) {
  EXPECT_EQ(sizeof(EFI_PEI_PPI_DESCRIPTOR), 12u);
  EXPECT_EQ(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR), 12u);
  EXPECT_EQ(sizeof(EFI_GUID), 16u);
  EXPECT_EQ(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR), 48u);
  EXPECT_EQ(sizeof(void*), 4u);
}

TEST(Layout, GuidsStartWithTheirFirstGroupLittleEndian) {
  unsigned char bytes[16];
  std::memcpy(bytes, &gEfiPeiStallPpiGuid, 16);
  // The first group, 0x1f4c6f90, is stored as 90 6f 4c 1f, and the two 16-bit groups are swapped
  // the same way; the last eight bytes stand in written order.
  const unsigned char expected[16] = {0x90, 0x6f, 0x4c, 0x1f, 0x6b, 0xb0, 0xd8, 0x48,
                                      0xa2, 0x01, 0xba, 0xe5, 0xf1, 0xcd, 0x7d, 0x56};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 16));
}

TEST(Layout, StallPpiCountsInMicroseconds) {
  EXPECT_EQ(mStallPpi.Resolution, 1u);
}

TEST(Layout, VariableNameIsTwentyBytesOfUtf16) {
  // Nine letters and the terminator at two bytes each; the comparison below covers the terminator
  // too.
  EXPECT_EQ(sizeof(mBootStateVariableName), 20u);
  const char16_t expected[] = u"BootState";
  EXPECT_EQ(0, std::memcmp(mBootStateVariableName, expected, 20));
}

}  // namespace
