// The Foundation's dispatcher: it collects the PEIM files of a walked volume, then, pass
// after pass, calls the entry of every PEIM not yet dispatched whose dependency
// expression holds against the PPIs installed so far, in place at its flash address.
// A pass may satisfy a later PEIM of the same pass; Dispatch repeats passes until one
// dispatches nothing. Every refusal (no PE32 section, a malformed expression, an image
// that cannot run where it lies) is a FAIL line; such a PEIM is never called.
//
//   PeimTable peims;
//   CollectPeims(volume, walk, &peims);
//   Dispatch(&peims);                    // the module waits: its PPI is not there yet
//   InstallForeign(kVariablePpiList);
//   Dispatch(&peims);                    // now it runs
#pragma once

#include "Depex.h"
#include "FirmwareVolume.h"
#include "PeImage.h"

namespace q35 {

struct PeimRecord {
  const FileEntry* file;
  const UINT8* header;  // the file handle the entry gets
  const UINT8* depex;
  UINT32 depexSize;
  const UINT8* pe32;
  UINT32 pe32Size;
  DepexResult lastDepex;
  bool refused;
  bool dispatched;
  UINT32 pass;  // the pass that dispatched it, counting from 1
  LoadedImage image;
  EFI_STATUS status;
  UINT32 stackBytes;
};

struct PeimTable {
  static constexpr UINT32 kCapacity = VolumeWalk::kFileCapacity;
  PeimRecord peims[kCapacity];
  UINT32 count;
  UINT32 passes;
};

// Every valid PEIM file of the walk, with its sections found (printed as checks).
void CollectPeims(const UINT8* volume, const VolumeWalk& walk, PeimTable* table);
// One pass; returns how many PEIMs it dispatched.
UINT32 DispatchPass(PeimTable* table);
// Passes until one dispatches nothing; returns how many PEIMs were dispatched in all.
UINT32 Dispatch(PeimTable* table);

void PrintGuid(const EFI_GUID& guid);

}  // namespace q35
