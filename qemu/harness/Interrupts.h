// The harness's IDT: every processor exception lands in one handler that reports it as
// a failed check (vector, EIP, and for a page fault the faulting address) and ends the
// run. The one exception it expects is the page fault of ProbeWrite, which it resumes.
//
//   InstallExceptionHandlers();
//   SetImageRange(base, size);   // faults inside the image are shown as image offsets
//   bool readOnly = ProbeWrite(reinterpret_cast<volatile UINT32*>(base)) == 1;
#pragma once

#include "module/platform/PiTypes.h"

extern "C" UINT32 ProbeWrite(volatile UINT32* address);

namespace q35 {

void InstallExceptionHandlers();
void SetImageRange(UINT32 base, UINT32 size);

}  // namespace q35
