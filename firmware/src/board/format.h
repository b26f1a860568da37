// Bounded text formatting for the few messages the platform builds:
// %s, %c, %d, %u, %x and %X with an optional 0 flag and width, and %%.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes at most size - 1 characters and a terminating NUL (nothing when
// size is 0); returns the number of characters written.
size_t fw_format(char *out, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
size_t fw_vformat(char *out, size_t size, const char *format, va_list args);

#ifdef __cplusplus
}
#endif
