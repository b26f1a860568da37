/* castpulld: fetches corrections from an NTRIP caster into a file (as a rule
 * a FIFO that another program of the receiver reads). */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <corrnet.h>
#include <varda.h>

#include "common.h"

/* Parses the command line with nc_parse, opens the output, fills a libcorrnet context and then
   stays inside ntrip_download until the download ends. take_option leaves the program's own
   options in file-scope variables, which main reads once the parse is over. The signal handlers
   get no context, so they steer the running download through libcorrnet calls without arguments,
   and main installs them before it enters the download. */
static const char *const main_options[] = {"--file <file>", "--username <username>",
                                           "--password <password>", "--url <url>", NULL};

enum { OPT_USERNAME = NC_OPT_OWN, OPT_PASSWORD, OPT_INTERVAL };
static const struct option own_options[] = {
    {"username", required_argument, NULL, OPT_USERNAME},
    {"password", required_argument, NULL, OPT_PASSWORD},
    {"interval", required_argument, NULL, OPT_INTERVAL},
    {NULL, 0, NULL, 0},
};

static const char *username, *password;
static int interval;

/* The whole argument must be a decimal number (leading blanks and a sign
 * allowed). */
static bool parse_interval(const char *arg, int *out) {
  char *end = NULL;
  /* strtol reports overflow through errno but never clears it, so an older ERANGE would reject a
     good number. */
  errno = 0;
  long v = strtol(arg, &end, 10);
  /* An empty argument leaves end at arg, and "12x" stops at the x; both are refused. The int
     bounds matter where long is wider: 3000000000 fits a 64-bit long but not an int. */
  if (end == arg || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = (int)v;
  return true;
}

static bool take_option(int val, char *arg) {
  switch (val) {
    case OPT_USERNAME: username = arg; return true;
    case OPT_PASSWORD:
      password = nc_secret(arg, NC_SECRET_WHOLE);
      return true;
    case OPT_INTERVAL: return parse_interval(arg, &interval);
    default: return false;
  }
}

static void on_terminate(int sig) {
  (void)sig;
  libcorrnet_shutdown();
}

static void on_usr1(int sig) {
  (void)sig;
  libcorrnet_cycle_connection();
}

int main(int argc, char **argv) {
  struct nc_options opts;

  nc_logging_init("castpulld");
  varda_log(6, "Starting...");

  nc_parse(argc, argv, own_options, take_option, main_options, &opts);

  varda_log(6, "GGA upload interval: %d seconds", interval);

  /* Opening a FIFO write-only waits until a reader opens it. The handlers below are not installed
     yet, so a SIGTERM during this wait does not go through on_terminate. */
  int fd = nc_open_fifo(opts.file, O_WRONLY);

  libcorrnet_ctx_t ctx = libcorrnet_create(LIBCORRNET_NTRIP_DOWNLOAD);
  if (username != NULL) nc_configured(libcorrnet_set_username(ctx, username));
  if (password != NULL) nc_configured(libcorrnet_set_password(ctx, password));
  nc_configured(libcorrnet_set_url(ctx, opts.url));
  nc_configured(libcorrnet_set_fd(ctx, fd));
  nc_configured(libcorrnet_set_debug(ctx, opts.debug));
  nc_configured(libcorrnet_set_gga_upload_interval(ctx, interval));

  if (nc_handle(SIGINT, on_terminate) != 0 || nc_handle(SIGTERM, on_terminate) != 0 ||
      nc_handle(SIGQUIT, on_terminate) != 0) {
    varda_log(3, "error setting up terminate handler");
    exit(1);
  }
  if (nc_handle(SIGUSR1, on_usr1) != 0) {
    varda_log(3, "error setting up SIGUSR1 handler");
    exit(1);
  }

  ntrip_download(ctx);

  varda_log(6, "Shutting down");
  close(fd);
  logging_deinit();
  libcorrnet_destroy(&ctx);
  return 0;
}
