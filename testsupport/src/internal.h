// Small pieces the helpers' sources share.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tsupport::internal {

// A variable set to the empty string counts as unset and gives the fallback.
inline std::string env_or(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// Call before anything else changes errno, which supplies the reason.
[[noreturn]] inline void fail(const std::string &what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace tsupport::internal
