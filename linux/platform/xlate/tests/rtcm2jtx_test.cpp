// rtcm2jtx run as a real program: over the recording, over standard input,
// and between ZeroMQ sockets on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "cutter.h"
#include "jtx_msgs.h"
#include "r3msg.h"
#include "rinex.h"
#include "rtcm3_writer.h"
#include "tsupport/tsupport.h"

namespace {

using rtcm3w::Bytes;
using tsupport::JtxFrame;

const std::string kTool = tsupport::built("linux/platform/xlate/rtcm2jtx");
// The recording starts at 2009-12-18 23:07:00 GPS time: week 1562, 515220 s.
const std::vector<std::string> kRecordingTime = {"--week", "1562", "--seconds", "515220", "--leap-seconds", "15"};

std::vector<std::string> args(std::vector<std::string> a, const std::vector<std::string> &more = {}) {
  a.insert(a.begin(), kTool);
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = tsupport::shared_data("testglo.rtcm3");
    if (access(path_.c_str(), R_OK) != 0) GTEST_SKIP() << "recording testglo.rtcm3 not in the shared data folder";
  }
  std::string path_;
};

TEST_F(Recording, EveryEpochComesOutAsObservationMessages) {
  tsupport::TempDir dir;
  auto r = tsupport::run(args({"--input", path_, "--output", dir.file("out.jtx"), "--stats"}, kRecordingTime));
  ASSERT_EQ(r.status, 0) << r.err;
  auto frames = tsupport::jtx_parse_all(bytes_of(tsupport::read_file(dir.file("out.jtx"))));

  std::map<uint32_t, std::vector<JtxFrame>> epochs;
  uint32_t last_tow = 0;
  size_t positions = 0;
  for (const JtxFrame &f : frames) {
    EXPECT_EQ(f.sender, 0xF000);  // station 0
    if (f.type == JTX_MSG_BASE_POS) {
      ASSERT_EQ(f.payload.size(), 24u);
      EXPECT_NEAR(jtx_get_f64(f.payload.data()), -3869297.5138, 1e-4);
      EXPECT_NEAR(jtx_get_f64(f.payload.data() + 8), 3436571.3345, 1e-4);
      EXPECT_NEAR(jtx_get_f64(f.payload.data() + 16), 3717369.3757, 1e-4);
      ++positions;
      continue;
    }
    ASSERT_EQ(f.type, JTX_MSG_OBS);
    ASSERT_LE(f.payload.size(), 249u);
    ASSERT_EQ((f.payload.size() - 11) % 17, 0u);
    uint32_t tow = jtx_get_u32(f.payload.data());
    EXPECT_GE(tow, last_tow);  // epoch times only move forward
    last_tow = tow;
    EXPECT_EQ(tow % 1000, 0u);
    EXPECT_EQ(jtx_get_u16(f.payload.data() + JTX_OBS_HDR_WN), 1562);
    epochs[tow].push_back(f);
  }
  EXPECT_EQ(positions, 19u);
  // 186 epochs, 23:07:00 to 23:10:05 at 1 Hz.
  ASSERT_EQ(epochs.size(), 186u);
  EXPECT_EQ(epochs.begin()->first, 515220000u);
  EXPECT_EQ(epochs.rbegin()->first, (515220u + 185) * 1000);
  for (const auto &[tow, msgs] : epochs) {
    SCOPED_TRACE(tow);
    size_t total = 0;
    std::set<int> gps, glo;
    for (size_t j = 0; j < msgs.size(); ++j) {
      EXPECT_EQ(msgs[j].payload[JTX_OBS_HDR_SEQ], (msgs.size() << 4) | j);
      size_t k = (msgs[j].payload.size() - 11) / 17;
      total += k;
      for (size_t i = 0; i < k; ++i) {
        const uint8_t *o = msgs[j].payload.data() + JTX_OBS_REC(i);
        uint8_t code = o[JTX_OBS_REC_CODE], sat = o[JTX_OBS_REC_SAT];
        double pr = jtx_get_u32(o + JTX_OBS_REC_P) * 0.02;
        EXPECT_GT(pr, 1.8e7);
        EXPECT_LT(pr, 2.7e7);
        EXPECT_EQ(o[JTX_OBS_REC_FLAGS], 0x07);
        if (code == JTX_CODE_GLO_L1CA || code == JTX_CODE_GLO_L2CA) {
          EXPECT_LE(sat, 24);
          glo.insert(sat);
        } else {
          EXPECT_TRUE(code == 0 || code == 1 || code == 5 || code == 6) << int(code);
          EXPECT_LE(sat, 32);
          gps.insert(sat);
        }
      }
    }
    EXPECT_GE(gps.size(), 5u);
    EXPECT_GE(glo.size(), 4u);
    EXPECT_LE(total, 56u);
  }
  // The first epoch's first satellite as convbin reports it: G03 C1C 20213931.126.
  const uint8_t *first = epochs.begin()->second[0].payload.data() + JTX_OBS_REC(0);
  EXPECT_EQ(first[JTX_OBS_REC_SAT], 3);
  EXPECT_NEAR(jtx_get_u32(first + JTX_OBS_REC_P) * 0.02, 20213931.126, 0.011);
  EXPECT_NE(r.err.find("frames 429 "), std::string::npos) << r.err;
}

