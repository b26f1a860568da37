// Temporary directories and whole-file reads and writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "tsupport/base.h"

namespace tsupport {

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &contents, mode_t mode = 0644);

// Reads from `fd` until `n` bytes came or `timeout` passed (an end of file,
// as of a FIFO whose writer is not there yet, is waited out).
std::string read_fd(int fd, size_t n, milliseconds timeout);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // Creates (if needed) and returns a subdirectory.
  std::string sub(const std::string &name) const;
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace tsupport
