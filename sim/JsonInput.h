// JSON that a person or another tool hands peisim (a scenario, a recording, a report) is
// read under one set of rules: brackets nest at most so deep, a key appears once in an
// object, a number fits what JSON holds, and an integer is a JSON number or a string of
// decimal or "0x" hex digits. A long list of the top-level object can be handed over one
// element at a time, so that a large recording costs what its parsed events cost, not
// what a tree of all of it would.
//
//   sim::JsonReadPlan plan;
//   plan.eachElement["trace"] = [&](size_t i, nlohmann::json& event) { Take(i, event); };
//   nlohmann::json root = sim::ReadJson(text, plan);   // root["trace"] is an empty list
//   // throws sim::JsonInputError("trace[3].op: given twice; a key may appear once ...")
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sim {

// The input is unusable; what() is one line, "PATH: problem" where a place is known.
class JsonInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int kMaxJsonDepth = 32;

using JsonElementSink = std::function<void(size_t index, nlohmann::json& element)>;

struct JsonReadPlan {
  int maxDepth = kMaxJsonDepth;
  // Numbers, strings, lists and objects together; beyond it the input is refused.
  size_t maxValues = SIZE_MAX;
  // Top-level members whose list goes to the sink an element at a time, as each element
  // is complete; the member is kept as an empty list. A member that is no list is kept.
  std::map<std::string, JsonElementSink, std::less<>> eachElement;
  // When given, the only top-level members kept; the others are checked and dropped.
  std::optional<std::set<std::string, std::less<>>> keep;
};

// Parses and checks the whole text; throws JsonInputError.
nlohmann::json ReadJson(std::string_view text, const JsonReadPlan& plan = {});

// Digits of a decimal or "0x" hex integer of at most 64 bits; false on anything else.
bool ParseIntegerText(std::string_view text, uint64_t* value);

// A JSON number that is a non-negative integer, or a string ParseIntegerText takes.
std::optional<uint64_t> JsonInteger(const nlohmann::json& value);

// A short description of a value for an error line: "an array", "an object", or the
// value itself in part.
std::string DescribeJson(const nlohmann::json& value);

}  // namespace sim
