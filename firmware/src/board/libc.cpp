// The few C-library routines that the compiler emits calls to on its own
// (structure copies and clears). Built so that the compiler does not turn
// these loops back into calls to themselves.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void *memcpy(void *dest, const void *src, size_t n) {
  auto *d = static_cast<uint8_t *>(dest);
  const auto *s = static_cast<const uint8_t *>(src);
  while (n-- != 0) *d++ = *s++;
  return dest;
}

void *memmove(void *dest, const void *src, size_t n) {
  auto *d = static_cast<uint8_t *>(dest);
  const auto *s = static_cast<const uint8_t *>(src);
  if (d < s) {
    while (n-- != 0) *d++ = *s++;
  } else {
    while (n != 0) {
      --n;
      d[n] = s[n];
    }
  }
  return dest;
}

void *memset(void *dest, int c, size_t n) {
  auto *d = static_cast<uint8_t *>(dest);
  while (n-- != 0) *d++ = static_cast<uint8_t>(c);
  return dest;
}

int memcmp(const void *a, const void *b, size_t n) {
  const auto *x = static_cast<const uint8_t *>(a);
  const auto *y = static_cast<const uint8_t *>(b);
  for (; n != 0; --n, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
