// The parser of the caster's answer, fed in every split that matters.
#include "ntrip_stream.h"

#include <gtest/gtest.h>

#include <cstring>

using corrnet::NtripStream;
using R = NtripStream::Result;
using namespace std::string_literals;

namespace {

struct Case {
  const char *name;
  std::string answer;
  std::string payload;  // what must come out
  R result;             // the last result
  int version;
  int code;
};

const std::string kRtcm = "\xd3\x00\x13\x3e\xd0\x00\x03\r\n\x00\xff"s;

const Case kCases[] = {
    {"NTRIP 1", "ICY 200 OK\r\n"s + kRtcm, kRtcm, R::More, 1, 200},
    {"NTRIP 1 with empty line", "ICY 200 OK\r\n\r\n"s + kRtcm, kRtcm, R::More, 1, 200},
    {"NTRIP 1 with headers", "ICY 200 OK\r\nServer: x\r\nDate: y\r\n\r\n"s + kRtcm, kRtcm, R::More, 1, 200},
    {"NTRIP 1 stream starting with CR", "ICY 200 OK\r\n\rA"s + kRtcm, "\rA"s + kRtcm, R::More, 1, 200},
    {"NTRIP 2 chunked",
     "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nTransfer-Encoding: chunked\r\n\r\n"s
     "4\r\n\xd3\x00\x13\x3e\r\n7;ext=1\r\n\xd0\x00\x03\r\n\x00\xff\r\n0\r\n\r\n"s,
     "\xd3\x00\x13\x3e\xd0\x00\x03\r\n\x00\xff"s, R::Ended, 2, 200},
    {"NTRIP 2 chunked, upper-case hex", "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\nA\r\n0123456789\r\n"s,
     "0123456789"s, R::More, 2, 200},
    {"HTTP without chunks", "HTTP/1.0 200 OK\r\nContent-Type: gnss/data\r\n\r\n"s + kRtcm, kRtcm, R::More, 2, 200},
    {"login refused", "HTTP/1.0 401 Unauthorized\r\n"s, ""s, R::Refused, 2, 401},
    {"NTRIP 1 refused", "ICY 403 Forbidden\r\n"s, ""s, R::Refused, 1, 403},
    {"no such mount point", "SOURCETABLE 200 OK\r\nServer: x\r\n\r\nSTR;A;\r\nENDSOURCETABLE\r\n"s, ""s,
     R::NoMountpoint, 0, 0},
    {"NTRIP 2 source table",
     "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/sourcetable\r\n"
     "Content-Length: 23\r\n\r\nSTR;A;\r\nENDSOURCETABLE\r\n"s,
     ""s, R::NoMountpoint, 2, 200},
    {"NTRIP 2 source table, chunked, type with parameter",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\ncontent-type:  GNSS/Sourcetable ; charset=utf-8\r\n\r\n"
     "8\r\nSTR;A;\r\n\r\n"s,
     ""s, R::NoMountpoint, 2, 200},
    {"not an answer", "\xd3\x00\x13garbage"s, ""s, R::Bad, 0, 0},
    {"bad status code", "HTTP/1.1 2x0 OK\r\n\r\n"s, ""s, R::Bad, 0, 0},
    {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"s, ""s, R::Bad, 2, 200},
    {"missing chunk end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n"s, "ab"s, R::Bad, 2, 200},
    {"oversized chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n"s, ""s,
     R::Bad, 2, 200},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Split : public ::testing::TestWithParam<Case> {};

TEST_P(Split, SameResultWhateverTheSplit) {
  const Case &c = GetParam();
  for (size_t step : {size_t(1), size_t(2), size_t(3), size_t(7), c.answer.size()}) {
    SCOPED_TRACE("step " + std::to_string(step));
    NtripStream s;
    std::string out;
    R last = R::More;
    for (size_t i = 0; i < c.answer.size(); i += step) {
      last = s.feed(c.answer.data() + i, std::min(step, c.answer.size() - i), out);
    }
    EXPECT_EQ(out, c.payload);
    EXPECT_EQ(int(last), int(c.result));
    if (c.version != 0) {
      EXPECT_EQ(s.version(), c.version);
      EXPECT_EQ(s.status_code(), c.code);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, Split, ::testing::ValuesIn(kCases), [](const auto &info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += isalnum((unsigned char)ch) ? ch : '_';
  return n;
});

TEST(NtripStream, HeadIsBounded) {
  NtripStream s;
  std::string out;
  std::string head = "HTTP/1.1 200 OK\r\nX: " + std::string(NtripStream::kMaxHead, 'a');
  EXPECT_EQ(int(s.feed(head.data(), head.size(), out)), int(R::Bad));
}

TEST(NtripStream, NothingIsTakenAfterTheEnd) {
  NtripStream s;
  std::string out;
  std::string a = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n";
  EXPECT_EQ(int(s.feed(a.data(), a.size(), out)), int(R::Ended));
  EXPECT_EQ(int(s.feed("1\r\ny\r\n", 6, out)), int(R::Ended));
  EXPECT_EQ(out, "x");
}

}  // namespace

namespace {

// A caster that has no corrections yet must still count as having accepted
// the request: the GGA that makes it start sending goes up only then.
TEST(NtripStream, AcceptedBeforeAnyCorrectionArrives) {
  struct {
    const char *answer;
    bool accepted;
  } cases[] = {
      {"ICY 200 OK\r\n", true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\n", false},  // head not complete yet
      {"ICY 200 O", false},
      {"HTTP/1.0 401 Unauthorized\r\n", false},
      {"SOURCETABLE 200 OK\r\n", false},
      {"HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\n\r\n", false},
  };
  for (const auto &c : cases) {
    NtripStream s;
    std::string out;
    s.feed(c.answer, strlen(c.answer), out);
    EXPECT_EQ(s.accepted(), c.accepted) << c.answer;
    EXPECT_EQ(out, "");
  }
}

}  // namespace
