// The kernel's system tick, from the core's private timer.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void systick_start(void);

#ifdef __cplusplus
}
#endif
