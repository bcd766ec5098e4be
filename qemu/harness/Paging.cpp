#include "Paging.h"

#include "Cpu.h"

namespace q35 {
namespace {

constexpr UINT32 kPresent = 1u << 0;
constexpr UINT32 kWritable = 1u << 1;
constexpr UINT32 kWriteThrough = 1u << 3;
constexpr UINT32 kCacheDisable = 1u << 4;
constexpr UINT32 kLargePage = 1u << 7;

alignas(4096) UINT32 pageDirectory[1024];

}  // namespace

void EnablePaging(const MemoryMap& map) {
  for (UINT32 i = 0; i < 1024; ++i) {
    UINT32 base = i * kLargePageSize;
    // Device windows (configuration space, chipset block, ROM) stay uncached.
    UINT32 caching = map.IsUsable(base, kLargePageSize) ? 0 : kCacheDisable | kWriteThrough;
    pageDirectory[i] = base | kPresent | kWritable | kLargePage | caching;
  }
  WriteCr4(ReadCr4() | kCr4PageSizeExtensions);
  WriteCr3(reinterpret_cast<UINT32>(pageDirectory));
  WriteCr0(ReadCr0() | kCr0Paging | kCr0WriteProtect);
}

void ProtectLargePage(UINT32 base) {
  pageDirectory[base / kLargePageSize] &= ~kWritable;
  // Reloading CR3 drops every cached translation of the page.
  WriteCr3(ReadCr3());
}

}  // namespace q35
