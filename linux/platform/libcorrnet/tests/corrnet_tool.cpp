// Runs one libcorrnet operation as the daemons do, for the library's tests:
//   corrnet_tool MODE [url=U] [file=F] [req=P] [resp=P] [user=U] [pass=P]
//                [interval=N] [debug] [noerr]
// MODE is ntrip, download, upload or health. SIGINT/SIGTERM call
// libcorrnet_shutdown and SIGUSR1 libcorrnet_cycle_connection. At the end it
// prints "result=<transfer result>" (health: "result=<rc> status=<status>").
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "corrnet.h"

namespace {
void on_term(int) { libcorrnet_shutdown(); }
void on_usr1(int) { libcorrnet_cycle_connection(); }

int fail(const char *what, int rc) {
  printf("%s=%d\n", what, rc);
  return 2;
}
}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  std::map<std::string, std::string> kv;
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    size_t eq = a.find('=');
    kv[a.substr(0, eq)] = eq == std::string::npos ? "1" : a.substr(eq + 1);
  }
  libcorrnet_control_t control = {kv.count("req") ? kv["req"].c_str() : "/var/run/aurelis_dl.req",
                                  kv.count("resp") ? kv["resp"].c_str() : "/var/run/aurelis_dl.resp"};
  if (mode == "health") {
    int status = -1;
    int rc = libcorrnet_request_health(control, &status);
    printf("result=%d status=%d\n", rc, status);
    return 0;
  }
  int kind = mode == "ntrip" ? LIBCORRNET_NTRIP_DOWNLOAD
             : mode == "upload" ? LIBCORRNET_AURELIS_UPLOAD
                                : LIBCORRNET_AURELIS_DOWNLOAD;
  int fd = open(kv["file"].c_str(), kind == LIBCORRNET_AURELIS_UPLOAD ? O_RDONLY : O_WRONLY);
  if (fd < 0) return fail("open", errno);
  libcorrnet_ctx_t ctx = libcorrnet_create(kind);
  int r = 0;
  if (kv.count("user") && (r = libcorrnet_set_username(ctx, kv["user"].c_str()))) return fail("config", r);
  if (kv.count("pass") && (r = libcorrnet_set_password(ctx, kv["pass"].c_str()))) return fail("config", r);
  if ((r = libcorrnet_set_url(ctx, kv["url"].c_str()))) return fail("config", r);
  if ((r = libcorrnet_set_fd(ctx, fd))) return fail("config", r);
  if ((r = libcorrnet_set_debug(ctx, kv.count("debug") != 0))) return fail("config", r);
  if (kind == LIBCORRNET_NTRIP_DOWNLOAD &&
      (r = libcorrnet_set_gga_upload_interval(ctx, atoi(kv["interval"].c_str())))) {
    return fail("config", r);
  }
  if (kind == LIBCORRNET_AURELIS_DOWNLOAD && kv.count("req") && (r = libcorrnet_configure_control(ctx, control))) {
    return fail("config", r);
  }
  if (kind == LIBCORRNET_AURELIS_UPLOAD && kv.count("noerr")) libcorrnet_report_errors(ctx, false);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_term;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = on_usr1;
  sigaction(SIGUSR1, &sa, nullptr);
  printf("running\n");
  fflush(stdout);
  int result = kind == LIBCORRNET_NTRIP_DOWNLOAD ? ntrip_download(ctx)
               : kind == LIBCORRNET_AURELIS_UPLOAD ? aurelis_upload(ctx)
                                                   : aurelis_download(ctx);
  close(fd);
  libcorrnet_destroy(&ctx);
  printf("result=%d\n", result);
  return 0;
}
