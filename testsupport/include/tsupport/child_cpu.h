// CPU time that a program uses, measured from outside: for benchmarks that
// compare programs by what they cost rather than by wall-clock time.
#pragma once

#include <string>
#include <vector>

namespace tsupport {

struct ChildCpu {
  int status = -1;     // exit status, or -signal; -1 when it could not start
  double user_s = 0;   // user time of the process and its children
  double system_s = 0;
  double total() const { return user_s + system_s; }
};

// Runs argv[0] (searched in PATH) to its end with standard input from
// /dev/null and standard output and error into `out_path` ("/dev/null" to
// discard), and returns the CPU time that the kernel accounted to it.
ChildCpu run_cpu(const std::vector<std::string> &argv, const std::string &out_path = "/dev/null");

}  // namespace tsupport
