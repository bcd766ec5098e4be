// The chipset register block's base as the LPC bridge decodes it now: RCBA is read
// afresh before every block access, never kept.
//
//   UINT32 control = MmioRead32(RootComplexBase() + GCS);
#pragma once

#include "../platform/HardwarePrimitives.h"
#include "../platform/RegisterMap.h"

inline UINT32 RootComplexBase() {
  return MmioRead32(PciExpressAddress(LPC_BRIDGE, RCBA)) & ~RCBA_EN;
}
