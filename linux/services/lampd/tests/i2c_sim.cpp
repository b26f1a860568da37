// Preloaded into lampd by its tests: emulates the LED chip behind i2c-dev
// and the board EEPROM file, records every transfer, and injects failures.
//
// Environment:
//   LED_SIM_LOG      file that receives one line per event:
//                    "<ms> OPEN <path>", "<ms> TIMEOUT <units>",
//                    "<ms> R <reg> <value> <errno>", "<ms> W <reg> <value> <errno>"
//                    (ms since the emulator started, registers and values in hex)
//   LED_SIM_EEPROM   file served in place of the board EEPROM (absent: ENOENT)
//   LED_SIM_ID       value of the id register, hex (default 53); "fail" makes
//                    its read fail with EIO
//   LED_SIM_NOBUS    set: opening the bus device fails with ENOENT
//   LED_SIM_NOTIMEOUT set: the I2C_TIMEOUT ioctl fails with EINVAL
//   LED_SIM_FAIL     comma-separated "N=E" or "N-M=E": write transfers number
//                    N (to M), counted from 1, fail with errno E
// This file defines the C library's open and open64 each under its own name;
// with large-file names <fcntl.h> would turn the definition of open into one
// of open64.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char *const eeprom_path = "/sys/devices/soc0/amba/e0005000.i2c/i2c-1/1-0050/eeprom";

struct FailRule {
  unsigned from, to;
  int err;
};

struct Sim {
  std::mutex lock;
  int bus_fd = -1;
  unsigned writes = 0;
  std::vector<FailRule> rules;
  uint8_t regs[256] = {};
  bool id_fails = false;
  FILE *log = nullptr;
  struct timespec start;

  Sim() {
    clock_gettime(CLOCK_MONOTONIC, &start);
    const char *id = getenv("LED_SIM_ID");
    regs[0] = 0x53;
    if (id != nullptr) {
      if (std::strcmp(id, "fail") == 0) {
        id_fails = true;
      } else {
        regs[0] = uint8_t(std::strtoul(id, nullptr, 16));
      }
    }
    if (const char *f = getenv("LED_SIM_FAIL")) {
      std::string s = f;
      size_t pos = 0;
      while (pos < s.size()) {
        size_t comma = s.find(',', pos);
        std::string item = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        unsigned a = 0, b = 0;
        int e = 0;
        if (std::sscanf(item.c_str(), "%u-%u=%d", &a, &b, &e) == 3) {
          rules.push_back({a, b, e});
        } else if (std::sscanf(item.c_str(), "%u=%d", &a, &e) == 2) {
          rules.push_back({a, a, e});
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    }
  }
  void record(const char *fmt, ...) {
    if (log == nullptr) {
      const char *path = getenv("LED_SIM_LOG");
      if (path == nullptr) return;
      log = std::fopen(path, "a");
      if (log == nullptr) return;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    std::fprintf(log, "%ld ", ms);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(log, fmt, ap);
    va_end(ap);
    std::fputc('\n', log);
    std::fflush(log);
  }
};

Sim &sim() {
  static Sim s;
  return s;
}

using open_fn = int (*)(const char *, int, ...);
using ioctl_fn = int (*)(int, unsigned long, ...);

int real_open(const char *path, int flags, mode_t mode) {
  static open_fn fn = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, "open"));
  return fn(path, flags, mode);
}

bool is_bus(const char *path) {
  return std::strcmp(path, "/dev/i2c-0") == 0 || std::strcmp(path, "/dev/i2c-1") == 0;
}

int sim_open(const char *path, int flags, mode_t mode) {
  if (path != nullptr && std::strcmp(path, eeprom_path) == 0) {
    const char *file = getenv("LED_SIM_EEPROM");
    if (file == nullptr) {
      errno = ENOENT;
      return -1;
    }
    return real_open(file, flags, mode);
  }
  if (path != nullptr && is_bus(path)) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    s.record("OPEN %s", path);
    if (getenv("LED_SIM_NOBUS") != nullptr) {
      errno = ENOENT;
      return -1;
    }
    s.bus_fd = real_open("/dev/null", O_RDWR, 0);
    return s.bus_fd;
  }
  return real_open(path, flags, mode);
}

int rdwr(Sim &s, i2c_rdwr_ioctl_data *data) {
  if (data->nmsgs == 1 && data->msgs[0].flags == 0 && data->msgs[0].len == 2 &&
      data->msgs[0].addr == 0x27) {
    uint8_t reg = data->msgs[0].buf[0], value = data->msgs[0].buf[1];
    unsigned n = ++s.writes;
    int err = 0;
    for (const auto &r : s.rules) {
      if (n >= r.from && n <= r.to) err = r.err;
    }
    s.record("W %02x %02x %d", reg, value, err);
    if (err != 0) {
      errno = err;
      return -1;
    }
    s.regs[reg] = value;
    return 1;
  }
  if (data->nmsgs == 2 && data->msgs[0].len == 1 && data->msgs[1].flags == I2C_M_RD &&
      data->msgs[1].len == 1 && data->msgs[0].addr == 0x27 && data->msgs[1].addr == 0x27) {
    uint8_t reg = data->msgs[0].buf[0];
    if (reg == 0 && s.id_fails) {
      s.record("R %02x 00 %d", reg, EIO);
      errno = EIO;
      return -1;
    }
    data->msgs[1].buf[0] = s.regs[reg];
    s.record("R %02x %02x 0", reg, s.regs[reg]);
    return 2;
  }
  s.record("BAD transfer");
  errno = EINVAL;
  return -1;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  return sim_open(path, flags, mode);
}

// The large-file name of the same call.
int open64(const char *path, int flags, ...) __attribute__((alias("open")));

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  Sim &s = sim();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (fd >= 0 && fd == s.bus_fd) {
      if (request == I2C_TIMEOUT) {
        s.record("TIMEOUT %lu", reinterpret_cast<unsigned long>(arg));
        if (getenv("LED_SIM_NOTIMEOUT") != nullptr) {
          errno = EINVAL;
          return -1;
        }
        return 0;
      }
      if (request == I2C_RDWR) return rdwr(s, static_cast<i2c_rdwr_ioctl_data *>(arg));
      errno = ENOTTY;
      return -1;
    }
  }
  static ioctl_fn fn = reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, "ioctl"));
  return fn(fd, request, arg);
}

}  // extern "C"
