/*
 * Turns a caster's answer, arriving in pieces of any size, into payload bytes. feed() collects
 * bytes in buf_ until head() can judge the status line and headers; for an ICY answer icy_gap()
 * then decides what precedes the stream. Both pass leftover bytes straight to body(), so payload
 * that arrived together with the head is kept. state_ carries the position between calls, and
 * finish() latches the first result other than More.
 */
#include "ntrip_stream.h"

#include <string.h>
#include <strings.h>

#include <algorithm>

namespace corrnet {

namespace {

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// The three-digit code after the first blank of a status line, or -1.
int status_code_of(const std::string &line) {
  // "ICY 200 OK" has its blank at 3, so digits are read at 4 to 6 and index 7 must be a blank or
  // the end; "HTTP/1.1 2000" gives -1.
  size_t sp = line.find(' ');
  if (sp == std::string::npos || line.size() < sp + 4) return -1;
  int code = 0;
  for (size_t i = sp + 1; i < sp + 4; i++) {
    if (line[i] < '0' || line[i] > '9') return -1;
    code = code * 10 + (line[i] - '0');
  }
  if (line.size() > sp + 4 && line[sp + 4] != ' ') return -1;
  return code;
}

// The value of header `name` in `head` (status line first), lower-cased
// and without surrounding blanks; "" when the header is absent.
std::string header_value(const std::string &head, const char *name) {
  size_t len = strlen(name);
  size_t pos = head.find("\r\n");
  // pos is the line break before the next header, which skips the status line. The first matching
  // header wins.
  while (pos != std::string::npos && pos + 2 < head.size()) {
    size_t start = pos + 2, end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(start, end - start);
    if (line.size() > len && line[len] == ':' && strncasecmp(line.c_str(), name, len) == 0) {
      std::string v = line.substr(len + 1);
      // Taking unsigned char keeps bytes above 0x7f from reaching tolower as negative values.
      std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return char(tolower(c)); });
      size_t a = v.find_first_not_of(" \t"), b = v.find_last_not_of(" \t");
      return a == std::string::npos ? "" : v.substr(a, b - a + 1);
    }
    pos = end;
  }
  return "";
}

// An NTRIP 2 caster that lacks the mount point answers 200 with its source
// table, told apart from a stream by the media type alone.
bool is_source_table(const std::string &head) {
  std::string type = header_value(head, "content-type");
  type = type.substr(0, type.find(';'));
  // For an all-blank type, npos + 1 wraps to 0 and leaves an empty string.
  type = type.substr(0, type.find_last_not_of(" \t") + 1);
  return type == "gnss/sourcetable";
}

// Bytes from 0x80 up fail whether char is signed or not.
bool printable_text(char c) { return (c >= 0x20 && c <= 0x7e) || c == '\r' || c == '\n' || c == '\t'; }

}  // namespace

NtripStream::Result NtripStream::feed(const char *data, size_t n, std::string &out) {
  if (state_ == State::Done) return result_;
  if (state_ == State::Head || state_ == State::IcyGap) {
    buf_.append(data, n);
    return finish(state_ == State::Head ? head(out) : icy_gap(out));
  }
  return finish(body(data, n, out));
}

NtripStream::Result NtripStream::head(std::string &out) {
  size_t eol = buf_.find("\r\n");
  if (eol == std::string::npos) {
    // Refuse early what cannot become a status line.
    static const char *const kinds[] = {"ICY ", "HTTP/1.", "SOURCETABLE"};
    bool maybe = false;
    for (const char *k : kinds) {
      std::string kk = k;
      // Compares only the bytes present: "HT" still fits "HTTP/1." and waits, while "HX" is Bad at
      // once.
      size_t m = std::min(kk.size(), buf_.size());
      if (buf_.compare(0, m, kk, 0, m) == 0) maybe = true;
    }
    return maybe && buf_.size() <= kMaxHead ? Result::More : Result::Bad;
  }
  status_ = buf_.substr(0, eol);
  if (starts_with(status_, "SOURCETABLE")) return Result::NoMountpoint;
  bool icy = starts_with(status_, "ICY ");
  if (!icy && !starts_with(status_, "HTTP/1.")) return Result::Bad;
  code_ = status_code_of(status_);
  if (code_ < 0) return Result::Bad;
  version_ = icy ? 1 : 2;
  if (code_ != 200) return Result::Refused;
  if (icy) {
    buf_.erase(0, eol + 2);
    state_ = State::IcyGap;
    return icy_gap(out);
  }
  size_t end = buf_.find("\r\n\r\n");
  if (end == std::string::npos) return buf_.size() <= kMaxHead ? Result::More : Result::Bad;
  // Keeps the last header's line break but not the blank line.
  std::string fields = buf_.substr(0, end + 2);
  if (is_source_table(fields)) return Result::NoMountpoint;
  chunked_ = header_value(fields, "transfer-encoding").find("chunked") != std::string::npos;
  // buf_ must be emptied and state_ set before body() runs, since body() chooses by state_ and
  // reuses buf_ for chunk-size lines.
  std::string rest = buf_.substr(end + 4);
  buf_.clear();
  state_ = chunked_ ? State::ChunkSize : State::Raw;
  return body(rest.data(), rest.size(), out);
}

