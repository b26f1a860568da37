/*
 * Turns one RunView into text in three forms: a full-screen picture, a one-second summary and the
 * closing report. The two live forms build their text in memory and write it in one go, while the
 * report prints as it walks the data. All three read the same stream, age and GGA figures and
 * change none of them, so the caller has to bring those up to date first. The one thing remembered
 * between calls is how many log lines the summary has already printed.
 */
#include "monitor_view.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <sstream>
#include <utility>

namespace {

// The attribute lets the compiler check the arguments against the format string. The result is cut
// at 1023 characters, so free text such as log lines and GGA sentences is appended to it, not
// passed through it.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// The form is chosen before rounding: 4.3 gives "4.3 ms" and 12.3 gives "12 ms", but 9.96 gives
// "10.0 ms".
std::string age_ms(double ms) { return format(ms < 10 ? "%.1f ms" : "%.0f ms", ms); }

std::string age_text(const RunView &v) {
  if (!v.age.measuring()) return "not measured (no hand-over times: the corrections come from another caster)";
  auto f = v.age.figures(v.now_us);
  std::string s;
  if (f.have_latest) {
    // The strings from age_ms live until the end of the whole statement, so their c_str() pointers
    // hold during the call.
    s = format("latest %s, median %s, max %s; %zu epochs", age_ms(f.latest_ms).c_str(),
               age_ms(f.median_ms).c_str(), age_ms(f.max_ms).c_str(), f.measured);
  } else {
    s = "no epoch measured yet";
  }
  return s + format(", %zu missing", f.missing);
}

// What the monitor did in the firmware's place: the setting, the copies.
std::pair<std::string, std::string> firmware_text(const RunView &v) {
  return {format("GLONASS acquisition %s, settings reads answered: %lu",
                 v.firmware.glonass_acquisition() ? "on" : "off", v.firmware.settings_answered()),
          format("passed on with sender id 0: %lu observation, %lu GLONASS biases",
                 v.firmware.observations_resent(), v.firmware.biases_resent())};
}

std::string or_none(const std::string &s) { return s.empty() ? "(none)" : s; }

// Words (already formatted items) packed onto lines of at most `width`
// characters, the first after `head`, the rest after as many spaces.
void wrap(std::vector<std::string> &out, const std::string &head, const std::vector<std::string> &items,
          size_t width) {
  std::string line = head;
  bool empty = true;
  for (const auto &item : items) {
    std::string piece = (empty ? "" : ", ") + item;
    // The first item is placed without this test, so even one wider than the line gets its place.
    // With a head of 11, items of 9 and a width of 30, the second would need 11 + 9 + 2 + 9 = 31
    // and starts a new line.
    if (!empty && line.size() + piece.size() > width) {
      out.push_back(line + ",");
      line = std::string(head.size(), ' ');
      piece = item;
    }
    line += piece;
    empty = false;
  }
  out.push_back(line);
}

}  // namespace

