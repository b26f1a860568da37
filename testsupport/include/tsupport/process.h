// Programs run as real processes, optionally in private namespaces through nsrun.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tsupport/base.h"
#include "tsupport/files.h"

namespace tsupport {

struct RunOptions {
  // SRC -> DST binds in a private mount namespace (nsrun --bind).
  std::vector<std::pair<std::string, std::string>> binds;
  std::vector<std::string> tmpfs;
  std::string devlog;            // socket to bind over /dev/log, if any
  bool new_netns = false;        // own loopback (normally the whole test has one)
  std::map<std::string, std::string> env;  // added to the environment
  bool stdin_pipe = false;       // keep a pipe to the program's standard input
  std::string stdin_file;        // or read standard input from this file
  std::string cwd;
};

// A program run as a real process. Standard output and error go to files
// and can be read at any time. The destructor kills what is still running.
class Process {
 public:
  Process(const std::vector<std::string> &argv, const RunOptions &opts = {});
  ~Process();
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the end; the wait status, or nothing on time-out.
  std::optional<int> wait(milliseconds timeout = milliseconds(10000));
  // Exit status if the process exited normally, -signal if a signal ended it,
  // or nothing when it is still running after the time-out.
  std::optional<int> wait_exit(milliseconds timeout = milliseconds(10000));
  void signal(int sig);
  void write_stdin(const void *data, size_t n);
  void write_stdin(const std::string &s) { write_stdin(s.data(), s.size()); }
  void close_stdin();
  std::string out() const;
  std::string err() const;
  // True once standard output (or error) holds `text`.
  bool wait_output(const std::string &text, milliseconds timeout = milliseconds(5000),
                   bool on_stderr = false) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  int stdin_fd_ = -1;
  TempDir io_;
};

// Runs a program to its end: exit status (or -signal), out and err.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};
RunResult run(const std::vector<std::string> &argv, const RunOptions &opts = {},
              milliseconds timeout = milliseconds(20000));

}  // namespace tsupport
