// rtcm2jtx: runs libxlator over an RTCM 3 stream and writes the JTX frames of
// every message it yields.
//
// Input: a file or standard input (a byte stream, cut into frames by their
// CRC-24Q), or a ZeroMQ SUB endpoint (each message one RTCM 3 frame).
// Output: JTX frames (libjtx framing, sender id as the converter gives it) to
// a file or standard output, and/or one ZeroMQ message per frame on a PUB
// endpoint.
#include <czmq.h>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cutter.h"
#include "epoch_follower.h"
#include "jtx.h"
#include "xlator.h"

namespace {

constexpr int kDefaultLeap = 18;         // GPS - UTC since 2017-01-01
constexpr long kGpsUnixOffset = 315964800;  // 1980-01-06 in Unix seconds

// Set by the signal handler and tested by both input loops before each receive or read, so a stop
// still runs the flushing and closing at the end of main.
volatile sig_atomic_t g_stop = 0;

// Links main with the converter's callbacks, which reach it through g_out. It must not move once
// main has set it up, because jtx holds a pointer to frame as its I/O context.
struct Output {
  FILE *file = nullptr;
  zsock_t *pub = nullptr;
  jtx_state jtx;
  std::string frame;  // the frame being written, gathered from libjtx's pieces
  size_t messages = 0;
  size_t stale = 0;
  // Stays set after the first short write; conversion goes on and main turns it into exit status
  // 1.
  bool failed = false;
};
// The converter's callbacks carry no context.
Output *g_out = nullptr;

// Write callback for jtx_send_message, which may call it several times per frame. It appends, so
// the string must be empty when a frame starts; returning count reports the whole piece as taken.
uint32_t gather(const uint8_t *buf, uint32_t count, void *ctx) {
  static_cast<std::string *>(ctx)->append(reinterpret_cast<const char *>(buf), count);
  return count;
}

// Called from within rtcm2jtx_decode_frame, so g_out has to be set before the first frame is
// converted. The frame is gathered whole first because the file and the PUB socket both take it
// from the same string.
void on_send(uint16_t type, uint8_t len, const uint8_t *payload, uint16_t sender) {
  Output &o = *g_out;
  o.frame.clear();
  jtx_send_message(&o.jtx, type, sender, len, payload, gather);
  ++o.messages;
  if (o.file && fwrite(o.frame.data(), 1, o.frame.size(), o.file) != o.frame.size()) o.failed = true;
  if (o.pub) {
    // zframe_new copies the bytes, so the string can be reused for the next frame. Sending with no
    // flags makes a single-part message and hands the zframe over, so it is not destroyed here.
    zframe_t *f = zframe_new(o.frame.data(), o.frame.size());
    zframe_send(&f, o.pub, 0);
  }
}

void on_stale(double) { ++g_out->stale; }

// Does no more than store the flag, as stdio and CZMQ calls do not belong in a signal handler.
void on_signal(int) { g_stop = 1; }

void usage(FILE *to, const char *prog) {
  fprintf(to,
          "Usage: %s [options]\n"
          "Converts an RTCM 3 stream to JTX frames.\n"
          "  --input FILE        read RTCM 3 bytes from FILE (default: standard input, also \"-\")\n"
          "  --sub ENDPOINT      read RTCM 3 frames from a ZeroMQ SUB socket, one per message\n"
          "                      (CZMQ notation: \">tcp://...\" connects, \"@tcp://...\" binds)\n"
          "  --output FILE       write JTX frames to FILE (default: standard output, also \"-\",\n"
          "                      unless --pub is given)\n"
          "  --pub ENDPOINT      publish each JTX frame as one ZeroMQ message\n"
          "  --week N            GPS week of the receiver time (with --seconds)\n"
          "  --seconds S         GPS seconds of week; without both, the system clock is used\n"
          "  --leap-seconds N    GPS - UTC in seconds (default %d)\n"
          "  --stats             print frame and message counts to standard error at the end\n"
          "  --help              print this text\n",
          prog, kDefaultLeap);
}

// Accepts a decimal number only if it fills the string and lies in lo..hi: "x" stops at its start,
// "5x" leaves a tail, and an overflow sets errno. On failure *out keeps its value.
bool parse_long(const char *s, long lo, long hi, long *out) {
  char *end;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (errno || end == s || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Unix time leaves out leap seconds, so they are added before splitting into week and second. With
// leap 15, Unix 1261177605 gives 945212820 GPS seconds: week 1562, second 515220. Fractions of a
// second are dropped.
gps_week_time clock_time(int leap) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  long gps = ts.tv_sec - kGpsUnixOffset + leap;
  return {static_cast<uint32_t>(gps % 604800), static_cast<uint16_t>(gps / 604800)};
}

}  // namespace

int main(int argc, char **argv) {
  const char *prog = argv[0];
  std::string input = "-", output, sub, pub;
  bool output_given = false, stats = false;
  // For week and seconds, -1 means not given; parse_long refuses negative values for them, so an
  // option can't produce it.
  long week = -1, seconds = -1, leap = kDefaultLeap;

  // The letters are only labels for the switch, since the short option string is empty.
  // getopt_long also takes unambiguous prefixes, such as --sec or --leap, so a new option name can
  // make a prefix in use ambiguous.
  static const option opts[] = {{"input", required_argument, nullptr, 'i'},
                                {"output", required_argument, nullptr, 'o'},
                                {"sub", required_argument, nullptr, 's'},
                                {"pub", required_argument, nullptr, 'p'},
                                {"week", required_argument, nullptr, 'w'},
                                {"seconds", required_argument, nullptr, 'S'},
                                {"leap-seconds", required_argument, nullptr, 'l'},
                                {"stats", no_argument, nullptr, 'x'},
                                {"help", no_argument, nullptr, 'h'},
                                {nullptr, 0, nullptr, 0}};
  // Silences getopt's own messages; the default case reports unknown options and missing arguments
  // instead.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
    bool ok = true;
    switch (c) {
      case 'i': input = optarg; break;
      case 'o': output = optarg, output_given = true; break;
      case 's': sub = optarg; break;
      case 'p': pub = optarg; break;
      case 'w': ok = parse_long(optarg, 0, 65534, &week); break;
      case 'S': ok = parse_long(optarg, 0, 604799, &seconds); break;
      // The range is that of int8_t, to which the value is cast for the converter.
      case 'l': ok = parse_long(optarg, -128, 127, &leap); break;
      case 'x': stats = true; break;
      case 'h': usage(stdout, prog); return 0;
      default: ok = false; break;
    }
    if (!ok) {
      fprintf(stderr, "Invalid option\n");
      usage(stderr, prog);
      return 1;
    }
  }
  // Week and seconds only count as a pair: --week 1562 alone compares false with true and is
  // refused.
  if (optind < argc || (week < 0) != (seconds < 0)) {
    fprintf(stderr, "Invalid option\n");
    usage(stderr, prog);
    return 1;
  }
  const bool fixed_time = week >= 0;