TEST_F(Recording, RangesPhasesAndLossesOfLockAgreeWithConvbin) {
  if (tsupport::run({"/bin/sh", "-c", "command -v convbin"}).status != 0)
    GTEST_SKIP() << "convbin (Debian package rtklib) not installed";
  tsupport::TempDir dir;
  auto conv = tsupport::run({"convbin", "-r", "rtcm3", "-tr", "2009/12/18", "23:00:00", "-os", "-o",
                             dir.file("out.obs"), path_});
  ASSERT_EQ(conv.status, 0) << conv.err;
  rinex::Obs theirs = rinex::read_obs(tsupport::read_file(dir.file("out.obs")));
  auto r = tsupport::run(args({"--input", path_}, kRecordingTime));
  ASSERT_EQ(r.status, 0) << r.err;

  // Ours by GPS second of day and signal ("G03" / "R14" + band), in epoch order.
  struct Obs {
    double pr, cp;
    int lock;
  };
  std::map<std::pair<long, std::string>, Obs> ours;
  for (const JtxFrame &f : tsupport::jtx_parse_all(bytes_of(r.out))) {
    if (f.type != JTX_MSG_OBS) continue;
    long sod = static_cast<long>(jtx_get_u32(f.payload.data()) / 1000 % 86400);
    for (size_t i = 0; i < (f.payload.size() - JTX_OBS_HDR_LEN) / JTX_OBS_REC_LEN; ++i) {
      const uint8_t *o = f.payload.data() + JTX_OBS_REC(i);
      const uint8_t code = o[JTX_OBS_REC_CODE];
      const bool glo = code == JTX_CODE_GLO_L1CA || code == JTX_CODE_GLO_L2CA;
      const char band = code == JTX_CODE_GPS_L1CA || code == JTX_CODE_GPS_L1P || code == JTX_CODE_GLO_L1CA ? '1' : '2';
      char sig[8];
      std::snprintf(sig, sizeof sig, "%c%02u%c", glo ? 'R' : 'G', o[JTX_OBS_REC_SAT], band);
      ours[{sod, sig}] = {jtx_get_u32(o + JTX_OBS_REC_P) * 0.02,
                          jtx_get_s32(o + JTX_OBS_REC_L_INT) + o[JTX_OBS_REC_L_FRAC] / 256.0, o[JTX_OBS_REC_LOCK]};
    }
  }

  // Every GPS and GLONASS signal of convbin's, to the resolution of the JTX
  // fields (0.02 m, 1/256 cycle) and RINEX's 3 decimals. convbin flags a
  // loss of lock where a signal appears, where its lock time went back and
  // where it stayed at zero: there, and only there, the JTX lock-time
  // indicator must be new, lower than the epoch before, or 0.
  size_t compared = 0, losses = 0;
  std::map<std::string, int> last_lock;  // by signal, from the epoch before
  for (const rinex::Epoch &e : theirs.epochs) {
    const long sod = std::lround(e.gps_seconds_of_day);
    std::map<std::string, int> lock;
    for (const auto &[sat, values] : e.sats) {
      if (sat[0] != 'G' && sat[0] != 'R') continue;  // SBAS ranging is left out on purpose
      for (char band : {'1', '2'}) {
        const std::string sig = sat + band;
        double pr, cp;
        if (!rinex::find(e, sat, std::string("C") + band, &pr)) continue;
        SCOPED_TRACE(sig + " at " + std::to_string(sod));
        auto it = ours.find({sod, sig});
        ASSERT_NE(it, ours.end());
        EXPECT_NEAR(it->second.pr, pr, 0.0106);
        ASSERT_TRUE(rinex::find(e, sat, std::string("L") + band, &cp));
        EXPECT_NEAR(it->second.cp, cp, 0.0026);
        ++compared;
        const int now = it->second.lock;
        lock[sig] = now;
        auto before = last_lock.find(sig);
        const bool dropped = before == last_lock.end() || now == 0 || now < before->second;
        bool lli = false;
        for (const auto &[type, flags] : e.lli.count(sat) ? e.lli.at(sat) : std::map<std::string, int>{})
          if (type[0] == 'L' && type[1] == band && (flags & 1)) lli = true;
        EXPECT_EQ(dropped, lli) << "JTX lock " << now << ", before "
                                << (before == last_lock.end() ? -1 : before->second);
        losses += lli;
      }
    }
    last_lock = lock;
  }
  // 186 epochs of 9 GPS and 6 GLONASS satellites on two bands, nearly all.
  EXPECT_GT(compared, 186u * 28u);
  // The first epoch (the lock times start there), R08's first band at 23:07:30
  // and its second band, never locked, at every epoch.
  EXPECT_GT(losses, 28u);
}

