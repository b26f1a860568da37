/*
 * libcorrnet: transfers of the correction-network clients (NTRIP download,
 * correction-service download and upload) and the correction service's
 * health request. Our own implementation, on libcurl; its inner working is
 * documented in the sources beside this header.
 */
#ifndef CORRNET_H
#define CORRNET_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct libcorrnet_ctx *libcorrnet_ctx_t;

#define LIBCORRNET_NTRIP_DOWNLOAD 1
#define LIBCORRNET_AURELIS_UPLOAD 2
#define LIBCORRNET_AURELIS_DOWNLOAD 3

typedef struct {
  const char *request_path;
  const char *response_path;
} libcorrnet_control_t;

libcorrnet_ctx_t libcorrnet_create(int kind);
int libcorrnet_set_url(libcorrnet_ctx_t ctx, const char *url);
int libcorrnet_set_username(libcorrnet_ctx_t ctx, const char *username);
int libcorrnet_set_password(libcorrnet_ctx_t ctx, const char *password);
int libcorrnet_set_fd(libcorrnet_ctx_t ctx, int fd);
int libcorrnet_set_debug(libcorrnet_ctx_t ctx, bool debug);
int libcorrnet_set_gga_upload_interval(libcorrnet_ctx_t ctx, int seconds);
int libcorrnet_configure_control(libcorrnet_ctx_t ctx, libcorrnet_control_t control);
int libcorrnet_report_errors(libcorrnet_ctx_t ctx, bool report);
int ntrip_download(libcorrnet_ctx_t ctx);
int aurelis_download(libcorrnet_ctx_t ctx);
int aurelis_upload(libcorrnet_ctx_t ctx);
void libcorrnet_destroy(libcorrnet_ctx_t *ctx);
/* Async-signal-safe: called from signal handlers during a transfer. */
void libcorrnet_shutdown(void);
void libcorrnet_cycle_connection(void);
int libcorrnet_request_health(libcorrnet_control_t control, int *status);

#ifdef __cplusplus
}
#endif

#endif /* CORRNET_H */
