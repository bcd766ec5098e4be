// The simulated Foundation's HOB lists: a handoff HOB, the HOBs in the order added, the
// end HOB, each at HobLength bytes after the one before.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "module/platform/Hob.h"
#include "sim/foundation/HobBuilder.h"

namespace {

// The header is copied out with memcpy because the list is a plain byte vector. The offset is not
// checked, so callers first assert the size of the list.
EFI_HOB_GENERIC_HEADER HeaderAt(const std::vector<uint8_t>& list, size_t offset) {
  EFI_HOB_GENERIC_HEADER header;
  std::memcpy(&header, list.data() + offset, sizeof(header));
  return header;
}

TEST(HobBuilder, LaysOutHandoffResourcesOtherHobsAndTheEnd) {
  std::vector<uint8_t> list = sim::HobBuilder(BOOT_ON_S3_RESUME)
                                  .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000, 0x7F700000)
                                  .AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 24)
                                  .AddResource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0xFED00000, 0x1000)
                                  .Build();
  // Handoff 56, resource 48, raw HOB 24, resource 48 and end 8 make 184 bytes, which puts the HOBs
  // at offsets 0, 56, 104, 128 and 176. The reads below use those offsets unchecked, so a wrong
  // size has to stop the test here.
  ASSERT_EQ(list.size(), 56u + 48 + 24 + 48 + 8);

  EFI_HOB_HANDOFF_INFO_TABLE handoff;
  std::memcpy(&handoff, list.data(), sizeof(handoff));
  EXPECT_EQ(handoff.Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(handoff.Header.HobLength, 56);
  EXPECT_EQ(handoff.BootMode, BOOT_ON_S3_RESUME);

  EFI_HOB_RESOURCE_DESCRIPTOR first;
  std::memcpy(&first, list.data() + 56, sizeof(first));
  EXPECT_EQ(first.Header.HobType, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
  EXPECT_EQ(first.Header.HobLength, 48);
  EXPECT_EQ(first.ResourceType, EFI_RESOURCE_SYSTEM_MEMORY);
  EXPECT_EQ(first.PhysicalStart, 0x100000u);
  EXPECT_EQ(first.ResourceLength, 0x7F700000u);

  EXPECT_EQ(HeaderAt(list, 104).HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(HeaderAt(list, 104).HobLength, 24);

  EFI_HOB_RESOURCE_DESCRIPTOR second;
  std::memcpy(&second, list.data() + 128, sizeof(second));
  EXPECT_EQ(second.ResourceType, EFI_RESOURCE_MEMORY_MAPPED_IO);
  EXPECT_EQ(second.PhysicalStart, 0xFED00000u);

  EXPECT_EQ(HeaderAt(list, 176).HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(HeaderAt(list, 176).HobLength, 8);
}

TEST(HobBuilder, ShortHobsSayTheirLengthButTakeWhatTheyNeed) {
  std::vector<uint8_t> list =
      sim::HobBuilder()
          .AddResourceWithLength(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000, 0x1122334455667788, 44)
          .AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 0)
          .Build();
  // The raw HOB of length 0 still takes the 8 bytes of its header, so it starts at 100 and the end
  // HOB at 108, 116 bytes in all.
  ASSERT_EQ(list.size(), 56u + 44 + 8 + 8);
  EXPECT_EQ(HeaderAt(list, 56).HobLength, 44);
  uint32_t lowHalfOfLength;
  // ResourceLength is the last 8 bytes of the 48-byte descriptor, from offset 40. A HOB of 44
  // bytes cuts it in half: the little-endian low half 0x55667788 stays, and the next HOB begins
  // where 0x11223344 would have been.
  std::memcpy(&lowHalfOfLength, list.data() + 56 + 40, 4);
  EXPECT_EQ(lowHalfOfLength, 0x55667788u);
  EXPECT_EQ(HeaderAt(list, 100).HobLength, 0);
  EXPECT_EQ(HeaderAt(list, 108).HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

}  // namespace
