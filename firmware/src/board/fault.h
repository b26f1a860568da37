// Fatal errors: the end of every exception that the firmware does not
// serve and of every failed assertion. The firmware halts and repeats a
// JTX log line about the cause on the console UART.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((noreturn)) void fatal_error_halt(const char *location, const char *message);
__attribute__((noreturn)) void exception_report(const char *text, uint32_t address);
__attribute__((noreturn)) void assertion_failed(const char *file, int line,
                                                const char *function,
                                                const char *expression);
__attribute__((noreturn)) void fatal_halt_here(const char *file, int line,
                                               const char *function,
                                               const char *message);

// The text bounds of the halt's log line: the whole text, and the text up to
// the end of the location.
#define FATAL_TEXT_MAX 221u
#define FATAL_LOCATION_END 213u
// Rounds of the busy wait before each repeat of the log line.
#define FATAL_REPEAT_DELAY 200000000u

#ifdef __cplusplus
}
#endif

#define FW_ASSERT(expr) \
  ((expr) ? (void)0 : assertion_failed(__FILE_NAME__, __LINE__, __func__, #expr))
#define FW_HALT(message) fatal_halt_here(__FILE_NAME__, __LINE__, __func__, (message))
