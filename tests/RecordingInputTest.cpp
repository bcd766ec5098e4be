// A recording or report that `peisim run --replay` or `peisim diff` cannot use is refused
// by both alike, under the scenario's rules: exit 2 and one line of usual length that says
// what is wrong, never a crash, a library's message, or a silent reading of something else.
#include <gtest/gtest.h>

#include <string>

#include "PeisimProcess.h"

namespace {

// Nested(3) is "[[[]]]": valid JSON whose sole feature is its depth. The count must not be
// negative, as the cast would turn it into a huge length.
std::string Nested(int levels) {
  return std::string(static_cast<size_t>(levels), '[') +
         std::string(static_cast<size_t>(levels), ']');
}

// The port goes in as raw JSON, so the caller chooses its type: 1e400 becomes a number, while a
// string has to bring its own quotes.
std::string Event(const std::string& port) {
  return R"({"op": "io.read", "width": 8, "port": )" + port + R"(, "value": "0x0"})";
}

// The text is a std::string because some rows are put together at run time.
struct UnusableCase {
  const char* name;
  std::string text;
  const char* problem;  // the line, after "replay: FILE: " or "diff: FILE: "
};

// GoogleTest finds this by argument lookup and prints the case's name in place of its contents,
// which for the deepest nesting run to 200,000 brackets.
void PrintTo(const UnusableCase& c, std::ostream* os) {
  *os << c.name;
}

// The list is a local static, built on the first call and kept until the program ends, so the
// reference stays valid. Several rows hold input that a lenient reader would accept: strtoull
// turns " -18446744073709551615" into 1, a reader that strips one "0x" from "0x0x8" may still find
// 0x8, and a parser that keeps the last of two equal keys would see an empty trace. In
// StretchesOverlap the first stretch covers events 0 and 1, so the second has to start at 2 but
// says 1.
const std::vector<UnusableCase>& Cases() {
  static const std::vector<UnusableCase> cases = {
      {"NestedDeepInAValue",
       R"({"trace": [{"op": "io.read", "width": 8, "port": "0x80", "value": )" + Nested(100000) +
           "}]}",                                                                                                                                             "nesting deeper than 32 levels"        },
      {"NestedOneLevelTooDeep",
       R"({"trace": [{"op": "call", "name": "x", "args": {"a": )" + Nested(30) + "}}]}",
       "nesting deeper than 32 levels"                                                                                                                                                               },
      {"NumberBeyondJson",       "{\"trace\": [" + Event("1e400") + "]}",
       "invalid JSON: number overflow parsing '1e400'"                                                                                                                                               },
      {"OpNotAString",           R"({"trace": [{"op": 5}]})",                                                                                                 "trace[0].op: expected a string, got 5"},
      {"UnclaimedNotABoolean",
       R"({"trace": [{"op": "io.read", "width": 8, "port": "0x80", "value": "0x0", "unclaimed": "yes"}]})",
       "trace[0].unclaimed: expected true or false, got \"yes\""                                                                                                                                     },
      {"TraceGivenTwice",        R"({"trace": [{"op": "invd"}], "trace": []})",
       "trace: given twice; a key may appear once in an object"                                                                                                                                      },
      {"KeyGivenTwiceInAnEvent", R"({"trace": [{"op": "invd", "op": "io.read"}]})",
       "trace[0].op: given twice; a key may appear once in an object"                                                                                                                                },
      {"NegativeBeyond64Bits",   "{\"trace\": [" + Event("\" -18446744073709551615\"") + "]}",
       "trace[0].port: expected an integer, got \" -18446744073709551615\""                                                                                                                          },
      {"HexPrefixTwice",         "{\"trace\": [" + Event("\"0x0x8\"") + "]}",
       "trace[0].port: expected an integer, got \"0x0x8\""                                                                                                                                           },
      {"StretchesOverlap",
       R"({"trace": [{"op": "invd"}, {"op": "invd"}], "stretches": [{"stretch": "a", "first": 0, "events": 2}, {"stretch": "b", "first": 1, "events": 1}]})",
       "stretches[1].first: expected 2, where the stretch before ends"                                                                                                                               },
      {"StretchesShort",
       R"({"trace": [{"op": "invd"}, {"op": "invd"}], "stretches": [{"stretch": "a", "first": 0, "events": 1}]})",
       "stretches: cover 1 of the trace's 2 events"                                                                                                                                                  },
  };
  return cases;
}

class UnusableRecordingInput : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableRecordingInput, ReplayAndDiffRefuseItInOneLine) {
  test::ScratchDir dir;
  std::string file = dir.File("recording.json");
  test::WriteWhole(file, GetParam().text);
  test::ProcessResult replay = test::RunPeisim({"run", "--replay", file, "--json"});
  // The message is cut in the failure output, since a faulty one could carry the whole input.
  EXPECT_EQ(replay.exitStatus, 2) << replay.err.substr(0, 300);
  // Even with --json a refusal leaves standard output empty, so a consumer gets no partial report.
  EXPECT_EQ(replay.out, "");
  // Equality with the whole text, final newline included, rules out a second line.
  EXPECT_EQ(replay.err, "replay: " + file + ": " + GetParam().problem + "\n");
  // The same file stands on both sides, so the expected path is the same whichever side is read
  // first.
  test::ProcessResult diff = test::RunPeisim({"diff", file, file});
  EXPECT_EQ(diff.exitStatus, 2) << diff.err.substr(0, 300);
  EXPECT_EQ(diff.err, "diff: " + file + ": " + GetParam().problem + "\n");
}