TEST_F(Recording, StandardInputAndOutputGiveTheSameFrames) {
  tsupport::TempDir dir;
  auto a = tsupport::run(args({"--input", path_, "--output", dir.file("a.jtx")}, kRecordingTime));
  tsupport::RunOptions o;
  o.stdin_file = path_;
  auto b = tsupport::run(args({"--leap", "15", "--week", "1562", "--sec", "515220"}), o);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, tsupport::read_file(dir.file("a.jtx")));
  EXPECT_GT(b.out.size(), 10000u);
}

TEST_F(Recording, AGivenTimeBeforeTheDataMovesOnWithTheEpochs) {
  // 12 h before the data, just before, and within it: the same epochs as the
  // recording's own start time gives.
  tsupport::TempDir dir;
  auto want = tsupport::run(args({"--input", path_}, kRecordingTime));
  ASSERT_EQ(want.status, 0) << want.err;
  for (const char *seconds : {"471900", "515219", "515300"}) {
    SCOPED_TRACE(seconds);
    auto r = tsupport::run(args({"--input", path_, "--week", "1562", "--seconds", seconds, "--leap-seconds", "15"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want.out);
  }
}

// Frames of one satellite, GPS PRN 9 or GLONASS slot 9, observed at GPS time
// of week `tow` (station 1; leap: GPS - UTC).
Bytes gps_frame_at(uint32_t tow, bool synchronous) {
  rtcm3w::Sat g;
  g.id = 9;
  g.l1 = {true, 0, 2.2e7, true, 2.2e7 / rtcm3w::gps_wavelength(0), 10, 40};
  return rtcm3w::frame(rtcm3w::encode_obs(1002, {1, tow * 1000, synchronous}, {g}));
}

Bytes glonass_frame_at(uint32_t tow, int leap) {
  rtcm3w::Sat r;
  r.id = 9;
  r.l1 = {true, 0, 2.2e7, true, 2.2e7 / rtcm3w::glo_wavelength(0, 0), 10, 40};
  const uint32_t tod = (tow % 86400 + 86400 - leap + 10800) % 86400;  // GLONASS time of day
  return rtcm3w::frame(rtcm3w::encode_obs(1010, {1, tod * 1000, false}, {r}));
}

TEST(ReferenceTime, GlonassEpochsStayWithTheirGpsEpochsOverMoreThanHalfADay) {
  // One GPS and one GLONASS satellite every hour for 14 hours, converted
  // with the start time given: from hour 12 on, a time that stood still
  // would put the GLONASS epochs a day early. Without GPS the GLONASS epochs
  // alone must move the time on.
  const uint32_t start = 2 * 86400 + 3600;  // Tuesday 01:00 GPS time
  const int leap = 18;
  for (bool with_gps : {true, false}) {
    SCOPED_TRACE(with_gps ? "GPS and GLONASS" : "GLONASS only");
    std::string in;
    for (uint32_t h = 0; h < 14; ++h) {
      uint32_t tow = start + h * 3600;
      Bytes gps = gps_frame_at(tow, true), glo = glonass_frame_at(tow, leap);
      if (with_gps) in.append(gps.begin(), gps.end());
      in.append(glo.begin(), glo.end());
    }
    tsupport::TempDir dir;
    tsupport::write_file(dir.file("in.rtcm3"), in);
    auto res = tsupport::run(args({"--input", dir.file("in.rtcm3"), "--week", "2100", "--seconds",
                                   std::to_string(start), "--leap-seconds", std::to_string(leap)}));
    ASSERT_EQ(res.status, 0) << res.err;
    auto frames = tsupport::jtx_parse_all(bytes_of(res.out));
    ASSERT_EQ(frames.size(), 14u);
    for (uint32_t h = 0; h < 14; ++h) {
      SCOPED_TRACE(h);
      EXPECT_EQ(jtx_get_u32(frames[h].payload.data()), (start + h * 3600) * 1000);
      EXPECT_EQ(frames[h].payload.size(), 11u + (with_gps ? 2 : 1) * 17);
    }
  }
}

TEST(ReferenceTime, OneEpochFarAheadPutsNoGlonassEpochOnAnotherDay) {
  // GPS and GLONASS every hour from Tuesday 01:00, converted with the start
  // time given. One GPS frame of a wrong time, two days ahead, costs the GPS
  // epochs it makes look old, but no GLONASS epoch may follow it onto
  // another day; a real gap of more than half a day in the stream must
  // still be followed, from its first epoch on. A station may send each
  // epoch's GLONASS frame first: the first GLONASS epoch after a gap then
  // has no GPS epoch yet to take its day from and is lost, but no more.
  const uint32_t start = 2 * 86400 + 3600;
  const int leap = 18;
  struct Case {
    const char *name;
    std::vector<uint32_t> hours;
    int wrong_after_hour;  // -1: none
    bool every_gps_epoch;
    bool glonass_first = false;
    int glonass_lost_hour = -1;  // the GLONASS epoch that cannot come out
  } cases[] = {
      {"a GPS epoch 50 h ahead", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 1, false},
      {"a gap of 30 h", {0, 1, 2, 3, 33, 34, 35, 36}, -1, true},
      {"a gap of 20 h", {0, 1, 2, 3, 23, 24, 25, 26}, -1, true},
      {"a gap of 20 h, GLONASS first", {0, 1, 2, 3, 23, 24, 25, 26}, -1, true, true, 23},
      {"a GPS epoch 50 h ahead, GLONASS first", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 1, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string in;
    auto add = [&](const Bytes &f) { in.append(f.begin(), f.end()); };
    for (uint32_t h : c.hours) {
      uint32_t tow = start + h * 3600;
      if (c.glonass_first) add(glonass_frame_at(tow, leap));
      add(gps_frame_at(tow, !c.glonass_first));
      if (!c.glonass_first) add(glonass_frame_at(tow, leap));
      if (static_cast<int>(h) == c.wrong_after_hour) add(gps_frame_at(tow + 50 * 3600, false));
    }
    tsupport::TempDir dir;
    tsupport::write_file(dir.file("in.rtcm3"), in);
    auto res = tsupport::run(args({"--input", dir.file("in.rtcm3"), "--week", "2100", "--seconds",
                                   std::to_string(start), "--leap-seconds", std::to_string(leap)}));
    ASSERT_EQ(res.status, 0) << res.err;
    std::vector<uint32_t> glo, gps;  // the times of the observations, in seconds from the start
    for (const JtxFrame &f : tsupport::jtx_parse_all(bytes_of(res.out))) {
      ASSERT_EQ(f.type, JTX_MSG_OBS);
      ASSERT_EQ(jtx_get_u16(f.payload.data() + JTX_OBS_HDR_WN), 2100);
      const uint32_t t = jtx_get_u32(f.payload.data()) / 1000 - start;
      for (size_t i = 0; i < (f.payload.size() - JTX_OBS_HDR_LEN) / JTX_OBS_REC_LEN; ++i)
        (f.payload[JTX_OBS_REC(i) + JTX_OBS_REC_CODE] == JTX_CODE_GLO_L1CA ? glo : gps).push_back(t);
    }
    std::vector<uint32_t> want;
    for (uint32_t h : c.hours) want.push_back(h * 3600);
    std::vector<uint32_t> want_glo;
    for (uint32_t h : c.hours)
      if (static_cast<int>(h) != c.glonass_lost_hour) want_glo.push_back(h * 3600);
    EXPECT_EQ(glo, want_glo);
    if (c.every_gps_epoch) {
      EXPECT_EQ(gps, want);
    }
  }
}

TEST(ReferenceTime, AGlonassFrameTooShortForItsHeaderConfirmsNoEpoch) {
  // A 1010 of four bytes, its header cut short: where its time of day would
  // stand is its checksum. A GPS frame of a wrong time, days ahead, at just
  // the time of day that checksum reads as, must not be followed on it.
  const uint32_t start = 2 * 86400 + 3600;
  const int leap = 18;
  const Bytes cut = rtcm3w::frame({0x3F, 0x20, 0x00, 0x00});
  const uint32_t tod_ms = ((uint32_t(cut[6]) << 19) | (uint32_t(cut[7]) << 11) | (uint32_t(cut[8]) << 3) |
                           (cut[9] >> 5)) & 0x7FFFFFFu;
  const uint32_t wrong = 4 * 86400 + (tod_ms / 1000 + 2 * 86400 - 10800 + leap) % 86400;  // Thursday
  std::string in;
  auto add = [&](const Bytes &f) { in.append(f.begin(), f.end()); };
  for (uint32_t h = 0; h < 4; ++h) {
    add(gps_frame_at(start + h * 3600, true));
    add(glonass_frame_at(start + h * 3600, leap));
    if (h == 1) {
      add(gps_frame_at(wrong, false));
      add(cut);
    }
  }
  tsupport::TempDir dir;
  tsupport::write_file(dir.file("in.rtcm3"), in);
  auto res = tsupport::run(args({"--input", dir.file("in.rtcm3"), "--week", "2100", "--seconds",
                                 std::to_string(start), "--leap-seconds", std::to_string(leap)}));
  ASSERT_EQ(res.status, 0) << res.err;
  std::vector<uint32_t> glo;
  for (const JtxFrame &f : tsupport::jtx_parse_all(bytes_of(res.out)))
    for (size_t i = 0; i < (f.payload.size() - JTX_OBS_HDR_LEN) / JTX_OBS_REC_LEN; ++i)
      if (f.payload[JTX_OBS_REC(i) + JTX_OBS_REC_CODE] == JTX_CODE_GLO_L1CA)
        glo.push_back(jtx_get_u32(f.payload.data()) / 1000 - start);
  EXPECT_EQ(glo, (std::vector<uint32_t>{0, 3600, 7200, 10800}));
}

TEST(ReferenceTime, TheBiasWindowClosesAsTheEpochsMoveOn) {
  // A 1230 silences the descriptor's biases for two minutes of the stream's
  // own time, not for as long as the given start time stands; also when the
  // start time is a day before the data and no GLONASS epoch comes to say so.
  const uint32_t start = 100000;
  rtcm3w::Sat g;
  g.id = 9;
  g.l1 = {true, 0, 2.2e7, true, 2.2e7 / rtcm3w::gps_wavelength(0), 10, 40};
  rtcm3w::Descriptors d;
  d.receiver = "TRIMBLE NETR9";
  std::string in;
  auto add = [&](const Bytes &m) {
    Bytes f = rtcm3w::frame(m);
    in.append(f.begin(), f.end());
  };
  for (uint32_t t = 0; t <= 200; t += 10) {
    add(rtcm3w::encode_obs(1002, {0, (start + t) * 1000, false}, {g}));
    if (t == 10) add(rtcm3w::encode_1230(0, false, 0x09, {1.0, 0, 0, 2.0}));
    add(rtcm3w::encode_1033(d));
  }
  tsupport::TempDir dir;
  tsupport::write_file(dir.file("in.rtcm3"), in);
  for (uint32_t given : {start, start - 86400}) {
    SCOPED_TRACE(given);
    auto res = tsupport::run(args({"--input", dir.file("in.rtcm3"), "--week", "2100", "--seconds",
                                   std::to_string(given), "--leap-seconds", "18"}));
    ASSERT_EQ(res.status, 0) << res.err;
    std::vector<uint32_t> bias_after;  // the epoch time before each bias message
    uint32_t last = 0;
    for (const JtxFrame &f : tsupport::jtx_parse_all(bytes_of(res.out))) {
      if (f.type == JTX_MSG_OBS) last = jtx_get_u32(f.payload.data()) / 1000;
      if (f.type == JTX_MSG_GLO_BIASES) bias_after.push_back(last);
    }
    // The first 1033's, the 1230's, then the 1033's from the first epoch
    // over 120 s after the 1230 on.
    std::vector<uint32_t> want = {start, start + 10};
    for (uint32_t t = 140; t <= 200; t += 10) want.push_back(start + t);
    EXPECT_EQ(bias_after, want);
  }
}

TEST(Options, BadOnesEndWithUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"--week", "1562"}, {"--seconds", "5"}, {"--week", "x", "--seconds", "1"},
      {"--seconds", "604800", "--week", "1"}, {"--leap-seconds", "300"}, {"stray"}, {"--input"}};
  for (const auto &c : cases) {
    auto r = tsupport::run(args(c));
    EXPECT_EQ(r.status, 1) << c[0];
    EXPECT_NE(r.err.find("Invalid option"), std::string::npos) << c[0];
    EXPECT_NE(r.err.find("Usage: " + kTool), std::string::npos) << c[0];
  }
  auto h = tsupport::run(args({"--help"}));
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("Usage: ", 0), 0u);
  auto missing = tsupport::run(args({"--input", "/nonexistent/x.rtcm3"}));
  EXPECT_EQ(missing.status, 1);
}

