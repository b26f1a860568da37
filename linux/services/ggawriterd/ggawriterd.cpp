// ggawriterd: keeps the latest NMEA GGA sentence in /var/run/nmea_GGA.
//
// Every message of the NMEA stream that holds "GGA" replaces the file in one
// step: the text goes into a fresh temporary file in the same directory,
// which rename() then puts in the old file's place, so readers see either
// the previous or the new sentence, never a part of one.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "varda.h"

namespace {

constexpr const char *kNmeaEndpoint = ">tcp://127.0.0.1:44030";
constexpr const char *kGgaPath = "/var/run/nmea_GGA";
constexpr const char *kTempTemplate = "/var/run/temp_nmea_gga.XXXXXX";
constexpr size_t kTextSize = 2048;

bool g_debug = false;
char gga_text[kTextSize];

void print_usage(const char *argv0) {
  std::printf("Usage: %s\n", argv0);
  std::printf("\nOptions:\n");
  std::printf("\t--debug   Enable debug messages\n");
}

bool parse_command_line(int argc, char **argv) {
  static const option long_options[] = {{"debug", no_argument, nullptr, 'd'}, {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", long_options, nullptr)) != -1) {
    if (c == 'd') {
      g_debug = true;
    } else {
      std::printf("Invalid option\n");
      return false;
    }
  }
  return true;
}

// Writes the text into a new temporary file; false (file removed) on failure.
bool write_temp(char *temp_name, int fd) {
  FILE *f = fdopen(fd, "w+");
  if (f == nullptr) {
    close(fd);
    return false;
  }
  int rc = std::strstr(gga_text, "\r\n") != nullptr ? std::fputs(gga_text, f)
                                                     : std::fprintf(f, "%s\r\n", gga_text);
  // A short write or a failed close must not put a partial file in place.
  bool ok = rc >= 0 && std::fflush(f) == 0 && !std::ferror(f);
  ok = std::fclose(f) == 0 && ok;
  if (!ok) unlink(temp_name);
  return ok;
}

int gga_reader_callback(zloop_t *, zsock_t *sock, void *) {
  zmsg_t *msg;
  while ((msg = zmsg_recv(sock)) == nullptr) {
    if (errno != EINTR) {
      jtx_log(3, "error in zmsg_recv()");
      std::exit(1);
    }
  }
  if (zmsg_size(msg) != 1) {
    jtx_log(3, "zmsg frame count was invalid");
    std::exit(1);
  }
  zframe_t *frame = zmsg_first(msg);
  size_t size = zframe_size(frame);
  if (size < 1 || size >= kTextSize) {
    jtx_log(3, "invalid frame size: %lu", static_cast<unsigned long>(size));
    std::exit(1);
  }
  std::memcpy(gga_text, zframe_data(frame), size);
  gga_text[size] = '\0';

  if (std::strstr(gga_text, "GGA") == nullptr) {
    if (g_debug) varda_log(7, "ignoring non-GGA message");
    zmsg_destroy(&msg);
    return 0;
  }
  if (g_debug) varda_log(7, "got GGA message: %s", gga_text);

  char temp_name[30];
  static_assert(sizeof temp_name == sizeof "/var/run/temp_nmea_gga.XXXXXX");
  std::memcpy(temp_name, kTempTemplate, sizeof temp_name);
  int fd = mkstemp(temp_name);
  if (fd < 0) {
    jtx_log(3, "error creating temp file");
    std::exit(1);
  }
  if (!write_temp(temp_name, fd)) {
    jtx_log(3, "error writing temp file");
  } else if (std::rename(temp_name, kGgaPath) != 0) {
    jtx_log(4, "rename failed: %s", std::strerror(errno));
    unlink(temp_name);
  }
  zmsg_destroy(&msg);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  logging_init("ggawriterd");
  if (!parse_command_line(argc, argv)) {
    varda_log(3, "invalid arguments");
    print_usage(argv[0]);
    return 1;
  }
  zsys_handler_set(nullptr);

  zsock_t *sub = zsock_new_sub(kNmeaEndpoint, "");
  if (sub == nullptr) {
    varda_log(3, "error creating SUB socket");
    return 1;
  }
  zloop_t *loop = zloop_new();
  if (loop == nullptr) {
    varda_log(3, "error creating looper");
    return 1;
  }
  if (zloop_reader(loop, sub, gga_reader_callback, nullptr) < 0) {
    varda_log(3, "error registering reader");
    return 1;
  }
  if (zmq_simple_loop(loop) < 0) return 1;
  zloop_destroy(&loop);
  zsock_destroy(&sub);
  logging_deinit();
  return 0;
}
