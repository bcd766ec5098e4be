#include "ErrorText.h"

namespace sim {

std::string Excerpt(std::string_view text, size_t maxChars) {
  constexpr std::string_view kEllipsis = "...";
  bool cut = text.size() > maxChars;
  if (cut) {
    size_t keep = maxChars - kEllipsis.size();
    // Back to the start of a UTF-8 sequence, so that the excerpt stays valid text.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    text = text.substr(0, keep);
  }
  std::string out;
  out.reserve(text.size() + kEllipsis.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  if (cut) out += kEllipsis;
  return out;
}

}  // namespace sim
