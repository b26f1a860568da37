// Inner pieces of libcorrnet shared by its transfers. Nothing here is exported.
#pragma once

#include <curl/curl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "corrnet.h"

struct libcorrnet_ctx {
  int kind = 0;
  std::string url;
  std::optional<std::string> username;
  std::optional<std::string> password;
  int fd = -1;
  bool debug = false;
  int gga_interval = 0;
  bool has_control = false;
  std::string request_path;
  std::string response_path;
  bool report_errors = true;
};

namespace corrnet {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Process-wide transfer control, written by the signal-safe entry points.
extern volatile sig_atomic_t g_shutdown;
extern volatile sig_atomic_t g_cycle;
// Read end of the self-pipe that the signal-safe entry points write to, so a
// transfer waiting in poll() wakes at once. -1 until the first context exists.
int wake_fd();
void drain_wake();
bool ensure_wake_pipe();

std::string base64(const std::string &in);

// Where the NTRIP download takes the GGA sentence that it sends up.
inline constexpr const char *kGgaPath = "/var/run/nmea_GGA";

// The login a transfer presents: the user name and password set on the
// context, each falling back to the one in the URL's user information.
struct Login {
  std::optional<std::string> user, password;
  bool any() const { return user || password; }
  std::string basic() const { return base64(user.value_or("") + ":" + password.value_or("")); }
};
Login login_of(const libcorrnet_ctx &ctx);

// Diagnostics of one transfer: errors (unless switched off) and debug lines
// go to syslog. Every line passes through scrub(), which blanks the
// context's credentials wherever they stand as credentials: the user
// information of any URL, the base64 form of a login, and a user name or
// password quoted on its own ('name', as libcurl's messages quote it); in
// libcurl's header lines also a word of a header value (see
// scrub_header_value). Elsewhere a credential is text like any other, so that a user "1" leaves
// "HTTP 401" alone.
class Reporter {
 public:
  // Longest line sent to syslog, after blanking.
  static constexpr size_t kMaxLogLine = 1023;
  explicit Reporter(const libcorrnet_ctx &ctx);
  void error(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));
  void debug(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));
  bool debugging() const { return debug_; }
  std::string scrub(std::string line) const;
  // A header's value with every credential that stands as a word of it
  // (between characters other than letters and digits) blanked.
  std::string scrub_header_value(std::string value) const;
  // Installs a libcurl debug callback that forwards curl's informational
  // text and header lines (never payload, never the Authorization header).
  void attach(CURL *easy) const;

 private:
  void emit(int priority, const char *fmt, va_list ap) const;
  bool debug_;
  bool errors_;
  std::vector<std::string> secrets_;  // user names and passwords, as given and URL-decoded
  std::vector<std::string> basics_;   // base64 forms of the logins presented
};

// A part of a parsed URL, "" when it has none.
std::string url_part(CURLU *u, CURLUPart part, unsigned flags = 0);

// A URL with any user information removed, for messages.
std::string redact_url(const std::string &url);

// Writes all of `data` to `fd`, waiting as long as it takes unless a
// shutdown is requested (-EINTR). SIGPIPE is kept from the process: a
// vanished reader gives -EPIPE.
int write_all(int fd, const void *data, size_t n);
// One write() with SIGPIPE suppressed for the calling thread.
ssize_t write_nosigpipe(int fd, const void *data, size_t n);

// Bounded exponential back-off between connection attempts. Only a
// connection that stayed up delivering data for kHealthyMs starts it
// afresh: a peer that accepts, sends a few bytes and drops must not be
// reconnected to every second.
class Backoff {
 public:
  static constexpr int kFirstMs = 1000;
  static constexpr int kMaxMs = 30000;
  static constexpr int kHealthyMs = 30000;
  // The delay before the next attempt, after a connection that ends now and
  // whose first data came at `first_data` (Clock::time_point{}: none came).
  int after(Clock::time_point first_data) {
    if (first_data != Clock::time_point{} && Clock::now() - first_data >= milliseconds(kHealthyMs)) reset();
    int d = delay_;
    delay_ = delay_ * 2 > kMaxMs ? kMaxMs : delay_ * 2;
    return d;
  }
  void reset() { delay_ = kFirstMs; }

 private:
  int delay_ = kFirstMs;
};

// Sets the options every easy handle of the library shares.
void common_easy_options(CURL *easy, const Reporter &rep);
// Progress callback: aborts a transfer once a shutdown was requested or the
// connection cycle count moved past the value at `clientp` (an int).
int abort_on_signal(void *clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

int run_ntrip(libcorrnet_ctx &ctx);
int run_service_download(libcorrnet_ctx &ctx);
int run_service_upload(libcorrnet_ctx &ctx);

// The download's side of the health request (see health.cpp).
class HealthServer {
 public:
  HealthServer(const libcorrnet_ctx &ctx, const Reporter &rep, CURLM *multi);
  ~HealthServer();
  HealthServer(const HealthServer &) = delete;
  HealthServer &operator=(const HealthServer &) = delete;
  // The request FIFO's descriptor to wait on, or -1.
  int fd() const { return req_fd_; }
  void on_readable();
  // True when `easy` was one of ours (it is then answered and freed).
  bool on_done(CURL *easy, CURLcode result);

 private:
  struct Check {
    CURL *easy;
    std::string id;
  };
  void answer(const std::string &line);
  void start_check(const std::string &id);
  const Reporter &rep_;
  CURLM *multi_;
  std::string health_url_;
  std::string response_path_;
  int req_fd_ = -1;
  std::string pending_;
  std::vector<Check> checks_;
};

// The health check's URL for a service URL: the sibling resource "health"
// of the download's path, without query.
std::string health_url_for(const std::string &service_url);

}  // namespace corrnet
