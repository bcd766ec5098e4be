/*
 * Turns the PEIM files of a walked volume into a table of records and runs their entries once
 * their dependencies hold. CollectPeims resets the table and must come first; Dispatch then
 * repeats DispatchPass, which evaluates the waiting records against the PPI database and hands
 * those that hold to DispatchOne. A record stops waiting by becoming refused or dispatched, and
 * neither flag is cleared until the next collection. Records point into the walk and the volume,
 * so both must outlive the table.
 */
#include "Dispatcher.h"

#include "Checks.h"
#include "Console.h"
#include "Foundation.h"
#include "Interrupts.h"
#include "StackProbe.h"
#include "Stretch.h"

namespace q35 {
namespace {

// The lookup goes through PeiServices(), so after UseForeignServices it asks the other
// Foundation's database. Instance 0 is enough, as one installed copy satisfies a PUSH.
bool IsPpiInstalled(const EFI_GUID& guid) {
  VOID* ppi = nullptr;
  return (*PeiServices())->LocatePpi(PeiServices(), &guid, 0, nullptr, &ppi) == EFI_SUCCESS;
}

const char* DepexName(DepexResult result) {
  switch (result) {
    case DepexResult::kTrue:
      return "holds";
    case DepexResult::kFalse:
      return "does not hold";
    default:
      return "is malformed";
  }
}

// A refused image returns with dispatched still false, which is how DispatchPass knows not to
// count it. An entry that returns an error status counts as dispatched all the same and is not
// called again.
void DispatchOne(PeimRecord& peim, UINT32 pass) {
  if (!CheckImageInPlace(peim.pe32, peim.pe32Size, &peim.image)) {
    peim.refused = true;
    return;
  }
  SetImageRange(peim.image.base, peim.image.size);
  Print("dispatch: entry 0x%X of the image at 0x%X, in place\n", peim.image.entry, peim.image.base);
  UINT32 args[] = {reinterpret_cast<UINT32>(peim.header), reinterpret_cast<UINT32>(PeiServices())};
  ArmStretch("entry boot_mode 0x%X", gFoundation.bootMode);
  CallResult r =
      CallOnProbeStack(gCallStack, reinterpret_cast<const void*>(peim.image.entry), 2, args);
  peim.dispatched = true;
  peim.pass = pass;
  peim.status = r.value;
  peim.stackBytes = r.stackBytes;
}

}  // namespace

void PrintGuid(const EFI_GUID& g) {
  Print("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3, g.Data4[0],
        g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

void CollectPeims(const UINT8* volume, const VolumeWalk& walk, PeimTable* table) {
  table->count = 0;
  table->passes = 0;
  for (UINT32 i = 0; i < walk.count && table->count < PeimTable::kCapacity; ++i) {
    const FileEntry& file = walk.files[i];
    if (file.type != kFileTypePeim || file.status != FileStatus::kValid) {
      continue;
    }
    PeimRecord& peim = table->peims[table->count++];
    peim = {};
    peim.file = &file;
    peim.header = volume + file.offset;
    SectionFind depex = FindSection(file.Data(volume), file.DataSize(), kSectionPeiDepex,
                                    &peim.depex, &peim.depexSize);
    SectionFind pe32 =
        FindSection(file.Data(volume), file.DataSize(), kSectionPe32, &peim.pe32, &peim.pe32Size);
    // A PEIM without a dependency section depends on nothing: it runs in the first pass.
    if (depex == SectionFind::kMissing) {
      peim.depex = nullptr;
      peim.depexSize = 0;
    }
    // A missing dependency section is no refusal, but a malformed one is. Its depex stays null,
    // which DispatchPass would read as true if it did not test refused first.
    peim.refused = depex == SectionFind::kMalformed || pe32 != SectionFind::kFound;
    Print("peim ");
    PrintGuid(file.name);
    Print(" at volume offset 0x%X\n", file.offset);
    Check(!peim.refused,
          "peim at 0x%X: sections readable, PE32 body of 0x%X bytes at 0x%X, dependency of %u "
          "bytes",
          file.offset, pe32 == SectionFind::kFound ? peim.pe32Size : 0,
          pe32 == SectionFind::kFound ? reinterpret_cast<UINT32>(peim.pe32) : 0,
          peim.depex != nullptr ? peim.depexSize : 0);
  }
}

UINT32 DispatchPass(PeimTable* table) {
  // The number runs on across Dispatch calls: if passes 1 and 2 made up the first call, the next
  // one starts with pass 3.
  UINT32 pass = ++table->passes;
  UINT32 dispatched = 0;
  for (UINT32 i = 0; i < table->count; ++i) {
    PeimRecord& peim = table->peims[i];
    if (peim.dispatched || peim.refused) {
      continue;
    }
    peim.lastDepex = peim.depex == nullptr
                         ? DepexResult::kTrue
                         : EvaluateDepex(peim.depex, peim.depexSize, IsPpiInstalled);
    Print("dispatch pass %u: the dependency of the PEIM at 0x%X %s\n", pass, peim.file->offset,
          DepexName(peim.lastDepex));
    if (peim.lastDepex == DepexResult::kMalformed) {
      Check(false, "dispatch: the PEIM at 0x%X has a malformed dependency and is never run",
            peim.file->offset);
      peim.refused = true;
      continue;
    }
    if (peim.lastDepex == DepexResult::kTrue) {
      DispatchOne(peim, pass);
      dispatched += peim.dispatched ? 1 : 0;
    }
  }
  return dispatched;
}

UINT32 Dispatch(PeimTable* table) {
  UINT32 total = 0;
  // This ends because a counted PEIM is marked dispatched and not counted again, so at most count
  // + 1 passes run.
  for (;;) {
    UINT32 n = DispatchPass(table);
    total += n;
    if (n == 0) {
      return total;
    }
  }
}

}  // namespace q35
