#include "JsonInput.h"

#include <vector>

#include "sim/ErrorText.h"

namespace sim {
namespace {

using Json = nlohmann::json;

// The parser's message without its exception prefix, quoting the text it stopped at in
// part ("...; last read: '<token>'; expected ...", "number overflow parsing '<token>'").
std::string ParseErrorText(const std::string& what) {
  std::string message = what;
  size_t bracket = message.find("] ");
  if (message.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos) {
    message = message.substr(bracket + 2);
  }
  constexpr std::string_view kLastRead = "last read: '";
  size_t start = message.find(kLastRead);
  size_t end = std::string::npos;
  if (start != std::string::npos) {
    start += kLastRead.size();
    end = message.rfind("'; expected ");
  } else if ((start = message.find('\'')) != std::string::npos) {
    ++start;
  } else {
    return Excerpt(message, 4 * kMaxQuotedChars);
  }
  if (end == std::string::npos || end < start) {
    end = message.rfind('\'');
  }
  if (end == std::string::npos || end < start) {
    end = message.size();
  }
  // What follows the token is the parser's own ("'; expected ..."), unless the token held
  // such text itself: it is quoted in part too.
  return message.substr(0, start) + Excerpt(std::string_view(message).substr(start, end - start)) +
         Excerpt(std::string_view(message).substr(end));
}

// Follows the parser through the text and builds the tree it describes, less what the
// plan drops or hands over; every rule is checked where the parser meets it, so that an
// error names the place ("calls[2].service") and nothing is built past it.
class Reader : public nlohmann::json_sax<Json> {
 public:
  explicit Reader(const JsonReadPlan& plan) : plan_(plan) {}

  Json TakeRoot() { return std::move(root_); }

  bool null() override { return Value(Json()); }
  bool boolean(bool value) override { return Value(Json(value)); }
  bool number_integer(number_integer_t value) override { return Value(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Value(Json(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    return Value(Json(value));
  }
  bool string(string_t& value) override { return Value(Json(std::move(value))); }
  bool binary(binary_t& /*value*/) override { return Value(Json()); }

  bool start_object(std::size_t /*elements*/) override { return Open(true); }
  bool start_array(std::size_t /*elements*/) override { return Open(false); }

  bool key(string_t& key) override {
    Level& level = levels_.back();
    bool repeated =
        level.value != nullptr ? level.value->contains(key) : !level.droppedKeys.insert(key).second;
    if (repeated) {
      throw JsonInputError(PathOf(key) + ": given twice; a key may appear once in an object");
    }
    level.key = std::move(key);
    return true;
  }

  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& error) override {
    throw JsonInputError("invalid JSON: " + ParseErrorText(error.what()));
  }

 private:
  struct Level {
    bool object = false;
    Json* value = nullptr;                  // what is built here; null: checked and dropped
    const JsonElementSink* sink = nullptr;  // a list handed over an element at a time
    std::set<std::string> droppedKeys;      // the keys seen so far, where nothing is built
    std::string key;                        // the member being read
    size_t index = 0;                       // the element being read
  };

  void Count() {
    if (++values_ > plan_.maxValues) {
      throw JsonInputError("more than " + std::to_string(plan_.maxValues) +
                           " values (numbers, strings, lists and objects together)");
    }
  }

  // Where the next value goes: built in place (a pointer to it), dropped (null), or built
  // apart and handed to a sink when complete (scratch_).
  Json* Slot() {
    if (levels_.empty()) {
      return &root_;
    }
    Level& parent = levels_.back();
    if (parent.sink != nullptr) {
      scratch_ = Json();
      return &scratch_;
    }
    if (parent.value == nullptr) {
      return nullptr;
    }
    if (parent.object) {
      bool kept = levels_.size() > 1 || !plan_.keep || plan_.keep->count(parent.key) != 0;
      return kept ? &(*parent.value)[parent.key] : nullptr;
    }
    parent.value->push_back(Json());
    return &parent.value->back();
  }

  // The element just finished at the innermost level.
  void Done() {
    if (levels_.empty()) {
      return;
    }
    Level& level = levels_.back();
    if (level.sink != nullptr) {
      (*level.sink)(level.index, scratch_);
      scratch_ = Json();
    }
    if (!level.object) {
      ++level.index;
    }
  }

  bool Value(Json&& value) {
    Count();
    if (Json* slot = Slot()) {
      *slot = std::move(value);
    }
    Done();
    return true;
  }

  bool Open(bool object) {
    Count();
    if (static_cast<int>(levels_.size()) >= plan_.maxDepth) {
      throw JsonInputError("nesting deeper than " + std::to_string(plan_.maxDepth) + " levels");
    }
    Level level;
    level.object = object;
    // A top-level member that the plan hands over an element at a time.
    if (!object && levels_.size() == 1 && levels_[0].object && levels_[0].value != nullptr) {
      auto sink = plan_.eachElement.find(levels_[0].key);
      if (sink != plan_.eachElement.end()) {
        level.sink = &sink->second;
      }
    }
    level.value = Slot();
    if (level.value != nullptr) {
      *level.value = object ? Json::object() : Json::array();
    }
    levels_.push_back(std::move(level));
    return true;
  }

  bool Close() {
    levels_.pop_back();
    Done();
    return true;
  }

  // "trace[3].op": where the parser is, down to the innermost level, and then `key`.
  // The place of `key`; a path through many long keys is quoted in part before its last
  // key, so that the error stays one line of usual length.
  std::string PathOf(const std::string& key) const {
    std::string path;
    for (size_t i = 0; i + 1 < levels_.size(); ++i) {
      const Level& level = levels_[i];
      path += level.object ? (path.empty() ? "" : ".") + Excerpt(level.key)
                           : "[" + std::to_string(level.index) + "]";
    }
    std::string last = (path.empty() ? "" : ".") + Excerpt(key);
    return Excerpt(path, kMaxPathChars - last.size()) + last;
  }
  static constexpr size_t kMaxPathChars = 3 * kMaxQuotedChars;

  const JsonReadPlan& plan_;
  Json root_;
  Json scratch_;
  std::vector<Level> levels_;
  size_t values_ = 0;
};

}  // namespace

Json ReadJson(std::string_view text, const JsonReadPlan& plan) {
  Reader reader(plan);
  Json::sax_parse(text.begin(), text.end(), &reader);
  return reader.TakeRoot();
}

bool ParseIntegerText(std::string_view text, uint64_t* value) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  size_t first = hex ? 2 : 0;
  if (first >= text.size()) {
    return false;
  }
  uint64_t result = 0;
  uint64_t base = hex ? 16 : 10;
  for (size_t i = first; i < text.size(); ++i) {
    char c = text[i];
    uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else {
      return false;
    }
    if (result > (UINT64_MAX - digit) / base) {
      return false;
    }
    result = result * base + digit;
  }
  *value = result;
  return true;
}

std::optional<uint64_t> JsonInteger(const Json& value) {
  uint64_t result = 0;
  if (value.is_number_unsigned()) {
    return value.get<uint64_t>();
  }
  if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value.get<int64_t>());
  }
  if (value.is_string() && ParseIntegerText(value.get_ref<const std::string&>(), &result)) {
    return result;
  }
  return std::nullopt;
}

std::string DescribeJson(const Json& value) {
  switch (value.type()) {
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::string:
      // Only the part that the line quotes is ever turned into text.
      return Excerpt(Json(value.get_ref<const std::string&>().substr(0, 4 * kMaxQuotedChars))
                         .dump(-1, ' ', false, Json::error_handler_t::replace));
    default:
      return Excerpt(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

}  // namespace sim