  Output out;
  g_out = &out;
  jtx_state_init(&out.jtx);
  jtx_state_set_io_context(&out.jtx, &out.frame);
  // With --pub alone, output stays empty and out.file null, so nothing goes to standard output.
  if (!output_given && pub.empty()) output = "-";
  if (!output.empty()) {
    out.file = output == "-" ? stdout : fopen(output.c_str(), "wb");
    if (!out.file) {
      fprintf(stderr, "%s: cannot open %s: %s\n", prog, output.c_str(), strerror(errno));
      return 1;
    }
    // Flushed after every piece of input: one write for what a piece yields.
    static char out_buf[1 << 18];
    // Must come before the first write to the stream. The buffer is static because standard output
    // is not closed here and is still flushed at exit, after main's locals are gone.
    setvbuf(out.file, out_buf, _IOFBF, sizeof out_buf);
  }

  // Turns off CZMQ's own SIGINT and SIGTERM handling before the first socket is made, leaving both
  // signals to on_signal.
  zsys_handler_set(nullptr);
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  // A write to a closed pipe then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  zsock_t *in_sock = nullptr;
  if (!pub.empty() && !(out.pub = zsock_new_pub(pub.c_str()))) {
    fprintf(stderr, "%s: cannot open %s\n", prog, pub.c_str());
    return 1;
  }
  if (!sub.empty()) {
    if (!(in_sock = zsock_new_sub(sub.c_str(), ""))) {
      fprintf(stderr, "%s: cannot open %s\n", prog, sub.c_str());
      return 1;
    }
    // Bounds the wait on a silent endpoint, so the loop gets to test g_stop about every 100 ms.
    zsock_set_rcvtimeo(in_sock, 100);
  }
  int fd = -1;
  if (!in_sock) {
    fd = input == "-" ? 0 : open(input.c_str(), O_RDONLY);
    if (fd < 0) {
      fprintf(stderr, "%s: cannot open %s: %s\n", prog, input.c_str(), strerror(errno));
      return 1;
    }
  }

