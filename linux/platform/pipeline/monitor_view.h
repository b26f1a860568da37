// How the monitor shows the run: on a terminal one compact screen redrawn in
// place each second, otherwise one summary line a second (and each log line
// as it comes), and at the end the report.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "correction_age.h"
#include "firmware_standin.h"
#include "gga_loop.h"
#include "jtx_stream.h"

struct RunView {
  const JtxStream &stream;
  const CorrectionAge &age;
  const GgaLoop &gga;
  const FirmwareStandIn &firmware;
  double elapsed_s, duration_s;
  int64_t now_us;
};

// The screen's lines for a terminal of this size (each line at most `width`
// characters, at most `height` lines).
std::vector<std::string> screen_lines(const RunView &v, size_t width, size_t height);
// Redraws the screen on `out`, a terminal, in place.
void draw_screen(const RunView &v, FILE *out);
// The summary line of one second, then the log lines that came since the
// last call.
void print_summary_line(const RunView &v, FILE *out);
void print_report(const RunView &v, FILE *out);
