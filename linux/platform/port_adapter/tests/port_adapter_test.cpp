// The test host end to end with the built plug-ins: bytes into its port come
// out framed on its -p endpoint, messages from its -s endpoint come out of
// its port (filtered where a filter is named). Every case runs in its own
// network namespace, so the plug-ins' default endpoints are used as they are;
// the host runs in a private mount namespace with /dev/log captured.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "plugin_util.h"
#include "tsupport/tsupport.h"

using plugtest::Bytes;
using plugtest::concat;
using tsupport::milliseconds;

namespace {

Bytes jtx(uint16_t type, size_t payload_len, uint8_t seed = 1) {
  Bytes p(payload_len);
  for (size_t i = 0; i < payload_len; i++) p[i] = uint8_t(seed + 31 * i);
  return tsupport::jtx_frame_bytes(type, 0x0101, p);
}

Bytes bad_crc(Bytes f) {
  f.back() ^= 0xFF;
  return f;
}

std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }

// The host with a capture of its system log.
struct Host {
  Host(std::vector<std::string> args, tsupport::RunOptions o = {}) : proc(command(args), with_log(o)) {}
  static std::vector<std::string> command(std::vector<std::string> args) {
    args.insert(args.begin(), PORT_ADAPTER_PATH);
    return args;
  }
  tsupport::RunOptions with_log(tsupport::RunOptions o) {
    o.devlog = log.socket_path();
    return o;
  }
  tsupport::LogCapture log;
  tsupport::Process proc;
};

// The JTX peer on the JTX pair that proto_jtx's options name.
struct JtxPair : tsupport::JtxPeer {
  JtxPair() : tsupport::JtxPeer("@tcp://127.0.0.1:43030", "@tcp://127.0.0.1:43031") {}
};

Bytes joined(const std::vector<Bytes> &messages) { return concat(messages); }

enum class PortKind { standard_input, regular_file };

struct InCase {
  const char *label;
  PortKind kind;
};

void PrintTo(const InCase &c, std::ostream *os) { *os << c.label; }

class JtxIntoPort : public testing::TestWithParam<InCase> {};

// A stream with noise, a bad frame and frames split anywhere comes out as
// exactly its valid frames, one ZeroMQ message each; at the end of its input
// the host stops by itself.
TEST_P(JtxIntoPort, PublishesExactlyTheValidFrames) {
  JtxPair peer;
  std::vector<Bytes> valid = {jtx(0x42, 0), jtx(0x43, 255, 7), jtx(0x5555, 3), jtx(0x0100, 100, 9)};
  Bytes noise = {0x00, 0x13, 0xD3, 0xAA};
  Bytes stream = concat({noise, valid[0], noise, bad_crc(jtx(0x44, 20)), valid[1], valid[2], noise, valid[3]});

  tsupport::TempDir dir;
  tsupport::RunOptions o;
  std::vector<std::string> args = {"--wait-subscriber", PROTO_JTX_PATH};
  if (GetParam().kind == PortKind::standard_input) {
    o.stdin_pipe = true;
  } else {
    tsupport::write_file(dir.file("in.jtx"), str(stream));
    args.insert(args.begin(), {"--port", dir.file("in.jtx")});
  }
  Host host(args, o);
  if (GetParam().kind == PortKind::standard_input) {
    host.proc.write_stdin(str(stream));
    host.proc.close_stdin();
  }
  EXPECT_TRUE(peer.wait_for([&](const auto &f) { return f.size() >= valid.size(); }, milliseconds(5000)))
      << host.proc.err();
  EXPECT_EQ(host.proc.wait_exit(milliseconds(5000)), 0) << host.proc.err();
  EXPECT_EQ(peer.messages(milliseconds(100)), valid);
  // No rules file at /etc/jtx_filter_out_config: the filter says so in the
  // host's name and lets everything pass.
  auto line = host.log.wait_for("error opening /etc/jtx_filter_out_config");
  ASSERT_TRUE(line) << host.proc.err();
  EXPECT_EQ(line->severity(), 3);
  EXPECT_EQ(line->ident, "port_adapter");
}

INSTANTIATE_TEST_SUITE_P(All, JtxIntoPort,
                         testing::Values(InCase{"standard_input", PortKind::standard_input},
                                         InCase{"regular_file", PortKind::regular_file}),
                         [](const auto &info) { return std::string(info.param.label); });

// Sends `type` frames on the peer until the host has written one to its port.
void sync_output(JtxPair &peer, Host &host, uint16_t type) {
  bool seen = tsupport::wait_until(
      [&] {
        peer.send(type, 1, {});
        std::string out = host.proc.out();
        return !tsupport::jtx_parse_all(Bytes(out.begin(), out.end())).empty();
      },
      milliseconds(5000), milliseconds(50));
  ASSERT_TRUE(seen) << host.proc.err();
}

const uint16_t kSyncType = 0x45;

