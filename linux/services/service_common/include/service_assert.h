/*
 * Checks the services keep in every build (NDEBUG or not): a failed one
 * reports file, line, function and expression, as assert() does, and aborts.
 */
#ifndef SERVICE_ASSERT_H
#define SERVICE_ASSERT_H

#include <stdio.h>
#include <stdlib.h>

#define SERVICE_ASSERT(expr)                                                                \
  do {                                                                                      \
    if (!(expr)) {                                                                          \
      fprintf(stderr, "%s:%d: %s: Assertion '%s' failed.\n", __FILE__, __LINE__, __func__, \
              #expr);                                                                       \
      abort();                                                                              \
    }                                                                                       \
  } while (0)

#endif /* SERVICE_ASSERT_H */
