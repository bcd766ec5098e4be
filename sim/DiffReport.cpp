// peisim diff's readable output: each divergence as a hunk of --trace lines with the
// registers each access reaches, then the two runs' hardware at the end, register by
// register. Both sides are walked once, front to back, whatever is shown: the register
// decoder must see every CONFIG_ADDRESS write in order, and the call before a hunk is the
// last call the walk passed.
#include <algorithm>
#include <map>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/ErrorText.h"
#include "sim/JsonInput.h"
#include "sim/RegisterDecoder.h"
#include "sim/ReportNames.h"
#include "sim/TraceDiff.h"

namespace sim {
namespace {

using Json = nlohmann::json;

// Without --all: the changed events shown of each side per hunk.
constexpr size_t kEventsShown = 6;
// Hunks whose sides are at most this long are aligned event by event, so that the events
// they share are shown as agreeing rather than as changed; a divergence that runs to the
// end of a trace is longer, and shows its sides whole.
constexpr size_t kAlignLimit = 256;
// Upper limit passed to Excerpt() for one value, so that a huge string or nested object in an
// input cannot swamp the report.
constexpr size_t kValueShown = 4 * kMaxQuotedChars;

// Strings are taken without their JSON quotes, so "0x10" prints as 0x10; any other kind is printed
// as its JSON text.
std::string Text(const Json& value) {
  return Excerpt(value.is_string() ? value.get_ref<const std::string&>() : value.dump(),
                 kValueShown);
}

// Reads a number leniently, since a report may hold it as a number or as text. Negative numbers,
// text that does not parse and other kinds give 0, so a caller cannot tell those from a real 0.
// The unsigned test must come first: is_number_integer() is true for unsigned values too, and
// reading one above INT64_MAX as signed would turn it negative and then into 0.
uint64_t Number(const Json& value) {
  uint64_t n = 0;
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer())
    return static_cast<uint64_t>(std::max<int64_t>(0, value.get<int64_t>()));
  if (value.is_string() && ParseIntegerText(value.get_ref<const std::string&>(), &n)) return n;
  return 0;
}

bool IsAccess(const std::string& op) {
  return op == "mmio.read" || op == "mmio.write" || op == "io.read" || op == "io.write";
}

// The event as --trace prints it, with the registers an access reaches.
std::string TraceLine(const Json& e, RegisterDecoder& decoder) {
  // value() throws on anything but a JSON object, so events must be objects by the time they get
  // here.
  std::string op = e.value("op", "");
  if (IsAccess(op)) {
    bool io = op[0] == 'i';
    bool write = op.ends_with("write");
    // value() returns a copy, which these references keep alive to the end of the block. A missing
    // field shows as "?" instead of stopping the report.
    const Json& where = e.value(io ? "port" : "address", Json("?"));
    const Json& value = e.value("value", Json("?"));
    std::string line = std::string(io ? "io " : "mmio ") + (write ? "w" : "r") +
                       Text(e.value("width", Json("?"))) + " ";
    if (e.contains("via")) line += Text(e["via"]) + " ";
    line += Text(where) + (write ? " = " : " -> ") + Text(value);
    if (e.value("unclaimed", false)) line += "  (unclaimed)";
    // Decoding also updates the decoder, so each access must pass through here once and in trace
    // order, even when the resulting text is thrown away.
    std::string registers = decoder.Decode(
        RegisterAccess{.io = io,
                       .write = write,
                       .width = static_cast<uint8_t>(Number(e.value("width", Json(0)))),
                       .address = Number(where),
                       .value = Number(value)});
    return registers.empty() ? line : line + "  ; " + registers;
  }
  if (op == "msr.write") {
    std::string line =
        "msr w " + Text(e.value("index", Json("?"))) + " = " + Text(e.value("value", Json("?")));
    std::string name = MsrName(static_cast<uint32_t>(Number(e.value("index", Json(0)))));
    return name.empty() ? line : line + "  ; " + name;
  }
  if (op == "call") {
    std::string line = "call " + Text(e.value("name", Json("?")));
    // A default nlohmann object iterates in key order, so arguments appear sorted by name, not in
    // the order the function takes them.
    if (auto args = e.find("args"); args != e.end() && args->is_object()) {
      for (auto it = args->begin(); it != args->end(); ++it) {
        line += " " + it.key() + "=" + Text(it.value());
      }
    }
    if (e.contains("status")) line += " -> " + Text(e["status"]);
    return line;
  }
  // An operation of another kind prints just its name; an event without one prints as its whole
  // JSON, so nothing disappears from the report.
  return Text(op.empty() ? e : Json(op));
}

// One side walked front to back.
class Walk {
 public:
  explicit Walk(const DiffSide& side) : side_(side) {
    // The side's own Super I/O chips, as its report's final state lists them.
    const Json& hardware = side.Hardware();
    if (auto chips = hardware.find("superio");
        hardware.is_object() && chips != hardware.end() && chips->is_object()) {
      for (auto chip = chips->begin(); chip != chips->end(); ++chip) {
        // The ports are keys of the JSON object, hence text; wrapping the key in Json lets
        // Number() parse it.
        decoder_.AddSuperIo(static_cast<uint16_t>(Number(Json(chip.key()))));
      }
    }
  }

