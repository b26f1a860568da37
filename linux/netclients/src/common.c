#include "common.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <varda.h>

void nc_logging_init(const char *identity) {
  zsys_handler_set(NULL);
  logging_init(identity);
}

void nc_usage(const char *prog, const char *const *main_options) {
  printf("Usage: %s\n", prog);
  printf("\nMain options\n");
  for (const char *const *o = main_options; *o != NULL; o++) printf("\t%s\n", *o);
  printf("\nMisc options\n");
  printf("\t--debug\n");
}

void nc_cmdline_error(const char *message, const char *prog, const char *const *main_options) {
  printf("%s\n", message);
  nc_usage(prog, main_options);
  exit(1);
}

void nc_parse(int argc, char **argv, const struct option *extra, nc_option_fn take,
              const char *const *main_options, struct nc_options *out) {
  enum { OPT_FILE = 1, OPT_URL, OPT_DEBUG };
  struct option all[16] = {
      {"file", required_argument, NULL, OPT_FILE},
      {"url", required_argument, NULL, OPT_URL},
      {"debug", no_argument, NULL, OPT_DEBUG},
  };
  size_t n = 3;
  for (const struct option *o = extra; o != NULL && o->name != NULL && n + 1 < sizeof all / sizeof all[0]; o++) {
    all[n++] = *o;
  }
  memset(&all[n], 0, sizeof all[n]);
  out->file = NULL;
  out->url = NULL;
  out->debug = false;
  /* Our own "Invalid option" is the whole report: the parser's diagnostics
   * would echo a mistyped option with its argument ("--pasword=...") to
   * standard error, credentials and all. */
  opterr = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, "", all, NULL)) != -1) {
    switch (opt) {
      case OPT_FILE: out->file = optarg; break;
      case OPT_URL: out->url = nc_secret(optarg, NC_SECRET_URL); break;
      case OPT_DEBUG: out->debug = true; break;
      default:
        if (opt < NC_OPT_OWN || take == NULL || !take(opt, optarg)) {
          nc_cmdline_error("Invalid option", argv[0], main_options);
        }
    }
  }
  if (out->file == NULL) nc_cmdline_error("Missing file", argv[0], main_options);
  if (out->url == NULL) nc_cmdline_error("Missing url", argv[0], main_options);
}

/* The user information of a URL is what comes before the last "@" of its
 * authority (after "scheme://", up to the first "/", "?" or "#"). Taking the
 * last one hides at least what a URL parser could read as credentials. */
static void hide_user_info(char *url) {
  char *authority = strstr(url, "://");
  authority = authority != NULL ? authority + 3 : url;
  size_t len = strcspn(authority, "/?#");
  char *at = NULL;
  for (size_t i = 0; i < len; i++) {
    if (authority[i] == '@') at = authority + i;
  }
  if (at != NULL) memset(authority, '*', (size_t)(at - authority));
}

/* The copy is taken first and stays for the whole run, as argv would
 * have. The argument is overwritten at once: a program's own option may act
 * before the parser is done (corrpulld's --get-health waits for its answer
 * there). */
const char *nc_secret(char *arg, enum nc_secret_kind kind) {
  char *copy = strdup(arg);
  if (copy == NULL) {
    varda_log(3, "out of memory");
    exit(1);
  }
  if (kind == NC_SECRET_URL) {
    hide_user_info(arg);
  } else {
    memset(arg, '*', strlen(arg));
  }
  return copy;
}

int nc_open_fifo(const char *path, int flags) {
  int fd = open(path, flags);
  if (fd < 0) {
    int e = errno;
    varda_log(3, "fifo error (%d) \"%s\"", e, strerror(e));
    exit(1);
  }
  return fd;
}

void nc_configured(int result) {
  if (result != 0) {
    varda_log(3, "error configuring the libcorrnet context: %d", result);
    exit(1);
  }
}

int nc_handle(int sig, void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0; /* interrupted system calls are not restarted */
  return sigaction(sig, &sa, NULL);
}
