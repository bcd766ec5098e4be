/*
 * A small printf that needs no C library or buffer: PrintV walks the format and sends each
 * character to the debug port as it is produced. PutNumber converts the integers, and Print only
 * wraps the variable arguments.
 */
#include "Console.h"

#include "module/platform/HardwarePrimitives.h"

namespace q35 {
namespace {

constexpr UINT16 kDebugConsolePort = 0xE9;

void Put(char c) {
  IoWrite8(kDebugConsolePort, static_cast<UINT8>(c));
}

void PutNumber(UINT64 value, UINT32 base, bool upper, UINT32 width, char pad, bool negative) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The longest text is a 64-bit value in decimal, 20 digits, plus a sign.
  char text[24];
  UINT32 length = 0;
  // Digits come out lowest first and are sent in reverse below. The do loop makes 0 print one
  // digit.
  do {
    text[length++] = digits[value % base];
    value /= base;
  } while (value != 0);
  if (negative) {
    text[length++] = '-';
  }
  for (UINT32 i = length; i < width; ++i) {
    Put(pad);
  }
  while (length > 0) {
    Put(text[--length]);
  }
}

}  // namespace

void PrintV(const char* format, va_list args) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      Put(*p);
      continue;
    }
    ++p;
    char pad = ' ';
    if (*p == '0') {
      pad = '0';
      ++p;
    }
    UINT32 width = 0;
    while (*p >= '0' && *p <= '9') {
      width = width * 10 + static_cast<UINT32>(*p - '0');
      ++p;
    }
    // Two l's fetch a 64-bit argument; with one or none, 32 bits are taken, the size of both int
    // and long on IA-32.
    UINT32 longs = 0;
    while (*p == 'l') {
      ++longs;
      ++p;
    }
    switch (*p) {
      case 's': {
        const char* text = va_arg(args, const char*);
        while (*text != '\0') {
          Put(*text++);
        }
        break;
      }
      case 'c':
        Put(static_cast<char>(va_arg(args, int)));
        break;
      case 'd': {
        int64_t value = longs >= 2 ? va_arg(args, long long) : va_arg(args, int);
        // Subtracting as unsigned also works for the most negative value, whose negation does not
        // fit in int64_t.
        UINT64 magnitude = value < 0 ? UINT64(0) - static_cast<UINT64>(value) : value;
        PutNumber(magnitude, 10, false, width, pad, value < 0);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        UINT64 value = longs >= 2 ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
        PutNumber(value, *p == 'u' ? 10 : 16, *p == 'X', width, pad, false);
        break;
      }
      case '%':
        Put('%');
        break;
      // An unknown conversion is echoed and takes no argument.
      default:
        Put('%');
        Put(*p);
        break;
    }
  }
}

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintV(format, args);
  va_end(args);
}

}  // namespace q35
