// castpulld against a real NTRIP caster (str2str) and against an NTRIP 2
// caster of the test's own, all on the test's private loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "netclients_fixture.h"
#include "tsupport/base64.h"
#include "tsupport/http_server.h"

using namespace std::chrono;
using namespace netclients_test;
using tsupport::base64;
using tsupport::Process;

namespace {

// Runs castpulld as a child process and checks what it writes to its FIFO, what it logs and how it
// exits. Caster wraps a str2str process that serves a mount point with a login, while the
// Castpulld fixture owns the sandbox, the output FIFO and the start of the program. A typical test
// starts a caster, starts castpulld, waits until the log shows an accepted stream, and only then
// feeds bytes or sends signals. The str2str ports are fixed, so one Caster must be gone before the
// next one starts.
constexpr int kCasterPort = 2101;
constexpr int kFeedPort = 2102;
const std::string kUser = "rover7";
const std::string kPassword = "s3cret-Pw!";
const std::string kGga = "$GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

// Each call makes a fresh socket and closes it on failure, so a caller can simply repeat it until
// the server listens. On success the caller owns the descriptor.
int connect_to(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// An absent recording gives an empty string, which lets the test skip instead of fail.
std::string recording() {
  std::string path = tsupport::shared_data("testglo.rtcm3");
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  return tsupport::read_file(path);
}

// str2str as NTRIP caster: fed from its standard input, or (with a feed
// port) from a TCP connection that also gets back what clients send up.
class Caster {
 public:
  // Each caster gets its own trace file through serial_, because accepts() counts over the whole
  // file and a second caster in the same directory must start from zero.
  explicit Caster(const tsupport::TempDir &dir, bool tcp_feed = false)
      : trace_(dir.file("caster" + std::to_string(++serial_) + ".trace")) {
    std::vector<std::string> argv{"str2str"};
    if (tcp_feed) argv.insert(argv.end(), {"-in", "tcpsvr://:" + std::to_string(kFeedPort), "-b", "1"});
    argv.insert(argv.end(), {"-out", "ntripc://" + kUser + ":" + kPassword + "@:" + std::to_string(kCasterPort) + "/MNT",
                             "-t", "3", "-fl", trace_});
    tsupport::RunOptions o;
    o.stdin_pipe = !tcp_feed;
    proc_ = std::make_unique<Process>(argv, o);
    EXPECT_TRUE(proc_->wait_output("stream server start", milliseconds(5000), true)) << proc_->err();
    if (tcp_feed) {
      // The predicate stores each attempt in feed_, so the successful one stays open as the feed
      // connection.
      tsupport::wait_until([&] { return (feed_ = connect_to(kFeedPort)) >= 0; }, milliseconds(5000));
      EXPECT_GE(feed_, 0);
      // The feed connection also shows up in the trace as an accepted socket. It has to be there
      // before base_accepts_ becomes 1; from then on a trace with two accepts counts as one
      // client.
      tsupport::wait_until([&] { return accepts() == 1; }, milliseconds(3000));
      base_accepts_ = 1;
    }
  }
  ~Caster() {
    if (feed_ >= 0) close(feed_);
  }
  // Client connections the caster accepted.
  int accepts() const {
    std::string t = tsupport::read_file(trace_);
    int n = 0;
    for (size_t p = 0; (p = t.find("accsock: connected", p)) != std::string::npos; p++) n++;
    return n - base_accepts_;
  }
  void feed(const std::string &bytes) {
    // Pieces of 4096 bytes with a pause after each spread the load: 200000 bytes go out as 49
    // pieces over at least 245 ms. A failed ASSERT_EQ here leaves only feed(), not the calling
    // test.
    for (size_t i = 0; i < bytes.size(); i += 4096) {
      std::string part = bytes.substr(i, 4096);
      if (feed_ >= 0) {
        // MSG_NOSIGNAL turns a closed peer into a failed assertion instead of a SIGPIPE that would
        // end the test program.
        ASSERT_EQ(send(feed_, part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
      } else {
        proc_->write_stdin(part);
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  // What clients sent up, relayed back on the feed connection, each piece
  // with the time it came.
  std::vector<std::pair<steady_clock::time_point, std::string>> relayed_pieces(milliseconds wait) {
    std::vector<std::pair<steady_clock::time_point, std::string>> got;
    auto end = steady_clock::now() + wait;
    while (steady_clock::now() < end) {
      // Without a feed port feed_ is -1, which poll ignores, so the result stays empty after the
      // full wait. The 10 ms timeout keeps the loop checking its deadline.
      pollfd p{feed_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      ssize_t r = recv(feed_, buf, sizeof buf, 0);
      if (r <= 0) break;
      got.emplace_back(steady_clock::now(), std::string(buf, size_t(r)));
    }
    return got;
  }
  std::string relayed(milliseconds wait) {
    std::string got;
    for (const auto &piece : relayed_pieces(wait)) got += piece.second;
    return got;
  }
  void kill() { proc_.reset(); }

 private:
  static inline int serial_ = 0;
  std::string trace_;
  std::unique_ptr<Process> proc_;
  int feed_ = -1;
  int base_accepts_ = 0;
};

class Castpulld : public ::testing::Test {
 protected:
  std::unique_ptr<Process> start(const std::string &password, std::vector<std::string> extra = {},
                                 int port = kCasterPort) {
    std::vector<std::string> argv{prog("castpulld"), "--file", out_.path, "--url",
                                  "http://127.0.0.1:" + std::to_string(port) + "/MNT", "--username", kUser,
                                  "--password", password, "--debug"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(argv, sb_.options());
  }
  // Counts over the whole sandbox log, across reconnects and restarts, so wait_streams takes a
  // running total and not the number of new streams.
  int accepted_streams() {
    int n = 0;
    for (const auto &m : sb_.messages("castpulld")) n += m.find("stream accepted") != std::string::npos;
    return n;
  }
  bool wait_streams(int n) {
    return tsupport::wait_until([&] { return accepted_streams() >= n; }, milliseconds(8000));
  }

  // Must stay ahead of out_, which is built from sb_.dir and is destroyed first.
  Sandbox sb_;
  OutputFifo out_{sb_.dir};
};

TEST_F(Castpulld, DeliversTheCastersStreamByteExact) {
  std::string rec = recording();
  if (rec.empty()) GTEST_SKIP() << "recording testglo.rtcm3 not found in the shared data";
  Caster caster(sb_.dir);
  auto p = start(kPassword);
  ASSERT_TRUE(wait_streams(1)) << p->err();
  caster.feed(rec);
  std::string got = tsupport::read_fd(out_.reader, rec.size(), milliseconds(10000));
  ASSERT_EQ(got.size(), rec.size());
  // Compared as a bool so that a mismatch does not print the binary recording.
  EXPECT_TRUE(got == rec);
  EXPECT_EQ(caster.accepts(), 1);
  auto logged = sb_.messages("castpulld");
  ASSERT_GE(logged.size(), 2u);
  EXPECT_EQ(logged[0], "Starting...");
  EXPECT_EQ(logged[1], "GGA upload interval: 0 seconds");
}

TEST_F(Castpulld, Sigusr1ReconnectsAndSigtermShutsDown) {
  Caster caster(sb_.dir);
  auto p = start(kPassword);
  ASSERT_TRUE(wait_streams(1));
  std::string a = std::string(3000, 'a'), b = std::string(3000, 'b');
  caster.feed(a);
  EXPECT_EQ(tsupport::read_fd(out_.reader, a.size(), milliseconds(5000)), a);
  // The round number is the expected total of streams and of accepted connections; the first
  // connection made it 1, so the first reconnect must make it 2.
  for (int round = 2; round <= 3; round++) {
    // A requested cycle is no failure: the new connection comes at once,
    // without a back-off.
    auto t0 = steady_clock::now();
    p->signal(SIGUSR1);
    ASSERT_TRUE(wait_streams(round));
    EXPECT_LT(steady_clock::now() - t0, milliseconds(500));
    ASSERT_TRUE(tsupport::wait_until([&] { return caster.accepts() == round; }, milliseconds(5000)))
        << caster.accepts();
    EXPECT_TRUE(p->running());
    caster.feed(b);
    EXPECT_EQ(tsupport::read_fd(out_.reader, b.size(), milliseconds(5000)), b);
  }
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait_exit(milliseconds(3000)), 0);
  auto logged = sb_.messages("castpulld");
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "Shutting down");
  EXPECT_TRUE(sb_.log_free_of(kPassword));
  // Lower numbers are more severe, and castpulld logs its errors with 3, so a clean reconnect and
  // shutdown must leave nothing at 3 or below.
  for (const auto &l : sb_.log.lines()) EXPECT_GT(l.severity(), 3) << l.raw;
}

TEST_F(Castpulld, EveryTerminatingSignalShutsDownInOrder) {
  for (int sig : {SIGINT, SIGQUIT}) {
    Caster caster(sb_.dir);
    auto p = start(kPassword);
    // Both rounds share one log, so the second program's stream is the second accepted one.
    ASSERT_TRUE(wait_streams(sig == SIGINT ? 1 : 2));
    p->signal(sig);
    EXPECT_EQ(p->wait_exit(milliseconds(3000)), 0) << sig;
    EXPECT_EQ(sb_.messages("castpulld").back(), "Shutting down");
  }
}

TEST_F(Castpulld, WrongPasswordIsRefusedWithoutShowingIt) {
  Caster caster(sb_.dir);
  const std::string wrong = "Wr0ng-Passw0rd";
  auto p = start(wrong);
  // No signal is sent: the refused login alone ends the download, and the exit status is still 0.
  EXPECT_EQ(p->wait_exit(milliseconds(8000)), 0);
  auto refused = sb_.log.wait_for("refused the login", milliseconds(100));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->severity(), 3);
  EXPECT_EQ(sb_.messages("castpulld").back(), "Shutting down");
  EXPECT_EQ(caster.accepts(), 1);  // one refusal, no hammering
  // Basic authentication sends the login as base64 of user:password, so that form would give the
  // password away just as the plain text would.
  for (const std::string &secret : {wrong, base64(kUser + ":" + wrong)}) {
    EXPECT_TRUE(sb_.log_free_of(secret)) << secret;
    EXPECT_EQ(p->out().find(secret), std::string::npos);
    EXPECT_EQ(p->err().find(secret), std::string::npos);
  }
}

TEST_F(Castpulld, SendsTheLatestGgaOnlyWhileThereIsOne) {
  // Only a caster with the TCP feed hands back what clients send up.
  Caster caster(sb_.dir, true);
  auto p = start(kPassword, {"--interval", "1"});
  ASSERT_TRUE(wait_streams(1));
  // The interval is already running, but without a nmea_GGA file nothing may go up in more than
  // two intervals.
  EXPECT_EQ(caster.relayed(milliseconds(2500)), "");
  tsupport::write_file(sb_.var_run + "/nmea_GGA", kGga + "\n");
  // Each sentence counts as sent when its last byte came back.
  std::string up;
  std::vector<steady_clock::time_point> sent;
  const std::string sentence = kGga + "\r\n";
  // TCP may split or join sentences. A sentence is 70 bytes here, so pieces of 50 and 90 bytes
  // give no time after the first and two times after the second.
  for (const auto &[when, bytes] : caster.relayed_pieces(milliseconds(3500))) {
    up += bytes;
    while ((sent.size() + 1) * sentence.size() <= up.size()) sent.push_back(when);
  }
  // The bytes must make up whole sentences, and the count below must find that many intact copies,
  // which leaves no room for anything else in the upload.
  EXPECT_EQ(up.size(), sent.size() * sentence.size()) << up;
  size_t count = 0;
  for (size_t pos = 0; (pos = up.find(sentence, pos)) != std::string::npos; pos++) count++;
  EXPECT_EQ(count, sent.size()) << up;
  // One sentence a second, at a steady pace.
  ASSERT_GE(sent.size(), 3u) << up;
  for (size_t i = 1; i < sent.size(); i++) {
    auto gap = duration_cast<milliseconds>(sent[i] - sent[i - 1]).count();
    EXPECT_GE(gap, 750) << i;
    EXPECT_LE(gap, 1250) << i;
  }
  EXPECT_NE(sb_.messages("castpulld").at(1), "");
  EXPECT_EQ(sb_.messages("castpulld").at(1), "GGA upload interval: 1 seconds");
}

TEST_F(Castpulld, ReconnectsAfterTheCasterWentAway) {
  auto caster = std::make_unique<Caster>(sb_.dir);
  auto p = start(kPassword);
  ASSERT_TRUE(wait_streams(1));
  const std::string first(2000, 'f'), second(2000, 's');
  caster->feed(first);
  EXPECT_EQ(tsupport::read_fd(out_.reader, first.size(), milliseconds(5000)), first);
  // make_unique builds the new Caster before the assignment destroys the old one, so the old
  // process has to go first or both would want the same port.
  caster->kill();
  caster = std::make_unique<Caster>(sb_.dir);
  ASSERT_TRUE(wait_streams(2));
  EXPECT_TRUE(p->running());
  caster->feed(second);
  EXPECT_EQ(tsupport::read_fd(out_.reader, second.size(), milliseconds(5000)), second);
}

TEST_F(Castpulld, SpeaksNtrip2WithChunkedStreams) {
  const std::string stream = [] {
    std::string s;
    // The i / 256 term shifts the pattern every 256 bytes (byte 0 is 0, byte 256 is 1), so a lost
    // or repeated block of that size shows up.
    for (int i = 0; i < 20000; i++) s += char(i * 7 + i / 256);
    return s;
  }();
  std::string gga_seen;
  // The handler and the test body share gga_seen under this mutex. Both are declared before the
  // server, so they outlive it.
  std::mutex mu;
  tsupport::HttpServer caster([&](tsupport::HttpConnection &c) {
    c.send("HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Chunk sizes vary, starting 1, 98, 195, so chunk borders fall at uneven places in the stream;
    // substr shortens the last one.
    for (size_t i = 0, n = 1; i < stream.size(); i += n, n = n % 1500 + 97) c.send_chunk(stream.substr(i, n));
    std::string up = c.receive(milliseconds(2500));
    std::lock_guard<std::mutex> lk(mu);
    gga_seen += up;
  });
  // Written before the start because the request itself must already carry the sentence in its
  // Ntrip-GGA header, there without the line end.
  tsupport::write_file(sb_.var_run + "/nmea_GGA", kGga + "\r\n");
  auto p = start(kPassword, {"--interval", "1"}, caster.port());
  std::string got = tsupport::read_fd(out_.reader, stream.size(), milliseconds(5000));
  EXPECT_TRUE(got == stream) << got.size() << testing::PrintToString(sb_.messages("castpulld"));
  ASSERT_TRUE(tsupport::wait_until([&] {
    std::lock_guard<std::mutex> lk(mu);
    return !gga_seen.empty();
  }, milliseconds(5000)));
  auto req = caster.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/MNT");
  EXPECT_EQ(req.header("Ntrip-Version"), "Ntrip/2.0");
  EXPECT_EQ(req.header("Authorization"), "Basic " + base64(kUser + ":" + kPassword));
  EXPECT_EQ(req.header("Ntrip-GGA"), kGga);
  std::lock_guard<std::mutex> lk(mu);
  // Only the first sentence is compared, since more than one may arrive while the handler
  // receives.
  EXPECT_EQ(gga_seen.substr(0, kGga.size() + 2), kGga + "\r\n");
}

}  // namespace

namespace {

// The FIFO's reader stops reading: castpulld blocks on its output, and a
// terminating signal must still end it in order, whenever it comes.
TEST_F(Castpulld, ShutsDownWhileItsReaderStalls) {
  Caster caster(sb_.dir);
  auto p = start(kPassword);
  ASSERT_TRUE(wait_streams(1));
  caster.feed(std::string(200000, 'x'));  // far more than the FIFO holds
  // Give castpulld time to fill the FIFO and block.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(p->running());
  // nc_handle installs the handlers without SA_RESTART, so a write blocked on the full FIFO can be
  // interrupted by the signal instead of resuming its wait for the reader.
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait_exit(milliseconds(2000)), 0);
  EXPECT_EQ(sb_.messages("castpulld").back(), "Shutting down");
}

}  // namespace