  // Passes the events before `to` without printing them.
  void SkipTo(size_t to) {
    for (; next_ < to && next_ < side_.Size(); ++next_) {
      // Calls are remembered even when skipped, because Where() names the last one passed.
      if (side_.IsCall(next_)) lastCall_ = static_cast<long>(next_);
      // Called for its effect on the decoder, and the text is dropped. Without it, a later
      // CONFIG_DATA access in a hunk would be named after a stale address. Leaving the other
      // events undecoded keeps long agreeing stretches cheap.
      if (side_.MayWriteConfigAddress(next_)) TraceLine(side_.Event(next_), decoder_);
    }
  }
  // The next event's line; the walk moves past it.
  std::string Line() {
    // Does not check for the end of the trace; the caller must know that an event is left.
    std::string line = TraceLine(side_.Event(next_), decoder_);
    if (side_.IsCall(next_)) lastCall_ = static_cast<long>(next_);
    ++next_;
    return line;
  }
  size_t Next() const { return next_; }

  // Where index lies: its stretch and the call before it (the walk has reached at most a
  // few events before it).
  std::string Where(size_t index) const {
    // Describes a position without moving the walk. An index equal to the size is valid: it is
    // where one trace stopped while the other went on.
    std::string where = "trace[" + std::to_string(index) + "]";
    if (index >= side_.Size()) return where + " (the trace has ended)";
    std::string stretch = side_.StretchOf(index);
    if (!stretch.empty()) where += " in stretch " + Excerpt(stretch);
    long lastCall = lastCall_;
    // Looks ahead over context events not yet printed, since one of them may be a call. With the
    // walk at 97 and index 100, it checks events 97, 98 and 99 on top of the remembered call.
    for (size_t i = next_; i < index; ++i) {
      if (side_.IsCall(i)) lastCall = static_cast<long>(i);
    }
    if (lastCall >= 0) {
      where += ", after call " +
               Text(side_.Event(static_cast<size_t>(lastCall)).value("name", Json("?"))) +
               " (trace[" + std::to_string(lastCall) + "])";
    } else if (stretch.empty()) {
      where += ", before any call";
    }
    return where;
  }