  rtcm2jtx_state state;
  rtcm2jtx_init(&state, on_send, on_stale);
  rtcm2jtx_set_leap_second(static_cast<int8_t>(leap), &state);
  if (fixed_time) {
    gps_week_time t = {static_cast<uint32_t>(seconds), static_cast<uint16_t>(week)};
    rtcm2jtx_set_gps_time(&t, &state);
  }
  xlate::EpochFollower follower(static_cast<int>(leap));
  size_t frames = 0, bytes = 0;
  // Runs once for each frame the cutter delivers. Without a given time, the clock is read anew
  // before every frame; with one, the follower moves the time on with the stream's epochs and so
  // needs its two calls on either side of the decoding.
  auto convert = [&](const uint8_t *f, size_t n) {
    if (!fixed_time) {
      gps_week_time t = clock_time(static_cast<int>(leap));
      rtcm2jtx_set_gps_time(&t, &state);
    }
    if (fixed_time) follower.before_frame(f, n, &state);
    rtcm2jtx_decode_frame(f, static_cast<uint32_t>(n), &state);
    if (fixed_time) follower.after_frame(&state);
    ++frames;
    bytes += n;
  };

  xlate::Rtcm3Cutter cutter;
  int status = 0;
  if (in_sock) {
    while (!g_stop) {
      zmsg_t *msg = zmsg_recv(in_sock);
      if (!msg) continue;  // time-out or interrupted: look at the stop flag
      std::string data;
      // Parts of a multipart message are joined before cutting.
      for (zframe_t *f = zmsg_first(msg); f; f = zmsg_next(msg))
        data.append(reinterpret_cast<const char *>(zframe_data(f)), zframe_size(f));
      zmsg_destroy(&msg);
      cutter.reset();  // a message holds whole frames: nothing carries over
      cutter.feed(reinterpret_cast<const uint8_t *>(data.data()), data.size(), convert);
      if (out.file) fflush(out.file);
    }
  } else {
    static uint8_t buf[65536];
    while (!g_stop) {
      ssize_t n = read(fd, buf, sizeof buf);
      // An interrupted read is no error; going round again tests the stop flag first.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        fprintf(stderr, "%s: read: %s\n", prog, strerror(errno));
        status = 1;
        break;
      }
      if (n == 0) break;
      // A read can end in the middle of a frame. The cutter keeps that start for the next feed, so
      // it must not be reset in this loop.
      cutter.feed(buf, static_cast<size_t>(n), convert);
      if (out.file) fflush(out.file);
    }
    // Leaves standard input, descriptor 0, open.
    if (fd > 0) close(fd);
  }

  if (out.file && (fflush(out.file) != 0 || out.failed)) {
    fprintf(stderr, "%s: write failed\n", prog);
    status = 1;
  }
  if (out.file && out.file != stdout) fclose(out.file);
  // Goes to standard error to keep the JTX bytes on standard output unmixed. The byte count covers
  // delivered frames only, not noise between them.
  if (stats)
    fprintf(stderr, "frames %zu bytes %zu messages %zu stale %zu\n", frames, bytes, out.messages, out.stale);
  // zsock_destroy accepts a pointer to a null socket, so neither needs a test.
  zsock_destroy(&in_sock);
  zsock_destroy(&out.pub);
  return status;
}
