/* corrpulld: downloads corrections from the correction service into a file
 * (as a rule a FIFO) and answers health requests on the control FIFOs while
 * it runs; with --get-health it asks that health itself. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <corrnet.h>
#include <varda.h>

#include "common.h"

static const char *const main_options[] = {"--file <file>", "--url <url>", NULL};

static const libcorrnet_control_t control = {"/var/run/aurelis_dl.req", "/var/run/aurelis_dl.resp"};

enum { OPT_GET_HEALTH = NC_OPT_OWN };
static const struct option own_options[] = {
    {"get-health", no_argument, NULL, OPT_GET_HEALTH},
    {NULL, 0, NULL, 0},
};

static int get_health(void) {
  int status = -1;
  if (libcorrnet_request_health(control, &status) == 0) {
    printf("%03d\n", status);
    return 0;
  }
  varda_log(3, "Error requesting aurelis connection HTTP response code: %d", status);
  fprintf(stderr, "Error requesting aurelis connection HTTP response code: %d\n", status);
  return 1;
}

/* --get-health acts as soon as the parser reaches it. */
static bool take_option(int val, char *arg) {
  (void)arg;
  if (val != OPT_GET_HEALTH) return false;
  exit(get_health());
}

static void on_usr1(int sig) {
  (void)sig;
  libcorrnet_cycle_connection();
}

int main(int argc, char **argv) {
  struct nc_options opts;

  nc_logging_init("corrpulld");

  nc_parse(argc, argv, own_options, take_option, main_options, &opts);

  int fd = nc_open_fifo(opts.file, O_WRONLY);

  if (nc_handle(SIGUSR1, on_usr1) != 0) {
    varda_log(3, "error setting up SIGUSR1 handler");
    exit(1);
  }

  libcorrnet_ctx_t ctx = libcorrnet_create(LIBCORRNET_AURELIS_DOWNLOAD);
  nc_configured(libcorrnet_set_url(ctx, opts.url));
  nc_configured(libcorrnet_set_fd(ctx, fd));
  nc_configured(libcorrnet_set_debug(ctx, opts.debug));
  nc_configured(libcorrnet_configure_control(ctx, control));

  aurelis_download(ctx);

  close(fd);
  libcorrnet_destroy(&ctx);
  logging_deinit();
  return 0;
}
