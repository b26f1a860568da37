// The correction service's health request over the control FIFO pair.
//
// Who makes what:
//   - The download (a correction-service download context given a control
//     pair) creates both FIFOs in libcorrnet_configure_control (mode 0660;
//     an existing FIFO is reused, anything else at the path is an error).
//     While aurelis_download runs it holds the request FIFO open for reading
//     (O_RDWR, so it never sees end-of-file) and closes it when it returns.
//   - An asker (libcorrnet_request_health) never creates anything.
//
// One exchange:
//   1. The asker opens the response FIFO (O_RDWR | O_NONBLOCK; a missing
//      FIFO fails at once with -ENOENT) and takes an exclusive flock() on it,
//      which serialises askers of all processes.
//   2. It opens the request FIFO with O_WRONLY | O_NONBLOCK. No download
//      running means no reader, and the open fails at once with -ENXIO.
//   3. It writes one line "HEALTH <id>\n", where <id> (at most 64 characters
//      of [A-Za-z0-9._-]) is unique to this exchange. Lines are shorter than
//      PIPE_BUF, so each write is atomic.
//   4. The download answers with a GET of the service's health URL and
//      writes "<id> <code>\n" (the HTTP response code) or "<id> FAIL\n" (no
//      HTTP answer, or too many checks at once) into the response FIFO. It
//      opens that FIFO per answer with O_WRONLY | O_NONBLOCK, so an asker
//      that gave up makes the answer vanish instead of piling up.
//   5. The asker reads lines, drops any whose id is not its own (left over
//      from an asker that timed out), and returns 0 with the code, -EIO on
//      FAIL, or -ETIMEDOUT when nothing came within kAskTimeoutMs. The
//      download bounds each check at kCheckTimeoutMs, below that limit.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "internal.h"

