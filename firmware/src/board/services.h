// The firmware's services, started by main once the kernel runs.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void services_start(void);

// The status register as main found it, for diagnostics.
extern uint32_t main_entry_psr;

#ifdef __cplusplus
}
#endif
