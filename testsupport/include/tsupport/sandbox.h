// The surroundings of a service under test, and test network interfaces.
#pragma once

#include <string>

#include "tsupport/files.h"
#include "tsupport/log_capture.h"
#include "tsupport/process.h"

namespace tsupport {

// The surroundings of a service under test: temporary directories bound over
// /var/run, /data and /cfg in a private mount namespace, and a system-log
// capture at /dev/log. Pass options() to Process or run().
class ServiceSandbox {
 public:
  ServiceSandbox();
  std::string var_run() const { return run_; }  // host-side paths of the three
  std::string data() const { return data_; }
  std::string cfg() const { return cfg_; }
  LogCapture &log() { return log_; }
  RunOptions options() const;

 private:
  TempDir root_;
  std::string run_, data_, cfg_;
  LogCapture log_;
};

// Creates network interfaces `prefix`0 .. `prefix`(n-1) (software bridges,
// down) in the current network namespace, which must be a private one (the
// NETNS tests'); false, with nothing created, when that is not so or the
// kernel has no bridge support at hand.
bool add_test_interfaces(const std::string &prefix, int n);

}  // namespace tsupport
