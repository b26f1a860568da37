/*
 * Sends bytes in order by busy-waiting on the channel status, with no interrupt, timeout or
 * buffer.
 */
#include "uart.h"

#include "soc.h"

extern "C" uint32_t uart_write(const uint8_t *buf, uint32_t count, void *) {
  for (uint32_t i = 0; i < count; ++i) {
    while (soc::reg(soc::kUartBase + soc::kUartChannelStatus) & soc::kUartTxFull) {
    }
    soc::reg(soc::kUartBase + soc::kUartFifo) = buf[i];
  }
  return count;
}
