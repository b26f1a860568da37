#include "tsupport/paths.h"

#include <cstdlib>
#include <filesystem>

#include "internal.h"

namespace fs = std::filesystem;

namespace tsupport {

using internal::env_or;

std::string binary_dir() { return env_or("RECEIVER_BINARY_DIR", TSUPPORT_BINARY_DIR); }
std::string source_dir() { return env_or("RECEIVER_SOURCE_DIR", TSUPPORT_SOURCE_DIR); }
std::string built(const std::string &relative) { return binary_dir() + "/" + relative; }
std::string source(const std::string &relative) { return source_dir() + "/" + relative; }
// The recordings live in shared/data beside the project; a checkout may sit a
// level deeper (a worktree) or be a clone made elsewhere, so look upwards from
// the source tree and from the repository it was cloned from.
std::string shared_data(const std::string &name) {
  if (const char *dir = std::getenv("RECEIVER_SHARED_DATA")) return std::string(dir) + "/" + name;
  for (const std::string &start : {source_dir(), std::string(TSUPPORT_ORIGIN_DIR)}) {
    if (start.empty()) continue;
    fs::path p = fs::absolute(start);
    for (int up = 0; up < 4 && p.has_parent_path() && p != p.parent_path(); up++) {
      p = p.parent_path();
      if (fs::exists(p / "shared" / "data" / name)) return (p / "shared" / "data" / name).string();
    }
  }
  return source_dir() + "/../shared/data/" + name;
}
std::string nsrun_path() { return env_or("RECEIVER_NSRUN", TSUPPORT_BINARY_DIR "/testsupport/nsrun"); }

}  // namespace tsupport
