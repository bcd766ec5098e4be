// A check that a text is well-formed XML, for the fuzz targets that write the cache-plan
// picture: an optional declaration, one root element, balanced and matching tags, quoted
// attributes given once each, only the five predefined entities and character references,
// comments, valid UTF-8 and no control characters. What a picture needs, no DTD.
//
//   std::string problem;
//   if (!fuzz::WellFormedXml(svg, &problem)) abort();
#pragma once

#include <cctype>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Scans the text by recursive descent, building no tree. A first pass over the raw bytes rejects
// bad encoding and control characters without moving the cursor. Document then walks from offset
// 0, with Element calling itself for nested tags. The methods share one cursor, at_, which moves
// forward as they consume text, and the first failure unwinds the whole scan through false
// returns. The cursor is not reset, so one object serves one Check.
class XmlChecker {
 public:
  explicit XmlChecker(std::string_view text) : text_(text) {}

  // On success *problem is left untouched; a null problem just drops the message.
  bool Check(std::string* problem) {
    bool ok = CheckCharacters() && Document();
    if (!ok && problem != nullptr) {
      *problem = problem_ + " at offset " + std::to_string(at_);
    }
    return ok;
  }

 private:
  // Keeps the first message and returns false, so callers can write "Take(x) || Fail(y)". The
  // offset reported later is wherever at_ stands then: for a repeated attribute, just past its
  // name.
  bool Fail(const char* what) {
    if (problem_.empty()) problem_ = what;
    return false;
  }
  bool AtEnd() const { return at_ >= text_.size(); }
  // Past the end this gives '\0', which cannot be mistaken for text because CheckCharacters has
  // already refused NUL bytes.
  char Peek(size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  // Moves the cursor only on a full match, so alternatives can be tried one after another.
  bool Take(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  void Spaces() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
      ++at_;
    }
  }
  static bool NameStart(char c) {
    // Bytes from 0x80 up all count as name characters, so a multi-byte character is never split.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
  }
  static bool NameChar(char c) {
    return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }
  bool Name(std::string* name) {
    if (!NameStart(Peek())) return Fail("expected a name");
    size_t start = at_;
    while (!AtEnd() && NameChar(Peek())) ++at_;
    *name = std::string(text_.substr(start, at_ - start));
    return true;
  }

  // Valid UTF-8, and no characters that XML 1.0 does not allow.
  bool CheckCharacters() {
    for (size_t i = 0; i < text_.size();) {
      unsigned char c = static_cast<unsigned char>(text_[i]);
      // The lead byte's high bits give the sequence length: 0xE2 >> 4 is 14, so 3 bytes. A stray
      // continuation byte such as 0x80 matches no case and gets 0.
      size_t length = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
      // Also catches a sequence cut off by the end of the text, which keeps the reads of text_[i +
      // k] in range.
      if (length == 0 || i + length > text_.size()) {
        at_ = i;
        return Fail("not UTF-8");
      }
      for (size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text_[i + k]) & 0xC0) != 0x80) {
          at_ = i;
          return Fail("not UTF-8");
        }
      }
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        at_ = i;
        return Fail("a control character");
      }
      i += length;
    }
    return true;
  }

  bool Reference() {  // at '&'
    ++at_;
    // "#x" has to be tried before "#", which would match it too and then find no decimal digit.
    if (Take("#x")) {
      size_t start = at_;
      while (std::isxdigit(static_cast<unsigned char>(Peek()))) ++at_;
      if (at_ == start) return Fail("an empty character reference");
    } else if (Take("#")) {
      size_t start = at_;
      while (Peek() >= '0' && Peek() <= '9') ++at_;
      if (at_ == start) return Fail("an empty character reference");
    } else if (!(Take("amp") || Take("lt") || Take("gt") || Take("quot") || Take("apos"))) {
      return Fail("an unknown entity");
    }
    return Take(";") || Fail("a reference without ';'");
  }

  bool Comment() {  // after "<!--"
    // The first "--" must be the one that closes the comment, so "a -- b-->" and "a--->" both
    // fail.
    size_t end = text_.find("--", at_);
    if (end == std::string_view::npos) return Fail("an unterminated comment");
    at_ = end;
    return Take("-->") || Fail("'--' inside a comment");
  }

  bool Element() {  // at '<' of a start tag
    ++at_;
    std::string name;
    if (!Name(&name)) return false;
    std::set<std::string> attributes;
    while (true) {
      size_t before = at_;
      Spaces();
      if (Take("/>")) return true;
      if (Take(">")) break;
      // No space was consumed and the tag did not close, as in a="1"b="2".
      if (at_ == before) return Fail("expected a space before an attribute");
      std::string attribute;
      if (!Name(&attribute)) return false;
      if (!attributes.insert(attribute).second) return Fail("an attribute given twice");
      Spaces();
      if (!Take("=")) return Fail("expected '=' after an attribute name");
      Spaces();
      char quote = Peek();
      if (quote != '"' && quote != '\'') return Fail("an attribute value without quotes");
      ++at_;
      while (!AtEnd() && Peek() != quote) {
        if (Peek() == '<') return Fail("'<' in an attribute value");
        if (Peek() == '&') {
          if (!Reference()) return false;
        } else {
          ++at_;
        }
      }
      // Fails only at the end of the text, since the loop above otherwise stops on the matching
      // quote.
      if (!Take(std::string_view(&quote, 1))) return Fail("an unterminated attribute value");
    }
    // Content up to the matching end tag.
    while (true) {
      if (AtEnd()) return Fail("an element without its end tag");
      // "</" and "<!--" are tested before the bare '<', which would otherwise treat them as a
      // child element.
      if (Take("</")) {
        std::string end;
        if (!Name(&end)) return false;
        if (end != name) return Fail("an end tag that does not match its start tag");
        Spaces();
        return Take(">") || Fail("expected '>' after an end tag");
      }
      if (Take("<!--")) {
        if (!Comment()) return false;
      } else if (Peek() == '<') {
        // The child consumes its own end tag, so this loop resumes right after it.
        if (!Element()) return false;
      } else if (Peek() == '&') {
        if (!Reference()) return false;
      } else if (Take("]]>")) {
        return Fail("']]>' in text");
      } else {
        ++at_;
      }
    }
  }

  bool Misc() {
    while (true) {
      Spaces();
      if (Take("<!--")) {
        if (!Comment()) return false;
      } else {
        return true;
      }
    }
  }

  bool Document() {
    // Accepted only at offset 0, as no spaces are skipped before it.
    if (Take("<?xml")) {
      size_t end = text_.find("?>", at_);
      if (end == std::string_view::npos) return Fail("an unterminated declaration");
      at_ = end + 2;
    }
    if (!Misc()) return false;
    // A DOCTYPE gets past this test but fails in Element, where '!' cannot start a name.
    if (Peek() != '<') return Fail("expected the root element");
    if (!Element()) return false;
    if (!Misc()) return false;
    return AtEnd() || Fail("text after the root element");
  }

  // A view, not a copy: the caller's text must outlive the checker.
  std::string_view text_;
  size_t at_ = 0;
  std::string problem_;
};

// Builds a fresh checker for each call, so the cursor and message start clean.
inline bool WellFormedXml(std::string_view text, std::string* problem) {
  return XmlChecker(text).Check(problem);
}

}  // namespace fuzz
