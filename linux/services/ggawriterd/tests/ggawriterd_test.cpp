/*
 * Runs the built ggawriterd as a child process in a sandbox, publishes raw frames to it as the
 * NMEA stream, and checks the sentence file, the log and the exit status. The fixture holds the
 * sandbox, the two peers and the process, and a test decides when the service starts. A subscriber
 * misses what was published before it joined, so the tests that exchange messages first resend
 * until an effect shows. After that, messages go out once and arrive in order, so the effect of a
 * later one proves the earlier ones were handled.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "jtx_msgs.h"
#include "tsupport/tsupport.h"

using namespace tsupport;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

namespace {

const char *kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

struct Ggawriterd : ::testing::Test {
  ServiceSandbox box;
  JtxPeer nmea{"@tcp://127.0.0.1:44030", "@tcp://127.0.0.1:44031"};  // publishes the stream
  JtxPeer logport{"@tcp://127.0.0.1:43012", "@tcp://127.0.0.1:43011"};
  // Declared last, so it is destroyed first, while the peers and the sandbox still exist.
  std::unique_ptr<Process> proc;

  std::string gga_file() const { return box.var_run() + "/nmea_GGA"; }
  void start(const std::vector<std::string> &extra = {}) {
    std::vector<std::string> argv{built("linux/services/ggawriterd/ggawriterd")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    proc = std::make_unique<Process>(argv, box.options());
  }
  // Sends one message; the first ones go again until the file shows the
  // service has joined the stream.
  void send(const Bytes &frame) { nmea.send_raw({frame}); }
  // The message is sent again on each poll. Copies still queued after success do no harm: they
  // store the same text and come before whatever is sent next.
  bool send_until_file(const std::string &msg, const std::string &want) {
    return wait_until(
        [&] {
          send(text(msg));
          return read_file(gga_file()) == want;
        },
        milliseconds(5000), milliseconds(30));
  }
  // The payload is one level byte followed by the text without a terminator, and both must match
  // exactly. The size check keeps an empty payload from being indexed. Inside the lambda, fs is
  // the frame list, not the filesystem alias.
  bool log_frame(const std::string &text, uint8_t level) {
    return logport.wait_for(
        [&](const std::vector<JtxFrame> &fs) {
          for (const auto &f : fs) {
            if (f.type == JTX_MSG_LOG && f.payload.size() >= 1 && f.payload[0] == level &&
                std::string(f.payload.begin() + 1, f.payload.end()) == text)
              return true;
          }
          return false;
        },
        milliseconds(3000));
  }
  std::vector<std::string> temp_files() const {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(box.var_run())) {
      // rfind with position 0 can match only at the start of the name, so this is a prefix test
      // for the names mkstemp() makes from the service's template.
      if (e.path().filename().string().rfind("temp_nmea_gga.", 0) == 0) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(Ggawriterd, StoresEachGgaTextWithOneLineEnd) {
  start({"--debug"});
  ASSERT_TRUE(send_until_file(kGga, std::string(kGga) + "\r\n"));
  struct Case {
    const char *name;
    std::string sent;
    // For the zero-byte case all 15 bytes are sent, but the service handles the text as a C
    // string: it ends after "$GPGGA,4", the later line end is not seen, and a new one is added.
    std::string stored;
  } cases[] = {
      {"line end added", "$GNGGA,1*00", "$GNGGA,1*00\r\n"},
      {"line end kept", "$GPGGA,2*00\r\n", "$GPGGA,2*00\r\n"},
      {"several sentences stored whole", "$GPRMC,3*00\r\n$GPGGA,3*00",
       "$GPRMC,3*00\r\n$GPGGA,3*00"},
      {"GGA anywhere counts", "$GPTXT,xGGAx", "$GPTXT,xGGAx\r\n"},
      {"bytes after a zero byte dropped", std::string("$GPGGA,4\0junk\r\n", 15), "$GPGGA,4\r\n"},
  };
  // Each stored text differs from the one before it, so a match can't come from the previous case.
  for (const auto &c : cases) {
    send(text(c.sent));
    EXPECT_TRUE(wait_until([&] { return read_file(gga_file()) == c.stored; }, milliseconds(3000)))
        << c.name << ": " << read_file(gga_file());
  }
  // A text without GGA (also one with GGA only after a zero byte) leaves the
  // file alone; the message after it shows both were handled.
  send(text("$GPRMC,5*00"));
  // Ten bytes: six of text, the zero, then "GGA". The service's strstr() stops at the zero, so
  // this counts as the second ignored message.
  send(text(std::string("$GPZDA\0GGA", 10)));
  send(text("$GPGGA,6*00"));
  ASSERT_TRUE(wait_until([&] { return read_file(gga_file()) == "$GPGGA,6*00\r\n"; }, milliseconds(3000)));
  auto ignored = box.log().messages();
  // These lines appear only with --debug. Everything else sent in this test holds GGA, so the
  // count is exactly two.
  EXPECT_EQ(std::count(ignored.begin(), ignored.end(), "ignoring non-GGA message"), 2);
  EXPECT_TRUE(box.log().wait_for("got GGA message: $GPGGA,6*00"));

  struct stat st;
  ASSERT_EQ(stat(gga_file().c_str(), &st), 0);
  // mkstemp() creates the file with mode 0600, and rename() carries that mode over to the final
  // name.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(temp_files().empty());
  proc->signal(SIGTERM);
  EXPECT_EQ(proc->wait_exit(), 0);
}

TEST_F(Ggawriterd, LongestTextIsAcceptedAndNothingIsTouchedAtStart) {
  write_file(gga_file(), "left by an earlier run");
  start();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(read_file(gga_file()), "left by an earlier run");
  // 7 characters of prefix and 2040 digits make 2047 bytes, which with the terminating zero fill
  // the service's 2048-byte buffer. One byte more is refused, as the next test shows.
  std::string longest = "$GPGGA," + std::string(2047 - 7, '9');
  ASSERT_TRUE(send_until_file(longest, longest + "\r\n"));
  EXPECT_TRUE(proc->running());
}

// Each of these ends the service with status 1 and its log line.
TEST_F(Ggawriterd, BadMessagesEndTheService) {
  struct Case {
    const char *name;
    std::vector<Bytes> frames;
    std::string line;
  } cases[] = {
      {"2048 bytes", {Bytes(2048, 'G')}, "invalid frame size: 2048"},
      {"empty frame", {Bytes{}}, "invalid frame size: 0"},
      {"two frames", {text(kGga), text(kGga)}, "zmsg frame count was invalid"},
  };
  for (const auto &c : cases) {
    // Drops the log frames of the previous case, so the line found below belongs to this run.
    logport.clear();
    start();
    // The service may join late; it ends at the first bad message it gets.
    ASSERT_TRUE(wait_until(
        [&] {
          nmea.send_raw(c.frames);
          logport.messages(milliseconds(20));
          return !proc->running();
        },
        milliseconds(5000)))
        << c.name;
    EXPECT_EQ(proc->wait_exit(), 1) << c.name;
    EXPECT_TRUE(log_frame(c.line, 3)) << c.name;
    // The frame count and size are checked before a temporary file is made, so a refused message
    // leaves nothing behind.
    EXPECT_FALSE(fs::exists(gga_file())) << c.name;
  }
}

TEST_F(Ggawriterd, FailedRenameKeepsServingAndLeavesNoTempFile) {
  // rename() can't put a regular file in a directory's place and fails with EISDIR, whose text is
  // the one expected in the log.
  fs::create_directory(gga_file());
  write_file(gga_file() + "/x", "");
  start();
  ASSERT_TRUE(wait_until(
      [&] {
        send(text(kGga));
        logport.messages(milliseconds(20));
        return !logport.frames_of(JTX_MSG_LOG).empty();
      },
      milliseconds(5000)));
  EXPECT_TRUE(log_frame("rename failed: Is a directory", 4));
  EXPECT_TRUE(proc->running());
  EXPECT_TRUE(temp_files().empty());
  fs::remove_all(gga_file());
  ASSERT_TRUE(send_until_file(kGga, std::string(kGga) + "\r\n"));
}

// Readers in other processes see a whole sentence at every moment.
TEST_F(Ggawriterd, ConcurrentReadersNeverSeeAPartialFile) {
  start();
  // The body is 1500 copies of the last digit of n, so the character at index 7 tells which
  // sentence a file should hold in full.
  auto sentence = [](int n) {
    std::string digit(1, char('0' + n % 10));
    std::string body;
    while (body.size() < 1500) body += digit;
    return "$GPGGA," + body + "*" + digit;
  };
  ASSERT_TRUE(send_until_file(sentence(0), sentence(0) + "\r\n"));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; r++) {
    readers.emplace_back([&] {
      while (!stop) {
        std::string s = read_file(gga_file());
        reads++;
        // Rebuilds the sentence from its first body digit: a '4' at index 7 requires all of
        // sentence(4) and its line end. A cut or mixed text fails, and so does an empty read,
        // since the file exists before the readers start.
        bool whole = s == "$GPGGA,end\r\n" || (s.size() > 8 && s == sentence(s[7] - '0') + "\r\n");
        if (!whole) bad++;
      }
    });
  }
  for (int n = 1; n <= 400; n++) {
    send(text(sentence(n)));
    if (n % 50 == 0) std::this_thread::sleep_for(milliseconds(5));
  }
  // A last, different text shows every message before it was handled.
  send(text("$GPGGA,end"));
  // This is an EXPECT because an ASSERT would return with the readers still joinable, and
  // destroying a joinable std::thread terminates the program.
  EXPECT_TRUE(wait_until([&] { return read_file(gga_file()) == "$GPGGA,end\r\n"; },
                         milliseconds(5000)));
  stop = true;
  for (auto &t : readers) t.join();
  // Without a minimum number of reads, zero bad ones would prove little.
  EXPECT_GT(reads.load(), 100);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(Ggawriterd, BadOptionEndsWithUsage) {
  auto r = run({built("linux/services/ggawriterd/ggawriterd"), "--verbose"}, box.options());
  EXPECT_EQ(r.status, 1);
  // The usage text repeats argv[0], hence the full path. The message getopt_long() prints itself
  // goes to stderr.
  EXPECT_EQ(r.out,
            "Invalid option\nUsage: " + built("linux/services/ggawriterd/ggawriterd") +
                "\n\nOptions:\n\t--debug   Enable debug messages\n");
  auto line = box.log().wait_for("invalid arguments");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->severity(), 3);
  // The service sets up logging before it parses its options, so even this early line carries its
  // name.
  EXPECT_EQ(line->ident, "ggawriterd");
}

}  // namespace
