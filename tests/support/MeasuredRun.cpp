// Runs one command and writes down how it ended and what it cost, for the tests that
// check what a run may take. The command is a child of this small program, so that the
// peak memory measured is the command's own and not that of the test process.
//
//   measured_run [--file-size-limit BYTES] [--close-stdout] FIGURES -- COMMAND [ARG ...]
//
// FIGURES receives one line: "<exit status or -signal> <peak resident KiB> <wall seconds>
// <processor seconds>", the last the command's user and system time together.
// Standard input, output and error pass to the command as they are (output closed with
// --close-stdout); the file-size limit holds for the command alone.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  long long fileSizeLimit = -1;
  bool closeStdout = false;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0 && argv[i][2] != '\0'; ++i) {
    if (std::strcmp(argv[i], "--file-size-limit") == 0 && i + 1 < argc) {
      fileSizeLimit = std::atoll(argv[++i]);
    } else if (std::strcmp(argv[i], "--close-stdout") == 0) {
      closeStdout = true;
    } else {
      std::fprintf(stderr, "measured_run: unknown option %s\n", argv[i]);
      return 125;
    }
  }
  if (i + 2 >= argc || std::strcmp(argv[i + 1], "--") != 0) {
    std::fprintf(stderr, "usage: measured_run [options] FIGURES -- COMMAND [ARG ...]\n");
    return 125;
  }
  const char* figures = argv[i];
  char** command = argv + i + 2;

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("measured_run: fork");
    return 125;
  }
  if (pid == 0) {
    if (fileSizeLimit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit),
                             static_cast<rlim_t>(fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (closeStdout) {
      close(STDOUT_FILENO);
    }
    execv(command[0], command);
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("measured_run: wait4");
      return 125;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int ended = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);

  FILE* out = std::fopen(figures, "w");
  if (out == nullptr) {
    std::perror("measured_run: figures file");
    return 125;
  }
  double processorSeconds =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::fprintf(out, "%d %ld %.3f %.3f\n", ended, usage.ru_maxrss, seconds, processorSeconds);
  return std::fclose(out) == 0 ? 0 : 125;
}
