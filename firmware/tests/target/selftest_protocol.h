/*
 * What the test build of the firmware and the host tests agree on. The host
 * puts the case number at SELFTEST_CASE_ADDRESS (in the carve-out, outside
 * every loaded section) before the core starts.
 */
#ifndef SELFTEST_PROTOCOL_H
#define SELFTEST_PROTOCOL_H

#define SELFTEST_CASE_ADDRESS 0x1CFFFFF0u
/* What the test loader writes over the run-time memory before the start. */
#define SELFTEST_LOADER_FILL 0xA5A5A5A5u

enum selftest_case {
  SELFTEST_BOOT_CHECKS = 1,        /* report start-up checks, exit by semihosting */
  SELFTEST_UNDEFINED = 2,          /* execute an undefined instruction */
  SELFTEST_READ_UNMAPPED_LOW = 3,  /* read 0x20000000 */
  SELFTEST_READ_UNMAPPED_HIGH = 4, /* read 0x80000000 */
  SELFTEST_JUMP_UNMAPPED = 5,      /* branch to 0x20000000 */
  SELFTEST_SVC = 6,                /* supervisor call */
  SELFTEST_ASSERTION = 7,          /* a failed assertion in the services */
  SELFTEST_IRQ_ID_ASSERTION = 8,   /* irq_register with an id beyond the table */
  SELFTEST_LONG_TEXTS = 9          /* fatal_error_halt with overlong texts */
};

/* Exit code for a case number the test build does not know. */
#define SELFTEST_EXIT_UNKNOWN_CASE 200
/* Length of each text of SELFTEST_LONG_TEXTS: 'L' x n and 'M' x n. */
#define SELFTEST_LONG_TEXT_LENGTH 300

#endif
