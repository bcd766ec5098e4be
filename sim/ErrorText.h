// Error lines quote what a user gave (a key, a value, a path) only in part: a 100 KB key
// gives an error line of a usual length, not one of 100 KB.
//
//   throw ScenarioError(sim::Excerpt(key) + ": unknown key");
//   // "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...: unknown key"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

// The most characters of the offending text that an error line quotes.
constexpr size_t kMaxQuotedChars = 60;

// `text` when it is short enough, else its start and "..." (never cutting a UTF-8
// sequence in two); control characters become '?' so that the line stays one line.
std::string Excerpt(std::string_view text, size_t maxChars = kMaxQuotedChars);

}  // namespace sim
