// The file service's request handlers. Every length comes from the request,
// so each handler checks it against the payload before it reads a field, and
// every reply is built in a buffer of one JTX payload.
#include "jtx_fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "jtx_msgs.h"
#include "service_assert.h"

// Offsets are unsigned 32-bit: the whole range up to 4 GiB - 1 is used, which
// a 32-bit off_t cannot hold.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace {

constexpr uint8_t kInvalidLength = 255;
constexpr size_t kMaxWritePath = JTX_FILEIO_WRITE_REQ_MAX_PATH + 1;  // with its zero byte
constexpr const char *kImageSetName = "upgrade.image_set.bin";
constexpr const char *kImageSetDir = "/data/";

char path_buf[4096];

// The path field: its bytes up to the first zero byte or the payload's end.
void path_field(const uint8_t *field, size_t n, char out[JTX_MAX_PAYLOAD + 1]) {
  const void *nul = std::memchr(field, 0, n);
  size_t len = nul != nullptr ? size_t(static_cast<const uint8_t *>(nul) - field) : n;
  std::memcpy(out, field, len);
  out[len] = '\0';
}

// Opens a request's path without waiting: a FIFO would hold the service in
// open() until its other end is opened. A read keeps the descriptor
// non-blocking: some files that can be positioned wait in read() for data
// that may never come (the kernel's log in /proc/kmsg once it has been read
// to its end), and such a read now fails at once. Regular files do not look
// at the flag. A write is done as on any descriptor. -1 when the path cannot
// be opened so.
int open_without_waiting(const char *path, int flags, mode_t mode = 0) {
  int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if ((flags & O_ACCMODE) == O_RDONLY) return fd;
  int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void reply(void *context, uint16_t type, size_t len, const uint8_t *payload) {
  jtx_zmq_tx_send(static_cast<jtx_zmq_tx_ctx_t *>(context), type, uint8_t(len), payload);
}

}  // namespace

