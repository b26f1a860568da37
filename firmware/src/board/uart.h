// The console UART, written by polling: used where nothing else may run.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes every byte, waiting while the transmit FIFO is full; returns count.
// Has the form of a JTX write callback; the context is not used.
uint32_t uart_write(const uint8_t *buf, uint32_t count, void *context);

#ifdef __cplusplus
}
#endif
