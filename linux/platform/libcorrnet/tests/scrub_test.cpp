// The transfers' diagnostics never carry a credential where it stands as
// one, whatever the length of the line that would hold it, and leave the
// rest of the line as it was.
#include <signal.h>

#include <gtest/gtest.h>

#include "corrnet_fixture.h"
#include "tsupport/base64.h"

using namespace std::chrono;
using namespace corrnet_test;
using tsupport::HttpConnection;
using tsupport::HttpServer;

namespace {

struct Case {
  const char *name;
  std::string mode;                  // corrnet_tool's: "ntrip" or "download"
  std::string url_login;             // "user:password" written into the URL, or ""
  std::string user, password;        // given on their own (ntrip only), or ""
  std::string answer;                // what the server sends after the request
  std::vector<std::string> logged;   // messages that must be logged exactly so
  std::vector<std::string> secrets;  // texts no log line may hold
};

// Runs the case's transfer against a server that sends its answer; returns
// the expected messages that were not logged.
std::string run_case(const Case &c, tsupport::LogCapture &log) {
  tsupport::TempDir dir;
  std::string out = dir.file("out");
  tsupport::write_file(out, "");
  HttpServer server([&](HttpConnection &conn) {
    conn.send(c.answer);
    while (!conn.stopping() && !conn.receive(milliseconds(50)).empty()) {
    }
  });
  std::string url = "http://" + (c.url_login.empty() ? "" : c.url_login + "@") + "127.0.0.1:" +
                    std::to_string(server.port()) + "/svc";
  std::vector<std::string> argv{tool(), c.mode, "url=" + url, "file=" + out, "debug"};
  if (!c.user.empty()) argv.push_back("user=" + c.user);
  if (!c.password.empty()) argv.push_back("pass=" + c.password);
  tsupport::RunOptions o;
  o.devlog = log.socket_path();
  tsupport::Process p(argv, o);
  std::string missing;
  for (const auto &want : c.logged) {
    bool seen = tsupport::wait_until(
        [&] {
          for (const auto &l : log.lines()) {
            if (l.message == want) return true;
          }
          return false;
        },
        milliseconds(5000));
    if (!seen) missing += "\n  " + want;
  }
  p.signal(SIGTERM);
  p.wait_exit(milliseconds(3000));
  return missing;
}

TEST(Scrub, BlanksCredentialsWhereTheyStandAsCredentials) {
  const std::string basic = tsupport::base64("rover7:s3cret-Pw");
  const Case cases[] = {
      {"HTTP 401 with user 1", "download", "1:pw-Kx83", "", "",
       "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n",
       {"correction download: the service answered HTTP 401"},
       {"pw-Kx83", tsupport::base64("1:pw-Kx83")}},
      {"NTRIP: HTTP 401 with user 1", "ntrip", "", "1", "pw-Kx83", "HTTP/1.1 401 Unauthorized\r\n\r\n",
       {"NTRIP: the caster refused the login (HTTP 401)"},
       {"pw-Kx83", tsupport::base64("1:pw-Kx83")}},
      {"base64 form in an answer", "ntrip", "", "rover7", "s3cret-Pw",
       "HTTP/1.1 500 bad Basic " + basic + "\r\n\r\n",
       {"NTRIP: the caster answered \"HTTP/1.1 500 bad Basic ***\""},
       {basic}},
      {"URL user information in an answer", "ntrip", "rover7:s3cret-Pw", "", "",
       "HTTP/1.1 500 use http://rover7:s3cret-Pw@127.0.0.1/MNT\r\n\r\n",
       {"NTRIP: the caster answered \"HTTP/1.1 500 use http://***@127.0.0.1/MNT\""},
       {"s3cret-Pw", "rover7:", basic}},
      {"quoted user name in an answer", "ntrip", "", "rover7", "s3cret-Pw",
       "HTTP/1.1 500 no user 'rover7' (rover7s)\r\n\r\n",
       {"NTRIP: the caster answered \"HTTP/1.1 500 no user '***' (rover7s)\""},
       {"'rover7'", basic}},
      {"libcurl's login line and header values", "download", "rover7:s3cret-Pw", "", "",
       "HTTP/1.1 503 Busy\r\nRetry-After: 1\r\nX-Login: rover7, s3cret-Pw\r\nContent-Length: 0\r\n\r\n",
       {"* Server auth using Basic with user '***'", "< Retry-After: 1", "< X-Login: ***, ***",
        "> Authorization: (hidden)", "correction download: the service answered HTTP 503"},
       {"s3cret-Pw", "rover7", basic}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tsupport::LogCapture log;
    std::string missing = run_case(c, log);
    std::string all;
    for (const auto &l : log.lines()) all += "\n  " + l.message;
    EXPECT_EQ(missing, "") << "logged:" << all;
    for (const auto &secret : c.secrets) {
      for (const auto &l : log.lines()) EXPECT_EQ(l.raw.find(secret), std::string::npos) << secret << " in " << l.raw;
    }
  }
}

// libcurl names the user in a debug line ("* Server auth using Basic with
// user '<name>'"). A long name makes the line longer than the limit (1023
// characters), the name across the cut or inside the kept part: the line is
// blanked whole before it is cut, so no part of the name is logged.
TEST(Scrub, LongLinesAreBlankedBeforeTheyAreCut) {
  const std::string secret = "Zq7xWv9LmK";
  const std::string head = "* Server auth using Basic with user '";
  for (size_t line_length : {1024u, 1030u, 600u}) {
    SCOPED_TRACE(line_length);
    std::string user = secret + std::string(line_length - head.size() - secret.size() - 1, 'B');
    tsupport::LogCapture log;
    Case c{"long user", "download", user + ":pw", "", "", "HTTP/1.1 200 OK\r\n\r\nstream",
           {head + "***'"}, {}};
    EXPECT_EQ(run_case(c, log), "");
    for (const auto &l : log.lines()) EXPECT_EQ(l.raw.find(secret.substr(0, 3)), std::string::npos) << l.raw;
  }
}

}  // namespace