TEST(Options, SystemClockIsTheDefaultTime) {
  // An epoch of now (by the system clock) is converted, and a GLONASS one of
  // the same second lands in the same epoch with the default leap seconds.
  time_t now = time(nullptr);
  long gps = static_cast<long>(now) - 315964800 + 18;
  uint32_t tow = static_cast<uint32_t>(gps % 604800);
  rtcm3w::Sat g;
  g.id = 4;
  g.l1 = {true, 0, 2.2e7, true, 2.2e7 / rtcm3w::gps_wavelength(0), 10, 40};
  rtcm3w::Sat r = g;
  r.l1.carrier_cycles = 2.2e7 / rtcm3w::glo_wavelength(0, 0);
  Bytes in = rtcm3w::frame(rtcm3w::encode_obs(1002, {1, tow * 1000, true}, {g}));
  Bytes glo = rtcm3w::frame(rtcm3w::encode_obs(1010, {1, (tow % 86400 - 18 + 10800) % 86400 * 1000, false}, {r}));
  in.insert(in.end(), glo.begin(), glo.end());
  tsupport::TempDir dir;
  tsupport::write_file(dir.file("in.rtcm3"), std::string(in.begin(), in.end()));
  auto res = tsupport::run(args({"--input", dir.file("in.rtcm3")}));
  ASSERT_EQ(res.status, 0) << res.err;
  auto frames = tsupport::jtx_parse_all(bytes_of(res.out));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].sender, 0xF001);
  EXPECT_EQ(frames[0].payload.size(), 11u + 2 * 17);
  EXPECT_EQ(jtx_get_u32(frames[0].payload.data()), tow * 1000);
}

