/*
 * Tells whether the picture, the report and the scenario are the same file by comparing device and
 * inode numbers. stat and fstat turn paths and descriptors into FileId values, and CheckOutputs
 * returns the first clash it finds as text. Nothing is opened or written here, so the check has to
 * come before the outputs are opened.
 */
#include "OutputChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include "sim/ErrorText.h"

namespace peisim {
namespace {

struct FileId {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool null = false;  // the null device: writing there mixes nothing
  bool regular = false;
};

FileId IdOf(const struct stat& info) {
  static const FileId nullDevice = [] {
    struct stat null;
    FileId id;
    if (::stat("/dev/null", &null) == 0) {
      id.known = true;
      id.device = null.st_dev;
      id.inode = null.st_ino;
    }
    return id;
  }();
  FileId id{true, info.st_dev, info.st_ino, false, S_ISREG(info.st_mode)};
  id.null = nullDevice.known && id.device == nullDevice.device && id.inode == nullDevice.inode;
  return id;
}

FileId OfPath(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? IdOf(info) : FileId{};
}

FileId OfFd(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 ? IdOf(info) : FileId{};
}

// Testing a.null alone is enough: if the numbers agree, b is the null device too.
bool Same(const FileId& a, const FileId& b) {
  return a.known && b.known && !a.null && a.device == b.device && a.inode == b.inode;
}

// A scenario is overwritten only where it is a file: a terminal that gives the scenario
// may well show the report.
bool IsScenarioFile(const FileId& output, const FileId& scenario) {
  return scenario.regular && Same(output, scenario);
}

}  // namespace

std::string CheckOutputs(const Outputs& outputs) {
  // Stays unknown, and so matches nothing, for the built-in scenario or when its stat fails.
  FileId scenario;
  if (outputs.scenario == "-") {
    scenario = OfFd(STDIN_FILENO);
  } else if (!outputs.scenario.empty()) {
    scenario = OfPath(outputs.scenario);
  }
  FileId report = OfFd(STDOUT_FILENO);

  if (outputs.svg) {
    const std::string& svg = *outputs.svg;
    if (svg.empty()) {
      return "--svg: an empty path names no file";
    }
    // A picture file that does not exist yet cannot be looked up and therefore clashes with
    // nothing.
    FileId picture = OfPath(svg);
    if (IsScenarioFile(picture, scenario)) {
      return "--svg " + sim::Excerpt(svg) +
             ": that is the scenario file, which the picture would overwrite";
    }
    if (Same(picture, report)) {
      return "--svg " + sim::Excerpt(svg) +
             ": that is standard output, which carries the report; give the picture a file of "
             "its own";
    }
  }
  // Needed without --svg as well, for example when the shell appends standard output to the
  // scenario file.
  if (IsScenarioFile(report, scenario)) {
    return "standard output is the scenario file, which the report would overwrite";
  }
  return "";
}

}  // namespace peisim