// Types of the frames the host has written, but for the sync frames.
std::vector<uint16_t> types_written(Host &host) {
  std::string out = host.proc.out();
  std::vector<uint16_t> types;
  for (const auto &f : tsupport::jtx_parse_all(Bytes(out.begin(), out.end()))) {
    if (f.type != kSyncType) types.push_back(f.type);
  }
  return types;
}

// Frames from -s leave through the port as the rules file of the port's name
// says, and a rewrite of that file while frames flow takes effect at once.
TEST(PortAdapter, SubscribedFramesFilteredOutOfThePort) {
  tsupport::TempDir dir;
  std::string rules = dir.file("rules");
  tsupport::write_file(rules, "45 1\n42 1\n43 2\n");
  tsupport::RunOptions o;
  o.stdin_pipe = true;  // kept open: the host keeps running
  o.binds = {{rules, "/etc/e2e_filter_out_config"}};
  JtxPair peer;
  Host host({"--name", "e2e", PROTO_JTX_PATH}, o);
  sync_output(peer, host, kSyncType);

  for (uint16_t t : {0x43, 0x44, 0x43, 0x42, 0x43, 0x43}) peer.send(t, 1, {});
  EXPECT_TRUE(tsupport::wait_until([&] { return types_written(host).size() >= 3; }, milliseconds(5000)));
  EXPECT_EQ(types_written(host), (std::vector<uint16_t>{0x43, 0x42, 0x43}));

  tsupport::write_file(rules, "45 1\n44 1\n43 2\n");
  for (uint16_t t : {0x42, 0x43, 0x44, 0x43}) peer.send(t, 1, {});
  EXPECT_TRUE(tsupport::wait_until([&] { return types_written(host).size() >= 5; }, milliseconds(5000)));
  EXPECT_EQ(types_written(host), (std::vector<uint16_t>{0x43, 0x42, 0x43, 0x44, 0x43}));

  host.proc.signal(SIGTERM);
  EXPECT_EQ(host.proc.wait_exit(milliseconds(5000)), 0) << host.proc.err();
  EXPECT_TRUE(host.log.lines().empty()) << host.log.lines().front().raw;
}

// A loopback TCP server that takes one connection.
class TcpServer {
 public:
  explicit TcpServer(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 1) != 0) {
      ADD_FAILURE() << "cannot listen on port " << port;
    }
  }
  ~TcpServer() {
    if (conn_ >= 0) close(conn_);
    close(fd_);
  }
  int accept_one() {
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    conn_ = accept(fd_, nullptr, nullptr);
    timeval short_wait{0, 200000};
    if (conn_ >= 0) setsockopt(conn_, SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait);
    return conn_;
  }
  void hang_up() {
    close(conn_);
    conn_ = -1;
  }

 private:
  int fd_ = -1;
  int conn_ = -1;
};

