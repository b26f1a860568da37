#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include "tsupport/tsupport.h"

using namespace tsupport;

namespace {

std::string probe() { return built("testsupport/tsupport_probe"); }

TEST(Nsrun, BindsDirectoryOverExistingPath) {
  TempDir t;
  write_file(t.sub("run") + "/state", "hello");
  auto r = run({probe(), "cat", "/var/run/state"}, {.binds = {{t.path() + "/run", "/var/run"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello");
}

TEST(Nsrun, MissingTargetGoesOnPrivateCopyOfParent) {
  TempDir t;
  write_file(t.file("mem"), "words");
  struct stat st;
  ASSERT_NE(stat("/dev/rcvtest_missing", &st), 0);
  auto r = run({probe(), "cat", "/dev/rcvtest_missing"}, {.binds = {{t.file("mem"), "/dev/rcvtest_missing"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "words");
  EXPECT_NE(stat("/dev/rcvtest_missing", &st), 0) << "the host is left alone";
  // The rest of the parent is still there inside the namespace.
  auto n = run({probe(), "cat", "/dev/null"}, {.binds = {{t.file("mem"), "/dev/rcvtest_missing"}}});
  EXPECT_EQ(n.status, 0);
}

TEST(Nsrun, MissingTopLevelTargetGoesOnPrivateRoot) {
  TempDir t;
  write_file(t.sub("factory") + "/mtd", "record");
  struct stat st;
  ASSERT_NE(stat("/rcvtest_factory", &st), 0);
  auto r = run({probe(), "cat", "/rcvtest_factory/mtd"}, {.binds = {{t.path() + "/factory", "/rcvtest_factory"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "record");
  EXPECT_NE(stat("/rcvtest_factory", &st), 0) << "the host is left alone";
  // The rest of the root, the temporary directories included, is still there.
  auto n = run({probe(), "cat", t.path() + "/factory/mtd"}, {.binds = {{t.path() + "/factory", "/rcvtest_factory"}}});
  EXPECT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(n.out, "record");
}

TEST(LogCapture, ReadsSyslogLinesThroughDevLog) {
  LogCapture log;
  auto r = run({probe(), "syslog", "probe says hi"}, {.devlog = log.socket_path()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto line = log.wait_for("probe says hi");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->severity(), 3);
  EXPECT_EQ(line->message, "probe says hi");
  EXPECT_EQ(line->ident, "tsupport_probe");
}

TEST(Process, ExitStatusAndSignals) {
  EXPECT_EQ(run({probe(), "exit", "7"}).status, 7);
  Process p({"sleep", "30"});
  EXPECT_FALSE(p.wait_exit(std::chrono::milliseconds(50)).has_value());
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), -SIGTERM);
}

TEST(JtxPeer, FramesTravelOverLoopback) {
  JtxPeer a("@tcp://127.0.0.1:43030", "@tcp://127.0.0.1:43031");
  JtxPeer b(">tcp://127.0.0.1:43031", ">tcp://127.0.0.1:43030");
  ASSERT_TRUE(wait_until(
      [&] {
        b.send(0x0048, 0xF001, Bytes(24, 0x55));
        return !a.frames(std::chrono::milliseconds(20)).empty();
      },
      std::chrono::milliseconds(5000)));
  auto f = a.frames()[0];
  EXPECT_EQ(f.type, 0x0048);
  EXPECT_EQ(f.sender, 0xF001);
  EXPECT_EQ(f.payload, Bytes(24, 0x55));
}

}  // namespace
