/*
 * Runs one acceptor thread that starts a worker thread for each accepted connection; the worker
 * parses the request head, records the request and then calls the handler. Input passes from the
 * socket through fill() into buf_, from which the head, body and raw readers each remove what they
 * use, so bytes that arrive early are kept for the next reader. The mutex guards the recorded
 * requests and the open descriptors. Handlers run without that lock and may overlap, so state they
 * share needs its own protection.
 */
#include "tsupport/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tsupport {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string HttpRequest::header(const std::string &name) const {
  for (const auto &[k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

bool HttpRequest::has_header(const std::string &name) const {
  for (const auto &h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

bool HttpConnection::send(const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // MSG_NOSIGNAL above turns a closed peer into an error return here, where SIGPIPE would
    // otherwise end the test process.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool HttpConnection::respond(int status, const std::string &body, const std::string &extra_headers) {
  return send("HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body);
}

bool HttpConnection::send_chunk(const std::string &data) {
  char size[32];
  // The size is in hexadecimal: 26 bytes are announced as 1a, and empty data gives a zero size and
  // a blank line, which ends the body.
  snprintf(size, sizeof size, "%zx\r\n", data.size());
  return send(size + data + "\r\n");
}

// Reads what is available into buf_ (waiting until `deadline`); false when
// nothing more can come.
bool HttpConnection::fill(Clock::time_point deadline) {
  while (!closed_ && !stopping()) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // Waits in slices of at most 50 ms, so a server shutdown is noticed soon even under a long
    // deadline.
    int r = poll(&p, 1, int(std::min<long long>(left, 50)));
    if (r <= 0) continue;
    char tmp[16384];
    ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(tmp, size_t(n));
    return true;
  }
  return false;
}

bool HttpConnection::read_head() {
  auto deadline = Clock::now() + milliseconds(5000);
  size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (buf_.size() > 65536 || !fill(deadline)) return false;
  }
  request_.head = buf_.substr(0, end + 4);
  // Body bytes that came along with the head stay in buf_ for read_body() or receive().
  buf_.erase(0, end + 4);
  size_t eol = request_.head.find("\r\n");
  std::string line = request_.head.substr(0, eol);
  // Splits at the first and last space, so the target may itself hold spaces; a line with fewer
  // than two is refused.
  size_t a = line.find(' '), b = line.rfind(' ');
  if (a == std::string::npos || b == a) return false;
  request_.method = line.substr(0, a);
  request_.target = line.substr(a + 1, b - a - 1);
  request_.version = line.substr(b + 1);
  size_t pos = eol + 2;
  // `end` is where the last header's own line break starts, so the loop stops before the empty
  // line, and does not run when there are no headers.
  while (pos < end) {
    size_t next = request_.head.find("\r\n", pos);
    std::string h = request_.head.substr(pos, next - pos);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      size_t v = h.find_first_not_of(" \t", colon + 1);
      request_.headers.emplace_back(h.substr(0, colon), v == std::string::npos ? "" : h.substr(v));
    }
    pos = next + 2;
  }
  return true;
}

std::string HttpConnection::read_body(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string body;
  if (strcasecmp(request_.header("Transfer-Encoding").c_str(), "chunked") == 0) {
    while (true) {
      size_t eol;
      while ((eol = buf_.find("\r\n")) == std::string::npos) {
        if (!fill(deadline)) return body;
      }
      unsigned long size = strtoul(buf_.c_str(), nullptr, 16);
      buf_.erase(0, eol + 2);
      if (size == 0) return body;
      // Waits for the data and its closing line break: for a size of 5, 7 bytes are awaited, 5
      // kept and 7 removed.
      while (buf_.size() < size + 2) {
        if (!fill(deadline)) {
          body += buf_.substr(0, std::min<size_t>(size, buf_.size()));
          return body;
        }
      }
      body += buf_.substr(0, size);
      buf_.erase(0, size + 2);
    }
  }
  // Without a Content-Length this is 0, and the body is empty at once, with no waiting.
  size_t want = std::strtoul(request_.header("Content-Length").c_str(), nullptr, 10);
  while (buf_.size() < want && fill(deadline)) {
  }
  body = buf_.substr(0, std::min(want, buf_.size()));
  buf_.erase(0, body.size());
  return body;
}

std::string HttpConnection::receive(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // Each successful fill() only adds to buf_, so this collects until the client closes, the server
  // stops or time runs out.
  while (fill(deadline)) {
  }
  std::string out;
  out.swap(buf_);
  return out;
}

HttpServer::HttpServer(Handler handler, uint16_t port) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("HttpServer: socket");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0) {
    close(listen_fd_);
    throw std::runtime_error(std::string("HttpServer: bind/listen: ") + strerror(errno));
  }
  socklen_t len = sizeof addr;
  // With port 0 the kernel picks the port, so the real number has to be read back.
  getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("HttpServer: pipe");
  // Started last, because the thread uses the listening socket and the pipe right away.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Joining the acceptor first means that no worker or descriptor can be added afterwards. Shutting
// down the sockets then wakes workers blocked on them. The lock must be released before the joins,
// since each worker takes it to remove its descriptor. A handler that waits on something else must
// return by itself, or watch stopping(), for the join to finish.
HttpServer::~HttpServer() {
  stopping_ = true;
  char b = 1;
  if (write(stop_pipe_[1], &b, 1) < 0) {
  }
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto &t : workers_) t.join();
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

std::string HttpServer::url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

void HttpServer::accept_loop() {
  while (!stopping_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(p, 2, -1) <= 0) continue;
    // The byte written by the destructor ends the poll, which has no time-out of its own.
    if (p[1].revents != 0) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    accepted_++;
    std::lock_guard<std::mutex> lk(mu_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] {
      HttpConnection conn(fd, stopping_);
      if (conn.read_head()) {
        {
          std::lock_guard<std::mutex> lk2(mu_);
          // Recorded before the handler runs, so a test can see the request while it is still
          // being answered; a connection without a valid head counts in accepted_ only.
          requests_.push_back(conn.request());
        }
        handler_(conn);
      }
      std::lock_guard<std::mutex> lk2(mu_);
      for (auto it = open_fds_.begin(); it != open_fds_.end(); ++it) {
        if (*it == fd) {
          open_fds_.erase(it);
          break;
        }
      }
      // Closed while the lock is still held and after removal from the list, so the destructor
      // cannot shut down a number that was already reused.
      close(fd);
    });
  }
}

}  // namespace tsupport
