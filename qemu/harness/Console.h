// The debug console: QEMU's port 0xE9, one byte per OUT. Every line the harness prints
// goes there, and the test driver reads them back from the log file.
//
//   Print("stack entry %u bytes\n", used);
//   Print("memory 0x%llX 0x%llX %s\n", start, length, "system");
//
// Formats: %s %c %d %u %x %X with an optional 0 flag and width, and l / ll for 64 bits.
#pragma once

#include <stdarg.h>

#include "module/platform/PiTypes.h"

namespace q35 {

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintV(const char* format, va_list args);

}  // namespace q35