extern "C" {

const char *filter_imageset_bin(const char *path) {
  if (std::strcmp(path, kImageSetName) != 0) return path;
  // A negative result (an output error) turns into a huge count and aborts too.
  const size_t printed =
      size_t(std::snprintf(path_buf, sizeof path_buf, "%s/%s", kImageSetDir, kImageSetName));
  SERVICE_ASSERT(printed < sizeof(path_buf));
  return path_buf;
}

void fileio_read_callback(uint16_t, uint8_t len, const uint8_t *payload, void *context) {
  if (len < JTX_FILEIO_READ_REQ_PATH + 1 || len == kInvalidLength) {
    varda_log(4, "Invalid fileio read message!");
    return;
  }
  uint32_t offset = jtx_get_u32(payload + JTX_FILEIO_READ_REQ_OFFSET);
  size_t chunk = payload[JTX_FILEIO_READ_REQ_CHUNK];
  if (chunk > JTX_FILEIO_REPLY_MAX_DATA - 1) chunk = JTX_FILEIO_REPLY_MAX_DATA;
  char path[JTX_MAX_PAYLOAD + 1];
  path_field(payload + JTX_FILEIO_READ_REQ_PATH, len - JTX_FILEIO_READ_REQ_PATH, path);

  uint8_t out[JTX_MAX_PAYLOAD];
  std::memcpy(out + JTX_FILEIO_SEQ, payload + JTX_FILEIO_SEQ, 4);
  size_t got = 0;
  int fd = open_without_waiting(path, O_RDONLY);
  if (fd >= 0) {
    if (lseek(fd, off_t(offset), SEEK_SET) == off_t(offset)) {
      ssize_t n = read(fd, out + JTX_FILEIO_REPLY_DATA, chunk);
      if (n > 0) got = size_t(n);
    }
    close(fd);
  }
  reply(context, JTX_MSG_FILEIO_READ_RESP, JTX_FILEIO_REPLY_DATA + got, out);
}

void fileio_read_dir_callback(uint16_t, uint8_t len, const uint8_t *payload, void *context) {
  if (len < JTX_FILEIO_READ_DIR_REQ_PATH + 1 || len == kInvalidLength) {
    varda_log(4, "Invalid fileio read dir message!");
    return;
  }
  uint32_t skip = jtx_get_u32(payload + JTX_FILEIO_READ_DIR_REQ_SKIP);
  char path[JTX_MAX_PAYLOAD + 1];
  path_field(payload + JTX_FILEIO_READ_DIR_REQ_PATH, len - JTX_FILEIO_READ_DIR_REQ_PATH, path);

  uint8_t out[JTX_MAX_PAYLOAD];
  std::memcpy(out + JTX_FILEIO_SEQ, payload + JTX_FILEIO_SEQ, 4);
  size_t used = 0;
  if (DIR *d = opendir(path)) {
    bool more = true;
    for (uint32_t i = 0; i < skip && more; i++) more = readdir(d) != nullptr;
    while (more) {
      dirent *e = readdir(d);
      if (e == nullptr) break;
      size_t n = std::strlen(e->d_name) + 1;
      if (n > JTX_FILEIO_REPLY_MAX_DATA - used) break;  // it opens the next page
      std::memcpy(out + JTX_FILEIO_REPLY_DATA + used, e->d_name, n);
      used += n;
    }
    closedir(d);
  }
  reply(context, JTX_MSG_FILEIO_READ_DIR_RESP, JTX_FILEIO_REPLY_DATA + used, out);
}

void fileio_remove_callback(uint16_t, uint8_t len, const uint8_t *payload, void *) {
  if (len == 0 || len == kInvalidLength) {
    varda_log(4, "Invalid fileio remove message!");
    return;
  }
  char path[JTX_MAX_PAYLOAD + 1];
  path_field(payload, len, path);
  unlink(path);
}

void fileio_write_callback(uint16_t, uint8_t len, const uint8_t *payload, void *context) {
  const uint8_t *path = payload + JTX_FILEIO_WRITE_REQ_PATH;
  size_t room = len > JTX_FILEIO_WRITE_REQ_PATH ? len - JTX_FILEIO_WRITE_REQ_PATH : 0;
  const void *nul = std::memchr(path, 0, room < kMaxWritePath ? room : kMaxWritePath);
  if (len < JTX_FILEIO_WRITE_REQ_PATH + 3 || nul == nullptr) {
    varda_log(4, "Invalid fileio write message!");
    return;
  }
  uint32_t offset = jtx_get_u32(payload + JTX_FILEIO_WRITE_REQ_OFFSET);
  const uint8_t *data = static_cast<const uint8_t *>(nul) + 1;
  size_t data_len = size_t(payload + len - data);
  const char *target = filter_imageset_bin(reinterpret_cast<const char *>(path));

  int fd = open_without_waiting(target, O_WRONLY | O_CREAT, 0666);
  if (fd < 0) {
    varda_log(3, "Error opening %s for write", target);
    return;
  }
  if (lseek(fd, off_t(offset), SEEK_SET) != off_t(offset)) {
    varda_log(3, "Error seeking to offset %u in %s for write", offset, target);
    close(fd);
    return;
  }
  ssize_t n = write(fd, data, data_len);
  if (n < 0 || size_t(n) < data_len) {
    varda_log(3, "Error writing %d bytes to %s", int(data_len), target);
    close(fd);
    return;
  }
  uint8_t out[JTX_FILEIO_WRITE_RESP_LEN];
  std::memcpy(out, payload + JTX_FILEIO_SEQ, 4);
  reply(context, JTX_MSG_FILEIO_WRITE_RESP, sizeof out, out);
  close(fd);
}

int fileio_callbacks_register(jtx_zmq_rx_ctx_t *rx, jtx_zmq_tx_ctx_t *tx) {
  struct {
    uint16_t type;
    jtx_callback_fn fn;
  } handlers[] = {{JTX_MSG_FILEIO_READ_REQ, fileio_read_callback},
                  {JTX_MSG_FILEIO_READ_DIR_REQ, fileio_read_dir_callback},
                  {JTX_MSG_FILEIO_REMOVE_REQ, fileio_remove_callback},
                  {JTX_MSG_FILEIO_WRITE_REQ, fileio_write_callback}};
  for (const auto &h : handlers) {
    if (jtx_zmq_rx_callback_register(rx, h.type, h.fn, tx, nullptr) != 0) return -1;
  }
  return 0;
}

}  // extern "C"
