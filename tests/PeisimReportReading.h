// Reading facts back out of peisim's JSON report.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace test {

// The cache requests after the six fixed ones, as "base length type".
inline std::vector<std::string> PlannedRequests(const nlohmann::json& report) {
  std::vector<std::string> out;
  const nlohmann::json& requests = report["cache_requests"];
  for (size_t i = 6; i < requests.size(); ++i) {
    out.push_back(requests[i]["base"].get<std::string>() + " " +
                  requests[i]["length"].get<std::string>() + " " +
                  requests[i]["type"].get<std::string>());
  }
  return out;
}

}  // namespace test