 private:
  // Held by reference, so the side must outlive the walk.
  const DiffSide& side_;
  RegisterDecoder decoder_;
  size_t next_ = 0;
  // Index of the last call passed, or -1 before the first; signed for that reason.
  long lastCall_ = -1;
};

// Same moves both walks on, the other two move one. The Same and OnlyA steps of a divergence
// therefore add up to its aCount, and Same and OnlyB to its bCount.
enum class Step : char { Same = ' ', OnlyA = '-', OnlyB = '+' };

// The divergence's events in order: those both sides share (a longest common run) and
// those of one side alone.
std::vector<Step> Align(const DiffSide& a, const DiffSide& b, const Divergence& d) {
  std::vector<Step> steps;
  // Without alignment, all of A's events come first and then all of B's. That is exact when one
  // side is empty, and for long divergences it avoids a table that grows with the product of both
  // lengths.
  if (d.aCount > kAlignLimit || d.bCount > kAlignLimit || d.aCount == 0 || d.bCount == 0) {
    steps.assign(d.aCount, Step::OnlyA);
    steps.insert(steps.end(), d.bCount, Step::OnlyB);
    return steps;
  }
  const size_t n = d.aCount;
  const size_t m = d.bCount;
  // The extra row and column stand for an exhausted side and stay 0. Lengths are at most
  // kAlignLimit, so uint16_t is wide enough; at 256 by 256 the table has 257 * 257 = 66049
  // entries.
  std::vector<uint16_t> common((n + 1) * (m + 1), 0);  // common[i][j]: of a[i..], b[j..]
  auto at = [&](size_t i, size_t j) -> uint16_t& { return common[i * (m + 1) + j]; };
  // Filled from the end, so that the walk below can go forwards and still know how much the
  // remaining tails have in common.
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      at(i, j) =
          a.Same(d.a + i, b, d.b + j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  size_t i = 0;
  size_t j = 0;
  // Follows the table from the front. For A = X Y and B = Y, dropping X keeps a common run of 1
  // while dropping Y keeps 0, so X becomes OnlyA and Y then Same.
  while (i < n || j < m) {
    if (i < n && j < m && a.Same(d.a + i, b, d.b + j) && at(i, j) == at(i + 1, j + 1) + 1) {
      steps.push_back(Step::Same);
      ++i;
      ++j;
    } else if (j == m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
      // Ties go to A, so that an event replaced by another shows its "-" line before the "+" line.
      steps.push_back(Step::OnlyA);
      ++i;
    } else {
      steps.push_back(Step::OnlyB);
      ++j;
    }
  }
  return steps;
}

std::string Events(size_t n) {
  return std::to_string(n) + (n == 1 ? " event" : " events");
}

void WriteHunk(std::ostream& out, size_t number, Walk& wa, Walk& wb, const Divergence& d,
               const std::vector<Step>& steps, size_t contextBefore, size_t contextAfter,
               const DiffOptions& options) {
  // Shared events are not counted, so the heading gives the number of changed events, which can be
  // smaller than the length of the divergence.
  size_t onlyA = std::count(steps.begin(), steps.end(), Step::OnlyA);
  size_t onlyB = std::count(steps.begin(), steps.end(), Step::OnlyB);
  out << "\nHunk " << number << ": ";
  if (onlyB == 0) {
    out << Events(onlyA) << " only in A";
  } else if (onlyA == 0) {
    out << Events(onlyB) << " only in B";
  } else {
    out << Events(onlyA) << " of A in place of " << onlyB << " of B";
  }
  out << "\n";
  // Both walks must stand at or before the start of the context, and contextBefore must not exceed
  // d.a or d.b, as these are unsigned subtractions. On return the walks stand just after the
  // trailing context.
  wa.SkipTo(d.a - contextBefore);
  wb.SkipTo(d.b - contextBefore);
  out << "  A at " << wa.Where(d.a) << "\n  B at " << wb.Where(d.b) << "\n";
  for (size_t k = 0; k < contextBefore; ++k) {
    // Taken before Line(), which moves the walk to the next event.
    size_t index = wa.Next();
    out << "    A[" << index << "] " << wa.Line() << "\n";
    // B's copy of the event is not shown, but B's walk and decoder must pass it to stay in step
    // with A's.
    wb.Line();
  }
  size_t shownA = 0;
  size_t shownB = 0;
  for (Step step : steps) {
    bool fromA = step != Step::OnlyB;
    bool fromB = step != Step::OnlyA;
    size_t indexA = wa.Next();
    size_t indexB = wb.Next();
    // Both lines are built even when the limit below hides them: the walk has to pass the event,
    // and its decoder has to see it.
    std::string lineA = fromA ? wa.Line() : "";
    std::string lineB = fromB ? wb.Line() : "";
    if (step == Step::Same) {
      // Events shared inside a hunk do not count towards the limit, so they stay visible between
      // hidden changes.
      out << "    A[" << indexA << "] " << lineA << "\n";
    } else if (step == Step::OnlyA && (options.all || shownA++ < kEventsShown)) {
      out << "  - A[" << indexA << "] " << lineA << "\n";
    } else if (step == Step::OnlyB && (options.all || shownB++ < kEventsShown)) {
      out << "  + B[" << indexB << "] " << lineB << "\n";
    }
  }
  // Each side has its own limit of six: nine events of A and two of B end in "3 more of A and 0
  // more of B".
  if (!options.all && (onlyA > kEventsShown || onlyB > kEventsShown)) {
    out << "  ... " << (onlyA > kEventsShown ? onlyA - kEventsShown : 0) << " more of A and "
        << (onlyB > kEventsShown ? onlyB - kEventsShown : 0) << " more of B (--all shows them)\n";
  }
  for (size_t k = 0; k < contextAfter; ++k) {
    size_t index = wa.Next();
    out << "    A[" << index << "] " << wa.Line() << "\n";
    wb.Line();
  }
}

// ---- The hardware at the end -----------------------------------------------------------

struct Register {
  std::string label;  // "0:31.0 LPC_EN"
  std::string value;  // "0x3C03 (COMA COMB KBC MC CNF1 CNF2)"
};

// Returns a pointer into the given table, or null when no entry has exactly this offset.
const REGISTER_NAME* FindIn(std::span<const REGISTER_NAME> names, uint64_t offset) {
  for (const REGISTER_NAME& name : names) {
    if (name.Offset == offset) return &name;
  }
  return nullptr;
}

// Adds the decoded fields in brackets after the value. Without a register name, or when the value
// is not text, it prints just the value.
std::string Described(const REGISTER_NAME* name, const Json& value) {
  if (name == nullptr || !value.is_string()) return Text(value);
  std::string fields = DecodeFields(*name, Number(value));
  return Text(value) + (fields.empty() ? "" : " (" + fields + ")");
}

// The report's hardware, one entry a register, each named by the register map.
std::vector<Register> Registers(const Json& hardware) {
  std::vector<Register> registers;
  if (!hardware.is_object()) return registers;
  for (auto it = hardware.begin(); it != hardware.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    // A section is opened up only if it is an object. Otherwise it falls through to the last
    // branch and is compared as one plain value, so an unexpected shape still takes part.
    if (key == "lpc" && value.is_object()) {
      for (auto r = value.begin(); r != value.end(); ++r) {
        uint64_t offset = Number(Json(r.key()));
        // An offset that the register map does not name keeps its own key as label, so it can
        // still be matched between the sides.
        const REGISTER_NAME* name =
            PciRegisterName(LPC_BRIDGE.Device, LPC_BRIDGE.Function, static_cast<uint32_t>(offset));
        registers.push_back({"0:31.0 " + (name ? std::string(name->Name) : Text(Json(r.key()))),
                             Described(name, r.value())});
      }
    } else if (key == "rcrb" && value.is_object()) {
      for (auto r = value.begin(); r != value.end(); ++r) {
        const REGISTER_NAME* name = FindIn(mRootComplexRegisterNames, Number(Json(r.key())));
        registers.push_back({"RCRB " + (name ? std::string(name->Name) : Text(Json(r.key()))),
                             Described(name, r.value())});
      }
    } else if (key == "gpio" && value.is_object()) {
      for (auto r = value.begin(); r != value.end(); ++r) {
        uint64_t port = Number(Json(r.key()));
        // The keys are absolute ports, while the table holds offsets from GpioBase. The comparison
        // keeps a lower port from wrapping round to a huge offset.
        const REGISTER_NAME* name =
            port >= GpioBase ? FindIn(mGpioBlockRegisterNames, port - GpioBase) : nullptr;
        registers.push_back({"GPIO " + (name ? std::string(name->Name) : Text(Json(r.key()))),
                             Described(name, r.value())});
      }
    } else if (key == "pm1a_cnt" || key == "pm1a_sts") {
      // The result is used without a null test, so mPmBlockRegisterNames must keep entries for
      // both PM1_CNT and PM1_STS.
      const REGISTER_NAME* name =
          FindIn(mPmBlockRegisterNames, key == "pm1a_cnt" ? PM1_CNT : PM1_STS);
      registers.push_back({std::string("PM ") + name->Name, Described(name, value)});
    } else if (key == "cf8") {
      registers.push_back({"CONFIG_ADDRESS", Text(value)});
    } else if (key == "superio" && value.is_object()) {
      for (auto chip = value.begin(); chip != value.end(); ++chip) {
        std::string label = "Super I/O " + chip.key();
        for (auto field = chip.value().begin(); field != chip.value().end(); ++field) {
          // A chip's plain fields become one entry each; its registers sit one level deeper,
          // grouped by logical device or under "global".
          if (field.key() != "registers" || !field.value().is_object()) {
            registers.push_back({label + " " + field.key(), Text(field.value())});
            continue;
          }
          for (auto ldn = field.value().begin(); ldn != field.value().end(); ++ldn) {
            if (!ldn.value().is_object()) continue;
            // The group is part of the label, because register numbers repeat between logical
            // devices. Chip 0x2E, group 7 and register 0x30 give "Super I/O 0x2E LDN 7 0x30".
            std::string where = ldn.key() == "global" ? " global" : " LDN " + ldn.key();
            for (auto reg = ldn.value().begin(); reg != ldn.value().end(); ++reg) {
              registers.push_back({label + where + " " + reg.key(), Text(reg.value())});
            }
          }
        }
      }
    } else {
      // Any other key is kept under its own name, so a field added to the report is compared
      // without a change here.
      registers.push_back(
          {key == "reset_requested" || key == "reset_control_writes" ? "RST_CNT " + key : key,
           Text(value)});
    }
  }
  return registers;
}

// The registers whose values differ, in A's order then B's own: label, A's, B's ("" where
// a side has no such register).
std::vector<std::tuple<std::string, std::string, std::string>> Differences(const Json& a,
                                                                           const Json& b,
                                                                           size_t* agreeing) {
  std::vector<Register> left = Registers(a);
  std::vector<Register> right = Registers(b);
  std::map<std::string, const Register*> byLabel;
  // The map points into `right`, which must not grow or move while the map is in use.
  for (const Register& r : right) byLabel[r.label] = &r;
  std::vector<std::tuple<std::string, std::string, std::string>> differences;
  *agreeing = 0;
  for (const Register& r : left) {
    auto other = byLabel.find(r.label);
    if (other == byLabel.end()) {
      differences.emplace_back(r.label, r.value, "");
    } else {
      // Values are compared as printed, decoded fields included, so 0x10 and 0x010 would count as
      // different.
      if (other->second->value == r.value) {
        ++*agreeing;
      } else {
        differences.emplace_back(r.label, r.value, other->second->value);
      }
      // Matched labels leave the map, so what remains after the loop is B's alone.
      byLabel.erase(other);
    }
  }
  // Goes through the vector instead of the map, to keep the order in which Registers() listed
  // them.
  for (const Register& r : right) {
    if (byLabel.count(r.label) != 0) differences.emplace_back(r.label, "", r.value);
  }
  return differences;
}

void WriteHardware(std::ostream& out, const DiffSide& a, const DiffSide& b) {
  out << "\nHardware at the end\n";
  // Without a final state on both sides there is nothing to compare; going on would list every
  // register of the other side as a difference. If both lack one, the message names A.
  if (a.Hardware().is_null() || b.Hardware().is_null()) {
    out << "  not compared: " << (a.Hardware().is_null() ? "A" : "B")
        << " holds no final state (a recording, not a report)\n";
    return;
  }
  size_t agreeing = 0;
  auto differences = Differences(a.Hardware(), b.Hardware(), &agreeing);
  for (const auto& [label, left, right] : differences) {
    out << "  " << label << "\n    A " << (left.empty() ? "(none)" : left) << "\n    B "
        << (right.empty() ? "(none)" : right) << "\n";
  }
  out << "  " << (differences.empty() ? "The hardware at the end agrees: " : "") << agreeing
      << (agreeing == 1 ? " register agrees" : " registers agree") << "\n";
}

}  // namespace

// Uses the same comparison as the printed report, so the two cannot disagree. False also covers
// the case where a side has no final state, so it does not prove that the hardware agrees.
bool HardwareDiffers(const DiffSide& a, const DiffSide& b) {
  if (a.Hardware().is_null() || b.Hardware().is_null()) return false;
  size_t agreeing = 0;
  return !Differences(a.Hardware(), b.Hardware(), &agreeing).empty();
}

void WriteTraceDiff(std::ostream& out, const std::string& nameA, const std::string& nameB,
                    const DiffSide& a, const DiffSide& b, const TraceDiff& diff,
                    const DiffOptions& options) {
  out << "A  " << nameA << ": " << a.Size() << " events\n";
  out << "B  " << nameB << ": " << b.Size() << " events\n";
  // No early return here: the loop below then has nothing to do, but the hardware at the end is
  // still compared.
  if (diff.Agree()) {
    out << "The traces agree.\n";
  }
  // One walk per side serves all hunks, so the decoder state and the last call carry over from one
  // to the next. The divergences must therefore be in ascending order and must not overlap.
  Walk wa(a);
  Walk wb(b);
  size_t number = 0;
  for (size_t k = 0; k < diff.divergences.size(); ++k) {
    const Divergence& d = diff.divergences[k];
    // Context never reaches into the hunk before or after; the events around a hunk agree
    // on both sides, so A's are shown.
    size_t before = std::min({options.context, d.a - wa.Next(), d.b - wb.Next()});
    size_t endA = d.a + d.aCount;
    size_t endB = d.b + d.bCount;
    // The agreeing stretch after this hunk ends where the next divergence starts, or at the end of
    // the trace.
    size_t nextA = k + 1 < diff.divergences.size() ? diff.divergences[k + 1].a : a.Size();
    size_t nextB = k + 1 < diff.divergences.size() ? diff.divergences[k + 1].b : b.Size();
    // The smaller stretch of the two sides limits the context. With a context of 3, a hunk ending
    // at 10 and the next starting at 12, two events follow this hunk; the walks then stand at 12,
    // so the next hunk has no leading context and no event is printed twice.
    size_t after = std::min({options.context, nextA - endA, nextB - endB});
    WriteHunk(out, ++number, wa, wb, d, Align(a, b, d), before, after, options);
  }
  if (diff.more) {
    out << "\n... and more divergences after these (--all shows every one).\n";
  }
  WriteHardware(out, a, b);
}

}  // namespace sim
