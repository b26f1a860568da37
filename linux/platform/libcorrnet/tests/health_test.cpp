// The health request over the control FIFO pair, against a real download
// process and a local HTTP service.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "corrnet_fixture.h"

using namespace std::chrono;
using namespace corrnet_test;
using tsupport::HttpConnection;
using tsupport::HttpServer;
using tsupport::Process;
using tsupport::TempDir;

  // namespace corrnet_test

namespace {

class Health : public ::testing::Test {
 protected:
  Health()
      : server_([this](HttpConnection &c) { serve(c); }),
        req_(dir_.file("dl.req")),
        resp_(dir_.file("dl.resp")),
        out_(dir_.file("out")) {
    tsupport::write_file(out_, "");
  }

  void serve(HttpConnection &c) {
    if (c.request().target == "/svc/health") {
      auto until = steady_clock::now() + milliseconds(health_delay_ms_.load());
      while (!c.stopping() && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
      c.respond(health_status_, "health");
      return;
    }
    c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nstream");
    while (!c.stopping()) std::this_thread::sleep_for(milliseconds(10));
  }

  libcorrnet_control_t control() const { return {req_.c_str(), resp_.c_str()}; }

  int ask(int *status) { return libcorrnet_request_health(control(), status); }

  // Starts a download answering on the pair; waits until it takes requests.
  std::unique_ptr<Process> start_download(const std::string &url) {
    auto p = std::make_unique<Process>(std::vector<std::string>{
        tool(), "download", "url=" + url, "file=" + out_, "req=" + req_, "resp=" + resp_});
    int status = 0;
    bool up = tsupport::wait_until(
        [&] {
          int r = ask(&status);
          return r != -ENXIO && r != -ENOENT;
        },
        milliseconds(5000));
    EXPECT_TRUE(up) << p->out() << p->err();
    return p;
  }

  TempDir dir_;
  HttpServer server_;
  std::string req_, resp_, out_;
  std::atomic<int> health_status_{200};
  std::atomic<int> health_delay_ms_{0};
};

TEST_F(Health, ReportsTheServiceHealthCheckStatus) {
  auto dl = start_download(server_.url("/svc/stream?x=1"));
  auto health_checks = [&] {
    int n = 0;
    for (const auto &r : server_.requests()) n += r.target == "/svc/health";
    return n;
  };
  int before = health_checks();
  for (int code : {200, 404, 504, 503, 204}) {
    health_status_ = code;
    int status = -1;
    EXPECT_EQ(ask(&status), 0) << code;
    EXPECT_EQ(status, code);
  }
  // The checks went to the sibling resource "health" of the stream's path.
  EXPECT_EQ(health_checks() - before, 5);
}

TEST_F(Health, FailsPromptlyWhenNothingAnswers) {
  struct Case {
    const char *name;
    bool make_fifos;
    int expect;
  };
  const Case cases[] = {
      {"no FIFOs", false, -ENOENT},
      {"FIFOs but no download", true, -ENXIO},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.make_fifos) {
      make_fifo(req_);
      make_fifo(resp_);
    }
    int status = -1;
    auto t0 = steady_clock::now();
    EXPECT_EQ(ask(&status), c.expect);
    EXPECT_LT(steady_clock::now() - t0, milliseconds(500));
    EXPECT_EQ(status, -1);
  }
}

TEST_F(Health, AskerCreatesNothing) {
  int status = -1;
  EXPECT_EQ(ask(&status), -ENOENT);
  struct stat st;
  EXPECT_NE(lstat(req_.c_str(), &st), 0);
  EXPECT_NE(lstat(resp_.c_str(), &st), 0);
}

TEST_F(Health, MissingRequestFifoAloneFailsPromptly) {
  make_fifo(resp_);
  int status = -1;
  EXPECT_EQ(ask(&status), -ENOENT);
}

TEST_F(Health, DownloadCreatesTheFifosAndRefusesOtherFiles) {
  libcorrnet_ctx_t ctx = libcorrnet_create(LIBCORRNET_AURELIS_DOWNLOAD);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(libcorrnet_configure_control(ctx, control()), 0);
  struct stat st;
  ASSERT_EQ(stat(req_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(stat(resp_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Existing FIFOs are taken over as they are.
  EXPECT_EQ(libcorrnet_configure_control(ctx, control()), 0);
  // A regular file in the way is an error, and a request never writes into it.
  unlink(req_.c_str());
  tsupport::write_file(req_, "");
  EXPECT_EQ(libcorrnet_configure_control(ctx, control()), -EEXIST);
  int status = -1;
  EXPECT_NE(ask(&status), 0);
  EXPECT_EQ(tsupport::read_file(req_), "");
  // The pair belongs to downloads only.
  libcorrnet_ctx_t up = libcorrnet_create(LIBCORRNET_AURELIS_UPLOAD);
  EXPECT_NE(libcorrnet_configure_control(up, control()), 0);
  libcorrnet_destroy(&up);
  EXPECT_EQ(up, nullptr);
  libcorrnet_destroy(&ctx);
}

TEST_F(Health, EndsWithTheDownload) {
  auto dl = start_download(server_.url("/svc/stream"));
  int status = -1;
  ASSERT_EQ(ask(&status), 0);
  dl->signal(SIGTERM);
  ASSERT_EQ(dl->wait_exit(milliseconds(3000)), 0);
  EXPECT_EQ(tool_result(*dl), "0");
  status = -1;
  auto t0 = steady_clock::now();
  EXPECT_EQ(ask(&status), -ENXIO);
  EXPECT_LT(steady_clock::now() - t0, milliseconds(500));
}

TEST_F(Health, UnreachableServiceIsAFailureNotAStatus) {
  // The download's service is gone: its connection and its health check fail.
  int dead_port;
  {
    HttpServer gone([](HttpConnection &) {});
    dead_port = gone.port();
  }
  auto dl = start_download("http://127.0.0.1:" + std::to_string(dead_port) + "/svc/stream");
  int status = -1;
  auto t0 = steady_clock::now();
  EXPECT_EQ(ask(&status), -EIO);
  EXPECT_LT(steady_clock::now() - t0, milliseconds(3500));
  EXPECT_EQ(status, -1);
}

TEST_F(Health, SlowCheckTimesOutBounded) {
  auto dl = start_download(server_.url("/svc/stream"));
  health_delay_ms_ = 6000;
  int status = -1;
  auto t0 = steady_clock::now();
  EXPECT_NE(ask(&status), 0);
  auto took = steady_clock::now() - t0;
  EXPECT_LT(took, milliseconds(4500));
  EXPECT_EQ(status, -1);
}

TEST_F(Health, ConcurrentAskersEachGetAnAnswer) {
  health_status_ = 504;
  auto dl = start_download(server_.url("/svc/stream"));
  std::atomic<int> good{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 4; t++) {
    askers.emplace_back([&] {
      for (int i = 0; i < 5; i++) {
        int status = -1;
        if (ask(&status) == 0 && status == 504) good++;
      }
    });
  }
  // A second process asks at the same time.
  auto other = tsupport::run({tool(), "health", "req=" + req_, "resp=" + resp_});
  for (auto &t : askers) t.join();
  EXPECT_EQ(good.load(), 20);
  EXPECT_EQ(other.out, "result=0 status=504\n");
}

TEST_F(Health, GarbageOnTheRequestFifoIsIgnored) {
  auto dl = start_download(server_.url("/svc/stream"));
  int fd = open(req_.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string junk = "HELLO\nHEALTH bad/id\nHEALTH \n" + std::string(300, 'x') + "\n";
  ASSERT_EQ(write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
  close(fd);
  int status = -1;
  EXPECT_EQ(ask(&status), 0);
  EXPECT_EQ(status, 200);
}

}  // namespace
