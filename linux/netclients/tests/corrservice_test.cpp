// corrpulld and corrpushd against a local HTTP service of the test's own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "netclients_fixture.h"
#include "tsupport/http_server.h"

using namespace std::chrono;
using namespace netclients_test;
using tsupport::HttpConnection;
using tsupport::HttpServer;
using tsupport::Process;

namespace {

// Runs the real corrpulld and corrpushd against an HTTP service inside the test process and
// compares the bytes that pass through their FIFOs with what the service sent or received. Service
// plays the remote side on its server's threads, while the tests steer it through atomic status
// codes and read back its recorded requests. The two fixtures join a Sandbox, a Service and a
// FIFO. A running download is queried by a second corrpulld started with --get-health, which
// reaches it through FIFOs in the /var/run they share. The payload is a fixed pseudo-random
// sequence, so lost, repeated or reordered bytes show up and each run sees the same data.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  unsigned x = 7;
  for (auto &c : s) {
    // Relies on unsigned wrap-around. The byte comes from the higher bits because the low bits of
    // such a generator repeat after short periods.
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

// The correction service: a stream at /svc/stream, its health at
// /svc/health, an upload sink at /svc/up.
class Service {
 public:
  // The default 200000 bytes are more than the 64 KiB a Linux FIFO holds by default, so the whole
  // stream gets through only while the test is reading.
  explicit Service(std::string stream = pattern(200000))
      : stream_(std::move(stream)), server_([this](HttpConnection &c) { serve(c); }) {}
  std::string url(const std::string &path) const { return server_.url(path); }
  int requests_to(const std::string &target) const {
    int n = 0;
    for (const auto &r : server_.requests()) n += r.target == target;
    return n;
  }
  std::vector<tsupport::HttpRequest> requests() const { return server_.requests(); }
  // Atomic because tests change these while server threads read them.
  std::atomic<int> health{200};
  std::atomic<int> upload_status{200};
  std::string uploaded() {
    std::lock_guard<std::mutex> lk(mu_);
    return uploaded_;
  }
  const std::string &stream() const { return stream_; }

 private:
  void serve(HttpConnection &c) {
    const auto &t = c.request().target;
    if (t == "/svc/health") {
      c.respond(health, "");
    } else if (t == "/svc/stream") {
      // No final chunk is ever sent, so the response stays open and the download ends only by a
      // signal or when the server stops.
      c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      // The default stream goes out as 66 chunks of 3000 bytes and a last one of 2000, since
      // substr stops at the end.
      for (size_t i = 0; i < stream_.size() && !c.stopping(); i += 3000) c.send_chunk(stream_.substr(i, 3000));
      while (!c.stopping()) std::this_thread::sleep_for(milliseconds(10));
    } else if (t == "/svc/up") {
      // Refuses before reading the body, so nothing is added to uploaded_.
      if (upload_status != 200) {
        c.respond(upload_status, "no");
        return;
      }
      std::string body = c.read_body(milliseconds(10000));
      {
        std::lock_guard<std::mutex> lk(mu_);
        // Appends, so a repeated upload would show as surplus bytes. It happens before the 200
        // goes out, so a client that has its answer finds the data already stored.
        uploaded_ += body;
      }
      c.respond(200, "");
    } else {
      c.respond(404, "");
    }
  }
  std::string stream_;
  std::mutex mu_;
  std::string uploaded_;
  // Must stay the last member: its threads use the stream, mutex and buffer above, so it has to be
  // built after them and destroyed first.
  HttpServer server_;
};

class Corrpulld : public ::testing::Test {
 protected:
  // Starts corrpulld and polls with --get-health until one probe succeeds. Probes that come too
  // early log errors of their own under the same identity, so tests take their log baseline after
  // this returns.
  std::unique_ptr<Process> start_download() {
    auto p = std::make_unique<Process>(
        std::vector<std::string>{prog("corrpulld"), "--file", out_.path, "--url", service_.url("/svc/stream")},
        sb_.options());
    // Running once the control FIFOs exist and a request is taken.
    EXPECT_TRUE(tsupport::wait_until([&] { return health().status == 0; }, milliseconds(5000)));
    return p;
  }
  tsupport::RunResult health() { return tsupport::run({prog("corrpulld"), "--get-health"}, sb_.options()); }

  Sandbox sb_;
  Service service_;
  // Needs sb_.dir, so it has to be declared after sb_.
  OutputFifo out_{sb_.dir};
};

TEST_F(Corrpulld, StreamsTheDownloadByteExact) {
  auto p = start_download();
  size_t logged = sb_.messages("corrpulld").size();  // the start-up probes' lines
  std::string got = tsupport::read_fd(out_.reader, service_.stream().size(), milliseconds(10000));
  EXPECT_EQ(got.size(), service_.stream().size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print the whole stream.
  EXPECT_TRUE(got == service_.stream());
  EXPECT_TRUE(p->running());
  // A download that goes well logs nothing.
  EXPECT_EQ(sb_.messages("corrpulld").size(), logged);
}

TEST_F(Corrpulld, GetHealthPrintsTheServiceStatus) {
  auto p = start_download();
  // The exit status tells whether an answer was had, not whether it was good: 404 and 504 also end
  // with 0.
  for (int code : {200, 404, 504}) {
    service_.health = code;
    auto r = health();
    EXPECT_EQ(r.status, 0) << code;
    char want[8];
    snprintf(want, sizeof want, "%03d\n", code);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Corrpulld, Sigusr1MakesANewConnectionSigtermEndsAtOnce) {
  auto p = start_download();
  size_t probes = sb_.log.lines().size();  // the start-up probes' lines
  // The first connection must be there before the first signal, or the counts of 2 and 3 below
  // would not each stand for one SIGUSR1.
  ASSERT_TRUE(tsupport::wait_until([&] { return service_.requests_to("/svc/stream") == 1; }, milliseconds(3000)));
  for (int n = 2; n <= 3; n++) {
    // A requested cycle is no failure: the new connection comes at once,
    // without a back-off.
    auto t0 = steady_clock::now();
    p->signal(SIGUSR1);
    EXPECT_TRUE(tsupport::wait_until([&] { return service_.requests_to("/svc/stream") == n; }, milliseconds(3000)));
    // Well below 1 s, the shortest back-off, so a cycle that wrongly waited would fail.
    EXPECT_LT(steady_clock::now() - t0, milliseconds(500));
    EXPECT_TRUE(p->running());
  }
  p->signal(SIGTERM);
  // A negative result means death by that signal rather than an ordinary exit.
  EXPECT_EQ(p->wait_exit(milliseconds(3000)), -SIGTERM);
  const auto &logged = sb_.log.lines();
  // Syslog severities grow milder as they rise and 3 is "error", so this permits warnings and
  // below.
  for (size_t i = probes; i < logged.size(); i++) EXPECT_GT(logged[i].severity(), 3) << logged[i].raw;
}

TEST_F(Corrpulld, GetHealthWithoutADownloadFailsPromptly) {
  // First no control FIFOs at all, then FIFOs that nobody reads, as a dead download would leave
  // them; neither may make the client hang.
  for (bool fifos : {false, true}) {
    if (fifos) {
      mkfifo((sb_.var_run + "/aurelis_dl.req").c_str(), 0600);
      mkfifo((sb_.var_run + "/aurelis_dl.resp").c_str(), 0600);
    }
    auto t0 = steady_clock::now();
    auto r = health();
    EXPECT_LT(steady_clock::now() - t0, milliseconds(1500));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error requesting aurelis connection HTTP response code: -1\n");
  }
  auto logged = sb_.log.lines();
  // One line for each of the two runs, so a failure is logged exactly once.
  ASSERT_EQ(logged.size(), 2u);
  for (const auto &l : logged) {
    EXPECT_EQ(l.severity(), 3);
    EXPECT_EQ(l.message, "Error requesting aurelis connection HTTP response code: -1");
  }
}

// The answering side played by the test, to reach every printed form.
TEST(CorrpulldHealth, PrintsTheAnsweredCodeZeroPadded) {
  Sandbox sb;
  std::string req = sb.var_run + "/aurelis_dl.req", resp = sb.var_run + "/aurelis_dl.resp";
  mkfifo(req.c_str(), 0600);
  mkfifo(resp.c_str(), 0600);
  int req_fd = open(req.c_str(), O_RDWR | O_NONBLOCK);
  struct {
    std::string answer;  // after the id
    int status;
    std::string out;
  } cases[] = {{"200", 0, "200\n"}, {"42", 0, "042\n"}, {"7", 0, "007\n"}, {"504", 0, "504\n"}, {"FAIL", 1, ""}};
  for (const auto &c : cases) {
    // run() below returns only when the client has exited, so the answer has to come from another
    // thread.
    std::thread answerer([&] {
      std::string line;
      tsupport::read_fd(req_fd, 0, milliseconds(0));
      auto end = steady_clock::now() + milliseconds(3000);
      while (line.find('\n') == std::string::npos && steady_clock::now() < end) line += tsupport::read_fd(req_fd, 1, milliseconds(50));
      ASSERT_EQ(line.rfind("HEALTH ", 0), 0u) << line;
      // Drops the 7 characters of "HEALTH " and the newline: "HEALTH 12\n" has 10 characters, and
      // 10 - 8 leaves the 2 of "12". The answer must carry the same id.
      std::string id = line.substr(7, line.size() - 8);
      std::string a = id + " " + c.answer + "\n";
      // A non-blocking open for writing fails with ENXIO when there is no reader, so this also
      // checks that the client opens its response FIFO before it sends the request.
      int fd = open(resp.c_str(), O_WRONLY | O_NONBLOCK);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, a.data(), a.size()), ssize_t(a.size()));
      close(fd);
    });
    auto r = tsupport::run({prog("corrpulld"), "--get-health"}, sb.options());
    answerer.join();
    EXPECT_EQ(r.status, c.status) << c.answer;
    EXPECT_EQ(r.out, c.out);
    if (c.status != 0) {
      EXPECT_EQ(r.err, "Error requesting aurelis connection HTTP response code: -1\n");
    }
  }
  close(req_fd);
}

class Corrpushd : public ::testing::Test {
 protected:
  Corrpushd() {
    fifo_ = sb_.dir.file("upload");
    mkfifo(fifo_.c_str(), 0600);
  }
  // Starts corrpushd, writes `data` into its FIFO and closes it.
  std::unique_ptr<Process> upload(const std::string &data, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{prog("corrpushd"), "--file", fifo_, "--url", service_.url("/svc/up")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto p = std::make_unique<Process>(argv, sb_.options());
    int fd = open(fifo_.c_str(), O_WRONLY);  // waits for corrpushd's open
    EXPECT_GE(fd, 0);
    // 150000 bytes go out as 30 writes with short pauses, so corrpushd meets its input in pieces,
    // as from a live source.
    for (size_t i = 0; i < data.size(); i += 5000) {
      size_t n = std::min<size_t>(5000, data.size() - i);
      EXPECT_EQ(write(fd, data.data() + i, n), ssize_t(n));
      std::this_thread::sleep_for(milliseconds(2));
    }
    // Closing the only writer gives corrpushd its end of file, which ends the upload.
    close(fd);
    return p;
  }
  Sandbox sb_;
  Service service_;
  std::string fifo_;
};

TEST_F(Corrpushd, UploadsTheFifoByteExactAndEndsWithStatus1) {
  std::string data = pattern(150000);
  auto p = upload(data);
  // Status 1 is expected although the upload succeeded; the single request checked below shows
  // that it did not try again.
  EXPECT_EQ(p->wait_exit(milliseconds(10000)), 1);
  EXPECT_TRUE(service_.uploaded() == data) << service_.uploaded().size();
  auto reqs = service_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("Transfer-Encoding"), "chunked");
}

TEST_F(Corrpushd, ErrorReportingCanBeSwitchedOff) {
  service_.upload_status = 500;
  for (bool report : {true, false}) {
    SCOPED_TRACE(report);
    // Both rounds log into the same sandbox, so only lines beyond this count belong to the current
    // run.
    size_t before = sb_.messages("corrpushd").size();
    auto p = upload("some bytes", report ? std::vector<std::string>{} : std::vector<std::string>{"--no-error-reporting"});
    EXPECT_EQ(p->wait_exit(milliseconds(10000)), 1);
    auto logged = sb_.messages("corrpushd");
    bool reported = false;
    for (size_t i = before; i < logged.size(); i++) reported |= logged[i].find("HTTP 500") != std::string::npos;
    EXPECT_EQ(reported, report);
    // With reporting off, no line at all may be added, not merely none that names HTTP 500.
    if (!report) {
      EXPECT_EQ(logged.size(), before);
    }
  }
}

}  // namespace
