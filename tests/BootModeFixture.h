// A board test whose PM block already answers at 0x400, as it does once the chipset step
// has programmed PMBASE, with the wake state of the PM1a registers and of the LPC
// bridge's status bytes 0xA2 and 0xA4 set per test.
//
//   class MyTest : public test::PmDecodedTest {};
//   TEST_F(MyTest, Resume) { SetWakeState(0x8000, 0x1401); UpdateBootMode(Services()); }
#pragma once

#include "BoardFixture.h"

namespace test {

class PmDecodedTest : public BoardTest {
 protected:
  void SetUp() override {
    board.pci.Write(sim::kLpcBridge, 0x40, 2, 0x0400);  // PMBASE
    board.pci.Write(sim::kLpcBridge, 0x44, 1, 0x80);    // ACPI decode on
  }

  void SetWakeState(uint16_t pm1aStatus, uint16_t pm1aControl, uint8_t lpcA2 = 0,
                    uint8_t lpcA4 = 0) {
    board.pm.pm1aStatus = pm1aStatus;
    board.pm.pm1aControl = pm1aControl;
    board.pci.Write(sim::kLpcBridge, 0xA2, 1, lpcA2);
    board.pci.Write(sim::kLpcBridge, 0xA4, 1, lpcA4);
  }

  // How many installed descriptors carry `guid` (the master boot-mode PPI has no
  // interface, so locating it gives null either way).
  int InstallsOf(const EFI_GUID& guid) const {
    int count = 0;
    for (const auto& installed : board.foundation.Ppis()) {
      count += sim::GuidEquals(*installed.descriptor->Guid, guid) ? 1 : 0;
    }
    return count;
  }
};

}  // namespace test
