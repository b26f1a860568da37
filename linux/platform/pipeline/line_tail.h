// The complete lines that another process has appended to a file since the
// last look; the file may not exist yet, and a line still being written is
// kept back until its end has come.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class LineTail {
 public:
  explicit LineTail(std::string path) : path_(std::move(path)) {}
  ~LineTail();
  LineTail(const LineTail &) = delete;
  LineTail &operator=(const LineTail &) = delete;

  // The new complete lines, without their line ends ("\n" or "\r\n").
  std::vector<std::string> read_new();

 private:
  std::string path_;
  FILE *file_ = nullptr;
  std::string partial_;
};
