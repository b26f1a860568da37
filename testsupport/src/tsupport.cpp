/*
 * Gathers the support code for tests: finding files, waiting, temporary directories, child
 * processes, log capture and JTX traffic. Process runs commands, through nsrun when the options
 * ask for changed surroundings, and ServiceSandbox supplies such options from its own directories
 * and log socket. LogCapture and JtxPeer keep what they received and fetch more only when a method
 * is called, so a test's view advances with its calls. Deadlines use steady_clock, so a change of
 * the system time does not disturb them.
 */
#include "tsupport/tsupport.h"

#include <czmq.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "jtx.h"

namespace fs = std::filesystem;

namespace tsupport {

namespace {

// The result is a copy, so it stays valid if the environment changes later.
std::string env_or(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// Never returns, so callers need no code after it; the message ends with the text for the current
// errno.
[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::string binary_dir() { return env_or("RECEIVER_BINARY_DIR", TSUPPORT_BINARY_DIR); }
std::string source_dir() { return env_or("RECEIVER_SOURCE_DIR", TSUPPORT_SOURCE_DIR); }
std::string built(const std::string &relative) { return binary_dir() + "/" + relative; }
std::string source(const std::string &relative) { return source_dir() + "/" + relative; }
// The recordings live in shared/data beside the project; a checkout may sit a
// level deeper (a worktree) or be a clone made elsewhere, so look upwards from
// the source tree and from the repository it was cloned from.
std::string shared_data(const std::string &name) {
  // The override is used as given, without a check that the file exists.
  if (const char *dir = std::getenv("RECEIVER_SHARED_DATA")) return std::string(dir) + "/" + name;
  for (const std::string &start : {source_dir(), std::string(TSUPPORT_ORIGIN_DIR)}) {
    if (start.empty()) continue;
    fs::path p = fs::absolute(start);
    // The start directory itself is not tried, only up to four levels above it. From /a/b the
    // tries are /a and then /, where the loop stops because the root is its own parent.
    for (int up = 0; up < 4 && p.has_parent_path() && p != p.parent_path(); up++) {
      p = p.parent_path();
      // The first hit wins, so the level nearest to the source tree comes before higher ones and
      // before the origin directory.
      if (fs::exists(p / "shared" / "data" / name)) return (p / "shared" / "data" / name).string();
    }
  }
  // Nothing was found, so the path returned here need not exist.
  return source_dir() + "/../shared/data/" + name;
}
std::string nsrun_path() { return env_or("RECEIVER_NSRUN", TSUPPORT_BINARY_DIR "/testsupport/nsrun"); }

// A file that is missing or cannot be opened reads as an empty string. Process::wait_output()
// relies on this, as it may look before the child has created its output files.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The mode matters only when the file is created, and the umask still reduces it; an existing file
// is emptied and keeps its permissions.
void write_file(const std::string &path, const std::string &contents, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) fail("open " + path);
  size_t done = 0;
  while (done < contents.size()) {
    // write() may take fewer bytes than asked, so done marks where the next round continues.
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n <= 0) {
      close(fd);
      fail("write " + path);
    }
    done += size_t(n);
  }
  close(fd);
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0, and
// once more after the last sleep. The call can overrun the timeout by about one step plus the time
// cond takes.
bool wait_until(const std::function<bool()> &cond, milliseconds timeout, milliseconds step) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

// Runs the caller's zloop in this thread, with a repeating timer that checks the condition and the
// deadline between the loop's other handlers. If another handler ends the loop first, the result
// is false.
bool run_loop_until(void *zloop, const std::function<bool()> &done, milliseconds timeout,
                    milliseconds every) {
  struct Ctx {
    // The timer callback is a plain function pointer and cannot capture, so everything it needs
    // travels through this struct.
    const std::function<bool()> *done;
    std::chrono::steady_clock::time_point end;
    bool ok = false;
  } c{&done, std::chrono::steady_clock::now() + timeout};
  auto *loop = static_cast<zloop_t *>(zloop);
  // An interval below 1 ms is raised to 1, and the count of 0 makes the timer repeat without
  // limit. The first check comes after one interval, not at once.
  int id = zloop_timer(
      loop, size_t(every.count() > 0 ? every.count() : 1), 0,
      [](zloop_t *, int, void *arg) -> int {
        auto *c = static_cast<Ctx *>(arg);
        if ((*c->done)()) {
          c->ok = true;
          // Returning -1 from a handler is what makes zloop_start() return.
          return -1;
        }
        return std::chrono::steady_clock::now() >= c->end ? -1 : 0;
      },
      &c);
  if (id < 0) return false;
  zloop_start(loop);
  // The timer holds a pointer to c on this stack frame, so it must be gone before returning, as
  // the caller may run the loop again.
  zloop_timer_end(loop, id);
  return c.ok;
}

bool add_test_interfaces(const std::string &prefix, int n) {
  // Only inside a namespace of the test's own, never on the host's.
  std::error_code ec;
  if (fs::read_symlink("/proc/self/ns/net", ec) == fs::read_symlink("/proc/1/ns/net", ec) || ec) {
    return false;
  }
  // A kernel without the bridge code at hand would try to load it.
  if (!fs::exists("/sys/module/bridge")) return false;
  for (int i = 0; i < n; i++) {
    // Prefix "br" with n = 2 gives br0 and br1. The first failure ends the call with false and
    // leaves the interfaces made before it.
    std::string name = prefix + std::to_string(i);
    auto r = run({"ip", "link", "add", name, "type", "bridge"});
    if (r.status != 0) return false;
  }
  return true;
}

bool private_system_log() {
  // Remembers success for the life of the process, so repeated calls do not stack namespaces and
  // mounts.
  static bool done = false;
  if (done) return true;
  // Needs the privilege to create a mount namespace. It applies to the calling thread and to
  // threads and children started from it later, so call it before starting others.
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::error_code ec;
  // With no /dev/log there is nothing to cover, and the call still succeeds.
  if (fs::exists(fs::symlink_status("/dev/log", ec))) {
    // A plain file in its place: connecting to it fails, so lines are dropped.
    static TempDir dir;
    write_file(dir.file("nolog"), "");
    if (mount(dir.file("nolog").c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0) return false;
  }
  done = true;
  return true;
}

// Returns at most n bytes, and fewer if the time runs out, so callers should check the length.
std::string read_fd(int fd, size_t n, milliseconds timeout) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (got.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of at most 50 ms so the deadline is looked at regularly.
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[65536];
    // The limit leaves bytes beyond n for the next reader: with n = 10 and 4 bytes held, at most 6
    // are read.
    ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r > 0) got.append(buf, size_t(r));
    // End of file is not taken as final, since another writer may still add data. The pause keeps
    // the loop from spinning, and a closed pipe is thus waited on until the deadline.
    if (r == 0) std::this_thread::sleep_for(milliseconds(10));
  }
  return got;
}

TempDir::TempDir() {
  std::string tmpl = env_or("TMPDIR", "/tmp") + std::string("/rcvtest.XXXXXX");
  // mkdtemp() replaces the X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) fail("mkdtemp");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw for file system errors, which matters in a destructor; a
  // failed removal goes unnoticed.
  fs::remove_all(path_, ec);
}

// Missing parents are created too, and a directory that already exists is no error.
std::string TempDir::sub(const std::string &name) const {
  std::string p = path_ + "/" + name;
  fs::create_directories(p);
  return p;
}

// Builds the command line, forks, and returns without waiting for exec. A set-up failure in the
// child shows up only later, as exit status 126, or 127 if execvp fails.
Process::Process(const std::vector<std::string> &argv, const RunOptions &opts) {
  std::vector<std::string> full;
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
  if (opts.stdin_pipe && pipe2(in_pipe, O_CLOEXEC) != 0) fail("pipe");
  // The paths are worked out before fork() so that parent and child use the same two files.
  std::string out_path = io_.file("stdout"), err_path = io_.file("stderr");

  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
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
    // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 0 to 2 survive
    // execvp.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Signals the test process ignores or blocks must not leak into the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The :: is needed because Process::signal hides the C function. SIGKILL and SIGSTOP cannot be
    // changed; those calls fail without effect.
    for (int s = 1; s < NSIG; s++) ::signal(s, SIG_DFL);
    // Adds to or replaces parts of the inherited environment. It comes before execvp, so a PATH
    // given here steers the search for the program.
    for (const auto &[k, v] : opts.env) setenv(k.c_str(), v.c_str(), 1);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    std::vector<char *> args;
    for (const auto &a : full) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (opts.stdin_pipe) {
    // With the parent's read end closed, writing after the program has gone fails instead of
    // filling a pipe that nobody reads.
    close(in_pipe[0]);
    stdin_fd_ = in_pipe[1];
  }
}

Process::~Process() {
  close_stdin();
  if (!status_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int st;
    // Reaps the killed child so that it does not stay behind as a zombie.
    waitpid(pid_, &st, 0);
  }
}

// Asking can itself reap the child and store its status, so a later wait() answers at once.
bool Process::running() { return !wait(milliseconds(0)).has_value(); }

std::optional<int> Process::wait(milliseconds timeout) {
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

// Empty means the child had not ended within the timeout; it is left running.
std::optional<int> Process::wait_exit(milliseconds timeout) {
  auto st = wait(timeout);
  if (!st) return std::nullopt;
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
    ssize_t w = ::write(stdin_fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    // After close_stdin() the descriptor is -1, so a further write ends here with an exception.
    if (w <= 0) fail("write to standard input");
    p += w;
    n -= size_t(w);
  }
}

// Gives the program end of input. Calling it twice does no harm, as the descriptor is reset to -1.
void Process::close_stdin() {
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

// Works while the program still runs, but a C program usually buffers output to a file, so text
// may appear only after a flush or exit.
std::string Process::out() const { return read_file(io_.file("stdout")); }
std::string Process::err() const { return read_file(io_.file("stderr")); }

bool Process::wait_output(const std::string &text, milliseconds timeout, bool on_stderr) const {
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
  // Both outputs are read here while p and its files still exist.
  return {*st, p.out(), p.err()};
}

LogCapture::LogCapture() {
  path_ = dir_.file("log.sock");
  // SOCK_CLOEXEC keeps the socket out of programs the test starts, and SOCK_NONBLOCK lets drain()
  // stop when the queue is empty.
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) fail("socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof addr.sun_path) throw std::runtime_error("log socket path too long");
  std::strcpy(addr.sun_path, path_.c_str());
  if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) fail("bind " + path_);
  // Sending to a Unix socket needs write permission on its file, which the umask may have removed
  // at bind.
  chmod(path_.c_str(), 0666);
}

LogCapture::~LogCapture() {
  if (fd_ >= 0) close(fd_);
}

LogLine LogCapture::parse(const std::string &raw) {
  // The priority stays -1 when the text has no "<number>" prefix, and the ident stays empty when
  // no ": " is found.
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
    if (n < 0) break;
    // Each datagram becomes one line. One longer than the buffer is cut to 65536 bytes, as recv()
    // discards the rest.
    lines_.push_back(parse(std::string(buf, size_t(n))));
  }
}

// The reference is to the growing list, so a later call on this object can move the elements; copy
// a line to keep it.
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
          if (l.raw.find(text) != std::string::npos) {
            // Copied out, so the result stays valid when later datagrams make the list grow.
            found = l;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// The three directories are created under root_, which must therefore be declared before them:
// members are initialised in declaration order.
ServiceSandbox::ServiceSandbox()
    : run_(root_.sub("var_run")), data_(root_.sub("data")), cfg_(root_.sub("cfg")) {}

// Hands out a fresh copy that the caller may extend. The binds are never empty, so a Process
// started with these options goes through nsrun.
RunOptions ServiceSandbox::options() const {
  RunOptions o;
  o.binds = {{run_, "/var/run"}, {data_, "/data"}, {cfg_, "/cfg"}};
  o.devlog = log_.socket_path();
  return o;
}

// The 0 after each text ends it, so a reader can split the fields again; an empty list gives no
// bytes at all.
Bytes nul_fields(const std::vector<std::string> &texts) {
  Bytes out;
  for (const auto &t : texts) {
    out.insert(out.end(), t.begin(), t.end());
    out.push_back(0);
  }
  return out;
}

Bytes jtx_frame_bytes(uint16_t type, uint16_t sender, const Bytes &payload) {
  Bytes out;
  jtx_state st;
  jtx_state_init(&st);
  // The write callback below gets &out back as its ctx and appends to it; returning n reports that
  // all bytes were taken.
  jtx_state_set_io_context(&st, &out);
  int r = jtx_send_message(&st, type, sender, uint8_t(payload.size()), payload.data(),
                           [](const uint8_t *b, uint32_t n, void *ctx) -> uint32_t {
                             auto *v = static_cast<Bytes *>(ctx);
                             v->insert(v->end(), b, b + n);
                             return n;
                           });
  if (r != 0 || payload.size() > 255) throw std::runtime_error("cannot frame payload");
  return out;
}

std::vector<JtxFrame> jtx_parse_all(const Bytes &bytes) {
  struct Ctx {
    const Bytes *in;
    size_t pos;
    std::vector<JtxFrame> out;
    jtx_state st;
  } c{&bytes, 0, {}, {}};
  jtx_state_init(&c.st);
  // The context is the address of c, so c must stay in place while the parser runs.
  jtx_state_set_io_context(&c.st, &c);
  auto rd = [](uint8_t *b, uint32_t n, void *ctx) -> uint32_t {
    auto *c = static_cast<Ctx *>(ctx);
    size_t left = c->in->size() - c->pos;
    // Hands over only what is left: asked for 8 bytes with 3 remaining, it copies 3 and returns 3.
    if (n > left) n = uint32_t(left);
    std::memcpy(b, c->in->data() + c->pos, n);
    c->pos += n;
    return n;
  };
  // A frame completes in the call that reads its last byte (its CRC), so the
  // parse is over when the input is.
  while (c.pos < bytes.size()) {
    int r = jtx_process(&c.st, rd);
    if (r == JTX_OK_CALLBACK || r == JTX_OK_NO_CALLBACK) {
      // The payload is copied because the same state is used again for the next frame.
      c.out.push_back({c.st.msg_type, c.st.sender_id,
                       Bytes(c.st.payload, c.st.payload + c.st.payload_len)});
    }
  }
  return c.out;
}

JtxPeer::JtxPeer(const std::string &pub_endpoint, const std::string &sub_endpoint) {
  zsys_handler_set(nullptr);
  pub_ = zsock_new_pub(pub_endpoint.c_str());
  // The empty subscription prefix matches all messages.
  sub_ = zsock_new_sub(sub_endpoint.c_str(), "");
  if (pub_ == nullptr || sub_ == nullptr) {
    throw std::runtime_error("JtxPeer: cannot open " + pub_endpoint + " / " + sub_endpoint);
  }
  zsock_set_sndhwm(pub_, 100000);
  zsock_set_rcvhwm(sub_, 100000);
}

JtxPeer::~JtxPeer() {
  zsock_t *p = static_cast<zsock_t *>(pub_), *s = static_cast<zsock_t *>(sub_);
  zsock_destroy(&p);
  zsock_destroy(&s);
}

void JtxPeer::send(uint16_t type, uint16_t sender, const Bytes &payload) {
  send_raw({jtx_frame_bytes(type, sender, payload)});
}

// The whole list goes out as one multipart message, which ZeroMQ delivers complete or not at all.
void JtxPeer::send_raw(const std::vector<Bytes> &frames) {
  zmsg_t *m = zmsg_new();
  for (const auto &f : frames) zmsg_addmem(m, f.data(), f.size());
  // A successful send takes over the message and sets m to null, so there is nothing to free here.
  zmsg_send(&m, pub_);
}

void JtxPeer::poll(milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  while (true) {
    zsock_t *s = static_cast<zsock_t *>(sub_);
    int left = int(std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now()).count());
    zpoller_t *poller = zpoller_new(s, nullptr);
    // The remaining time is held at 0 or above, since a negative timeout would mean waiting for
    // ever.
    void *ready = zpoller_wait(poller, left > 0 ? left : 0);
    zpoller_destroy(&poller);
    if (ready == nullptr) return;
    while (zsock_events(s) & ZMQ_POLLIN) {
      zmsg_t *m = zmsg_recv(s);
      if (m == nullptr) return;
      Bytes all;
      // The parts of a multipart message are joined, so a JTX frame may span parts and still
      // parse.
      for (zframe_t *f = zmsg_first(m); f != nullptr; f = zmsg_next(m)) {
        all.insert(all.end(), zframe_data(f), zframe_data(f) + zframe_size(f));
      }
      messages_.push_back(std::move(all));
      zmsg_destroy(&m);
    }
    if (std::chrono::steady_clock::now() >= end) return;
  }
}

// Refers to the stored list itself; take() or clear() empties it under the caller.
const std::vector<Bytes> &JtxPeer::messages(milliseconds wait) {
  poll(wait);
  return messages_;
}

std::vector<JtxFrame> JtxPeer::frames(milliseconds wait) {
  poll(wait);
  std::vector<JtxFrame> out;
  for (const auto &m : messages_) {
    auto f = jtx_parse_all(m);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// Filters a parsed copy, so frames of other types stay stored for later queries.
std::vector<JtxFrame> JtxPeer::frames_of(uint16_t type, milliseconds wait) {
  std::vector<JtxFrame> out;
  for (auto &f : frames(wait)) {
    if (f.type == type) out.push_back(std::move(f));
  }
  return out;
}

bool JtxPeer::wait_for(const std::function<bool(const std::vector<JtxFrame> &)> &pred,
                       milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The predicate sees the full list each time, not just new frames, and runs at least once. A
    // round listens for 20 ms, so the call can end a little late.
    if (pred(frames(milliseconds(20)))) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

bool JtxPeer::send_until(uint16_t type, uint16_t sender, const Bytes &payload,
                         const std::function<bool(const std::vector<JtxFrame> &)> &pred,
                         milliseconds timeout, milliseconds every) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // Checked only before a send, so the last round may run past the deadline by about the length of
  // every. A timeout of 0 sends nothing.
  while (std::chrono::steady_clock::now() < end) {
    send(type, sender, payload);
    if (wait_for(pred, every)) return true;
  }
  return false;
}

std::vector<JtxFrame> JtxPeer::take(milliseconds wait) {
  auto out = frames(wait);
  // Safe to empty now, as out holds its own copies of the payloads; the next query starts from new
  // messages.
  messages_.clear();
  return out;
}

void JtxPeer::clear() {
  poll(milliseconds(0));
  messages_.clear();
}

}  // namespace tsupport
