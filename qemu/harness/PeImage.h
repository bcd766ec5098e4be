// Loading the shipped PE32 image the way a PEI Foundation would before calling it: the
// headers are checked (each check one PASS/FAIL line), the headers and sections are
// copied to their places at the load address, the rest of the image is zeroed, and the
// base relocations are applied for that address.
//
//   LoadedImage image;
//   if (LoadPeImage(file, fileSize, 0x80'0000, &image)) entry = image.entry;
#pragma once

#include "module/platform/PiTypes.h"

namespace q35 {

struct LoadedImage {
  UINT32 base;
  UINT32 size;    // SizeOfImage
  UINT32 entry;   // absolute address of the entry point
  UINT32 fixups;  // relocations applied
};

// False when the image cannot be run; every reason has been printed as a FAIL line.
bool LoadPeImage(const UINT8* file, UINT32 fileSize, UINT32 loadBase, UINT32 maxSize,
                 LoadedImage* image);

// The same header checks for an image that executes in place (from flash): it must be
// linked for the address where it lies, and every section must lie at its own address in
// the file, so that nothing needs copying, zeroing or relocating. False as above.
bool CheckImageInPlace(const UINT8* file, UINT32 fileSize, LoadedImage* image);

}  // namespace q35
