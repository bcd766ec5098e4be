// The scenario fuzzer's committed seeds (fuzz/corpus/scenario) reach every part of a
// scenario: each key of the scenario file, each service call, each service or PPI
// operation made to fail and each hook point scripted. A key or call that no seed holds
// is one the fuzzer finds only by luck.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "sim/Scenario.h"
#include "sim/Trace.h"

namespace {

using Json = nlohmann::json;

// Every key of the scenario file, as a path: lists as [], hook points as *.
const char* const kScenarioKeys[] = {
    "boot_mode",
    "ppis.read_only_variable",
    "ppis.boot_state_consumer",
    "ppis.cache",
    "boot_state.value",
    "boot_state.size",
    "boot_state.bytes",
    "boot_state.absent",
    "boot_state.status",
    "hardware.pm1a_sts",
    "hardware.pm1a_cnt",
    "hardware.lpc_a2",
    "hardware.lpc_a4",
    "hardware.rcrb_1aa",
    "hardware.rcba_readback",
    "hardware.mch_b0",
    "pm_timer.start",
    "pm_timer.step",
    "pm_timer.reads",
    "memory[].start",
    "memory[].length",
    "memory[].type",
    "hobs",
    "memory_discovered",
    "faults[].service",
    "faults[].nth",
    "faults[].status",
    "faults_after_work[].service",
    "faults_after_work[].nth",
    "faults_after_work[].status",
    "hooks.*.result",
    "hooks.*.status",
    "hooks.*.flag",
    "ram_faults[].address",
    "ram_faults[].value",
    "ram_faults[].start",
    "ram_faults[].length",
    "ram_faults[].read_only",
    "calls[].service",
    "calls[].microseconds",
    "calls[].begin",
    "calls[].length",
    "calls[].operation",
};

constexpr sim::Service kServices[] = {sim::Service::Stall, sim::Service::Reset,
                                      sim::Service::MemoryTest, sim::Service::FixedValue,
                                      sim::Service::TopOfLowUsableMemory};

// What the seeds hold together.
struct Coverage {
  std::set<std::string> keys;
  std::set<std::string> services;         // calls[].service
  std::set<std::string> failed;           // faults[].service
  std::set<std::string> failedAfterWork;  // faults_after_work[].service
  std::set<std::string> hooks;            // hook points scripted
};

void CollectKeys(const Json& value, const std::string& path, Coverage& coverage) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      // A hook point's answer is one object or a list of them: both count as hooks.*.
      std::string name = path == "hooks" ? "*" : key;
      std::string child = path.empty() ? name : path + "." + name;
      coverage.keys.insert(child);
      CollectKeys(member, child, coverage);
    }
  } else if (value.is_array()) {
    for (const Json& member : value) CollectKeys(member, path + "[]", coverage);
  }
}

void Collect(const Json& scenario, Coverage& coverage) {
  CollectKeys(scenario, "", coverage);
  // hooks.*[].result reads as hooks.*.result.
  std::set<std::string> folded;
  for (const std::string& key : coverage.keys) {
    std::string k = key;
    for (size_t at; (at = k.find("*[]")) != std::string::npos;) k.erase(at + 1, 2);
    folded.insert(k);
  }
  coverage.keys.insert(folded.begin(), folded.end());

  auto names = [&](const char* list, const char* key, std::set<std::string>& into) {
    if (!scenario.contains(list) || !scenario[list].is_array()) return;
    for (const Json& entry : scenario[list]) {
      if (entry.is_object() && entry.contains(key) && entry[key].is_string()) {
        into.insert(entry[key].get<std::string>());
      }
    }
  };
  names("calls", "service", coverage.services);
  names("faults", "service", coverage.failed);
  names("faults_after_work", "service", coverage.failedAfterWork);
  if (scenario.contains("hooks") && scenario["hooks"].is_object()) {
    for (const auto& [hook, answers] : scenario["hooks"].items()) coverage.hooks.insert(hook);
  }
}

class ScenarioSeedCorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DIR* dir = opendir(SCENARIO_SEED_DIR);
    ASSERT_NE(dir, nullptr) << SCENARIO_SEED_DIR;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::ifstream in(std::string(SCENARIO_SEED_DIR) + "/" + name, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      Json scenario = Json::parse(text.str(), nullptr, false);
      if (!scenario.is_object()) continue;  // a seed that is not JSON on purpose
      ++seeds_;
      Collect(scenario, coverage_);
    }
    closedir(dir);
  }

  int seeds_ = 0;
  Coverage coverage_;
};

TEST_F(ScenarioSeedCorpusTest, EveryScenarioKeyIsInASeed) {
  ASSERT_GT(seeds_, 0);
  for (const char* key : kScenarioKeys) {
    EXPECT_TRUE(coverage_.keys.count(key)) << "no seed holds " << key;
  }
}

TEST_F(ScenarioSeedCorpusTest, EveryServiceCallIsInASeed) {
  for (sim::Service service : kServices) {
    EXPECT_TRUE(coverage_.services.count(sim::ToString(service)))
        << "no seed calls " << sim::ToString(service);
  }
}

TEST_F(ScenarioSeedCorpusTest,
       EveryOperationFailsBeforeAndAfterItsWorkAndEveryHookPointIsScripted) {
  for (int i = 0; i < sim::kCallNameCount; ++i) {
    auto name = static_cast<sim::CallName>(i);
    const std::set<std::string>& seen = sim::IsHook(name) ? coverage_.hooks : coverage_.failed;
    EXPECT_TRUE(seen.count(sim::ToString(name)))
        << "no seed " << (sim::IsHook(name) ? "scripts " : "makes fail ") << sim::ToString(name);
    if (!sim::IsHook(name)) {
      EXPECT_TRUE(coverage_.failedAfterWork.count(sim::ToString(name)))
          << "no seed makes " << sim::ToString(name) << " fail after its work";
    }
  }
}

}  // namespace
