/*
 * Starts a program in its own process group with its output going to files, then waits for it,
 * signals it or feeds its input. The field status_ is the pivot: wait() fills it when the child is
 * reaped, and from then on nothing signals pid_, as the number may belong to another process.
 * run() wraps the whole cycle for programs that are expected to finish.
 */
#include "tsupport/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "tsupport/paths.h"
#include "tsupport/wait.h"

#include "internal.h"

namespace tsupport {

using internal::fail;

Process::Process(const std::vector<std::string> &argv, const RunOptions &opts) {
  std::vector<std::string> full;
  // Any one of these options puts nsrun in front, with the real command following "--".
  bool ns = !opts.binds.empty() || !opts.tmpfs.empty() || !opts.devlog.empty() || opts.new_netns;
  if (ns) {
    full.push_back(nsrun_path());
    if (opts.new_netns) full.push_back("--net");
    for (const auto &[src, dst] : opts.binds) {
      full.push_back("--bind");
      full.push_back(src + ":" + dst);
    }
    for (const auto &t : opts.tmpfs) {
      full.push_back("--tmpfs");
      full.push_back(t);
    }
    if (!opts.devlog.empty()) {
      full.push_back("--devlog");
      full.push_back(opts.devlog);
    }
    full.push_back("--");
  }
  full.insert(full.end(), argv.begin(), argv.end());

  int in_pipe[2] = {-1, -1};
  // O_CLOEXEC closes the child's spare pipe ends at exec. A write end left open there would keep
  // the program from ever seeing end of input.
  if (opts.stdin_pipe && pipe2(in_pipe, O_CLOEXEC) != 0) fail("pipe");
  std::string out_path = io_.file("stdout"), err_path = io_.file("stderr");

  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    // Has the kernel kill the child if the thread that forked it ends first.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    int in = -1;
    if (opts.stdin_pipe) {
      in = in_pipe[0];
    } else {
      in = open(opts.stdin_file.empty() ? "/dev/null" : opts.stdin_file.c_str(), O_RDONLY);
    }
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Signals the test process ignores or blocks must not leak into the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; s++) ::signal(s, SIG_DFL);
    for (const auto &[k, v] : opts.env) setenv(k.c_str(), v.c_str(), 1);
    // Comes after the opens above, so a relative stdin_file is resolved against the parent's
    // directory, not cwd.
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    std::vector<char *> args;
    for (const auto &a : full) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (opts.stdin_pipe) {
    close(in_pipe[0]);
    stdin_fd_ = in_pipe[1];
  }
}

Process::~Process() {
  close_stdin();
  if (!status_) {
    // The group kill reaches the program's own children; the second kill covers a child that has
    // not got to setpgid yet.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
}

bool Process::running() { return !wait(milliseconds(0)).has_value(); }

std::optional<int> Process::wait(milliseconds timeout) {
  // A child can be reaped only once, so the stored status answers later calls.
  if (status_) return status_;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = st;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

std::optional<int> Process::wait_exit(milliseconds timeout) {
  auto st = wait(timeout);
  if (!st) return std::nullopt;
  // Exit code 3 comes back as 3, death by SIGKILL as -9, so a negative value means a signal.
  if (WIFEXITED(*st)) return WEXITSTATUS(*st);
  if (WIFSIGNALED(*st)) return -WTERMSIG(*st);
  return std::nullopt;
}

void Process::signal(int sig) {
  if (!status_) kill(pid_, sig);
}

void Process::write_stdin(const void *data, size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    // A pipe may take only part of the data, hence the loop; it blocks while the pipe is full.
    ssize_t w = ::write(stdin_fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail("write to standard input");
    p += w;
    n -= size_t(w);
  }
}

void Process::close_stdin() {
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

std::string Process::out() const { return read_file(io_.file("stdout")); }
std::string Process::err() const { return read_file(io_.file("stderr")); }

bool Process::wait_output(const std::string &text, milliseconds timeout, bool on_stderr) const {
  // The whole file is read again on each try, so text printed before this call counts as well.
  return wait_until([&] { return (on_stderr ? err() : out()).find(text) != std::string::npos; },
                    timeout);
}

RunResult run(const std::vector<std::string> &argv, const RunOptions &opts, milliseconds timeout) {
  Process p(argv, opts);
  auto st = p.wait_exit(timeout);
  if (!st) {
    p.signal(SIGKILL);
    p.wait();
    throw std::runtime_error("timed out: " + argv[0]);
  }
  return {*st, p.out(), p.err()};
}

}  // namespace tsupport