// The fixed rows come first, then log lines fill the room left, and last of all everything is cut
// to the terminal's size.
std::vector<std::string> screen_lines(const RunView &v, size_t width, size_t height) {
  const JtxStream &s = v.stream;
  std::vector<std::string> out;
  out.push_back(format("corrections path  %.0f s of %.0f s  (Ctrl-C stops it and prints the report)",
                       v.elapsed_s, v.duration_s));
  unsigned long per_s = 0;
  std::vector<std::string> types;
  for (const auto &[type, n] : s.count) {
    // A type absent from count_last counts from zero. The difference is a rate per second only if
    // the caller renews count_last once a second, as nothing here does: 250 now and 240 then give
    // 10/s.
    unsigned long rate = n - (s.count_last.count(type) ? s.count_last.at(type) : 0);
    per_s += rate;
    types.push_back(format("%s %lu (%lu/s)", type_name(type), n, rate));
  }
  out.push_back(format("stream     %lu frames, %lu/s%s", s.frames, per_s,
                       s.bad ? format(", %lu bad", s.bad).c_str() : ""));
  if (!types.empty()) wrap(out, "           ", types, width);
  out.push_back(format("epochs     %lu whole", s.complete));
  auto last = s.epochs.find(s.last_epoch);
  if (last != s.epochs.end()) {
    const Epoch &e = last->second;
    // Extends the "epochs" row pushed just before, so no other row may come between.
    out.back() += format(", last week %u tow %.0f s", s.last_epoch.first, s.last_epoch.second / 1000.0);
    out.push_back(format("           %zu satellites (%zu GPS, %zu GLONASS), %u signals", e.sats.size(),
                         e.satellites_of(0), e.satellites_of(1), e.signals));
  }
  if (s.have_base) {
    double lat, lon, h;
    ecef_to_geodetic(s.base, &lat, &lon, &h);
    out.push_back(format("base       sender 0x%04X: x %.4f y %.4f z %.4f m", s.base_sender, s.base[0], s.base[1],
                         s.base[2]));
    // The sign becomes the letter: a latitude of -33.5 shows as "33.500000 S".
    out.push_back(format("           %.6f %c %.6f %c, height %.3f m", std::fabs(lat), lat < 0 ? 'S' : 'N',
                         std::fabs(lon), lon < 0 ? 'W' : 'E', h));
  } else {
    out.push_back("base       no base position yet");
  }
  auto [setting, copies] = firmware_text(v);
  out.push_back("firmware   " + setting);
  out.push_back("           " + copies);
  out.push_back(format("GGA loop   %lu sent up the NMEA pair; caster: ", v.gga.sent_count()) +
                (v.gga.caster_known() ? format("uploads received %lu", v.gga.caster_count())
                                      : std::string("not known (another caster)")));
  out.push_back("  sent     " + or_none(v.gga.last_sent()));
  out.push_back("  nmea_GGA " + or_none(v.gga.state_file()));
  if (v.gga.caster_known()) out.push_back("  caster   " + or_none(v.gga.caster_last()));
  out.push_back("age        " + age_text(v));
  out.push_back(format("warnings   %lu", s.warnings()));
  // Searches from the newest line back and stops at the first warning.
  for (auto it = s.logs.rbegin(); it != s.logs.rend(); ++it) {
    if (!it->warning()) continue;
    // The last warning whole, on up to three lines.
    out.back() += ", the last:";
    std::istringstream words(it->shown());
    std::string word, line;
    size_t lines = 0;
    while (words >> word && lines < 3) {
      // Counts the indent of 2 and the blank before the word. Splitting at white space also turns
      // runs of blanks into one.
      if (!line.empty() && 2 + line.size() + 1 + word.size() > width) {
        out.push_back("  " + line);
        lines++;
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    // After three full lines, line holds the word that did not fit; the count keeps it from
    // becoming a fourth.
    if (!line.empty() && lines < 3) out.push_back("  " + line);
    break;
  }
  out.push_back(format("log lines  %zu", s.logs.size()));
  // The comparison keeps the unsigned subtraction from wrapping round when the fixed rows alone
  // fill the screen.
  size_t room = height > out.size() ? height - out.size() : 0;
  // With 5 rows free and 3 log lines, 3 are shown. As shown never exceeds the number of logs, the
  // start index below cannot go under zero.
  size_t shown = std::min({room, s.logs.size(), size_t(8)});
  for (size_t i = s.logs.size() - shown; i < s.logs.size(); i++) out.push_back("  " + s.logs[i].shown());
  if (out.size() > height) out.resize(height);
  for (auto &l : out) {
    // A longer line would wrap on the terminal and push the rows below it down.
    if (l.size() > width) l.resize(width);
  }
  return out;
}

void draw_screen(const RunView &v, FILE *out) {
  size_t width = 80, height = 24;
  winsize ws;
  // Asked at each redraw, so a resized window is followed; 80 x 24 stands if the size is unknown.
  // At least two rows are required because one is given up below.
  if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 1) {
    width = ws.ws_col;
    height = ws.ws_row;
  }
  // One line short of the height, so that the cursor's line does not scroll
  // the screen; each line clears its rest, and what is below goes.
  std::string text = "\033[H";
  // For 80 x 24 this gives at most 23 rows of 79 characters. The free last column matters because
  // on many terminals erasing to the line's end right after a full row would take its last
  // character.
  for (const auto &l : screen_lines(v, width - 1, height - 1)) text += l + "\033[K\n";
  text += "\033[J";
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

void print_summary_line(const RunView &v, FILE *out) {
  const JtxStream &s = v.stream;
  std::string line = format("[%6.1f s] frames %lu, epochs %lu", v.elapsed_s, s.frames, s.complete);
  auto it = s.epochs.find(s.last_epoch);
  if (it != s.epochs.end()) line += format(" (%zu satellites)", it->second.sats.size());
  if (v.age.measuring()) {
    auto f = v.age.figures(v.now_us);
    // A dash stands for the age until an epoch has been measured.
    line += f.have_latest ? ", age " + age_ms(f.latest_ms) : ", age -";
    if (f.missing) line += format(" (%zu missing)", f.missing);
  }
  line += format(", GGA sent %lu", v.gga.sent_count());
  if (v.gga.caster_known()) line += format(", caster uploads %lu", v.gga.caster_count());
  line += format(", warnings %lu\n", s.warnings());
  // Kept across calls and shared by all of them, so it fits one stream whose logs only grow; each
  // log line is printed once.
  static size_t logs_shown = 0;
  for (; logs_shown < s.logs.size(); logs_shown++) line += "  log " + s.logs[logs_shown].shown() + "\n";
  std::fputs(line.c_str(), out);
  std::fflush(out);
}

void print_report(const RunView &v, FILE *out) {
  const JtxStream &s = v.stream;
  std::fprintf(out, "\n== report ==\n[%6.1f s] frames %lu", v.elapsed_s, s.frames);
  if (s.bad) std::fprintf(out, " (bad %lu)", s.bad);
  std::fprintf(out, ", epochs %lu", s.complete);
  auto it = s.epochs.find(s.last_epoch);
  if (it != s.epochs.end()) {
    std::fprintf(out, ", last epoch week %u tow %.3f s: %zu satellites, %u signals", s.last_epoch.first,
                 s.last_epoch.second / 1000.0, it->second.sats.size(), it->second.signals);
  }
  std::fprintf(out, "\n");
  for (const auto &[type, n] : s.count) {
    // The rate is the mean over the whole run, and 0 if no time has passed.
    std::fprintf(out, "  type 0x%04X %-15s %8lu messages (%.2f/s)\n", type, type_name(type), n,
                 v.elapsed_s > 0 ? n / v.elapsed_s : 0.0);
  }
  if (s.have_base) {
    std::fprintf(out, "  base position (sender 0x%04X): x %.4f y %.4f z %.4f m\n", s.base_sender, s.base[0],
                 s.base[1], s.base[2]);
  }
  size_t min_sats = SIZE_MAX, max_sats = 0;
  for (const auto &[k, e] : s.epochs) {
    // Epochs with messages still lacking would pull the minimum down.
    if (!e.complete()) continue;
    min_sats = std::min(min_sats, e.sats.size());
    max_sats = std::max(max_sats, e.sats.size());
  }
  // A maximum of 0 means that min_sats may still be SIZE_MAX, so the row is left out.
  if (max_sats > 0) std::fprintf(out, "  satellites per epoch: %zu to %zu\n", min_sats, max_sats);
  std::fprintf(out, "  GGA loop: %lu sentences sent up the NMEA pair, last %s\n", v.gga.sent_count(),
               or_none(v.gga.last_sent()).c_str());
  std::fprintf(out, "  %s: %s\n", v.gga.state_path().c_str(), or_none(v.gga.state_file()).c_str());
  if (v.gga.caster_known()) {
    std::fprintf(out, "  GGA uploads at the caster: %lu, last %s\n", v.gga.caster_count(),
                 or_none(v.gga.caster_last()).c_str());
  } else {
    std::fprintf(out, "  the caster's GGA uploads: not known (another caster)\n");
  }
  if (v.age.measuring()) {
    auto f = v.age.figures(v.now_us);
    std::fprintf(out, "  correction age (handed to the caster to the last observation message): ");
    // Median and maximum have no meaning without a measured epoch, so only the missing count
    // follows then.
    if (f.measured > 0) {
      std::fprintf(out, "%zu of %zu epochs measured, median %.1f ms, max %.1f ms", f.measured, f.received,
                   f.median_ms, f.max_ms);
    } else {
      std::fprintf(out, "no epoch measured");
    }
    std::fprintf(out, "; %zu missing (handed over, never received)", f.missing);
    // Shown only here: epochs handed over shortly before the end are neither received nor counted
    // as missing.
    if (f.on_the_way) std::fprintf(out, ", %zu still on the way at the end", f.on_the_way);
    std::fprintf(out, "\n");
  } else {
    std::fprintf(out, "  correction age: %s\n", age_text(v).c_str());
  }
  auto [setting, copies] = firmware_text(v);
  std::fprintf(out, "  in the firmware's place: %s; %s\n", setting.c_str(), copies.c_str());
  // Groups equal warnings, level included, so one that came three times is a single "3 x" row. The
  // rows are sorted by text; the order of arrival is seen in the log lines below.
  std::map<std::string, unsigned> warnings;
  for (const auto &l : s.logs) {
    if (l.warning()) warnings[l.shown()]++;
  }
  std::fprintf(out, "  warnings: %lu\n", s.warnings());
  for (const auto &[text, n] : warnings) std::fprintf(out, "    %u x %s\n", n, text.c_str());
  std::fprintf(out, "  log lines: %zu\n", s.logs.size());
  for (const auto &l : s.logs) std::fprintf(out, "    %s\n", l.shown().c_str());
  std::fflush(out);
}
