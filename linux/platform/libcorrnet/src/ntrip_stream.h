// The caster's side of an NTRIP connection as a byte stream: the status
// line and headers, then the corrections (raw, or HTTP/1.1 chunked).
#pragma once

#include <cstddef>
#include <string>

namespace corrnet {

class NtripStream {
 public:
  enum class Result {
    More,          // fine so far; feed the next bytes
    Ended,         // a chunked stream sent its last chunk
    Refused,       // a status other than 200 (see status_code())
    NoMountpoint,  // a source table ("SOURCETABLE 200 OK", or NTRIP 2's 200
                   // with Content-Type gnss/sourcetable): no such mount point
    Bad,           // not an NTRIP or HTTP answer, or a broken chunked body
  };

  // Consumes `n` bytes and appends the stream's payload to `out`. After a
  // result other than More, nothing more is taken.
  Result feed(const char *data, size_t n, std::string &out);

  // The caster took the request (the stream itself may not have begun).
  bool accepted() const {
    return state_ != State::Head && result_ != Result::NoMountpoint && (state_ != State::Done || code_ == 200);
  }
  int version() const { return version_; }  // 1 (ICY) or 2 (HTTP)
  int status_code() const { return code_; }
  const std::string &status_line() const { return status_; }

  static constexpr size_t kMaxHead = 16384;

 private:
  enum class State { Head, IcyGap, Raw, ChunkSize, ChunkData, ChunkEnd, Done };
  Result head(std::string &out);
  Result icy_gap(std::string &out);
  Result body(const char *p, size_t n, std::string &out);
  Result finish(Result r) {
    if (r != Result::More) state_ = State::Done;
    result_ = r;
    return r;
  }

  State state_ = State::Head;
  Result result_ = Result::More;
  std::string buf_;  // head bytes, or a partial chunk-size line
  std::string status_;
  int code_ = 0;
  int version_ = 0;
  bool chunked_ = false;
  unsigned long long chunk_left_ = 0;
};

}  // namespace corrnet
