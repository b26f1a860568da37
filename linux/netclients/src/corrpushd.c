/* corrpushd: uploads the byte stream of a file (as a rule a FIFO that
 * another program of the receiver writes) to the correction service. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <corrnet.h>
#include <varda.h>

#include "common.h"

static const char *const main_options[] = {"--file <file>", "--url <url>", NULL};

enum { OPT_NO_ERROR_REPORTING = NC_OPT_OWN };
static const struct option own_options[] = {
    {"no-error-reporting", no_argument, NULL, OPT_NO_ERROR_REPORTING},
    {NULL, 0, NULL, 0},
};

static bool no_error_reporting;

static bool take_option(int val, char *arg) {
  (void)arg;
  if (val != OPT_NO_ERROR_REPORTING) return false;
  no_error_reporting = true;
  return true;
}

int main(int argc, char **argv) {
  struct nc_options opts;

  nc_logging_init("corrpushd");

  nc_parse(argc, argv, own_options, take_option, main_options, &opts);

  int fd = nc_open_fifo(opts.file, O_RDONLY);

  libcorrnet_ctx_t ctx = libcorrnet_create(LIBCORRNET_AURELIS_UPLOAD);
  nc_configured(libcorrnet_set_url(ctx, opts.url));
  nc_configured(libcorrnet_set_fd(ctx, fd));
  nc_configured(libcorrnet_set_debug(ctx, opts.debug));
  if (no_error_reporting) libcorrnet_report_errors(ctx, false);

  aurelis_upload(ctx);

  close(fd);
  logging_deinit();
  libcorrnet_destroy(&ctx);
  /* Every end of the upload is a failure for whoever supervises it. */
  return 1;
}
