// The NTRIP download. libcurl makes the connection (TCP or TLS, proxies)
// in connect-only mode; the request, the caster's answer and the GGA
// sentences then travel over that connection with curl_easy_send/recv,
// because an NTRIP client has to write GGA up the same socket on which the
// corrections come down, which a plain HTTP transfer cannot do.
//
// The request is an NTRIP 2 request that NTRIP 1 casters also take:
//   GET /<mount> HTTP/1.1, Host, Ntrip-Version: Ntrip/2.0,
//   User-Agent: NTRIP ..., Authorization: Basic ... (when a user name or a
//   password is known), Ntrip-GGA (when a GGA sentence is due and known).
// Accepted answers: "ICY 200 OK" (NTRIP 1: the stream follows at once) and
// "HTTP/1.x 200" (NTRIP 2; a chunked body is decoded). 401 and 403 end the
// download (a wrong login never becomes right by retrying it); anything else,
// a refused or dropped connection, or a minute without data reconnects after
// a bounded back-off.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "driver.h"
#include "internal.h"
#include "ntrip_stream.h"

namespace corrnet {

namespace {

constexpr int kIdleLimitMs = 60000;
constexpr int kSendLimitMs = 5000;

struct Target {
  std::string connect_url;  // scheme://host:port/, what libcurl connects to
  std::string host_header;
  std::string path;         // path and query of the mount point
  std::string authorization;
};

bool make_target(const libcorrnet_ctx &ctx, Target &t) {
  CURLU *u = curl_url();
  if (u == nullptr) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, ctx.url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  if (ok) {
    std::string scheme = url_part(u, CURLUPART_SCHEME);
    if (scheme == "ntrip") scheme = "http";
    std::string host = url_part(u, CURLUPART_HOST);
    std::string port = url_part(u, CURLUPART_PORT);
    if (port.empty()) port = scheme == "https" ? "443" : "2101";  // NTRIP's own port
    t.connect_url = scheme + "://" + host + ":" + port + "/";
    t.host_header = host + ":" + port;
    t.path = url_part(u, CURLUPART_PATH);
    if (t.path.empty()) t.path = "/";
    std::string query = url_part(u, CURLUPART_QUERY);
    if (!query.empty()) t.path += "?" + query;
    Login login = login_of(ctx);
    if (login.any()) t.authorization = "Basic " + login.basic();
    ok = !host.empty();
  }
  curl_url_cleanup(u);
  return ok;
}

// The latest GGA sentence with its line end, or "" when there is none.
std::string read_gga() {
  int fd = open(kGgaPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return "";
  std::string s(buf, size_t(n));
  s = s.substr(0, s.find_first_of("\r\n"));
  if (s.size() < 7 || s[0] != '$' || s.compare(3, 3, "GGA") != 0) return "";
  for (char c : s) {
    if (c < 0x20 || c > 0x7e) return "";
  }
  return s + "\r\n";
}

enum class Outcome { Shutdown, Cycled, Dropped, Refused, OutputFailed };

class Session {
 public:
  Session(libcorrnet_ctx &ctx, const Target &t, const Reporter &rep, int cycle)
      : ctx_(ctx), target_(t), rep_(rep), cycle_(cycle) {}
  ~Session() {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
  }
  Outcome run();
  Clock::time_point first_data() const { return first_data_; }
  int output_error() const { return output_error_; }

 private:
  bool interrupted() const { return g_shutdown || g_cycle != cycle_; }
  Outcome interruption() const { return g_shutdown ? Outcome::Shutdown : Outcome::Cycled; }
  // Sends all bytes; false when the connection failed or a request came.
  bool send_all(const std::string &data);
  bool send_gga();
  std::string request() const;

  libcorrnet_ctx &ctx_;
  const Target &target_;
  const Reporter &rep_;
  int cycle_;
  CURL *easy_ = nullptr;
  curl_socket_t sock_ = CURL_SOCKET_BAD;
  Clock::time_point first_data_{};
  int output_error_ = 0;
};

std::string Session::request() const {
  std::string r = "GET " + target_.path + " HTTP/1.1\r\n";
  r += "Host: " + target_.host_header + "\r\n";
  r += "Ntrip-Version: Ntrip/2.0\r\n";
  r += "User-Agent: NTRIP corrnet/1.0\r\n";
  if (!target_.authorization.empty()) r += "Authorization: " + target_.authorization + "\r\n";
  if (ctx_.gga_interval > 0) {
    std::string gga = read_gga();
    if (!gga.empty()) r += "Ntrip-GGA: " + gga;
  }
  r += "Connection: close\r\n\r\n";
  return r;
}

bool Session::send_all(const std::string &data) {
  size_t done = 0;
  auto deadline = Clock::now() + milliseconds(kSendLimitMs);
  while (done < data.size()) {
    size_t n = 0;
    CURLcode r = curl_easy_send(easy_, data.data() + done, data.size() - done, &n);
    if (r == CURLE_OK) {
      done += n;
      continue;
    }
    if (r != CURLE_AGAIN) {
      rep_.error("NTRIP: sending to the caster failed: %s", curl_easy_strerror(r));
      return false;
    }
    if (interrupted() || Clock::now() >= deadline) return false;
    pollfd p[2] = {{sock_, POLLOUT, 0}, {wake_fd(), POLLIN, 0}};
    poll(p, 2, 100);
  }
  return true;
}

bool Session::send_gga() {
  std::string gga = read_gga();
  if (gga.empty()) {
    rep_.debug("NTRIP: no GGA sentence to send");
    return true;
  }
  rep_.debug("NTRIP: sending GGA");
  return send_all(gga);
}

Outcome Session::run() {
  easy_ = curl_easy_init();
  if (easy_ == nullptr) return Outcome::Dropped;
  common_easy_options(easy_, rep_);
  curl_easy_setopt(easy_, CURLOPT_URL, target_.connect_url.c_str());
  curl_easy_setopt(easy_, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, abort_on_signal);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, &cycle_);
  CURLcode res = curl_easy_perform(easy_);
  if (interrupted()) return interruption();
  if (res != CURLE_OK) {
    rep_.error("NTRIP: cannot connect to %s: %s", target_.host_header.c_str(), curl_easy_strerror(res));
    return Outcome::Dropped;
  }
  // From here on the connection carries only our own traffic; libcurl's
  // verbose trace would add a line for every receive call.
  curl_easy_setopt(easy_, CURLOPT_VERBOSE, 0L);
  curl_easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &sock_);
  if (sock_ == CURL_SOCKET_BAD) return Outcome::Dropped;
  rep_.debug("NTRIP: connected to %s, requesting %s", target_.host_header.c_str(), target_.path.c_str());
  if (!send_all(request())) return interrupted() ? interruption() : Outcome::Dropped;

