/*
 * Adds what the file has gained to partial_, hands out the lines that have ended and leaves the
 * rest for the next call.
 */
#include "line_tail.h"

LineTail::~LineTail() {
  if (file_ != nullptr) std::fclose(file_);
}

std::vector<std::string> LineTail::read_new() {
  std::vector<std::string> lines;
  if (file_ == nullptr && (file_ = std::fopen(path_.c_str(), "r")) == nullptr) return lines;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) partial_.append(buf, n);
  std::clearerr(file_);  // so that the next look reads what has been appended since
  size_t start = 0, nl;
  while ((nl = partial_.find('\n', start)) != std::string::npos) {
    // For "a\r\n" nl is 2 and end 1, giving "a".
    size_t end = nl > start && partial_[nl - 1] == '\r' ? nl - 1 : nl;
    lines.push_back(partial_.substr(start, end - start));
    start = nl + 1;
  }
  partial_.erase(0, start);
  return lines;
}
