/*
 * Expands a format string into a caller's buffer, without a heap or shared state. fw_format packs
 * its arguments for fw_vformat, which walks the format once and sends each character through a
 * Sink; put_number turns integers into digits for the same Sink. The Sink drops what does not fit,
 * so a long text is cut without an error and the closing NUL still has room.
 */
#include "format.h"

#include <stdint.h>

namespace {

struct Sink {
  char *out;
  size_t size;
  size_t len;
  void put(char c) {
    // Adding to len rather than subtracting from size keeps size 0 correct: 1 < 0 is false and
    // nothing is stored.
    if (len + 1 < size) out[len++] = c;
  }
};

void put_number(Sink &sink, uint32_t value, unsigned base, bool upper, bool negative,
                unsigned width, char pad) {
  char digits[12];
  unsigned n = 0;
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value != 0);
  unsigned len = n + (negative ? 1 : 0);
  // With '0' the sign goes before the padding, otherwise after it: -5 in width 4 gives "-005" or "
  // -5".
  if (negative && pad == '0') sink.put('-');
  for (; len < width; ++len) sink.put(pad);
  if (negative && pad != '0') sink.put('-');
  while (n > 0) sink.put(digits[--n]);
}

}  // namespace

extern "C" size_t fw_vformat(char *out, size_t size, const char *format, va_list args) {
  Sink sink{out, size, 0};
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      sink.put(*p);
      continue;
    }
    ++p;
    char pad = ' ';
    if (*p == '0') {
      pad = '0';
      ++p;
    }
    unsigned width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + unsigned(*p++ - '0');
    switch (*p) {
      case 's': {
        const char *s = va_arg(args, const char *);
        if (s == nullptr) s = "(null)";
        while (*s != '\0') sink.put(*s++);
        break;
      }
      case 'c':
        sink.put(static_cast<char>(va_arg(args, int)));
        break;
      case 'd': {
        const int v = va_arg(args, int);
        // Unsigned negation also holds for INT_MIN, whose magnitude 2147483648 does not fit an
        // int.
        const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        put_number(sink, magnitude, 10, false, v < 0, width, pad);
        break;
      }
      case 'u':
        put_number(sink, va_arg(args, unsigned), 10, false, false, width, pad);
        break;
      case 'x':
      case 'X':
        put_number(sink, va_arg(args, unsigned), 16, *p == 'X', false, width, pad);
        break;
      case '%':
        sink.put('%');
        break;
      case '\0':
        // Steps back so that the loop's ++p meets the NUL instead of passing it.
        --p;  // a lone '%' at the end
        break;
      default:
        sink.put('%');
        sink.put(*p);
        break;
    }
  }
  if (size != 0) out[sink.len] = '\0';
  return sink.len;
}

extern "C" size_t fw_format(char *out, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = fw_vformat(out, size, format, args);
  va_end(args);
  return n;
}