INSTANTIATE_TEST_SUITE_P(Recording, UnusableRecordingInput, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<UnusableCase>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// A key given twice deep inside objects of long keys: the path to it is quoted in part
// before the key, and the line stays of usual length.
TEST(RecordingInput, ErrorLineQuotesALongPathInPart) {
  test::ScratchDir dir;
  std::string file = dir.File("recording.json");
  std::string open, close;
  // Twenty keys of over 100 characters make a path of more than 2000. The nesting comes to 23
  // levels with the outer object, the trace array and the innermost object, which stays below the
  // limit of 32, so the repeated key is what gets reported.
  for (int level = 0; level < 20; ++level) {
    open += "{\"" + std::string(100, 'k') + std::to_string(level) + "\": ";
    close += "}";
  }
  test::WriteWhole(file, "{\"trace\": [" + open + "{\"width\": 1, \"width\": 2}" + close + "]}");
  test::ProcessResult r = test::RunPeisim({"run", "--replay", file});
  EXPECT_EQ(r.exitStatus, 2);
  // The message names the file, and the length of the scratch path varies, so it is added to the
  // limit.
  EXPECT_LT(r.err.size(), 400u + file.size()) << r.err.substr(0, 400);
  // Three dots stand for the part left out and the fourth separates the key from its path.
  EXPECT_NE(r.err.find("....width: given twice"), std::string::npos) << r.err.substr(0, 400);
  // The first newline is the last character, so there is exactly one line. Empty text would pass
  // this check too, as npos equals 0 - 1, but the search above has ruled it out.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
}

// A megabyte of text where the parser stops is quoted in part, as a scenario's is, also
// where the text holds the words that the parser's message goes on with.
TEST(RecordingInput, ErrorLineQuotesALongTokenInPart) {
  test::ScratchDir dir;
  std::string file = dir.File("recording.json");
  // The second token holds the parser's own "'; expected " after 1024 characters, so a cut made at
  // the first occurrence of those words would leave the megabyte after it in the message.
  const std::string tokens[] = {
      std::string(1 << 20, 'a'),
      std::string(1 << 10, 'a') + "'; expected " + std::string(1 << 20, 'a'),
  };
  const std::vector<std::vector<std::string>> commands = {
      {"run",  "--replay", file},
      {"diff", file,       file},
  };
  for (const std::string& token : tokens) {
    // JSON forbids a raw control character in a string, so the parser stops at \x01 with the whole
    // token read, and its message would quote all of it.
    test::WriteWhole(file, "{\"trace\": [{\"op\": \"" + token + "\x01\"}]}");
    for (const std::vector<std::string>& command : commands) {
      test::ProcessResult r = test::RunPeisim(command);
      EXPECT_EQ(r.exitStatus, 2);
      EXPECT_LT(r.err.size(), 400u) << r.err.substr(0, 400);
      EXPECT_NE(r.err.find("invalid JSON: "), std::string::npos) << r.err.substr(0, 300);
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
    }
  }
}

// An empty path is refused as a command line error, with the prefix "peisim:" and not "replay:",
// rather than taken as if the option were absent.
TEST(RecordingInput, EmptyReplayPathIsAnUnusableCommandLine) {
  test::ProcessResult r = test::RunPeisim({"run", "--replay", "", "--json"});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "peisim: --replay: an empty path names no file\n");
}

}  // namespace
