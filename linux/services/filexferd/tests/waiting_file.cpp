#include "waiting_file.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kFileNode = 2;
constexpr uint64_t kFileSize = 1 << 20;

void reply(int fd, uint64_t unique, int error, const void *body = nullptr, size_t len = 0) {
  fuse_out_header h{};
  h.len = uint32_t(sizeof h + len);
  h.error = error;
  h.unique = unique;
  std::vector<uint8_t> out(h.len);
  std::memcpy(out.data(), &h, sizeof h);
  if (len != 0) std::memcpy(out.data() + sizeof h, body, len);
  if (write(fd, out.data(), out.size()) < 0) {
    // The request was interrupted meanwhile; nothing to do.
  }
}

fuse_attr attr_of(uint64_t node) {
  fuse_attr a{};
  a.ino = node;
  a.nlink = node == FUSE_ROOT_ID ? 2 : 1;
  a.mode = node == FUSE_ROOT_ID ? S_IFDIR | 0755 : S_IFREG | 0444;
  a.size = node == FUSE_ROOT_ID ? 0 : kFileSize;
  return a;
}

// One directory holding "waits". A read of it answers "try again" when the
// file is non-blocking and is otherwise answered only when interrupted.
[[noreturn]] void serve(int fd) {
  std::vector<uint8_t> buf(FUSE_MIN_READ_BUFFER + 128 * 1024);
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == ENOENT)) continue;
    if (n < ssize_t(sizeof(fuse_in_header))) _exit(0);  // unmounted
    fuse_in_header in;
    std::memcpy(&in, buf.data(), sizeof in);
    const uint8_t *arg = buf.data() + sizeof in;
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_out o{};
        o.major = FUSE_KERNEL_VERSION;
        o.minor = FUSE_KERNEL_MINOR_VERSION;
        o.max_write = 4096;
        o.max_pages = 1;
        reply(fd, in.unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_LOOKUP: {
        if (in.nodeid != FUSE_ROOT_ID || std::strcmp(reinterpret_cast<const char *>(arg), "waits") != 0) {
          reply(fd, in.unique, -ENOENT);
          break;
        }
        fuse_entry_out o{};
        o.nodeid = kFileNode;
        o.attr = attr_of(kFileNode);
        reply(fd, in.unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_GETATTR: {
        fuse_attr_out o{};
        o.attr = attr_of(in.nodeid);
        reply(fd, in.unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_OPEN: {
        fuse_open_out o{};
        o.open_flags = FOPEN_DIRECT_IO;  // every read comes here, with the file's flags
        reply(fd, in.unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_READ: {
        fuse_read_in r;
        std::memcpy(&r, arg, sizeof r);
        if ((r.flags & O_NONBLOCK) != 0) reply(fd, in.unique, -EAGAIN);
        break;
      }
      case FUSE_FLUSH:
      case FUSE_RELEASE:
        reply(fd, in.unique, 0);
        break;
      case FUSE_INTERRUPT: {
        // A signal ends the waiting read, as it would a device's.
        fuse_interrupt_in i;
        std::memcpy(&i, arg, sizeof i);
        reply(fd, i.unique, -EINTR);
        break;
      }
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
        break;
      default:
        reply(fd, in.unique, -ENOSYS);
    }
  }
}

}  // namespace

WaitingFile::WaitingFile() {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return;
  }
  int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0";
  mounted_ = mount("waiting", mount_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  if (mounted_) {
    const pid_t test = getpid();
    server_ = fork();
    if (server_ == 0) {
      // The server keeps the mount namespace, and with it the mount, alive:
      // it must not outlive a test process that is killed or crashes.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != test) _exit(0);
      serve(fd);
    }
  }
  // Only the server holds the connection: when it ends, waiting reads end.
  close(fd);
}

WaitingFile::~WaitingFile() {
  if (server_ > 0) {
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
  }
  if (mounted_) umount2(mount_.c_str(), MNT_DETACH);
}