Bytes read_exactly(int fd, size_t n) {
  Bytes out(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, out.data() + got, n - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  out.resize(got);
  return out;
}

// proto_rtcm3 over a TCP connection: the frames of the recording (or made
// ones when it is absent) with noise between them come out whole on 45031;
// what 45030 brings goes back over the connection unfiltered.
TEST(PortAdapter, Rtcm3OverLoopbackTcp) {
  std::vector<Bytes> frames;
  std::string rec = tsupport::shared_data("testglo.rtcm3");
  if (std::filesystem::exists(rec)) {
    std::string s = tsupport::read_file(rec);
    frames = plugtest::rtcm3_reference(Bytes(s.begin(), s.end()));
  } else {
    for (size_t n : {0, 1, 300, 1023}) frames.push_back(plugtest::rtcm3_frame(Bytes(n, 0x21)));
  }
  ASSERT_FALSE(frames.empty());
  std::mt19937 rng(3);
  std::vector<Bytes> parts;
  for (const auto &f : frames) {
    Bytes noise(rng() % 10, 0x00);
    parts.push_back(noise);
    parts.push_back(f);
  }
  // Last, a false 0xD3 whose would-be frame holds two true ones: the second
  // is already whole in the framer when the input runs out, and the host
  // must still ask for it.
  Bytes a = plugtest::rtcm3_frame({}), b = plugtest::rtcm3_frame(Bytes(7, 0x42));
  parts.push_back({0xD3, 0x00, uint8_t(a.size() + b.size() - 3)});
  parts.push_back(a);
  parts.push_back(b);
  frames.push_back(a);
  frames.push_back(b);

  TcpServer server(47011);
  tsupport::JtxPeer peer("@tcp://127.0.0.1:45030", "@tcp://127.0.0.1:45031");
  Host host({"--port", "tcp:127.0.0.1:47011", "--wait-subscriber", PROTO_RTCM3_PATH});
  int conn = server.accept_one();
  ASSERT_GE(conn, 0) << host.proc.err();
  Bytes stream = concat(parts);
  ASSERT_EQ(write(conn, stream.data(), stream.size()), ssize_t(stream.size()));
  EXPECT_TRUE(peer.wait_for([&](const auto &) { return peer.messages().size() >= frames.size(); },
                            milliseconds(5000)));
  EXPECT_EQ(peer.messages(), frames);

  Bytes back = {'a', 'n', 'y', 0xD3, 0x00};
  bool sent = tsupport::wait_until(
      [&] {
        peer.send_raw({back});
        Bytes got = read_exactly(conn, back.size());
        return got == back;
      },
      milliseconds(5000), milliseconds(0));
  EXPECT_TRUE(sent);
  server.hang_up();
  EXPECT_EQ(host.proc.wait_exit(milliseconds(5000)), 0) << host.proc.err();
}

// proto_nmea has no framer: bytes pass unframed. A FIFO port with --eof keep
// serves one writer after another, and SIGINT stops the host.
TEST(PortAdapter, NmeaThroughAFifoKeptOpen) {
  tsupport::TempDir dir;
  std::string fifo = dir.file("nmea.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  tsupport::JtxPeer peer("@tcp://127.0.0.1:44030", "@tcp://127.0.0.1:44031");
  Host host({"--port", fifo, "--eof", "keep", "--port-out", dir.file("out.nmea"), PROTO_NMEA_PATH});
  const std::string a = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  const std::string b = "$GPZDA,201530.00,04,07,2002,00,00*60\r\n";
  for (const auto &sentence : {a, b}) {
    int w = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    bool arrived = tsupport::wait_until(
        [&] {
          // The subscription may still be on its way: write again until the
          // peer has seen this sentence.
          if (str(joined(peer.messages())).find(sentence) != std::string::npos) return true;
          EXPECT_EQ(write(w, sentence.data(), sentence.size()), ssize_t(sentence.size()));
          return str(joined(peer.messages(milliseconds(50)))).find(sentence) != std::string::npos;
        },
        milliseconds(5000), milliseconds(0));
    EXPECT_TRUE(arrived) << host.proc.err();
    close(w);
  }
  // Nothing but the sentences written, unframed and unchanged.
  std::string all = str(joined(peer.messages()));
  for (const auto &sentence : {a, b}) {
    for (size_t at; (at = all.find(sentence)) != std::string::npos;) all.erase(at, sentence.size());
  }
  EXPECT_EQ(all, "");
  EXPECT_TRUE(tsupport::wait_until(
      [&] {
        peer.send_raw({Bytes(b.begin(), b.end())});
        return tsupport::read_file(dir.file("out.nmea")).find(b) != std::string::npos;
      },
      milliseconds(5000), milliseconds(50)));
  EXPECT_TRUE(host.proc.running());
  host.proc.signal(SIGINT);
  EXPECT_EQ(host.proc.wait_exit(milliseconds(5000)), 0) << host.proc.err();
}

struct BadStart {
  const char *label;
  std::vector<std::string> args;
  const char *message;
};

void PrintTo(const BadStart &c, std::ostream *os) { *os << c.label; }

class PortAdapterStart : public testing::TestWithParam<BadStart> {};

TEST_P(PortAdapterStart, FailsWithStatusOne) {
  Host host(GetParam().args);
  EXPECT_EQ(host.proc.wait_exit(milliseconds(10000)), 1);
  EXPECT_NE(host.proc.err().find(GetParam().message), std::string::npos) << host.proc.err();
}

INSTANTIATE_TEST_SUITE_P(
    All, PortAdapterStart,
    testing::Values(
        BadStart{"unknown_option", {"--bogus", PROTO_JTX_PATH}, "Usage: "},
        BadStart{"no_plugin", {}, "invalid option"},
        BadStart{"missing_plugin", {"/nonexistent/proto_x.so"}, "cannot load plug-in"},
        BadStart{"not_a_plugin", {LIBJTX_PATH}, "is not a protocol plug-in"},
        BadStart{"no_libjtx", {"--libjtx", "/nonexistent/libjtx.so.1", PROTO_JTX_PATH}, "cannot load libjtx"},
        // Another library in libjtx's place: proto_jtx finds nothing to bind
        // to and is refused at load, not at its first call.
        BadStart{"libjtx_not_in_process", {"--libjtx", PROTO_NMEA_PATH, PROTO_JTX_PATH}, "undefined symbol: jtx_"},
        BadStart{"framer_of_another_protocol", {"-f", "rtcm3", PROTO_JTX_PATH}, "no framer for protocol rtcm3"},
        BadStart{"filter_not_in_plugin", {"--filter-out", "rtcm3", PROTO_RTCM3_PATH}, "no filter for protocol"},
        BadStart{"tcp_beyond_loopback", {"--port", "tcp:10.1.2.3:80", PROTO_NMEA_PATH}, "loopback"},
        BadStart{"bad_eof", {"--eof", "maybe", PROTO_NMEA_PATH}, "Usage: "},
        BadStart{"missing_port_file", {"--port", "/nonexistent/port", PROTO_NMEA_PATH}, "cannot open"}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
