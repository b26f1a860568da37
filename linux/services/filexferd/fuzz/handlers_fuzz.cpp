// The four file-service handlers with requests of any shape. The first input
// byte picks the handler, the rest is the payload. The process first moves
// into a private mount namespace whose root is a small empty tmpfs, so the
// requests' paths (absolute, relative or full of "..") reach nothing of the
// machine that runs the fuzzer. Replies are read back and checked.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jtx_fileio.h"
#include "jtx_msgs.h"

namespace {

jtx_zmq_pubsub_ctx_t *g_ctx;
zsock_t *g_replies;

[[noreturn]] void refuse(const char *what) {
  std::perror(what);
  std::abort();  // never fuzz outside the sandbox
}

void write_text(const char *path, const std::string &s) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, s.data(), s.size()) != ssize_t(s.size())) refuse(path);
  close(fd);
}

void enter_sandbox() {
  if (geteuid() != 0) {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) refuse("unshare");
    write_text("/proc/self/setgroups", "deny");
    write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  } else if (unshare(CLONE_NEWNS) != 0) {
    refuse("unshare");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refuse("private /");
  if (mount("tmpfs", "/tmp", "tmpfs", 0, "size=16m,mode=0755") != 0) refuse("tmpfs");
  // The sanitizers read /proc; a fresh, read-only one lets no request
  // write anything through it.
  mkdir("/tmp/proc", 0555);
  if (mount("proc", "/tmp/proc", "proc", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    refuse("proc");
  if (chroot("/tmp") != 0 || chdir("/") != 0) refuse("chroot");
  mkdir("/data", 0755);
  mkdir("/d", 0755);
  for (int i = 0; i < 40; i++) write_text(("/d/entry_with_a_longish_name_" + std::to_string(i)).c_str(), "");
  std::string content;
  for (int i = 0; i < 1000; i++) content += char(i);
  write_text("/f", content);
}

void check_reply(zmsg_t *m) {
  zframe_t *f = zmsg_first(m);
  const uint8_t *b = zframe_data(f);
  size_t n = zframe_size(f);
  if (n < 8 || n != 8u + b[5]) __builtin_trap();
  uint16_t type = jtx_get_u16(b + 1);
  uint8_t len = b[5];
  bool ok = (type == JTX_MSG_FILEIO_READ_RESP || type == JTX_MSG_FILEIO_READ_DIR_RESP)
                ? len >= 4 && len <= 4 + JTX_FILEIO_REPLY_MAX_DATA
                : type == JTX_MSG_FILEIO_WRITE_RESP && len == JTX_FILEIO_WRITE_RESP_LEN;
  if (!ok) __builtin_trap();
  if (type == JTX_MSG_FILEIO_READ_DIR_RESP && len > 4 && b[6 + len - 1] != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  enter_sandbox();
  zsys_handler_set(nullptr);
  g_ctx = jtx_zmq_pubsub_create("@inproc://fileio-replies", "@inproc://fileio-requests");
  g_replies = zsock_new_sub(">inproc://fileio-replies", "");
  if (g_ctx == nullptr || g_replies == nullptr) refuse("sockets");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 + JTX_MAX_PAYLOAD) return 0;
  static const jtx_callback_fn handlers[] = {fileio_read_callback, fileio_read_dir_callback,
                                             fileio_remove_callback, fileio_write_callback};
  // The payload in a buffer of exactly its length, so that a read past it
  // is caught.
  uint8_t len = uint8_t(size - 1);
  uint8_t *payload = static_cast<uint8_t *>(std::malloc(len > 0 ? len : 1));
  std::memcpy(payload, data + 1, len);
  handlers[data[0] % 4](0, len, payload, jtx_zmq_pubsub_tx_ctx_get(g_ctx));
  std::free(payload);
  while (zmsg_t *m = zsock_events(g_replies) & ZMQ_POLLIN ? zmsg_recv(g_replies) : nullptr) {
    check_reply(m);
    zmsg_destroy(&m);
  }
  return 0;
}
