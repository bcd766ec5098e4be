// Runs the built peisim binary as a process, the way a script or CI would, and hands back
// its exit status, standard output and standard error.
//
//   test::ProcessResult r = test::RunPeisim({"run", "-", "--json"}, R"({"boot_mode": 17})");
//   EXPECT_EQ(r.exitStatus, 0);
//   nlohmann::json report = nlohmann::json::parse(r.out);
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace test {

struct ProcessResult {
  int exitStatus = -1;  // -1: did not exit normally
  std::string out;
  std::string err;
};

// A scratch directory, removed with its files when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/peisim-test-XXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  ~ScratchDir() {
    if (!path_.empty()) {
      std::string command = "rm -rf '" + path_ + "'";
      [[maybe_unused]] int ignored = std::system(command.c_str());
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteWhole(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Standard input comes from `stdinPath` instead of `input` when one is given; standard
// output goes to `stdoutPath` when one is given (its content is then not read back).
inline ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                                const char* stdoutPath = nullptr, const char* stdinPath = nullptr) {
  ScratchDir dir;
  std::string in = stdinPath != nullptr ? stdinPath : dir.File("stdin");
  std::string out = stdoutPath != nullptr ? stdoutPath : dir.File("stdout");
  std::string err = dir.File("stderr");
  if (stdinPath == nullptr) WriteWhole(in, input);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  ProcessResult result;
  pid_t pid;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (stdoutPath == nullptr) result.out = ReadWhole(out);
  result.err = ReadWhole(err);
  return result;
}

inline ProcessResult RunPeisim(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), PEISIM_PATH);
  return RunProcess(args, input);
}

}  // namespace test
