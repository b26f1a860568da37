// Running the correction-network clients in a private mount namespace:
// /var/run is a temporary directory and /dev/log a capture.
#pragma once

#include <string>
#include <vector>

#include "tsupport/tsupport.h"

namespace netclients_test {

inline std::string prog(const std::string &name) { return tsupport::built("linux/netclients/" + name); }

struct Sandbox {
  tsupport::TempDir dir;
  tsupport::LogCapture log;
  std::string var_run = dir.sub("var_run");

  tsupport::RunOptions options() const {
    tsupport::RunOptions o;
    o.binds = {{var_run, "/var/run"}};
    o.devlog = const_cast<tsupport::LogCapture &>(log).socket_path();
    return o;
  }
  // The messages logged under `ident`, in order.
  std::vector<std::string> messages(const std::string &ident) {
    std::vector<std::string> out;
    for (const auto &l : log.lines()) {
      if (l.ident == ident) out.push_back(l.message);
    }
    return out;
  }
  // True when no log line holds `secret` (raw line, any identity).
  bool log_free_of(const std::string &secret) {
    for (const auto &l : log.lines()) {
      if (l.raw.find(secret) != std::string::npos) return false;
    }
    return true;
  }
};

}  // namespace netclients_test
