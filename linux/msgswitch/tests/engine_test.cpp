// The forwarding engine through the real program, with real ZeroMQ sockets
// on the loopback interface of the test's own network namespace.
#include <czmq.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tsupport/tsupport.h"

namespace {

using namespace std::chrono_literals;
using Msg = std::vector<std::string>;  // the frames of one ZeroMQ message
using Clock = std::chrono::steady_clock;

std::string program() { return tsupport::built("linux/msgswitch/msgswitch"); }

void send_msg(zsock_t *sock, const Msg &frames) {
  zmsg_t *msg = zmsg_new();
  for (const auto &f : frames) zmsg_addmem(msg, f.data(), f.size());
  ASSERT_EQ(zmsg_send(&msg, sock), 0);
}

// The next message within `timeout`, or nothing.
std::optional<Msg> recv_msg(zsock_t *sock, std::chrono::milliseconds timeout) {
  zsock_set_rcvtimeo(sock, int(timeout.count()));
  zmsg_t *msg = zmsg_recv(sock);
  if (msg == nullptr) return std::nullopt;
  Msg frames;
  for (zframe_t *f = zmsg_first(msg); f != nullptr; f = zmsg_next(msg))
    frames.emplace_back(reinterpret_cast<const char *>(zframe_data(f)), zframe_size(f));
  zmsg_destroy(&msg);
  return frames;
}

// Sends `m` on `pub` until it comes out of `sub` (subscriptions travel late).
bool comes_through(zsock_t *pub, zsock_t *sub, const Msg &m) {
  return tsupport::wait_until(
      [&] {
        send_msg(pub, m);
        auto got = recv_msg(sub, 20ms);
        return got && *got == m;
      },
      5000ms);
}

std::string endpoint(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

// A running router with a configuration file of its own.
struct Router {
  explicit Router(const std::string &yaml) {
    tsupport::write_file(dir.file("router.yaml"), yaml);
    process = std::make_unique<tsupport::Process>(
        std::vector<std::string>{program(), "-f", dir.file("router.yaml")});
  }
  tsupport::TempDir dir;
  std::unique_ptr<tsupport::Process> process;
};

// Three ports a, b and c. Port a has the rules under test followed by three
// marker rules that pass messages beginning 0xEE to a, b and c: a marker sent
// after the messages under test reaches every output after everything the
// rules under test sent there, which ends the wait without guessing at times.
const char kMarker = '\xEE';
const char *kNames[] = {"a", "b", "c"};
int pub_port(int i) { return 50101 + 2 * i; }  // the router's PUB of port i
int sub_port(int i) { return 50102 + 2 * i; }  // the router's SUB of port i

std::string three_ports(const std::vector<std::string> &rules_of_a) {
  std::string yaml = "name: test\nports:\n";
  for (int i = 0; i < 3; i++) {
    yaml += std::string("  - name: ") + kNames[i] + "\n";
    yaml += "    pub_addr: \"@" + endpoint(pub_port(i)) + "\"\n";
    yaml += "    sub_addr: \"@" + endpoint(sub_port(i)) + "\"\n";
    if (i != 0) continue;
    yaml += "    forwarding_rules:\n";
    for (const auto &r : rules_of_a) yaml += "      - " + r + "\n";
    for (const char *n : kNames)
      yaml += std::string("      - {dst_port: ") + n + ", filters: [{action: ACCEPT, prefix: [EE]}]}\n";
  }
  return yaml;
}

struct Outputs {
  zsock_t *input = nullptr;  // publishes into port a
  zsock_t *out[3] = {};      // subscribed to the PUB sockets of a, b and c
  Outputs() {
    input = zsock_new_pub((">" + endpoint(sub_port(0))).c_str());
    for (int i = 0; i < 3; i++) out[i] = zsock_new_sub((">" + endpoint(pub_port(i))).c_str(), "");
  }
  ~Outputs() {
    zsock_destroy(&input);
    for (auto &s : out) zsock_destroy(&s);
  }

  // Sends markers until all three outputs pass them, then drains the markers.
  bool sync() {
    bool seen[3] = {};
    auto end = Clock::now() + 5s;
    while (!(seen[0] && seen[1] && seen[2])) {
      if (Clock::now() > end) return false;
      send_msg(input, {std::string(1, kMarker) + "sync"});
      for (int i = 0; i < 3; i++)
        while (recv_msg(out[i], 10ms)) seen[i] = true;
    }
    return true;
  }

  // Everything the outputs got for `sent`, up to the closing marker; the
  // markers themselves are left out.
  std::map<std::string, std::vector<Msg>> exchange(const std::vector<Msg> &sent) {
    for (const auto &m : sent) send_msg(input, m);
    const std::string done = std::string(1, kMarker) + "done";
    send_msg(input, {done});
    std::map<std::string, std::vector<Msg>> got;
    for (int i = 0; i < 3; i++) {
      auto &list = got[kNames[i]];
      auto end = Clock::now() + 5s;
      while (Clock::now() < end) {
        auto m = recv_msg(out[i], 100ms);
        if (!m) continue;
        if (!m->empty() && (*m)[0] == done) break;
        if (m->empty() || (*m)[0].empty() || (*m)[0][0] != kMarker) list.push_back(*m);
      }
    }
    return got;
  }
};

struct ForwardCase {
  const char *name;
  std::vector<std::string> rules;  // port a's rules, one flow mapping each
  std::vector<Msg> sent;
  std::vector<Msg> to_a, to_b, to_c;
};

void PrintTo(const ForwardCase &c, std::ostream *os) { *os << c.name; }

const std::vector<ForwardCase> kForwardCases = {
    {"PortWithoutRules", {}, {{"x"}, {"\x55\x02"}, {""}}, {}, {}, {}},
    {"RuleWithoutFilters", {"{dst_port: b}", "{dst_port: c, filters: []}"}, {{"x"}, {""}}, {}, {}, {}},
    {"AcceptAllPassesEverything",
     {"{dst_port: b, filters: [{action: ACCEPT}]}"},
     {{""}, {"abc"}, {"", "tail"}, {std::string("\0\x01", 2)}},
     {},
     {{""}, {"abc"}, {"", "tail"}, {std::string("\0\x01", 2)}},
     {}},
    {"ShortFirstFrameTriesTheNextFilter",
     {"{dst_port: b, filters: [{action: REJECT, prefix: [55, 2, 3]}, {action: ACCEPT}]}"},
     {{"\x55\x02"}, {"\x55\x02\x03"}, {"\x55\x02\x03\x04"}, {""}, {"\x55"}},
     {},
     {{"\x55\x02"}, {""}, {"\x55"}},
     {}},
    {"RejectPrefixThenAcceptAll",
     {"{dst_port: b, filters: [{action: REJECT, prefix: [0x55, 0x02]}, {action: ACCEPT}]}"},
     {{"\x55\x02x"}, {"\x55\x03x"}, {"\x02\x55"}, {"\x55\x02"}, {"\x55"}},
     {},
     {{"\x55\x03x"}, {"\x02\x55"}, {"\x55"}},
     {}},
    {"AcceptPrefixThenRejectAll",
     {"{dst_port: b, filters: [{action: ACCEPT, prefix: [0x55]}, {action: REJECT}]}"},
     {{"\x55x"}, {"x\x55"}, {""}, {"\x55"}},
     {},
     {{"\x55x"}, {"\x55"}},
     {}},
    {"NoMatchingFilterPassesNothing",
     {"{dst_port: b, filters: [{action: ACCEPT, prefix: [55]}, {action: REJECT, prefix: [1]}]}"},
     {{"\x02"}, {"\x01"}, {"\x55"}},
     {},
     {{"\x55"}},
     {}},
    {"OnlyTheFirstFrameIsTestedAndAllFramesLeave",
     {"{dst_port: b, filters: [{action: ACCEPT, prefix: [55]}]}"},
     {{"a", "\x55x"}, {"\x55", "b", "", "c"}, {"", "\x55"}},
     {},
     {{"\x55", "b", "", "c"}},
     {}},
    {"EveryRuleIsApplied",
     {"{dst_port: b, filters: [{action: ACCEPT, prefix: [55]}]}",
      "{dst_port: c, filters: [{action: ACCEPT}]}", "{dst_port: b, filters: [{action: REJECT}]}"},
     {{"\x55x"}, {"y"}},
     {},
     {{"\x55x"}},
     {{"\x55x"}, {"y"}}},
    {"TwoRulesToOneDestinationSendTwice",
     {"{dst_port: b, filters: [{action: ACCEPT}]}", "{dst_port: B, filters: [{action: ACCEPT}]}"},
     {{"1"}, {"2", "x"}},
     {},
     {{"1"}, {"1"}, {"2", "x"}, {"2", "x"}},
     {}},
    {"OwnPortLoopsBack",
     {"{dst_port: a, filters: [{action: ACCEPT}]}", "{dst_port: c, filters: [{action: ACCEPT, prefix: [7]}]}"},
     {{"x", "y"}, {"\x07"}},
     {{"x", "y"}, {"\x07"}},
     {},
     {{"\x07"}}},
    {"LargeMessage",
     {"{dst_port: c, filters: [{action: ACCEPT, prefix: [55]}]}"},
     {{"\x55" + std::string(100000, 'z'), std::string(70000, '\0')}},
     {},
     {},
     {{"\x55" + std::string(100000, 'z'), std::string(70000, '\0')}}},
};

class Forward : public testing::TestWithParam<ForwardCase> {};

TEST_P(Forward, PassesWhatTheRulesAccept) {
  const ForwardCase &c = GetParam();
  Router router(three_ports(c.rules));
  Outputs io;
  ASSERT_TRUE(io.sync()) << router.process->out();
  auto got = io.exchange(c.sent);
  EXPECT_EQ(got["a"], c.to_a);
  EXPECT_EQ(got["b"], c.to_b);
  EXPECT_EQ(got["c"], c.to_c);
  EXPECT_TRUE(router.process->running());
  EXPECT_EQ(router.process->out(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Forward, testing::ValuesIn(kForwardCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Many messages through, in order, with nothing lost below the high-water marks.
TEST(Engine, KeepsOrderOverManyMessages) {
  Router router(three_ports({"{dst_port: b, filters: [{action: ACCEPT}]}"}));
  Outputs io;
  ASSERT_TRUE(io.sync());
  std::vector<Msg> sent;
  for (int i = 0; i < 500; i++) sent.push_back({std::to_string(i), std::string(i % 300, 'p')});
  EXPECT_EQ(io.exchange(sent)["b"], sent);
}

// Endpoints without @ or >: the PUB socket binds and the SUB socket connects;
// with > the router connects to the test's bound sockets. Each of the four
// sockets carries a message, so a socket attached the wrong way fails.
TEST(Engine, EndpointsAsWritten) {
  const std::string yaml = "ports:\n"
                           "  - name: in\n    pub_addr: \"" + endpoint(50301) + "\"\n"
                           "    sub_addr: \"" + endpoint(50302) + "\"\n"
                           "    forwarding_rules:\n      - {dst_port: out, filters: [{action: ACCEPT}]}\n"
                           "  - name: out\n    pub_addr: \">" + endpoint(50303) + "\"\n"
                           "    sub_addr: \">" + endpoint(50304) + "\"\n"
                           "    forwarding_rules:\n      - {dst_port: in, filters: [{action: ACCEPT}]}\n";
  zsock_t *feed = zsock_new_pub(("@" + endpoint(50302)).c_str());        // router's SUB connects
  zsock_t *result = zsock_new_sub(("@" + endpoint(50303)).c_str(), "");  // router's PUB connects
  zsock_t *back = zsock_new_pub(("@" + endpoint(50304)).c_str());        // router's SUB connects
  zsock_t *bound = zsock_new_sub((">" + endpoint(50301)).c_str(), "");   // router's PUB bound
  ASSERT_TRUE(feed && result && back && bound);
  Router router(yaml);
  EXPECT_TRUE(comes_through(feed, result, {"hello"})) << router.process->out();
  EXPECT_TRUE(comes_through(back, bound, {"back"})) << router.process->out();
  zsock_destroy(&feed);
  zsock_destroy(&result);
  zsock_destroy(&back);
  zsock_destroy(&bound);
}

struct SetupFailure {
  const char *name;
  std::string yaml;
  std::string out;
};

void PrintTo(const SetupFailure &c, std::ostream *os) { *os << c.name; }

const std::vector<SetupFailure> kSetupFailures = {
    {"BadPubEndpoint", "ports:\n  - name: a\n    pub_addr: \"@nowhere://x\"\n    sub_addr: \"@" + endpoint(50401) + "\"\n",
     "zsock_new_pub() error\n"},
    {"BadSubEndpoint", "ports:\n  - name: a\n    pub_addr: \"@" + endpoint(50401) + "\"\n    sub_addr: \"@nowhere://x\"\n",
     "zsock_new_sub() error\n"},
    {"LaterPortBindsTheSameEndpoint",
     "ports:\n  - name: a\n    pub_addr: \"@" + endpoint(50401) + "\"\n    sub_addr: \"@" + endpoint(50402) + "\"\n"
     "  - name: b\n    pub_addr: \"@" + endpoint(50403) + "\"\n    sub_addr: \"@" + endpoint(50402) + "\"\n",
     "zsock_new_sub() error\n"},
};

class Setup : public testing::TestWithParam<SetupFailure> {};

TEST_P(Setup, FailsWithStatusOne) {
  Router router(GetParam().yaml);
  EXPECT_EQ(router.process->wait_exit(10000ms), 1);
  // CZMQ itself may add its complaint about the sockets left open at exit.
  std::string out = router.process->out();
  EXPECT_EQ(out.substr(0, GetParam().out.size()), GetParam().out);
  EXPECT_EQ(out.find("error", GetParam().out.size()), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, Setup, testing::ValuesIn(kSetupFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// More ports than CZMQ's default of 1024 sockets allows, under open-file
// limits set for the router alone: where the limits leave it enough
// descriptors (it raises its soft limit to the hard one) it runs and forwards
// through its last port; where they do not, a socket is refused with the
// engine's line and status 1, never a signal.
struct FileLimit {
  const char *name;
  int soft, hard;
  bool runs;
};

void PrintTo(const FileLimit &c, std::ostream *os) { *os << c.name; }

const FileLimit kFileLimits[] = {
    {"SoftAndHard1024", 1024, 1024, false},
    {"Soft1024Hard4096", 1024, 4096, true},
    {"SoftAndHard4096", 4096, 4096, true},
};

class ManyPorts : public testing::TestWithParam<FileLimit> {};

TEST_P(ManyPorts, RunOrRefuseASocket) {
  constexpr int kPorts = 600;
  // Below the ephemeral range, so that no connection the test opens while
  // the router starts can hold one of these ports.
  auto pub_of = [](int i) { return endpoint(21000 + 2 * i); };
  auto sub_of = [](int i) { return endpoint(21001 + 2 * i); };
  std::string yaml = "name: many\nports:\n";
  for (int i = 0; i < kPorts; i++) {
    yaml += "  - name: p" + std::to_string(i) + "\n    pub_addr: \"@" + pub_of(i) + "\"\n" +
            "    sub_addr: \"@" + sub_of(i) + "\"\n";
  }
  yaml += "    forwarding_rules:\n      - {dst_port: p0, filters: [{action: ACCEPT}]}\n";
  tsupport::TempDir dir;
  tsupport::write_file(dir.file("router.yaml"), yaml);
  const FileLimit &c = GetParam();
  tsupport::Process router({"/bin/sh", "-c",
                            "ulimit -S -n " + std::to_string(c.soft) + " && ulimit -H -n " +
                                std::to_string(c.hard) + " && exec \"$0\" -f \"$1\"",
                            program(), dir.file("router.yaml")});
  if (c.runs) {
    zsock_t *feed = zsock_new_pub((">" + sub_of(kPorts - 1)).c_str());
    zsock_t *result = zsock_new_sub((">" + pub_of(0)).c_str(), "");
    EXPECT_TRUE(comes_through(feed, result, {"through the last port"})) << router.out();
    zsock_destroy(&feed);
    zsock_destroy(&result);
    EXPECT_TRUE(router.running());
    EXPECT_EQ(router.out(), "");
  } else {
    EXPECT_EQ(router.wait_exit(10000ms), 1) << router.out();
    std::string out = router.out();
    EXPECT_TRUE(out.rfind("zsock_new_pub() error\n", 0) == 0 || out.rfind("zsock_new_sub() error\n", 0) == 0)
        << out.substr(0, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ManyPorts, testing::ValuesIn(kFileLimits),
                         [](const auto &info) { return std::string(info.param.name); });

// The router keeps running until a signal ends it by its default action.
class Signal : public testing::TestWithParam<int> {};

TEST_P(Signal, EndsTheRunningRouter) {
  Router router(three_ports({"{dst_port: b, filters: [{action: ACCEPT}]}"}));
  Outputs io;
  ASSERT_TRUE(io.sync());
  router.process->signal(GetParam());
  EXPECT_EQ(router.process->wait_exit(5000ms), -GetParam());
  EXPECT_EQ(router.process->out(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Signal, testing::Values(SIGINT, SIGTERM),
                         [](const auto &info) { return std::string(strsignal(info.param)); });

TEST(Engine, RouterWithoutPortsWaitsIdle) {
  Router router("name: idle\n");
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(router.process->running());
  router.process->signal(SIGINT);
  EXPECT_EQ(router.process->wait_exit(5000ms), -SIGINT);
  EXPECT_EQ(router.process->out(), "");
}

// The shipped configuration carries each stream from its publishers to its
// subscribers, and log lines and network usage into the JTX stream.
TEST(ExampleConfiguration, CarriesTheReceiverStreams) {
  Router router(tsupport::read_file(tsupport::source("linux/msgswitch/examples/receiver.yaml")));
  tsupport::JtxPeer jtx(">tcp://127.0.0.1:43031", ">tcp://127.0.0.1:43030");
  auto frame_of = [](uint16_t type) {
    return [type](const std::vector<tsupport::JtxFrame> &f) {
      for (const auto &x : f)
        if (x.type == type) return true;
      return false;
    };
  };
  // Nobody listens on the log's own PUB; its SUB endpoint here is a dummy.
  tsupport::JtxPeer log(">tcp://127.0.0.1:43011", ">tcp://127.0.0.1:43012");
  tsupport::JtxPeer usage(">tcp://127.0.0.1:43061", ">tcp://127.0.0.1:43060");
  auto carried = [&](tsupport::JtxPeer &from, uint16_t type) {
    jtx.clear();
    return tsupport::wait_until(
        [&] {
          from.send(type, 1, {5});
          return jtx.wait_for(frame_of(type), 30ms);
        },
        5000ms);
  };
  EXPECT_TRUE(carried(jtx, 0x0201)) << router.process->out();
  EXPECT_TRUE(carried(log, 0x0401));
  EXPECT_TRUE(carried(usage, 0x0501));

  for (int pair : {45030, 44030}) {
    zsock_t *pub = zsock_new_pub((">" + endpoint(pair + 1)).c_str());
    zsock_t *sub = zsock_new_sub((">" + endpoint(pair)).c_str(), "");
    EXPECT_TRUE(comes_through(pub, sub, {"\xD3\x01\x13" "payload"})) << pair;
    zsock_destroy(&pub);
    zsock_destroy(&sub);
  }
  EXPECT_EQ(router.process->out(), "");
}

}  // namespace
