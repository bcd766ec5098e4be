// peisim: boots the module on the simulated board and reports what it did.
#include <cstdio>

#include "module/core/EntrySequence.h"
#include "sim/Board.h"
#include "sim/RecordingHooks.h"

int main() {
  sim::Board board;
  sim::BoardScope scope(board);
  board.InstallOtherModulePpis();
  EFI_STATUS status =
      PlatformPeimEntryWithHooks(nullptr, board.PeiServices(), &sim::kRecordingHooks);
  board.foundation.InstallMemoryDiscovered();
  for (const sim::Event& e : board.trace.Events()) {
    std::printf("%s\n", sim::FormatEvent(board.trace, e).c_str());
  }
  std::printf("entry status %s\n", sim::Hex(status).c_str());
  return 0;
}
