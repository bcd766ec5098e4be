/*
 * Turns a memory map into a HOB list laid out back to back in a buffer the caller supplies: the
 * handoff HOB first, then the resource descriptors in map order, then the end marker. The size is
 * worked out before anything is written, so a refused call leaves the buffer untouched.
 */
#include "HobList.h"

namespace q35 {
namespace {

constexpr UINT32 kHandoffVersion = 0x0009;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kPresent = 0x1;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kInitialized = 0x2;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kTested = 0x4;

void Clear(UINT8* bytes, UINT32 size) {
  for (UINT32 i = 0; i < size; ++i) {
    bytes[i] = 0;
  }
}

}  // namespace

VOID* BuildHobList(const MemoryMap& map, EFI_BOOT_MODE bootMode, UINT8* buffer, UINT32 size) {
  // With two ranges this is 56 + 2 * 48 + 8 = 160 bytes, and the free memory then starts 160 bytes
  // into the buffer.
  UINT32 needed = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) +
                  map.count * sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) + sizeof(EFI_HOB_GENERIC_HEADER);
  if (needed > size || (reinterpret_cast<UINT32>(buffer) & 7) != 0) {
    return nullptr;
  }
  Clear(buffer, needed);
  UINT32 end = reinterpret_cast<UINT32>(buffer) + needed;

  auto* handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(buffer);
  handoff->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  handoff->Version = kHandoffVersion;
  handoff->BootMode = bootMode;
  handoff->EfiMemoryBottom = reinterpret_cast<UINT32>(buffer);
  handoff->EfiMemoryTop = reinterpret_cast<UINT32>(buffer) + size;
  handoff->EfiFreeMemoryBottom = end;
  handoff->EfiFreeMemoryTop = reinterpret_cast<UINT32>(buffer) + size;
  // Points at the end HOB itself, not past it: offset 152 in a list of 160 bytes.
  handoff->EfiEndOfHobList = end - sizeof(EFI_HOB_GENERIC_HEADER);

  auto* resource =
      reinterpret_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(buffer + sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  for (UINT32 i = 0; i < map.count; ++i, ++resource) {
    const MemoryRange& r = map.ranges[i];
    resource->Header = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR), 0};
    resource->ResourceType = r.usable ? EFI_RESOURCE_SYSTEM_MEMORY : EFI_RESOURCE_MEMORY_RESERVED;
    resource->ResourceAttribute = r.usable ? kPresent | kInitialized | kTested : kPresent;
    resource->PhysicalStart = r.start;
    resource->ResourceLength = r.length;
  }

  // The loop has left `resource` one past the last descriptor, which is where the end HOB belongs,
  // even for an empty map.
  auto* last = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(resource);
  *last = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  return buffer;
}

}  // namespace q35
