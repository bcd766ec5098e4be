// The harness's PEI Foundation: the services table the module is handed, a PPI
// database that keeps the pointers it is given, callback notifications dispatched when a
// matching PPI is installed (each callback runs on gCallbackStack and is measured), the
// boot mode, the HOB list, a pool, and a log of the status codes reported.
//
//   InitFoundation(BOOT_WITH_FULL_CONFIGURATION, hobList);
//   InstallForeign(variablePpiList);            // another module's PPI
//   entry(fileHandle, PeiServices());
//   InstallForeign(memoryDiscoveredList);       // runs the registered callbacks
#pragma once

#include "module/platform/PeiServices.h"

namespace q35 {

struct InstalledPpi {
  const EFI_PEI_PPI_DESCRIPTOR* descriptor;
  bool foreign;  // installed by the harness for another module, not by the image
};

struct Notification {
  const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor;
};

struct PoolBlock {
  UINT32 address;
  UINT32 size;
};

struct StatusCodeRecord {
  EFI_STATUS_CODE_TYPE type;
  EFI_STATUS_CODE_VALUE value;
  UINT32 instance;
};

struct CallbackRun {
  const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor;
  EFI_STATUS status;
  UINT32 stackBytes;
};

struct FoundationState {
  static constexpr UINT32 kPpiCapacity = 32;
  static constexpr UINT32 kNotifyCapacity = 16;
  static constexpr UINT32 kPoolBytes = 0x1'0000;
  static constexpr UINT32 kPoolBlockCapacity = 64;
  static constexpr UINT32 kStatusCodeCapacity = 64;
  static constexpr UINT32 kCallbackCapacity = 16;

  EFI_PEI_SERVICES table;
  const EFI_PEI_SERVICES* tablePointer;  // PeiServices points here

  InstalledPpi ppis[kPpiCapacity];
  UINT32 ppiCount;
  Notification notifications[kNotifyCapacity];
  UINT32 notificationCount;

  EFI_BOOT_MODE bootMode;
  UINT32 getBootModeCalls;
  UINT32 setBootModeCalls;
  VOID* hobList;

  alignas(8) UINT8 pool[kPoolBytes];
  UINT32 poolUsed;
  PoolBlock poolBlocks[kPoolBlockCapacity];
  UINT32 poolBlockCount;

  StatusCodeRecord statusCodes[kStatusCodeCapacity];
  UINT32 statusCodeCount;

  CallbackRun callbacks[kCallbackCapacity];
  UINT32 callbackCount;
  UINT32 callbackDepth;

  bool installingForeign;
  UINT32 unexpectedCalls;  // services and PPI operations the module must never call
};

extern FoundationState gFoundation;

void InitFoundation(EFI_BOOT_MODE bootMode, VOID* hobList);
const EFI_PEI_SERVICES** PeiServices();
// Under another PEI Foundation: PeiServices() answers its services pointer from now on, so
// that the checks locate and call through that Foundation's own table.
void UseForeignServices(const EFI_PEI_SERVICES** services);
// Installs another module's PPI list through the services table; marked foreign.
EFI_STATUS InstallForeign(const EFI_PEI_PPI_DESCRIPTOR* list);
bool InPool(const void* pointer, UINT32 size);
// Keeps a status code for the checks (the memory test's codes); EFI_OUT_OF_RESOURCES when
// the record is full.
EFI_STATUS RecordStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                            UINT32 instance);
bool GuidEquals(const EFI_GUID& a, const EFI_GUID& b);

// For operations the module has no business calling: counts the call, answers
// EFI_UNSUPPORTED. Stands in for every opaque entry of a table the harness hands out.
EFI_STATUS EFIAPI UnexpectedCall();

}  // namespace q35
