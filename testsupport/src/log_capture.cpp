/*
 * Receives syslog datagrams on a Unix socket of its own and splits them into searchable lines.
 * Nothing reads in the background: lines() drains the socket, and messages() and wait_for() go
 * through it, so datagrams stay in the kernel's queue until one of them is called. Separately,
 * private_system_log() covers /dev/log for this process alone.
 */
#include "tsupport/log_capture.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tsupport/wait.h"

#include "internal.h"

namespace fs = std::filesystem;

namespace tsupport {

using internal::fail;

LogCapture::LogCapture() {
  path_ = dir_.file("log.sock");
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) fail("socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its closing NUL, as strcpy checks no length.
  if (path_.size() >= sizeof addr.sun_path) throw std::runtime_error("log socket path too long");
  std::strcpy(addr.sun_path, path_.c_str());
  if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) fail("bind " + path_);
  chmod(path_.c_str(), 0666);
}

LogCapture::~LogCapture() {
  if (fd_ >= 0) close(fd_);
}

LogLine LogCapture::parse(const std::string &raw) {
  LogLine l{-1, {}, raw, raw};
  size_t pos = 0;
  if (raw.size() > 2 && raw[0] == '<') {
    size_t close_at = raw.find('>');
    if (close_at != std::string::npos) {
      l.priority = std::atoi(raw.c_str() + 1);
      pos = close_at + 1;
    }
  }
  // glibc: "<PRI>Mmm dd hh:mm:ss ident[pid]: message" (the time is 15 chars).
  if (raw.size() >= pos + 16 && raw[pos + 3] == ' ' && raw[pos + 15] == ' ') pos += 16;
  // "<14>Jan  2 03:04:05 app[7]: hi" gives pos 4 after the priority and 20 after the time, then
  // ident "app" and message "hi". The colons inside the time have no space after them.
  size_t colon = raw.find(": ", pos);
  if (colon != std::string::npos) {
    std::string tag = raw.substr(pos, colon - pos);
    size_t br = tag.find('[');
    l.ident = br == std::string::npos ? tag : tag.substr(0, br);
    l.message = raw.substr(colon + 2);
  } else {
    l.message = raw.substr(pos);
  }
  while (!l.message.empty() && (l.message.back() == '\n' || l.message.back() == '\0')) {
    l.message.pop_back();
  }
  return l;
}

void LogCapture::drain() {
  char buf[65536];
  while (true) {
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // The socket is non-blocking, so an empty queue ends the loop through an error return.
    if (n < 0) break;
    lines_.push_back(parse(std::string(buf, size_t(n))));
  }
}

const std::vector<LogLine> &LogCapture::lines() {
  drain();
  return lines_;
}

std::vector<std::string> LogCapture::messages() {
  std::vector<std::string> out;
  for (const auto &l : lines()) out.push_back(l.message);
  return out;
}

std::optional<LogLine> LogCapture::wait_for(const std::string &text, milliseconds timeout) {
  std::optional<LogLine> found;
  wait_until(
      [&] {
        for (const auto &l : lines()) {
          // The raw text is searched, so a match in the priority, time or tag counts too.
          if (l.raw.find(text) != std::string::npos) {
            found = l;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

bool private_system_log() {
  static bool done = false;
  if (done) return true;
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Without private propagation the bind mount below could spread to the host's mount namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::error_code ec;
  if (fs::exists(fs::symlink_status("/dev/log", ec))) {
    // A plain file in its place: connecting to it fails, so lines are dropped.
    static TempDir dir;
    write_file(dir.file("nolog"), "");
    if (mount(dir.file("nolog").c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0) return false;
  }
  // Set only on full success, so a call after a failure tries everything again.
  done = true;
  return true;
}

}  // namespace tsupport
