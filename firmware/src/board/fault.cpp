#include "fault.h"

#include "format.h"
#include "jtx.h"
#include "jtx_msgs.h"
#include "uart.h"

namespace {

constexpr uint8_t kLevelError = 3;

// Everything lives in static storage: the halt may be reached with a
// stack that is exhausted or broken.
constinit uint8_t halt_payload[JTX_LOG_LEN(FATAL_TEXT_MAX)]{};
constinit jtx_state halt_jtx{};
constinit char report_text[132]{};
constinit char halt_location[96]{};
constinit char halt_message[FATAL_TEXT_MAX + 1]{};

// Appends s while the text stays within `end` characters.
uint32_t append(char *text, uint32_t len, const char *s, uint32_t end) {
  if (s == nullptr) return len;
  while (*s != '\0' && len < end) text[len++] = *s++;
  return len;
}

void busy_wait(uint32_t rounds) {
  asm volatile(
      "1: subs %0, %0, #1\n\t"
      "bne 1b"
      : "+r"(rounds)
      :
      : "cc");
}

}  // namespace

extern "C" {

void fatal_error_halt(const char *location, const char *message) {
  asm volatile("cpsid if" ::: "memory");
  // The text always ends in a newline: one character is kept for it.
  char *text = reinterpret_cast<char *>(halt_payload + JTX_LOG_TEXT);
  uint32_t n = append(text, 0, "ERROR: ", FATAL_TEXT_MAX - 1);
  n = append(text, n, location, FATAL_LOCATION_END);
  n = append(text, n, " : ", FATAL_TEXT_MAX - 1);
  n = append(text, n, message, FATAL_TEXT_MAX - 1);
  text[n++] = '\n';
  halt_payload[JTX_LOG_LEVEL] = kLevelError;
  const uint8_t length = static_cast<uint8_t>(JTX_LOG_LEN(n));

  jtx_state_init(&halt_jtx);
  for (;;) {
    busy_wait(FATAL_REPEAT_DELAY);
    jtx_send_message(&halt_jtx, JTX_MSG_LOG, 0, length, halt_payload, uart_write);
  }
}

void fatal_halt_here(const char *file, int line, const char *function, const char *message) {
  fw_format(halt_location, sizeof halt_location, "%s:%d %s", file, line, function);
  fatal_error_halt(halt_location, message);
}

void exception_report(const char *text, uint32_t address) {
  fw_format(report_text, sizeof report_text, "%s lr=%08X", text, static_cast<unsigned>(address));
  FW_HALT(report_text);
}

void assertion_failed(const char *file, int line, const char *function, const char *expression) {
  fw_format(halt_message, sizeof halt_message, "assertion '%s' failed", expression);
  fatal_halt_here(file, line, function, halt_message);
}

}  // extern "C"