// After "ICY 200 OK": an NTRIP 1 caster may send an empty line or a few
// header lines before the stream. Binary corrections begin with a byte that
// is no letter, so text lines are only skipped when they look like headers.
NtripStream::Result NtripStream::icy_gap(std::string &out) {
  size_t skip = 0;
  if (buf_.empty()) return Result::More;
  if (buf_[0] == '\r') {
    // A lone CR cannot be judged until the next byte comes; if that is not LF, both bytes are
    // payload.
    if (buf_.size() < 2) return Result::More;
    if (buf_[1] == '\n') skip = 2;
  } else if (isalpha(static_cast<unsigned char>(buf_[0]))) {
    size_t end = buf_.find("\r\n\r\n");
    // Text starting with a letter is held back until a blank line or 1024 bytes. "Server: x" and a
    // blank line give end 9 and skip 13; an unprintable byte within the scan makes everything
    // payload.
    size_t scan = std::min(end == std::string::npos ? buf_.size() : end, size_t(1024));
    bool text = std::all_of(buf_.begin(), buf_.begin() + long(scan), printable_text);
    if (text && end != std::string::npos && end < 1024) {
      skip = end + 4;
    } else if (text && end == std::string::npos && buf_.size() < 1024) {
      return Result::More;
    }
  }
  std::string rest = buf_.substr(skip);
  buf_.clear();
  state_ = State::Raw;
  return body(rest.data(), rest.size(), out);
}

NtripStream::Result NtripStream::body(const char *p, size_t n, std::string &out) {
  if (state_ == State::Raw) {
    out.append(p, n);
    return Result::More;
  }
  size_t i = 0;
  while (i < n) {
    switch (state_) {
      case State::ChunkSize: {
        char c = p[i++];
        if (c != '\n') {
          // A size line split between calls continues here, so "1" then "a;x" still yields 1 * 16
          // + 10 = 26.
          buf_ += c;
          if (buf_.size() > 256) return Result::Bad;
          break;
        }
        if (!buf_.empty() && buf_.back() == '\r') buf_.pop_back();
        unsigned long long v = 0;
        size_t digits = 0;
        for (char h : buf_) {
          int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
          if (d < 0) {
            if (h == ';' || h == ' ' || h == '\t') break;
            return Result::Bad;
          }
          // Fifteen hex digits are 60 bits, so v cannot overflow; leading zeros count too.
          if (++digits > 15) return Result::Bad;
          v = v * 16 + unsigned(d);
        }
        if (digits == 0) return Result::Bad;
        buf_.clear();
        // Trailers after the zero chunk are left unread.
        if (v == 0) return Result::Ended;
        chunk_left_ = v;
        state_ = State::ChunkData;
        break;
      }
      case State::ChunkData: {
        // With 26 bytes left and 10 at hand, 10 are taken and 16 wait for the next call.
        size_t take = size_t(std::min<unsigned long long>(chunk_left_, n - i));
        out.append(p + i, take);
        i += take;
        chunk_left_ -= take;
        if (chunk_left_ == 0) state_ = State::ChunkEnd;
        break;
      }
      case State::ChunkEnd: {
        char c = p[i++];
        // A non-empty buf_ marks that the CR was seen. A bare LF also passes, a second CR does
        // not.
        if (c == '\r' && buf_.empty()) {
          buf_.assign(1, '\r');
        } else if (c == '\n') {
          buf_.clear();
          state_ = State::ChunkSize;
        } else {
          return Result::Bad;
        }
        break;
      }
      default: return Result::Bad;
    }
  }
  return Result::More;
}

}  // namespace corrnet
