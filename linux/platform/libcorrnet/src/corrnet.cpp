// libcorrnet's entry points: contexts, their settings, the signal-safe
// shutdown and cycle requests, and the helpers every transfer shares.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "internal.h"

namespace corrnet {

// Holds the process-wide controls and the shared helpers that a context passes through on its way
// to a transfer. The setters check and copy settings into the context, and the three transfer
// functions refuse one of the wrong kind, without a URL or without a descriptor before they hand
// it to its run function. Shutdown and cycle requests change a flag and then write a byte to a
// self-pipe, so loops blocked in poll() wake and read the flag. Log text goes through Reporter,
// which collects the context's credentials when constructed and blanks them in each line before
// syslog.
volatile sig_atomic_t g_shutdown = 0;
// A counter, not a flag: a transfer compares it with the value it noted at its start, so nobody
// has to clear it and one request can reach several transfers.
volatile sig_atomic_t g_cycle = 0;

namespace {
// Both ends stay -1 until init_once succeeds; wake(), drain_wake() and write_all() test for that
// and do without the pipe.
int g_wake[2] = {-1, -1};
std::once_flag g_init_once;
bool g_init_ok = false;

// Runs once per process. A failure is final, because call_once counts a normal return as done:
// g_init_ok stays false and later libcorrnet_create calls return null.
void init_once() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
  // Non-blocking at both ends: a signal handler must not hang on a full pipe, and drain_wake()
  // reads until the pipe is empty, which would otherwise block.
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_init_ok = true;
}

void wake() {
  // A handler can run between a failed system call and the interrupted code's look at errno, so
  // the value is put back before returning.
  int saved = errno;
  int w = g_wake[1];
  if (w >= 0) {
    char b = 1;
    // A full pipe already holds a wake-up; nothing else can go wrong here.
    ssize_t r = write(w, &b, 1);
    (void)r;
  }
  errno = saved;
}
}  // namespace

bool ensure_wake_pipe() {
  std::call_once(g_init_once, init_once);
  return g_init_ok;
}

int wake_fd() { return g_wake[0]; }

