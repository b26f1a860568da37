// Small files that publish one value each, as text or raw bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "factory_data.h"

extern "C" {

// Writes one value per file, replacing the old contents, and leaves the text without a trailing
// newline. The string, integer and hex writers turn their value into characters and pass them
// through field_file_write, which adds the directory and calls data_file_write. A return of 0
// means that the file was opened; a failed write is only reported on standard output.
int data_file_write(const char *path, const void *data, size_t len) {
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    std::printf("error opening %s\n", path);
    return -1;
  }
  ssize_t n = write(fd, data, len);
  // A short write keeps what was written; the caller goes on with the next file.
  if (n < 0 || size_t(n) != len) std::printf("error writing %s\n", path);
  close(fd);
  return 0;
}

int field_file_write(const char *name, const void *data, size_t len) {
  char path[256];
  std::snprintf(path, sizeof path, FACTORY_DATA_DIR "%s", name);
  return data_file_write(path, data, len);
}

// The text must end in a zero byte, which is not written to the file.
int field_file_write_string(const char *name, const char *text) {
  return field_file_write(name, text, std::strlen(text));
}

int field_file_write_int(const char *name, int32_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%d", int(value));
  return field_file_write_string(name, text);
}

int field_file_write_hex(const char *name, const uint8_t *data, size_t count) {
  char *text = static_cast<char *>(std::malloc(2 * count + 1));
  if (text == nullptr) return -1;
  hex_string_reversed(text, data, count);
  int rc = field_file_write(name, text, 2 * count);
  std::free(text);
  return rc;
}

// Reverses the order of the bytes but not the digits within a byte: {0x12, 0xAB} becomes "ab12".
// The buffer needs 2 * count + 1 bytes.
void hex_string_reversed(char *out, const uint8_t *data, size_t count) {
  for (size_t i = 0; i < count; i++) {
    uint8_t byte = data[count - 1 - i];
    out[2 * i] = hex_char(byte >> 4);
    out[2 * i + 1] = hex_char(byte & 0x0F);
  }
  out[2 * count] = '\0';
}

char hex_char(unsigned value) {
  if (value < 10) return char('0' + value);
  if (value < 16) return char('a' + value - 10);
  return '?';
}

}  // extern "C"
