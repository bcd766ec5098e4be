// Identity paging of the whole 32-bit address space with 4 MiB pages, so that one page
// can be made read-only for the loaded image. CR0.WP is set, so the protection holds
// for code running at ring 0 as well.
//
//   EnablePaging(map);               // everything writable; non-RAM uncached
//   ProtectLargePage(imageBase);     // a write there now faults
#pragma once

#include "MemoryMap.h"

namespace q35 {

constexpr UINT32 kLargePageSize = 0x40'0000;

void EnablePaging(const MemoryMap& map);
// `base` must be 4 MiB aligned.
void ProtectLargePage(UINT32 base);

}  // namespace q35