TEST(ZeroMq, FramesInFromSubAndOutOnPub) {
  // The test plays the router: it publishes RTCM 3 frames on 45031 and takes
  // the JTX frames that the tool publishes on 43031.
  tsupport::JtxPeer peer("@tcp://127.0.0.1:45031", ">tcp://127.0.0.1:43031");
  tsupport::Process tool(args({"--sub", ">tcp://127.0.0.1:45031", "--pub", "@tcp://127.0.0.1:43031"},
                              {"--week", "2100", "--seconds", "1000"}));
  rtcm3w::StationPos pos;
  pos.station_id = 42;
  pos.x_m = 1.5;
  Bytes station = rtcm3w::frame(rtcm3w::encode_1005(pos));
  auto has_position = [](const std::vector<JtxFrame> &f) {
    for (const auto &x : f)
      if (x.type == JTX_MSG_BASE_POS) return true;
    return false;
  };
  bool joined = false;
  for (int i = 0; i < 100 && !joined; ++i) {  // until both subscriptions have joined
    peer.send_raw({station});
    joined = peer.wait_for(has_position, std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(joined) << tool.err();
  peer.clear();

  for (uint32_t s = 0; s < 3; ++s) {
    Bytes obs = rtcm3w::frame(rtcm3w::encode_obs(
        1004, {42, (1000 + s) * 1000, false},
        {rtcm3w::Sat{5, 0, {true, 0, 2e7, true, 2e7 / rtcm3w::gps_wavelength(0), 1, 40}, {}}}));
    Bytes corrupt = obs;
    corrupt[5] ^= 0x01;  // a frame with a bad CRC in its own message is dropped
    peer.send_raw({corrupt});
    peer.send_raw({obs});
  }
  ASSERT_TRUE(peer.wait_for([](const std::vector<JtxFrame> &f) { return f.size() >= 3; }, std::chrono::seconds(5)));
  auto frames = peer.frames(std::chrono::milliseconds(200));
  ASSERT_EQ(frames.size(), 3u);
  for (uint32_t s = 0; s < 3; ++s) {
    EXPECT_EQ(frames[s].type, JTX_MSG_OBS);
    EXPECT_EQ(frames[s].sender, 0xF02A);
    EXPECT_EQ(jtx_get_u32(frames[s].payload.data()), (1000 + s) * 1000);
  }
  tool.signal(SIGTERM);
  EXPECT_EQ(tool.wait_exit(std::chrono::seconds(5)), 0);
}

}  // namespace
