// System-log lines captured from a socket a program sees as /dev/log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tsupport/base.h"
#include "tsupport/files.h"

namespace tsupport {

// System-log capture: a datagram socket in a temporary directory that a
// program sees as /dev/log (RunOptions::devlog = capture.socket_path()).
struct LogLine {
  int priority;         // facility * 8 + severity
  int severity() const { return priority & 7; }
  std::string ident;    // the tag before ": " (without "[pid]")
  std::string message;  // the text after "ident: " or "ident[pid]: "
  std::string raw;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  const std::string &socket_path() const { return path_; }
  // All lines received so far (drains the socket first).
  const std::vector<LogLine> &lines();
  std::vector<std::string> messages();
  // Waits until a line contains `text`; returns it.
  std::optional<LogLine> wait_for(const std::string &text, milliseconds timeout = milliseconds(5000));
  static LogLine parse(const std::string &raw);

 private:
  void drain();
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
  std::vector<LogLine> lines_;
};

// For tests that call logging code in their own process: moves the process
// into a private mount namespace in which /dev/log (if there is one) leads
// nowhere, so no line reaches the host's system log. False if that fails.
bool private_system_log();

}  // namespace tsupport
