// Waiting for a condition, in plain time or inside a CZMQ loop.
#pragma once

#include <functional>

#include "tsupport/base.h"

namespace tsupport {

bool wait_until(const std::function<bool()> &cond, milliseconds timeout,
                milliseconds step = milliseconds(10));

// Runs a CZMQ event loop (a zloop_t *) in this thread, calling `done` every
// `every` from a timer of the loop, until it returns true (result true) or
// `timeout` has passed (false).
bool run_loop_until(void *zloop, const std::function<bool()> &done, milliseconds timeout,
                    milliseconds every = milliseconds(10));

}  // namespace tsupport
