#include "tsupport/sandbox.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tsupport {

ServiceSandbox::ServiceSandbox()
    : run_(root_.sub("var_run")), data_(root_.sub("data")), cfg_(root_.sub("cfg")) {}

RunOptions ServiceSandbox::options() const {
  RunOptions o;
  o.binds = {{run_, "/var/run"}, {data_, "/data"}, {cfg_, "/cfg"}};
  o.devlog = log_.socket_path();
  return o;
}

bool add_test_interfaces(const std::string &prefix, int n) {
  // Only inside a namespace of the test's own, never on the host's.
  std::error_code ec;
  if (fs::read_symlink("/proc/self/ns/net", ec) == fs::read_symlink("/proc/1/ns/net", ec) || ec) {
    return false;
  }
  // A kernel without the bridge code at hand would try to load it.
  if (!fs::exists("/sys/module/bridge")) return false;
  for (int i = 0; i < n; i++) {
    std::string name = prefix + std::to_string(i);
    auto r = run({"ip", "link", "add", name, "type", "bridge"});
    if (r.status != 0) return false;
  }
  return true;
}

}  // namespace tsupport
