// The transfers' diagnostics never carry a credential, whatever the length
// of the line that would hold it.
#include <signal.h>

#include <gtest/gtest.h>

#include "corrnet_fixture.h"

using namespace std::chrono;
using namespace corrnet_test;

namespace {

// A debug line long enough to be cut (at 1023 characters): the password
// sits across the cut, or inside the kept part. No part of it may be logged.
TEST(Scrub, LongLinesAreBlankedBeforeTheyAreCut) {
  const std::string secret = "Zq7xWv9LmK";
  const std::string head = "correction download from http://127.0.0.1:9/";
  for (size_t keep : {1019u, 1020u, 600u}) {
    SCOPED_TRACE(keep);
    tsupport::TempDir dir;
    tsupport::LogCapture log;
    std::string out = dir.file("out");
    tsupport::write_file(out, "");
    std::string url = "http://127.0.0.1:9/" + std::string(keep - head.size(), 'A') + secret;
    tsupport::RunOptions o;
    o.devlog = log.socket_path();
    tsupport::Process p({tool(), "download", "url=" + url, "file=" + out, "pass=" + secret, "debug"}, o);
    auto line = log.wait_for("correction download from", milliseconds(5000));
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(line->message.find("AAA***"), std::string::npos) << line->message;
    p.signal(SIGTERM);
    p.wait_exit(milliseconds(3000));
    for (const auto &l : log.lines()) EXPECT_EQ(l.raw.find(secret.substr(0, 3)), std::string::npos) << l.raw;
  }
}

}  // namespace
