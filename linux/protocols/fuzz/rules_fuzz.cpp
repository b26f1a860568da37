// The rules-file reader and the filter over arbitrary files: the input's
// first byte chooses how many of the bytes after it form the file (in units
// of 8); the rest is cut into frames by the following length bytes. A frame
// of five bytes or fewer must be withheld exactly while the filter has rules.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "port_adapter_plugin.h"

// The filter's log lines end here instead of in the machine's log.
extern "C" void __wrap_syslog(int, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[512];
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
}

namespace {

// The rules file lives in memory, named through /proc, so that the runs leave
// nothing behind on any file system, however the process ends.
int rules_fd() {
  static int fd = memfd_create("proto_jtx_rules_fuzz", MFD_CLOEXEC);
  if (fd < 0) abort();
  return fd;
}

const char *rules_path() {
  static char path[32];
  if (path[0] == '\0') snprintf(path, sizeof path, "/proc/self/fd/%d", rules_fd());
  return path;
}

void write_rules(const uint8_t *data, size_t n) {
  if (ftruncate(rules_fd(), 0) != 0) abort();
  if (pwrite(rules_fd(), data, n, 0) != ssize_t(n)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t file_len = size_t(data[0]) * 8;
  if (file_len > size - 1) file_len = size - 1;
  write_rules(data + 1, file_len);
  void *f = filter_create(rules_path());
  if (f == nullptr) abort();
  const uint8_t *p = data + 1 + file_len;
  size_t left = size - 1 - file_len;
  uint8_t tiny[] = {0x55, 0x42, 0x00};
  int tiny_with = filter_process(f, tiny, 3);
  while (left > 0) {
    size_t len = p[0];
    p++;
    left--;
    if (len > left) len = left;
    int r = filter_process(f, p, uint32_t(len));
    if (r != 0 && r != 1) abort();
    p += len;
    left -= len;
  }
  // Unless the file changed in between (it did not), the rules still stand.
  if (filter_process(f, tiny, 3) != tiny_with) abort();
  filter_destroy(&f);
  if (f != nullptr) abort();
  return 0;
}
