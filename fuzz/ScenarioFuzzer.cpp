// peisim's scenario reader on any bytes: it either accepts the scenario (peisim's exit
// status 0) or turns it down with a ScenarioError that names the key (exit status 2).
// Any other exception, a crash, a hang or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "sim/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    sim::ParseScenario(text);
  } catch (const sim::ScenarioError& error) {
    if (std::string_view(error.what()).empty()) {
      std::fprintf(stderr, "fuzz: a scenario error that names nothing\n");
      std::abort();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fuzz: the scenario reader threw %s\n", error.what());
    std::abort();
  }
  return 0;
}
