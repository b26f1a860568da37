// Shared pieces of libcorrnet's tests: the driver program and a service.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "corrnet.h"
#include "tsupport/http_server.h"
#include "tsupport/tsupport.h"

namespace corrnet_test {

inline std::string tool() { return tsupport::built("linux/platform/libcorrnet/corrnet_tool"); }

inline std::string make_fifo(const std::string &path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
  return path;
}

// The "result=..." line the driver prints at its end.
inline std::string tool_result(const tsupport::Process &p) {
  std::string out = p.out();
  size_t pos = out.find("result=");
  return pos == std::string::npos ? "" : out.substr(pos + 7, out.find('\n', pos) - pos - 7);
}

}  // namespace corrnet_test
