/*
 * Moves whole files and descriptor data through strings, and ties a temporary directory's lifetime
 * to an object. A file that cannot be opened reads as an empty string, while a failed open or
 * write for output goes to fail(). Reads from a descriptor end by size or by time.
 */
#include "tsupport/files.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "internal.h"

namespace fs = std::filesystem;

namespace tsupport {

using internal::env_or;
using internal::fail;

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string &path, const std::string &contents, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) fail("open " + path);
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n <= 0) {
      close(fd);
      fail("write " + path);
    }
    // A write may take only part of the data, so the next one resumes at this offset.
    done += size_t(n);
  }
  close(fd);
}

std::string read_fd(int fd, size_t n, milliseconds timeout) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (got.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[65536];
    ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r > 0) got.append(buf, size_t(r));
    // At end of file poll() returns at once, so without this pause the loop would spin until the
    // deadline.
    if (r == 0) std::this_thread::sleep_for(milliseconds(10));
  }
  return got;
}

TempDir::TempDir() {
  std::string tmpl = env_or("TMPDIR", "/tmp") + std::string("/rcvtest.XXXXXX");
  // mkdtemp() replaces the X characters in place and so needs a writable, zero-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) fail("mkdtemp");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing a filesystem_error out of the
  // destructor.
  fs::remove_all(path_, ec);
}

std::string TempDir::sub(const std::string &name) const {
  std::string p = path_ + "/" + name;
  fs::create_directories(p);
  return p;
}

}  // namespace tsupport
