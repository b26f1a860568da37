/* Pieces the three correction-network clients share. */
#ifndef NETCLIENTS_COMMON_H
#define NETCLIENTS_COMMON_H

#include <getopt.h>
#include <signal.h>
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* logging_init for `identity`, with CZMQ kept from taking over SIGINT and
 * SIGTERM (libvarda's log port is a CZMQ socket): these programs decide
 * themselves what those signals do. */
void nc_logging_init(const char *identity);

/* The usage text: "Usage: <prog>", the "Main options" lines given (NULL
 * ended), then "Misc options" with --debug. */
void nc_usage(const char *prog, const char *const *main_options);

/* A command-line error: the message, the usage text, status 1. */
void nc_cmdline_error(const char *message, const char *prog, const char *const *main_options)
    __attribute__((noreturn));

/* The options every client has. */
struct nc_options {
  const char *file;
  const char *url;
  bool debug;
};

/* A program's further options: `extra` (ended by a zero entry, `val` above
 * NC_OPT_OWN) and the function that takes each of them; it returns false
 * for a bad argument. */
#define NC_OPT_OWN 16
typedef bool (*nc_option_fn)(int val, char *arg);

/* Parses the command line from left to right (long options only, GNU
 * prefixes). An unknown option or a bad argument prints "Invalid option",
 * a missing --file "Missing file", else a missing --url "Missing url", each
 * with the usage text, and ends the program with status 1. Every --url
 * argument is a secret of kind NC_SECRET_URL (see nc_secret), and out->url
 * the copy. */
void nc_parse(int argc, char **argv, const struct option *extra, nc_option_fn take,
              const char *const *main_options, struct nc_options *out);

/* Option arguments (pointers into argv, as the parser hands them out) that
 * hold credentials: the whole argument, or the user information of a URL.
 * nc_secret returns a copy of `arg` for the program to keep and overwrites
 * the argument in argv at once, so that /proc/<pid>/cmdline (readable by
 * every local user) never shows it while the program runs: not while a
 * program's own option acts during the parse, nor while its open of a FIFO
 * waits for the other side. */
enum nc_secret_kind { NC_SECRET_WHOLE, NC_SECRET_URL };
const char *nc_secret(char *arg, enum nc_secret_kind kind);

/* Opens the FIFO (or file) with exactly `flags`; logs "fifo error" and exits
 * with status 1 when it cannot. */
int nc_open_fifo(const char *path, int flags);

/* A configuration call's result: non-zero is logged and ends the program. */
void nc_configured(int result);

/* Installs `handler` for `sig` with an empty mask and no flags. 0 on success. */
int nc_handle(int sig, void (*handler)(int));

#ifdef __cplusplus
}
#endif

#endif
