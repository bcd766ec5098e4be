// The command-line checks on where peisim's outputs go, made before the run: a picture
// must not overwrite the scenario it was made from, nor go to the stream that carries the
// report, and the report must not go into the scenario file. Two names are the same file
// when they reach the same file on the same device (links, /dev/stdout, /proc/self/fd/1);
// the null device takes any number of outputs.
//
//   std::string problem = peisim::CheckOutputs({"mine.json", "mine.json"});
//   // "--svg mine.json: that is the scenario file, which the picture would overwrite"
#pragma once

#include <optional>
#include <string>

namespace peisim {

struct Outputs {
  std::string scenario;            // the scenario file; "-" standard input; empty: built in
  std::optional<std::string> svg;  // --svg as given
};

// Empty when the outputs may be written, else what is wrong, for one error line.
std::string CheckOutputs(const Outputs& outputs);

}  // namespace peisim
