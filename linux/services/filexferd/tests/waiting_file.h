// A file that can be positioned and whose read waits for data that never
// comes unless the file was opened non-blocking, as some of the kernel's own
// files do (/proc/kmsg once read to its end). It is served through FUSE by a
// child process, in a mount namespace that the constructor gives the test
// process: construct it before anything starts a thread, and start the
// service after it, so the service sees the mount.
#ifndef FILEXFERD_TESTS_WAITING_FILE_H
#define FILEXFERD_TESTS_WAITING_FILE_H

#include <sys/types.h>

#include <string>

#include "tsupport/tsupport.h"

class WaitingFile {
 public:
  WaitingFile();
  ~WaitingFile();
  WaitingFile(const WaitingFile &) = delete;
  WaitingFile &operator=(const WaitingFile &) = delete;

  bool ok() const { return server_ > 0; }
  // The file's path, the same inside the service's namespace.
  std::string path() const { return mount_ + "/waits"; }

 private:
  tsupport::TempDir dir_;
  std::string mount_ = dir_.sub("fuse");
  bool mounted_ = false;
  pid_t server_ = -1;
};

#endif  // FILEXFERD_TESTS_WAITING_FILE_H
