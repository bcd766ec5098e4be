/*
 * Names a stretch on the console and keeps one flag that gives the mark to the next taker alone.
 */
#include "Stretch.h"

#include <stdarg.h>

#include "Console.h"
#include "module/platform/HardwarePrimitives.h"

namespace q35 {
namespace {

bool armed = false;

}  // namespace

void ArmStretch(const char* format, ...) {
  Print("stretch ");
  va_list args;
  va_start(args, format);
  PrintV(format, args);
  va_end(args);
  Print("\n");
  // Arming again before a take prints another name but still yields one mark.
  armed = true;
}

bool TakeArmedStretch() {
  bool was = armed;
  armed = false;
  return was;
}

void MarkStretchBegins() {
  IoWrite8(kPostCodePort, kStretchBegins);
}

void MarkStretchEnds() {
  IoWrite8(kPostCodePort, kStretchEnds);
}

}  // namespace q35
