// A small HTTP/1.1 server on loopback for tests of HTTP and NTRIP clients:
// each connection's request head is parsed and handed, with the connection,
// to the test's handler, which answers in any way it likes (plain, chunked,
// or raw bytes such as an NTRIP 1 "ICY 200 OK").
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsupport {

struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string head;  // the raw head, request line to the empty line
  // Value of a header (name case-insensitive), "" when absent.
  std::string header(const std::string &name) const;
  bool has_header(const std::string &name) const;
};

class HttpConnection {
 public:
  HttpConnection(int fd, const std::atomic<bool> &stopping) : fd_(fd), stopping_(stopping) {}
  const HttpRequest &request() const { return request_; }
  bool stopping() const { return stopping_.load(); }
  // Raw bytes to the client; false once it is gone.
  bool send(const std::string &bytes);
  // A whole response with Content-Length.
  bool respond(int status, const std::string &body, const std::string &extra_headers = "");
  // One chunk of a chunked body ("" sends the last chunk).
  bool send_chunk(const std::string &data);
  // The request body (Content-Length or chunked) until complete, the client
  // closes, the server stops or `timeout` passes.
  std::string read_body(std::chrono::milliseconds timeout);
  // Bytes the client sends after its head, for up to `timeout` (returns
  // early when the client closes).
  std::string receive(std::chrono::milliseconds timeout);
  // Internal: reads and parses the request head.
  bool read_head();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_;
  const std::atomic<bool> &stopping_;
  HttpRequest request_;
  std::string buf_;
  bool closed_ = false;
};

class HttpServer {
 public:
  using Handler = std::function<void(HttpConnection &)>;
  // Listens on 127.0.0.1 at an ephemeral port (or `port`).
  explicit HttpServer(Handler handler, uint16_t port = 0);
  ~HttpServer();
  HttpServer(const HttpServer &) = delete;
  HttpServer &operator=(const HttpServer &) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string &path) const;
  int connections() const { return accepted_.load(); }
  std::vector<HttpRequest> requests() const;

 private:
  void accept_loop();
  Handler handler_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace tsupport
