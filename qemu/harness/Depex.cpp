/*
 * Evaluates a dependency expression in postfix form on a small stack of booleans. Each GUID is
 * looked up through the caller's isInstalled, operators combine the topmost values, and END yields
 * the result. Anything that breaks the form gives kMalformed, which is distinct from false.
 */
#include "Depex.h"

namespace q35 {
namespace {

constexpr UINT8 kPush = 0x02;
constexpr UINT8 kAnd = 0x03;
constexpr UINT8 kOr = 0x04;
constexpr UINT8 kNot = 0x05;
constexpr UINT8 kTrue = 0x06;
constexpr UINT8 kFalse = 0x07;
constexpr UINT8 kEnd = 0x08;

constexpr UINT32 kStackDepth = 32;

}  // namespace

DepexResult EvaluateDepex(const UINT8* expression, UINT32 size,
                          bool (*isInstalled)(const EFI_GUID& guid)) {
  bool stack[kStackDepth];
  UINT32 depth = 0;
  UINT32 at = 0;
  while (at < size) {
    UINT8 opcode = expression[at++];
    switch (opcode) {
      case kPush: {
        // at never exceeds size here, so the subtraction cannot wrap, and a GUID cut short is
        // refused before it is read.
        if (size - at < sizeof(EFI_GUID) || depth == kStackDepth) {
          return DepexResult::kMalformed;
        }
        // The GUID follows the opcode unaligned: copy it out byte by byte.
        EFI_GUID guid;
        auto* bytes = reinterpret_cast<UINT8*>(&guid);
        for (UINT32 i = 0; i < sizeof(EFI_GUID); ++i) {
          bytes[i] = expression[at + i];
        }
        at += sizeof(EFI_GUID);
        stack[depth++] = isInstalled(guid);
        break;
      }
      case kAnd:
      case kOr:
        if (depth < 2) {
          return DepexResult::kMalformed;
        }
        // The right operand is popped and the result replaces the left one.
        --depth;
        stack[depth - 1] =
            opcode == kAnd ? stack[depth - 1] && stack[depth] : stack[depth - 1] || stack[depth];
        break;
      case kNot:
        if (depth < 1) {
          return DepexResult::kMalformed;
        }
        stack[depth - 1] = !stack[depth - 1];
        break;
      case kTrue:
      case kFalse:
        if (depth == kStackDepth) {
          return DepexResult::kMalformed;
        }
        stack[depth++] = opcode == kTrue;
        break;
      case kEnd:
        // Exactly one value must remain: PUSH a, PUSH b, AND, END leaves one, but without the AND
        // there would be two.
        if (depth != 1) {
          return DepexResult::kMalformed;
        }
        return stack[0] ? DepexResult::kTrue : DepexResult::kFalse;
      default:
        return DepexResult::kMalformed;
    }
  }
  // The bytes ran out before an END opcode, which also covers a size of 0.
  return DepexResult::kMalformed;
}

}  // namespace q35