  NtripStream stream;
  bool accepted = false;
  auto last_rx = Clock::now();
  Clock::time_point next_gga = Clock::time_point::max();
  std::string out;
  while (true) {
    if (interrupted()) return interruption();
    auto now = Clock::now();
    if (now - last_rx >= milliseconds(kIdleLimitMs)) {
      rep_.error("NTRIP: no data from the caster for %d s, reconnecting", kIdleLimitMs / 1000);
      return Outcome::Dropped;
    }
    if (now >= next_gga) {
      if (!send_gga()) return interrupted() ? interruption() : Outcome::Dropped;
      next_gga += std::chrono::seconds(ctx_.gga_interval);
      if (next_gga <= now) next_gga = now + std::chrono::seconds(ctx_.gga_interval);
      continue;
    }
    auto until = std::min(next_gga, last_rx + milliseconds(kIdleLimitMs));
    long long wait = std::chrono::duration_cast<milliseconds>(until - now).count() + 1;
    pollfd p[2] = {{sock_, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
    poll(p, 2, int(std::min<long long>(wait, 1000)));
    if (p[1].revents != 0) drain_wake();
    // Drain whatever the connection holds (TLS may buffer beyond the socket).
    while (true) {
      char buf[16384];
      size_t n = 0;
      res = curl_easy_recv(easy_, buf, sizeof buf, &n);
      if (res == CURLE_AGAIN) break;
      if (res != CURLE_OK) {
        rep_.error("NTRIP: connection to the caster failed: %s", curl_easy_strerror(res));
        return Outcome::Dropped;
      }
      if (n == 0) {
        rep_.error("NTRIP: the caster closed the connection");
        return Outcome::Dropped;
      }
      last_rx = Clock::now();
      out.clear();
      NtripStream::Result r = stream.feed(buf, n, out);
      if (!out.empty()) {
        int w = write_all(ctx_.fd, out.data(), out.size());
        if (w != 0) {
          if (g_shutdown) return Outcome::Shutdown;
          output_error_ = w;
          rep_.error("NTRIP: cannot write the output: %s", strerror(-w));
          return Outcome::OutputFailed;
        }
        if (first_data_ == Clock::time_point{}) first_data_ = Clock::now();
      }
      if (r == NtripStream::Result::Refused) {
        int code = stream.status_code();
        if (code == 401 || code == 403) {
          rep_.error("NTRIP: the caster refused the login (HTTP %d)", code);
          return Outcome::Refused;
        }
        rep_.error("NTRIP: the caster answered \"%s\"", stream.status_line().c_str());
        return Outcome::Dropped;
      }
      if (r == NtripStream::Result::NoMountpoint) {
        rep_.error("NTRIP: the caster has no mount point %s (it sent its source table)",
                   target_.path.c_str());
        return Outcome::Dropped;
      }
      if (r == NtripStream::Result::Bad) {
        rep_.error("NTRIP: unintelligible answer from the caster");
        return Outcome::Dropped;
      }
      if (r == NtripStream::Result::Ended) {
        rep_.error("NTRIP: the caster ended the stream");
        return Outcome::Dropped;
      }
      if (!accepted && stream.accepted()) {
        accepted = true;
        rep_.debug("NTRIP %d stream accepted", stream.version());
        if (ctx_.gga_interval > 0) next_gga = Clock::now();
      }
      if (interrupted()) return interruption();
    }
  }
}

}  // namespace

int run_ntrip(libcorrnet_ctx &ctx) {
  Reporter rep(ctx);
  Target target;
  if (!make_target(ctx, target)) {
    rep.error("NTRIP: unusable caster URL %s", redact_url(ctx.url).c_str());
    return -EINVAL;
  }
  Driver drv(ctx, rep);
  if (!drv.ok()) return -ENOMEM;
  Backoff backoff;
  while (!g_shutdown) {
    int cycle = g_cycle;
    Session s(ctx, target, rep, cycle);
    Outcome o = s.run();
    switch (o) {
      case Outcome::Shutdown: return 0;
      case Outcome::OutputFailed: return s.output_error();
      case Outcome::Refused: return -EACCES;
      case Outcome::Cycled:
        rep.debug("NTRIP: connection cycled");
        backoff.reset();
        continue;
      case Outcome::Dropped: break;
    }
    if (!drv.back_off(backoff, s.first_data(), cycle)) return 0;
  }
  return 0;
}

}  // namespace corrnet