namespace corrnet {

namespace {

constexpr int kAskTimeoutMs = 4000;
constexpr long kCheckTimeoutMs = 3000;
constexpr size_t kMaxChecks = 4;
constexpr size_t kMaxId = 64;
constexpr size_t kMaxLine = 128;

bool valid_id(const std::string &id) {
  if (id.empty() || id.size() > kMaxId) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_fifo(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

std::string new_id() {
  static unsigned counter = 0;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char buf[64];
  snprintf(buf, sizeof buf, "%d-%u-%ld%09ld", int(getpid()), ++counter, long(ts.tv_sec), ts.tv_nsec);
  return buf;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

size_t discard(char *, size_t size, size_t nmemb, void *) { return size * nmemb; }

}  // namespace

std::string health_url_for(const std::string &service_url) {
  CURLU *u = curl_url();
  std::string out;
  if (u != nullptr && curl_url_set(u, CURLUPART_URL, service_url.c_str(), 0) == CURLUE_OK) {
    char *path = nullptr;
    std::string p = "/";
    if (curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && path != nullptr) p = path;
    curl_free(path);
    p = p.substr(0, p.rfind('/') + 1) + "health";
    curl_url_set(u, CURLUPART_PATH, p.c_str(), 0);
    curl_url_set(u, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
    char *s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK) out = s;
    curl_free(s);
  }
  curl_url_cleanup(u);
  return out;
}

HealthServer::HealthServer(const libcorrnet_ctx &ctx, const Reporter &rep, CURLM *multi)
    : rep_(rep), multi_(multi), health_url_(health_url_for(ctx.url)), response_path_(ctx.response_path) {
  if (!ctx.has_control) return;
  req_fd_ = open(ctx.request_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (req_fd_ >= 0 && !is_fifo(req_fd_)) {
    close(req_fd_);
    req_fd_ = -1;
    errno = EINVAL;
  }
  if (req_fd_ < 0) {
    rep_.error("health requests cannot be served on %s: %s", ctx.request_path.c_str(), strerror(errno));
  }
}

HealthServer::~HealthServer() {
  // Askers still waiting learn at once that no answer will come.
  for (auto &c : checks_) {
    curl_multi_remove_handle(multi_, c.easy);
    curl_easy_cleanup(c.easy);
    answer(c.id + " FAIL\n");
  }
  if (req_fd_ >= 0) close(req_fd_);
}

void HealthServer::answer(const std::string &line) {
  int fd = open(response_path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    rep_.debug("health answer dropped: %s", strerror(errno));
    return;
  }
  if (is_fifo(fd) && write_nosigpipe(fd, line.data(), line.size()) != ssize_t(line.size())) {
    rep_.debug("health answer not written: %s", strerror(errno));
  }
  close(fd);
}

void HealthServer::start_check(const std::string &id) {
  if (checks_.size() >= kMaxChecks || health_url_.empty()) {
    answer(id + " FAIL\n");
    return;
  }
  CURL *easy = curl_easy_init();
  if (easy == nullptr) {
    answer(id + " FAIL\n");
    return;
  }
  common_easy_options(easy, rep_);
  curl_easy_setopt(easy, CURLOPT_URL, health_url_.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kCheckTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kCheckTimeoutMs);
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    curl_easy_cleanup(easy);
    answer(id + " FAIL\n");
    return;
  }
  rep_.debug("health check %s started", id.c_str());
  checks_.push_back({easy, id});
}

void HealthServer::on_readable() {
  if (req_fd_ < 0) return;
  char buf[4096];
  ssize_t n;
  while ((n = read(req_fd_, buf, sizeof buf)) > 0) pending_.append(buf, size_t(n));
  size_t nl;
  while ((nl = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    if (line.compare(0, 7, "HEALTH ") == 0 && valid_id(line.substr(7))) {
      start_check(line.substr(7));
    } else {
      rep_.debug("unknown control request ignored");
    }
  }
  // A writer that never ends its line cannot make the buffer grow.
  if (pending_.size() > kMaxLine) pending_.clear();
}

bool HealthServer::on_done(CURL *easy, CURLcode result) {
  for (auto it = checks_.begin(); it != checks_.end(); ++it) {
    if (it->easy != easy) continue;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code > 0) {
      answer(it->id + " " + std::to_string(code) + "\n");
    } else {
      rep_.error("correction service health check failed: %s", curl_easy_strerror(result));
      answer(it->id + " FAIL\n");
    }
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
    checks_.erase(it);
    return true;
  }
  return false;
}

}  // namespace corrnet

using namespace corrnet;

extern "C" int libcorrnet_request_health(libcorrnet_control_t control, int *status) {
  if (status == nullptr || control.request_path == nullptr || control.response_path == nullptr) {
    return -EINVAL;
  }
  auto deadline = Clock::now() + milliseconds(kAskTimeoutMs);
  Fd resp(open(control.response_path, O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (resp.get() < 0) return -errno;
  if (!is_fifo(resp.get())) return -EINVAL;
  while (flock(resp.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return -errno;
    if (remaining_ms(deadline) == 0) return -ETIMEDOUT;
    std::this_thread::sleep_for(milliseconds(5));
  }
  std::string id = new_id();
  {
    Fd req(open(control.request_path, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (req.get() < 0) return -errno;
    if (!is_fifo(req.get())) return -EINVAL;
    std::string line = "HEALTH " + id + "\n";
    ssize_t w = write_nosigpipe(req.get(), line.data(), line.size());
    if (w != ssize_t(line.size())) return w < 0 && errno == EPIPE ? -ENXIO : -EIO;
  }
  std::string got;
  while (true) {
    size_t nl;
    while ((nl = got.find('\n')) != std::string::npos) {
      std::string line = got.substr(0, nl);
      got.erase(0, nl + 1);
      if (line.size() <= id.size() || line.compare(0, id.size(), id) != 0 || line[id.size()] != ' ') {
        continue;  // someone else's late answer
      }
      std::string rest = line.substr(id.size() + 1);
      if (rest == "FAIL") return -EIO;
      char *end = nullptr;
      long code = strtol(rest.c_str(), &end, 10);
      if (rest.empty() || *end != '\0' || code < 0 || code > 999) return -EPROTO;
      *status = int(code);
      return 0;
    }
    int left = remaining_ms(deadline);
    if (left == 0) return -ETIMEDOUT;
    pollfd pfd{resp.get(), POLLIN, 0};
    int r = poll(&pfd, 1, left);
    if (r < 0 && errno != EINTR) return -errno;
    char buf[512];
    ssize_t n;
    while ((n = read(resp.get(), buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    if (got.size() > 4096) got.erase(0, got.size() - 512);
  }
}