// Bytes carry no meaning of their own and several requests may collapse into one wake-up. What was
// asked stays in g_shutdown and g_cycle, so emptying the pipe loses nothing.
void drain_wake() {
  char buf[64];
  if (g_wake[0] < 0) return;
  while (read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

// Copies the part and frees libcurl's string. A missing part and a failed lookup both give "", so
// callers can't tell them apart.
std::string url_part(CURLU *u, CURLUPart part, unsigned flags) {
  char *v = nullptr;
  std::string out;
  if (curl_url_get(u, part, &v, flags) == CURLUE_OK && v != nullptr) out = v;
  curl_free(v);
  return out;
}

namespace {

// The user information of `url`, as written (flags 0) or URL-decoded.
Login url_login(const std::string &url, unsigned flags) {
  Login l;
  CURLU *u = curl_url();
  if (u != nullptr && curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    std::string user = url_part(u, CURLUPART_USER, flags), pass = url_part(u, CURLUPART_PASSWORD, flags);
    // An empty part leaves the optional unset, so a URL without user information yields a login
    // whose any() is false.
    if (!user.empty()) l.user = user;
    if (!pass.empty()) l.password = pass;
  }
  curl_url_cleanup(u);
  return l;
}

bool word_char(char c) { return isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

Login login_of(const libcorrnet_ctx &ctx) {
  Login l = url_login(ctx.url, CURLU_URLDECODE);
  if (ctx.username) l.user = ctx.username;
  if (ctx.password) l.password = ctx.password;
  return l;
}

Reporter::Reporter(const libcorrnet_ctx &ctx) : debug_(ctx.debug), errors_(ctx.report_errors) {
  Login given{ctx.username, ctx.password};
  // Both spellings are needed, since a message may quote either: a password written p%40w in the
  // URL is p@w once decoded.
  Login written = url_login(ctx.url, 0), decoded = url_login(ctx.url, CURLU_URLDECODE);
  for (const Login *l : {&given, &written, &decoded}) {
    for (const auto *s : {&l->user, &l->password}) {
      // Empty strings must stay out: find() matches them at every position, so the replacement
      // loops would never end.
      if (*s && !(*s)->empty()) secrets_.push_back(**s);
    }
  }
  // What the NTRIP download sends, and what libcurl makes of the URL alone.
  for (const Login &l : {login_of(ctx), decoded}) {
    if (l.any()) basics_.push_back(l.basic());
  }
  // Longest first, so a secret that contains another is blanked whole.
  for (auto *v : {&secrets_, &basics_}) {
    std::sort(v->begin(), v->end(), [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
}

namespace {

// Replaces every occurrence of `what` (framed by `before` and `after`) with
// the frame around "***".
void blank(std::string &line, const std::string &what, const std::string &before = "",
           const std::string &after = "") {
  std::string framed = before + what + after;
  size_t pos = 0;
  while ((pos = line.find(framed, pos)) != std::string::npos) {
    // The frame itself is kept: with quotes as the frame, 'bob' becomes '***', while bob without
    // quotes is left as it is.
    line.replace(pos + before.size(), what.size(), "***");
    // Continues behind the inserted stars and the closing frame. Searching from the old position
    // could match the replacement itself, for instance with a secret made of asterisks.
    pos += before.size() + 3 + after.size();
  }
}

// Blanks the user information of every URL in the line ("scheme://" up to
// the last "@" before the end of the authority).
void blank_user_info(std::string &line) {
  size_t pos = 0;
  while ((pos = line.find("://", pos)) != std::string::npos) {
    size_t start = pos + 3;
    size_t end = line.find_first_of("/?#\"' \t<>", start);
    if (end == std::string::npos) end = line.size();
    // Searching backwards covers a password that contains a raw "@": in u:p@w@host everything
    // before the second one is blanked.
    size_t at = line.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start && at < end) {
      line.replace(start, at - start, "***");
      end = start + 3 + (end - at);
    }
    pos = end;
  }
}

}  // namespace

std::string Reporter::scrub(std::string line) const {
  // Base64 forms are blanked wherever they occur, whereas plain secrets need quotes around them,
  // because a short name could match ordinary text.
  for (const auto &b : basics_) blank(line, b);
  blank_user_info(line);
  for (const auto &s : secrets_) {
    for (const char *q : {"'", "\""}) blank(line, s, q, q);
  }
  return line;
}

std::string Reporter::scrub_header_value(std::string value) const {
  for (const auto &s : secrets_) {
    size_t pos = 0;
    while ((pos = value.find(s, pos)) != std::string::npos) {
      size_t end = pos + s.size();
      // The start and end of the value count as word boundaries too. With the secret bob, "bob,
      // bobby" becomes "***, bobby".
      bool word = (pos == 0 || !word_char(value[pos - 1])) && (end == value.size() || !word_char(value[end]));
      if (word) {
        value.replace(pos, s.size(), "***");
        pos += 3;
      } else {
        // Moves one character, not the secret's length, so that an overlapping occurrence that
        // does stand as a word is still found.
        pos++;
      }
    }
  }
  return value;
}

void Reporter::emit(int priority, const char *fmt, va_list ap) const {
  // The whole line is formatted and blanked before anything is cut off: a
  // limit applied first could split a credential and leave its start behind.
  va_list again;
  // The first vsnprintf uses up ap, so a second pass over a long line needs its own copy.
  va_copy(again, ap);
  char small[512];
  int n = vsnprintf(small, sizeof small, fmt, ap);
  std::string line;
  if (n >= 0 && size_t(n) >= sizeof small) {
    // One extra byte holds the terminator that vsnprintf writes. A 600-character line gets 601
    // bytes and is then cut back to 600.
    line.resize(size_t(n) + 1);
    vsnprintf(line.data(), line.size(), fmt, again);
    line.resize(size_t(n));
  } else if (n >= 0) {
    line = small;
  }
  va_end(again);
  line = scrub(std::move(line));
  if (line.size() > kMaxLogLine) line.resize(kMaxLogLine);
  // The text is passed as an argument, not as the format, so a percent sign in a URL or server
  // message isn't interpreted.
  syslog(priority, "%s", line.c_str());
}

void Reporter::error(const char *fmt, ...) const {
  if (!errors_) return;
  va_list ap;
  va_start(ap, fmt);
  emit(LOG_ERR, fmt, ap);
  va_end(ap);
}

void Reporter::debug(const char *fmt, ...) const {
  if (!debug_) return;
  va_list ap;
  va_start(ap, fmt);
  emit(LOG_DEBUG, fmt, ap);
  va_end(ap);
}

namespace {
// Splits libcurl's block into lines, since outgoing headers can arrive several at a time. Header
// values are blanked by word here, and each line then passes through debug() and so through
// scrub().
int curl_debug_cb(CURL *, curl_infotype type, char *data, size_t size, void *userp) {
  const auto *rep = static_cast<const Reporter *>(userp);
  const char *prefix = nullptr;
  switch (type) {
    case CURLINFO_TEXT: prefix = "* "; break;
    case CURLINFO_HEADER_IN: prefix = "< "; break;
    case CURLINFO_HEADER_OUT: prefix = "> "; break;
    default: return 0;  // payload stays out of the log
  }
  // libcurl's data isn't null-terminated, so the size must bound the copy.
  std::string text(data, size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (type == CURLINFO_TEXT || colon == std::string::npos) {
      // informational text, or a status line: no header value in it
    } else if (strncasecmp(line.c_str(), "authorization:", 14) == 0 ||
               strncasecmp(line.c_str(), "proxy-authorization:", 20) == 0) {
      line = line.substr(0, colon + 1) + " (hidden)";
    } else {
      line = line.substr(0, colon + 1) + rep->scrub_header_value(line.substr(colon + 1));
    }
    if (!line.empty()) rep->debug("%s%s", prefix, line.c_str());
    start = end + 1;
  }
  return 0;
}
}  // namespace

// libcurl keeps the pointer to this Reporter, so the Reporter must outlive the handle's use.
// Without debug the handle stays quiet and no callback is installed.
void Reporter::attach(CURL *easy) const {
  if (!debug_) return;
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, curl_debug_cb);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
}

std::string redact_url(const std::string &url) {
  CURLU *u = curl_url();
  std::string out = url;
  if (u != nullptr && curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    char *s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK) {
      out = s;
      curl_free(s);
    }
  }
  curl_url_cleanup(u);
  return out;
}

ssize_t write_nosigpipe(int fd, const void *data, size_t n) {
  // Block SIGPIPE around the write and swallow one that the write raised, so
  // a reader going away is an error code rather than the end of the process.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // Noted before the write: a SIGPIPE that was already pending belongs to someone else and must
  // not be swallowed below.
  bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t r = write(fd, data, n);
  int saved = errno;
  if (r < 0 && saved == EPIPE && !was_pending) {
    // A zero time-out makes this a poll: it takes the pending signal, or returns at once if there
    // is none. It must happen before the old mask returns, or the signal would be delivered then.
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  // The signal calls may have changed errno, and callers read it to tell EPIPE or EAGAIN from
  // other failures.
  errno = saved;
  return r;
}

// Returns 0 or a negative errno. On failure, part of the data may already have been written, and
// the count isn't reported. With n of 0 it returns 0 without looking at the descriptor.
int write_all(int fd, const void *data, size_t n) {
  // Waiting in poll() together with the wake-up pipe, and writing only what
  // a writable descriptor takes at once (PIPE_BUF), means a shutdown request
  // is noticed even when it comes just before a write that would block.
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    if (g_shutdown) return -EINTR;
    pollfd pfd[2] = {{fd, POLLOUT, 0}, {wake_fd(), POLLIN, 0}};
    // Without a wake-up pipe just the first entry is polled, and the second keeps its revents of
    // 0.
    if (poll(pfd, wake_fd() >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    // The flags say what was asked; the transfer's loop acts on a cycle.
    if (pfd[1].revents != 0) drain_wake();
    // Woken through the pipe alone: go round again, where the shutdown flag is tested. Error
    // conditions also set revents, so they reach the write below, which supplies the errno.
    if (pfd[0].revents == 0) continue;
    // With a PIPE_BUF of 4096, 10000 bytes go out as 4096, 4096 and 1808 if each write is taken
    // whole; a short write just advances p by what was accepted.
    ssize_t w = write_nosigpipe(fd, p, n < PIPE_BUF ? n : PIPE_BUF);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -errno;
    }
    p += w;
    n -= size_t(w);
  }
  return 0;
}

std::string base64(const std::string &in) {
  static const char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Three bytes make a 24-bit number that is read as four 6-bit table indexes: "a:b" gives 24, 19,
  // 41, 34, hence YTpi.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += tbl[v >> 18 & 63];
    out += tbl[v >> 12 & 63];
    out += tbl[v >> 6 & 63];
    out += tbl[v & 63];
  }
  // One or two left-over bytes are filled up with zero bits and marked by padding: "a" gives YQ==
  // and "a:" gives YTo=. The casts to unsigned char keep bytes above 127 from turning negative.
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += tbl[v >> 18 & 63];
    out += tbl[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += tbl[v >> 18 & 63];
    out += tbl[v >> 12 & 63];
    out += tbl[v >> 6 & 63];
    out += '=';
  }
  return out;
}

// A non-zero return makes libcurl end the transfer with an abort error. The Driver loop therefore
// tests the two flags before it looks at the transfer's result.
int abort_on_signal(void *clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  int start_cycle = *static_cast<int *>(clientp);
  return (g_shutdown || g_cycle != start_cycle) ? 1 : 0;
}

void common_easy_options(CURL *easy, const Reporter &rep) {
  // Never let libcurl use signals of its own (its resolver time-outs would
  // otherwise raise SIGALRM in the caller's process).
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A default that callers may replace afterwards: the health check sets its own shorter limit, so
  // it must do so after this call.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "corrnet/1.0");
  rep.attach(easy);
}

}  // namespace corrnet

using namespace corrnet;

namespace {

int check_ctx(libcorrnet_ctx_t ctx) { return ctx == nullptr ? -EINVAL : 0; }

bool url_usable(const char *url, bool allow_ntrip) {
  if (url == nullptr || *url == '\0') return false;
  CURLU *u = curl_url();
  if (u == nullptr) return false;
  // The flag lets the parser accept schemes that libcurl can't transfer, such as ntrip; the list
  // below then decides which ones pass.
  bool ok = curl_url_set(u, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  char *scheme = nullptr, *host = nullptr;
  if (ok) ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
               curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) {
    std::string s = scheme;
    ok = s == "http" || s == "https" || (allow_ntrip && s == "ntrip");
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return ok;
}

// The process umask can narrow the mode. An existing FIFO keeps its own mode, and lstat() makes a
// symbolic link count as something else, even one that points to a FIFO.
int make_fifo(const std::string &path) {
  if (mkfifo(path.c_str(), 0660) == 0) return 0;
  if (errno != EEXIST) return -errno;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return -errno;
  return S_ISFIFO(st.st_mode) ? 0 : -EEXIST;
}

}  // namespace

extern "C" {

libcorrnet_ctx_t libcorrnet_create(int kind) {
  if (kind != LIBCORRNET_NTRIP_DOWNLOAD && kind != LIBCORRNET_AURELIS_UPLOAD &&
      kind != LIBCORRNET_AURELIS_DOWNLOAD) {
    return nullptr;
  }
  // The pipe must exist before any transfer can wait on it, so creating a context is what sets it
  // up.
  if (!ensure_wake_pipe()) return nullptr;
  auto *ctx = new (std::nothrow) libcorrnet_ctx;
  if (ctx != nullptr) ctx->kind = kind;
  return ctx;
}

int libcorrnet_set_url(libcorrnet_ctx_t ctx, const char *url) {
  if (int r = check_ctx(ctx)) return r;
  if (!url_usable(url, ctx->kind == LIBCORRNET_NTRIP_DOWNLOAD)) return -EINVAL;
  ctx->url = url;
  return 0;
}

int libcorrnet_set_username(libcorrnet_ctx_t ctx, const char *username) {
  if (int r = check_ctx(ctx)) return r;
  if (username == nullptr) return -EINVAL;
  ctx->username = username;
  return 0;
}

int libcorrnet_set_password(libcorrnet_ctx_t ctx, const char *password) {
  if (int r = check_ctx(ctx)) return r;
  if (password == nullptr) return -EINVAL;
  ctx->password = password;
  return 0;
}

// The descriptor is borrowed: the context stores the number and libcorrnet_destroy doesn't close
// it.
int libcorrnet_set_fd(libcorrnet_ctx_t ctx, int fd) {
  if (int r = check_ctx(ctx)) return r;
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0) return -EBADF;
  int acc = fl & O_ACCMODE;
  bool upload = ctx->kind == LIBCORRNET_AURELIS_UPLOAD;
  // An upload reads from the descriptor and a download writes to it, so the opposite one-way mode
  // is refused; O_RDWR suits both.
  if (upload ? acc == O_WRONLY : acc == O_RDONLY) return -EBADF;
  ctx->fd = fd;
  return 0;
}

int libcorrnet_set_debug(libcorrnet_ctx_t ctx, bool debug) {
  if (int r = check_ctx(ctx)) return r;
  ctx->debug = debug;
  return 0;
}

int libcorrnet_set_gga_upload_interval(libcorrnet_ctx_t ctx, int seconds) {
  if (int r = check_ctx(ctx)) return r;
  if (ctx->kind != LIBCORRNET_NTRIP_DOWNLOAD) return -EINVAL;
  // Zero or a negative interval means no GGA upload.
  ctx->gga_interval = seconds;
  return 0;
}

int libcorrnet_configure_control(libcorrnet_ctx_t ctx, libcorrnet_control_t control) {
  if (int r = check_ctx(ctx)) return r;
  if (ctx->kind != LIBCORRNET_AURELIS_DOWNLOAD) return -EINVAL;
  if (control.request_path == nullptr || control.response_path == nullptr ||
      *control.request_path == '\0' || *control.response_path == '\0') {
    return -EINVAL;
  }
  // The download owns the control pair: it makes the FIFOs (askers never do).
  if (int r = make_fifo(control.request_path)) return r;
  // If this one fails, the first FIFO stays on disk but the context is unchanged, as the paths and
  // has_control are set after both succeed.
  if (int r = make_fifo(control.response_path)) return r;
  ctx->request_path = control.request_path;
  ctx->response_path = control.response_path;
  ctx->has_control = true;
  return 0;
}

int libcorrnet_report_errors(libcorrnet_ctx_t ctx, bool report) {
  if (int r = check_ctx(ctx)) return r;
  ctx->report_errors = report;
  return 0;
}

int ntrip_download(libcorrnet_ctx_t ctx) {
  if (ctx == nullptr || ctx->kind != LIBCORRNET_NTRIP_DOWNLOAD || ctx->url.empty() || ctx->fd < 0) {
    return -EINVAL;
  }
  return run_ntrip(*ctx);
}

int aurelis_download(libcorrnet_ctx_t ctx) {
  if (ctx == nullptr || ctx->kind != LIBCORRNET_AURELIS_DOWNLOAD || ctx->url.empty() || ctx->fd < 0) {
    return -EINVAL;
  }
  return run_service_download(*ctx);
}

int aurelis_upload(libcorrnet_ctx_t ctx) {
  if (ctx == nullptr || ctx->kind != LIBCORRNET_AURELIS_UPLOAD || ctx->url.empty() || ctx->fd < 0) {
    return -EINVAL;
  }
  return run_service_upload(*ctx);
}

// Takes the address of the caller's handle to null it, so a second call through the same variable
// does nothing.
void libcorrnet_destroy(libcorrnet_ctx_t *ctx) {
  if (ctx == nullptr || *ctx == nullptr) return;
  // Overwrite the credentials before the memory goes back to the heap.
  for (auto *s : {&(*ctx)->username, &(*ctx)->password}) {
    if (*s) {
      // Writing through a volatile pointer keeps the compiler from dropping these stores as
      // useless just before the delete.
      volatile char *p = (*s)->data();
      for (size_t i = 0; i < (*s)->size(); i++) p[i] = 0;
    }
  }
  delete *ctx;
  *ctx = nullptr;
}

void libcorrnet_shutdown(void) {
  // The flag is set before the wake-up, so a loop that the byte wakes finds the request already
  // there.
  g_shutdown = 1;
  wake();
}

void libcorrnet_cycle_connection(void) {
  g_cycle = g_cycle + 1;
  wake();
}

}  // extern "C"
