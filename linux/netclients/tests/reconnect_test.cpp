// castpulld and corrpulld against servers that end every connection soon:
// the reconnections back off (1 s, 2 s, 4 s, ...) even though each
// connection delivered a few bytes, and every connection ends with one error
// line.
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "netclients_fixture.h"

using namespace std::chrono;
using namespace std::string_literals;
using namespace netclients_test;
using tsupport::Process;

namespace {

struct Case {
  const char *name;
  const char *program;  // castpulld or corrpulld
  std::string answer;   // sent on every connection, which then closes
  size_t connections;   // how many to watch
  std::string output;   // what each connection leaves in the output
  std::string error;    // the error line each connection ends with
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const std::string kSourceTable = "STR;MNT2;Elsewhere;RTCM 3.3;;2;GPS;NET;DEU;48.1;11.5;0;0;x;none;B;N;0;\r\n"
                                 "ENDSOURCETABLE\r\n";

const Case kCases[] = {
    {"castpulld, a caster that drops after a few bytes", "castpulld", "ICY 200 OK\r\n\xd3\x00\x01\x42\x07"s, 4,
     "\xd3\x00\x01\x42\x07"s, "NTRIP: the caster closed the connection"},
    {"castpulld, an NTRIP 2 source table", "castpulld",
     "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/sourcetable\r\nContent-Length: " +
         std::to_string(kSourceTable.size()) + "\r\n\r\n" + kSourceTable,
     3, "", "NTRIP: the caster has no mount point /MNT (it sent its source table)"},
    {"corrpulld, a service that drops after a few bytes", "corrpulld",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n", 4, "abcde",
     "correction download: Transferred a partial file"},
};

class Reconnect : public ::testing::TestWithParam<Case> {};

TEST_P(Reconnect, BacksOffAfterShortConnections) {
  const Case &c = GetParam();
  Sandbox sb;
  OutputFifo out(sb.dir);
  TimedServer server([&](tsupport::HttpConnection &conn) { conn.send(c.answer); });
  std::string program = c.program;
  auto p = std::make_unique<Process>(
      std::vector<std::string>{prog(program), "--file", out.path, "--url", server.url("/MNT")}, sb.options());
  // 1 s + 2 s + 4 s of back-off, with room to spare.
  long long span = 1000LL * ((1LL << (c.connections - 1)) - 1);
  ASSERT_TRUE(tsupport::wait_until([&] { return server.connections() >= c.connections; },
                                   milliseconds(span + 3000)))
      << server.connections();
  // The last connection's end is handled long before the next attempt.
  std::this_thread::sleep_for(milliseconds(300));
  p->signal(SIGTERM);
  p->wait_exit(milliseconds(3000));
  auto gaps = server.gaps_ms();
  ASSERT_EQ(gaps.size(), c.connections - 1);
  for (size_t i = 0; i < gaps.size(); i++) {
    long long want = 1000LL << i;
    EXPECT_GE(gaps[i], want - 50) << "gap " << i;
    EXPECT_LE(gaps[i], want + 750) << "gap " << i;
  }
  std::string want_out;
  for (size_t i = 0; i < c.connections; i++) want_out += c.output;
  EXPECT_EQ(tsupport::read_fd(out.reader, want_out.size() + 1, milliseconds(200)), want_out);
  std::vector<std::string> errors;
  for (const auto &l : sb.log.lines()) {
    if (l.ident == program && l.severity() <= 3) errors.push_back(l.message);
  }
  EXPECT_EQ(errors, std::vector<std::string>(c.connections, c.error));
}

INSTANTIATE_TEST_SUITE_P(Servers, Reconnect, ::testing::ValuesIn(kCases), [](const auto &info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += isalnum((unsigned char)ch) ? ch : '_';
  return n;
});

}  // namespace
