// Shared pieces of the project's tests: temporary directories, programs run
// as real processes (optionally in private namespaces through nsrun), a
// capture of system-log lines, and a fake JTX peer on ZeroMQ.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tsupport {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// Paths of the build and source trees (set by CTest; fall back to the
// compiled-in ones).
std::string binary_dir();
std::string source_dir();
std::string built(const std::string &relative);   // binary_dir() + "/" + relative
std::string source(const std::string &relative);  // source_dir() + "/" + relative
std::string shared_data(const std::string &name); // the recordings in ../shared/data
std::string nsrun_path();

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &contents, mode_t mode = 0644);
bool wait_until(const std::function<bool()> &cond, milliseconds timeout,
                milliseconds step = milliseconds(10));
// Reads from `fd` until `n` bytes came or `timeout` passed (an end of file,
// as of a FIFO whose writer is not there yet, is waited out).
std::string read_fd(int fd, size_t n, milliseconds timeout);

// Runs a CZMQ event loop (a zloop_t *) in this thread, calling `done` every
// `every` from a timer of the loop, until it returns true (result true) or
// `timeout` has passed (false).
bool run_loop_until(void *zloop, const std::function<bool()> &done, milliseconds timeout,
                    milliseconds every = milliseconds(10));

// Creates network interfaces `prefix`0 .. `prefix`(n-1) (software bridges,
// down) in the current network namespace, which must be a private one (the
// NETNS tests'); false, with nothing created, when that is not so or the
// kernel has no bridge support at hand.
bool add_test_interfaces(const std::string &prefix, int n);

// For tests that call logging code in their own process: moves the process
// into a private mount namespace in which /dev/log (if there is one) leads
// nowhere, so no line reaches the host's system log. False if that fails.
bool private_system_log();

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

// One JTX frame as it came off a ZeroMQ message.
struct JtxFrame {
  uint16_t type;
  uint16_t sender;
  Bytes payload;
};
Bytes jtx_frame_bytes(uint16_t type, uint16_t sender, const Bytes &payload);
// Texts one after another, each followed by a zero byte (settings payloads).
Bytes nul_fields(const std::vector<std::string> &texts);
// Parses every valid JTX frame in a byte string, in order.
std::vector<JtxFrame> jtx_parse_all(const Bytes &bytes);

// A fake JTX peer: a PUB socket and a SUB socket (empty subscription) on the
// endpoints given in CZMQ notation ("@tcp://127.0.0.1:43030" binds,
// ">tcp://..." connects). Each JTX message travels as one ZeroMQ frame.
class JtxPeer {
 public:
  JtxPeer(const std::string &pub_endpoint, const std::string &sub_endpoint);
  ~JtxPeer();
  JtxPeer(const JtxPeer &) = delete;
  JtxPeer &operator=(const JtxPeer &) = delete;

  void send(uint16_t type, uint16_t sender, const Bytes &payload);
  void send_raw(const std::vector<Bytes> &frames);  // one ZeroMQ message, these frames
  // Messages received so far (each ZeroMQ message's frames concatenated).
  const std::vector<Bytes> &messages(milliseconds wait = milliseconds(0));
  std::vector<JtxFrame> frames(milliseconds wait = milliseconds(0));
  std::vector<JtxFrame> frames_of(uint16_t type, milliseconds wait = milliseconds(0));
  // Receives until `pred` holds on the frames received so far.
  bool wait_for(const std::function<bool(const std::vector<JtxFrame> &)> &pred,
                milliseconds timeout = milliseconds(5000));
  // Sends the frame every `every` until `pred` holds (for subscribers that
  // join late); true when it did.
  bool send_until(uint16_t type, uint16_t sender, const Bytes &payload,
                  const std::function<bool(const std::vector<JtxFrame> &)> &pred,
                  milliseconds timeout = milliseconds(5000), milliseconds every = milliseconds(50));
  void clear();
  // The frames received so far (waiting up to `wait` for new ones), which
  // are then forgotten: for long exchanges, where frames() would parse every
  // message again each time.
  std::vector<JtxFrame> take(milliseconds wait = milliseconds(0));

 private:
  void poll(milliseconds wait);
  void *pub_ = nullptr;
  void *sub_ = nullptr;
  std::vector<Bytes> messages_;
};

}  // namespace tsupport
