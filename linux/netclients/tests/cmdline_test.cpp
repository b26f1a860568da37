// The command lines of castpulld, corrpulld and corrpushd, as tables.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "netclients_fixture.h"
#include "tsupport/base64.h"

using namespace netclients_test;
using namespace std::chrono;

namespace {

// Each test here starts the built client programs as child processes in a Sandbox and judges them
// from outside, by exit status, stdout, stderr, captured log lines and /proc. The three tables go
// through run_case, which gives every row a fresh sandbox and compares the output and log exactly.
// Their rows end before any transfer, so no server has to listen. The credential tests below
// instead hold a client at a known blocking point on a FIFO, because its command line can only be
// read from /proc while the process lives.
const std::string kMissing = "/nonexistent/dir/out";  // any open fails with ENOENT
// The 2 is ENOENT and the quoted text is the C library's message for it. Log lines are compared
// whole, so a change of wording in the clients must be repeated here.
const std::string kNoFile = "fifo error (2) \"No such file or directory\"";

// Builds the expected help text, which is compared byte for byte. argv0 has to be the same path
// the program was started with. The text leaves out --interval, --get-health and
// --no-error-reporting, although the tables show that the programs accept them.
std::string usage(const std::string &argv0, bool with_credentials) {
  std::string u = "Usage: " + argv0 + "\n\nMain options\n\t--file <file>\n";
  if (with_credentials) u += "\t--username <username>\n\t--password <password>\n";
  return u + "\t--url <url>\n\nMisc options\n\t--debug\n";
}

// One table row. An empty stdout_head demands an empty stdout, while an empty stderr_has means
// that stderr is not looked at.
struct Case {
  const char *name;
  std::vector<std::string> args;  // "@FILE" is an existing regular file with contents
  std::string stdout_head;        // command-line message before the usage, or "" for none
  int status;
  std::vector<std::string> log;   // exactly these lines under the program's identity
  // A substring to find, not the whole of stderr; the default lets most rows leave it out.
  std::string stderr_has = "";
};

// Runs one row in its own Sandbox, so the log starts empty and no line of an earlier row can be
// counted.
void run_case(const std::string &name, const Case &c, bool with_credentials) {
  SCOPED_TRACE(c.name);
  Sandbox sb;
  std::string regular = sb.dir.file("regular");
  // The known contents are written before the run, so that a client which truncates or overwrites
  // its --file argument is caught by the last check.
  tsupport::write_file(regular, "keep me");
  std::vector<std::string> argv{prog(name)};
  // Only an argument that is exactly "@FILE" is replaced; a row with "--file=@FILE" would pass
  // that text through unchanged.
  for (const auto &a : c.args) argv.push_back(a == "@FILE" ? regular : a);
  auto r = tsupport::run(argv, sb.options());
  EXPECT_EQ(r.status, c.status);
  // For the head "Missing file", stdout must be that line followed directly by the usage text and
  // nothing else.
  if (!c.stdout_head.empty()) {
    EXPECT_EQ(r.out, c.stdout_head + "\n" + usage(argv[0], with_credentials));
  } else {
    EXPECT_EQ(r.out, "");
  }
  if (!c.stderr_has.empty()) {
    EXPECT_NE(r.err.find(c.stderr_has), std::string::npos) << r.err;
  }
  // Comparing the vectors checks count and order as well as text, so one extra log line fails the
  // row.
  EXPECT_EQ(sb.messages(name), c.log);
  // Nothing is ever created or truncated.
  EXPECT_EQ(tsupport::read_file(regular), "keep me");
}

// castpulld logs this even when its options are then rejected, so it leads every castpulld row;
// the other two tables expect no such line.
const char *kStart = "Starting...";

TEST(CastpulldCmdline, Table) {
  const std::string u = "http://127.0.0.1:2101/MNT";
  // "--u" is ambiguous here because it fits both --username and --url. Intervals must be whole
  // decimal ints: "10s" has a tail and 99999999999 exceeds 2147483647, but " +7" is read as 7. In
  // the last row the second --file and --url win, so the existing file gets past the open and the
  // bad URL yields -22, which is -EINVAL.
  const Case cases[] = {
      {"nothing at all", {}, "Missing file", 1, {kStart}},
      {"no file", {"--url", u}, "Missing file", 1, {kStart}},
      {"no url", {"--file", "@FILE"}, "Missing url", 1, {kStart}},
      {"unknown option", {"--bogus", "--file", "@FILE", "--url", u}, "Invalid option", 1, {kStart}},
      {"short option", {"-f", "@FILE", "--url", u}, "Invalid option", 1, {kStart}},
      {"ambiguous prefix", {"--u", "x", "--file", "@FILE", "--url", u}, "Invalid option", 1, {kStart}},
      {"argument to --debug", {"--debug=yes", "--file", "@FILE", "--url", u}, "Invalid option", 1, {kStart}},
      {"missing argument", {"--url", u, "--file"}, "Invalid option", 1, {kStart}},
      {"interval with a unit", {"--interval", "10s", "--file", "@FILE", "--url", u}, "Invalid option", 1, {kStart}},
      {"empty interval", {"--interval=", "--file", "@FILE", "--url", u}, "Invalid option", 1, {kStart}},
      {"blank interval", {"--interval", "  ", "--file", "@FILE", "--url", u}, "Invalid option", 1, {kStart}},
      {"interval beyond int", {"--interval", "99999999999", "--file", "@FILE", "--url", u}, "Invalid option", 1,
       {kStart}},
      {"no interval", {"--file", kMissing, "--url", u}, "", 1,
       {kStart, "GGA upload interval: 0 seconds", kNoFile}},
      {"negative interval", {"--interval", "-5", "--file", kMissing, "--url", u}, "", 1,
       {kStart, "GGA upload interval: -5 seconds", kNoFile}},
      {"blanks and sign", {"--interval", " +7", "--file", kMissing, "--url", u}, "", 1,
       {kStart, "GGA upload interval: 7 seconds", kNoFile}},
      {"prefixes", {"--fil", kMissing, "--ur", u, "--int", "3", "--deb", "--usern", "", "--pass", ""}, "", 1,
       {kStart, "GGA upload interval: 3 seconds", kNoFile}},
      {"last value counts", {"--file", kMissing, "--file", "@FILE", "--url", "x", "--url", "not a url"}, "", 1,
       {kStart, "GGA upload interval: 0 seconds", "error configuring the libcorrnet context: -22"}},
  };
  for (const auto &c : cases) run_case("castpulld", c, true);
}

TEST(CorrpulldCmdline, Table) {
  const std::string u = "http://127.0.0.1:8080/stream";
  // The same text is expected in the log and on stderr, where a newline follows it; -1 stands in
  // the place of an HTTP code when no answer was had.
  const std::string health_failed = "Error requesting aurelis connection HTTP response code: -1";
  // --get-health takes effect as soon as the parser reaches it. "--bogus" before it is therefore
  // an invalid option, but after it goes unread, as does a "--file" that lacks its argument. The
  // fresh /var/run holds no control FIFOs, so these requests fail.
  const Case cases[] = {
      {"nothing at all", {}, "Missing file", 1, {}},
      {"no file", {"--url", u}, "Missing file", 1, {}},
      {"no url", {"--file", "@FILE"}, "Missing url", 1, {}},
      {"unknown option before --get-health", {"--bogus", "--get-health"}, "Invalid option", 1, {}},
      {"get-health alone, nothing running", {"--get-health"}, "", 1, {health_failed}, health_failed + "\n"},
      {"options after --get-health unread", {"--get-health", "--bogus"}, "", 1, {health_failed}, health_failed},
      {"get-health by prefix", {"--get", "--file"}, "", 1, {health_failed}, health_failed},
      {"output missing", {"--file", kMissing, "--url", u}, "", 1, {kNoFile}},
      {"bad url", {"--file", "@FILE", "--url", "not a url"}, "", 1,
       {"error configuring the libcorrnet context: -22"}},
      {"argument to --debug", {"--debug=1", "--file", "@FILE", "--url", u}, "Invalid option", 1, {}},
  };
  for (const auto &c : cases) run_case("corrpulld", c, false);
}

TEST(CorrpushdCmdline, Table) {
  const std::string u = "http://127.0.0.1:8080/upload";
  // Without a --username option, "--u" is a unique prefix of --url here and is accepted, unlike in
  // castpulld. --interval belongs to castpulld alone and is rejected.
  const Case cases[] = {
      {"nothing at all", {}, "Missing file", 1, {}},
      {"no file", {"--url", u, "--no-error-reporting"}, "Missing file", 1, {}},
      {"no url", {"--file", "@FILE"}, "Missing url", 1, {}},
      {"argument to a flag", {"--no-error-reporting=1", "--file", "@FILE", "--url", u}, "Invalid option", 1, {}},
      {"unknown option", {"--interval", "3", "--file", "@FILE", "--url", u}, "Invalid option", 1, {}},
      {"input missing", {"--file", kMissing, "--url", u}, "", 1, {kNoFile}},
      {"bad url, by prefixes", {"--no-e", "--fi", "@FILE", "--u", "not a url"}, "", 1,
       {"error configuring the libcorrnet context: -22"}},
  };
  for (const auto &c : cases) run_case("corrpushd", c, false);
}

// A mistyped option that carries a credential is reported as "Invalid
// option" only: the credential shows up nowhere.
TEST(NetclientsCmdline, MistypedOptionsShowNoCredential) {
  // getopt-style parsers like to quote the offending argument in their error message, which is how
  // a mistyped option could leak; stdout, stderr and the raw log are therefore all searched.
  const std::string secret = "Pw-9f3Kq";
  const struct {
    const char *program;
    std::vector<std::string> args;
  } cases[] = {
      {"castpulld", {"--pasword=" + secret, "--file", "x", "--url", "http://h/M"}},
      {"castpulld", {"--u=http://me:" + secret + "@h/M", "--file", "x"}},  // ambiguous prefix
      {"corrpulld", {"--urll=http://me:" + secret + "@h/s", "--file", "x"}},
      {"corrpushd", {"--uri=http://me:" + secret + "@h/u", "--file", "x"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0]);
    Sandbox sb;
    std::vector<std::string> argv{prog(c.program)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = tsupport::run(argv, sb.options());
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can only match at the very start, so this is a starts-with test.
    EXPECT_EQ(r.out.rfind("Invalid option\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_TRUE(sb.log_free_of(secret));
  }
}

// Once its options are parsed, a client's command line (/proc/<pid>/cmdline,
// readable by every local user) holds no password and no URL credentials any
// more, also while its open of the FIFO waits for the other side, which may
// take as long as that side needs; the rest of it is left as it was.
TEST(NetclientsCmdline, CredentialsLeaveTheProcessList) {
  // Each secret has its own value, so a failure tells which one stayed. `other` is given first and
  // then overridden by --pass; it has to vanish although it is never used.
  const std::string user = "rover7", pass = "Pw-9f3Kq", other = "Old-4Zx1", url_pass = "Url-7Hw2";
  // The handler answers a GET with headers only, reads until nothing more comes, then holds the
  // connection open. This keeps the client alive in mid-transfer for the second look at its
  // command line.
  tsupport::HttpServer server([](tsupport::HttpConnection &c) {
    if (c.request().method != "POST") c.send("HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\n");
    while (!c.stopping() && !c.receive(milliseconds(50)).empty()) {
    }
    while (!c.stopping()) std::this_thread::sleep_for(milliseconds(10));
  });
  // Starts at the '@' so that the text after the credentials can be looked for on its own; what
  // stands in their place is not checked.
  const std::string at_host = "@127.0.0.1:" + std::to_string(server.port());
  const std::string cred_url = "http://" + user + ":" + url_pass + at_host;
  const struct {
    const char *program;
    std::vector<std::string> args;  // after --file <FIFO>
    std::vector<std::string> kept;  // still in the command line
  } cases[] = {
      {"castpulld",
       {"--password", other, "--username", user, "--pass=" + pass, "--url", "http://127.0.0.1:" +
                                                                                 std::to_string(server.port()) + "/MNT"},
       {"--password", "--username", user, "--pass=", "/MNT"}},
      {"castpulld", {"--url=" + cred_url + "/MNT"}, {"--url=http://", at_host + "/MNT"}},
      {"corrpulld", {"--url", cred_url + "/svc/stream"}, {"--url", "http://", at_host + "/svc/stream"}},
      {"corrpushd", {"--ur", cred_url + "/svc/up"}, {"--ur", "http://", at_host + "/svc/up"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    Sandbox sb;
    std::string fifo = sb.dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> argv{prog(c.program), "--file", fifo};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The server is shared by all cases, so this count is both the mark to wait beyond and the
    // index of this case's own request.
    size_t before = server.requests().size();
    tsupport::Process p(argv, sb.options());
    const std::string proc = "/proc/" + std::to_string(p.pid());
    // /proc separates the arguments with NUL bytes, so each expected piece must lie within a
    // single argument.
    auto check_cmdline = [&](const char *when) {
      SCOPED_TRACE(when);
      std::string cmdline = tsupport::read_file(proc + "/cmdline");
      // The user name may stay as the value of --username; only "user:", the form it has inside a
      // URL, counts as a leak.
      for (const auto &secret : {pass, other, url_pass, user + ":"}) {
        EXPECT_EQ(cmdline.find(secret), std::string::npos) << secret << " in " << cmdline;
      }
      // Also keeps the search above honest: an empty or unreadable command line would hold no
      // secret either.
      for (const auto &k : c.kept) EXPECT_NE(cmdline.find(k), std::string::npos) << k << " not in " << cmdline;
    };
    // wait_for_partner is the kernel function in which a FIFO's open sleeps until the other end is
    // opened. Seeing it in wchan proves that the client is past option parsing and blocked, with
    // no guess at timing.
    ASSERT_TRUE(tsupport::wait_until([&] { return tsupport::read_file(proc + "/wchan") == "wait_for_partner"; },
                                     milliseconds(5000)));
    check_cmdline("waiting in the FIFO's open");
    // Reader and writer at once, so the open goes through for every client.
    int other_side = open(fifo.c_str(), O_RDWR);
    // Its request came: the configuration is done.
    ASSERT_TRUE(tsupport::wait_until([&] { return server.requests().size() > before; }, milliseconds(5000)));
    check_cmdline("transferring");
    // The transfer still logs in as given.
    auto req = server.requests().at(before);
    // Only the first case logs in by options, where the later password must win; the others take
    // their login from the URL.
    std::string login = std::string(c.program) == "castpulld" && c.args[0] == "--password" ? user + ":" + pass
                                                                                          : user + ":" + url_pass;
    EXPECT_EQ(req.header("Authorization"), "Basic " + tsupport::base64(login));
    // The server never ends the transfer, so the client is killed, and before other_side is
    // closed, which would otherwise end the FIFO under it.
    p.signal(SIGKILL);
    p.wait_exit(milliseconds(3000));
    close(other_side);
  }
}

// --get-health acts while the parser runs, and its request waits for an
// answer: by then a URL given before it shows no credentials either.
TEST(NetclientsCmdline, CredentialsLeaveTheProcessListBeforeTheHealthRequest) {
  const std::string url_pass = "Url-7Hw2";
  Sandbox sb;
  std::string req = sb.var_run + "/aurelis_dl.req", resp = sb.var_run + "/aurelis_dl.resp";
  ASSERT_EQ(mkfifo(req.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(resp.c_str(), 0600), 0);
  // On Linux, opening a FIFO with O_RDWR does not wait and counts as a reader, so the client can
  // send its request at once.
  int req_fd = open(req.c_str(), O_RDWR | O_NONBLOCK);  // a download that never answers
  tsupport::Process p({prog("corrpulld"), "--url", "http://rover7:" + url_pass + "@127.0.0.1:9/s", "--get-health"},
                      sb.options());
  std::string line;
  auto end = steady_clock::now() + milliseconds(3000);
  // Reads byte by byte up to the newline, for 3 s at most. Once the full line is here the client
  // is waiting for its answer, so its command line can still be read.
  while (line.find('\n') == std::string::npos && steady_clock::now() < end)
    line += tsupport::read_fd(req_fd, 1, milliseconds(50));
  ASSERT_EQ(line.rfind("HEALTH ", 0), 0u) << line;
  std::string cmdline = tsupport::read_file("/proc/" + std::to_string(p.pid()) + "/cmdline");
  EXPECT_EQ(cmdline.find(url_pass), std::string::npos) << cmdline;
  // Shows that the command line was really read and that arguments without credentials survive.
  EXPECT_NE(cmdline.find("--get-health"), std::string::npos) << cmdline;
  p.signal(SIGKILL);
  p.wait_exit(milliseconds(3000));
  close(req_fd);
}

}  // namespace
