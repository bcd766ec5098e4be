// Test support, not part of the image: each probe makes two identical accesses through one
// primitive, built with the image's own flags. The probe check reads the disassembly and
// expects exactly one instruction of the right width per access: two accesses that were
// merged, dropped, widened or split would show. For WRMSR it also follows what ECX, EAX and
// EDX hold, so that a value whose halves trade places would show.
#include "module/platform/HardwarePrimitives.h"

namespace {
constexpr UINT32 kAddress = 0xFED0'0000;
constexpr UINT32 kUnalignedAddress = 0xFED1'F1FF;
constexpr UINT16 kPort = 0x80;
constexpr UINT32 kMsr = 0x250;
}  // namespace

extern "C" {

UINT8 ProbeMmioRead8() {
  MmioRead8(kAddress);
  return MmioRead8(kAddress);
}
UINT16 ProbeMmioRead16() {
  MmioRead16(kAddress);
  return MmioRead16(kAddress);
}
UINT32 ProbeMmioRead32() {
  MmioRead32(kAddress);
  return MmioRead32(kAddress);
}
VOID ProbeMmioWrite8() {
  MmioWrite8(kAddress, 0x5A);
  MmioWrite8(kAddress, 0x5A);
}
VOID ProbeMmioWrite16() {
  MmioWrite16(kAddress, 0x5A5A);
  MmioWrite16(kAddress, 0x5A5A);
}
VOID ProbeMmioWrite32() {
  MmioWrite32(kAddress, 0x5A5A'5A5A);
  MmioWrite32(kAddress, 0x5A5A'5A5A);
}
// Read-modify-writes at addresses that are not a multiple of their width.
VOID ProbeMmioUnaligned() {
  MmioWrite32(kUnalignedAddress, MmioRead32(kUnalignedAddress) | 0x3);
}
VOID ProbeMmioUnaligned16() {
  MmioWrite16(kUnalignedAddress, MmioRead16(kUnalignedAddress) | 0x3);
}

UINT8 ProbeIoRead8(UINT16 Port) {
  IoRead8(Port);
  return IoRead8(Port);
}
UINT16 ProbeIoRead16(UINT16 Port) {
  IoRead16(Port);
  return IoRead16(Port);
}
UINT32 ProbeIoRead32(UINT16 Port) {
  IoRead32(Port);
  return IoRead32(Port);
}
VOID ProbeIoWrite8() {
  IoWrite8(kPort, 0x5A);
  IoWrite8(kPort, 0x5A);
}
VOID ProbeIoWrite16(UINT16 Port) {
  IoWrite16(Port, 0x5A5A);
  IoWrite16(Port, 0x5A5A);
}
VOID ProbeIoWrite32(UINT16 Port) {
  IoWrite32(Port, 0x5A5A'5A5A);
  IoWrite32(Port, 0x5A5A'5A5A);
}

VOID ProbeWriteMsr() {
  AsmWriteMsr64(kMsr, 0x0606'0606'0606'0606);
  AsmWriteMsr64(kMsr, 0x0606'0606'0606'0606);
}
// Halves that differ, so that the check sees which register carries which: EAX the low
// half, EDX the high half.
VOID ProbeWriteMsrHalves() {
  AsmWriteMsr64(kMsr, 0x1234'5678'9ABC'DEF0);
}
VOID ProbeInvd() {
  AsmInvd();
  AsmInvd();
}

// Memory and port accesses keep their program order.
VOID ProbeOrder() {
  MmioWrite32(kAddress, 1);
  IoWrite8(kPort, 2);
  MmioWrite32(kAddress, 3);
  IoRead8(kPort);
  MmioRead8(kAddress);
}
}
