// The processor's MTRRs as the programmer's MtrrState: read with RDMSR, written with
// WRMSR, and printed as the driver reads them ("mtrr MSR VALUE" for every register, then
// "effective BASE LENGTH TYPE" for the address space evaluated from them).
//
//   mtrr::MtrrState cpu = ReadMtrrs();       // VCNT from IA32_MTRRCAP, width from CPUID
//   programmer.Start(cpu);
//   programmer.SetCache(0x0, 0x8000'0000, mtrr::kWriteBack);
//   WriteMtrrs(programmer.State());
//   PrintMtrrs(ReadMtrrs());
#pragma once

#include "mtrr/MtrrRegisters.h"

namespace q35 {

mtrr::MtrrState ReadMtrrs();

// Turns the MTRRs off (E clear), writes the fixed ranges and every pair, then
// IA32_MTRR_DEF_TYPE. QEMU's processors keep no cache, so nothing is flushed around it.
void WriteMtrrs(const mtrr::MtrrState& state);

// "processor: N variable MTRRs, B-bit physical addresses".
void PrintProcessor(const mtrr::MtrrState& state);
void PrintMtrrs(const mtrr::MtrrState& state);

}  // namespace q35
