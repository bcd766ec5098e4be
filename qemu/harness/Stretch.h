// Marks around each stretch of module code (the entry, the callback, each service call)
// for a trace of QEMU's device accesses. The harness prints one console line that names
// the stretch, then writes a POST code to port 0x80 just before the call and another just
// after it; everything between the two codes is the module's, except the harness's own
// accesses that a stretch cannot avoid (the debug console at 0xE9 and the HPET main
// counter that times the call), which a reader of the trace leaves out.
//
//   ArmStretch("stall %u", microseconds);   // prints "stretch stall 1000"
//   ArmStretch("entry boot_mode 0x%X", mode); // the entry, with the Foundation's boot mode
//   CallOnProbeStack(gCallStack, stall->Stall, 3, args, &ticks);  // marked: the first call
#pragma once

#include "module/platform/PiTypes.h"

namespace q35 {

constexpr UINT16 kPostCodePort = 0x80;
constexpr UINT8 kStretchBegins = 0x5B;
constexpr UINT8 kStretchEnds = 0x5E;

// Prints "stretch " and the formatted name; the next CallOnProbeStack is the stretch.
void ArmStretch(const char* format, ...) __attribute__((format(printf, 1, 2)));
// True once after ArmStretch: the caller marks this call and no later one.
bool TakeArmedStretch();
void MarkStretchBegins();
void MarkStretchEnds();

}  // namespace q35
