// Our decoders and our writer checked against RTKLIB (Debian package rtklib),
// run as programs: convbin decodes a stream to RINEX independently, str2str
// re-encodes the recording into the legacy messages.
#include <gtest/gtest.h>
#include <glob.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>

#include "cutter.h"
#include "r3msg.h"
#include "rinex.h"
#include "rtcm3_writer.h"
#include "tsupport/tsupport.h"

namespace {

using rtcm3w::Bytes;
using tsupport::TempDir;

// `command -v` is built into the shell, hence the detour through /bin/sh; its exit status is 0
// when the tool is found.
bool have(const char *tool) {
  return tsupport::run({"/bin/sh", "-c", std::string("command -v ") + tool}).status == 0;
}

// Copies each frame the cutter reports into a vector of its own, with the 3 header bytes still in
// front of the message body.
std::vector<Bytes> frames_of(const std::string &data) {
  std::vector<Bytes> out;
  xlate::Rtcm3Cutter cut;
  cut.feed(reinterpret_cast<const uint8_t *>(data.data()), data.size(),
           [&](const uint8_t *f, size_t n) { out.emplace_back(f, f + n); });
  return out;
}

// The number is the first 12 bits of the body, which starts after the 3-byte frame header. For
// 1004 (0x3EC) the bytes 0x3E and 0xC? give 0x3E0 | 0xC. The frame must hold at least two body
// bytes, as the length is not checked here.
uint16_t number_of(const Bytes &frame) { return static_cast<uint16_t>((frame[3] << 4) | (frame[4] >> 4)); }

// convbin's RINEX of a stream; `approx` is the date near the stream.
rinex::Obs convbin(const TempDir &dir, const std::string &rtcm, const std::string &approx) {
  // `approx` must have the form "YYYY/MM/DD hh:mm:ss", since it is cut at fixed positions into
  // date and time. convbin needs it because the messages give only a time within the week or the
  // day.
  std::string in = dir.file("in.rtcm3"), out = dir.file("out.obs");
  tsupport::write_file(in, rtcm);
  auto r = tsupport::run({"convbin", "-r", "rtcm3", "-tr", approx.substr(0, 10), approx.substr(11), "-os", "-o", out, in});
  EXPECT_EQ(r.status, 0) << r.err;
  return rinex::read_obs(tsupport::read_file(out));
}

// What our decoders make of every observation message, keyed like RINEX.
struct Ours {
  // cp and cn0 mean something only when their has_ flag is set.
  double pr, cp, cn0;
  bool has_cp, has_cn0;
};
using EpochKey = std::pair<long, std::string>;  // GPS second of day, "G03" / "R14" + freq

// Turns frames into a map of signals by second of day. The key has no day, so a stream must cover
// less than 24 hours or later epochs would replace earlier ones.
std::map<EpochKey, Ours> decode_all(const std::vector<Bytes> &frames, int leap) {
  std::map<EpochKey, Ours> out;
  for (const Bytes &f : frames) {
    uint16_t n = number_of(f);
    int (*fn)(const uint8_t *, rtcm3_obs_record *) = n == 1002   ? rtcm3_decode_1002
                                                     : n == 1004 ? rtcm3_decode_1004
                                                     : n == 1010 ? rtcm3_decode_1010
                                                     : n == 1012 ? rtcm3_decode_1012
                                                                 : nullptr;
    // Station and other messages are passed over.
    if (!fn) continue;
    rtcm3_obs_record rec;
    EXPECT_EQ(fn(f.data() + 3, &rec), 0) << n;
    bool glo = n >= 1009;
    // GLONASS time is UTC plus three hours, so 10800 s come off and the leap seconds go on to
    // reach GPS time. With 18 leap seconds, 53982 becomes 43200, which is 12:00:00. Adding 86400
    // before the remainder keeps the first hours of the GLONASS day from going negative: 0 becomes
    // 75618.
    long sod = glo ? ((long)rec.epoch_time_ms / 1000 - 10800 + leap + 86400) % 86400
                   : ((long)rec.epoch_time_ms / 1000) % 86400;
    for (unsigned k = 0; k < rec.sat_count; ++k) {
      const rtcm3_sat_entry &s = rec.sats[k];
      char id[8];
      std::snprintf(id, sizeof id, "%c%02u", glo ? 'R' : (s.sat_id >= 120 ? 'S' : 'G'),
                    s.sat_id >= 120 ? s.sat_id - 100u : s.sat_id);
      for (int fq = 0; fq < 2; ++fq) {
        const rtcm3_signal_entry &g = s.signals[fq];
        // Signals without a pseudorange get no entry. That also drops the satellites whose flags
        // the decoder cleared, such as SBAS ones.
        if (!(g.valid_flags & RTCM3_VALID_PSEUDORANGE)) continue;
        // The key ends in the frequency digit, as in "G031" for L1 of G03; compare() builds it the
        // same way.
        out[{sod, std::string(id) + char('1' + fq)}] = {g.pseudorange_m, g.carrier_cycles, g.cn0_dbhz,
                                                         (g.valid_flags & RTCM3_VALID_CARRIER) != 0,
                                                         (g.valid_flags & RTCM3_VALID_CN0) != 0};
      }
    }
  }
  return out;
}

// Every signal convbin reports is one of ours with the same values, within
// the 3 decimals of RINEX (and the resolution of the fields when `ours` are
// the values before encoding). Returns the number compared.
size_t compare(const rinex::Obs &theirs, const std::map<EpochKey, Ours> &ours, double pr_tol = 0.0015,
               double cp_tol = 0.0015) {
  // The walk follows convbin's side only. A signal that we have and convbin lacks is not noticed,
  // so callers must also check the count returned.
  size_t compared = 0;
  for (const rinex::Epoch &e : theirs.epochs) {
    // RINEX seconds arrive as a floating-point number, while the keys are whole seconds.
    long sod = std::lround(e.gps_seconds_of_day);
    for (const auto &[sat, values] : e.sats) {
      if (sat[0] == 'S') continue;  // SBAS ranging: left out by our decoder on purpose
      for (char fq : {'1', '2'}) {
        double pr, cp, sn;
        // C, L and S with the frequency digit are the RINEX codes for pseudorange, carrier phase
        // and signal strength. A signal without a pseudorange is not compared.
        if (!rinex::find(e, sat, std::string("C") + fq, &pr)) continue;
        auto it = ours.find({sod, sat + fq});
        if (it == ours.end()) {
          ADD_FAILURE() << "missing " << sat << " L" << fq << " at " << sod;
          continue;
        }
        SCOPED_TRACE(sat + " L" + fq + " at " + std::to_string(sod));
        EXPECT_NEAR(it->second.pr, pr, pr_tol);
        if (rinex::find(e, sat, std::string("L") + fq, &cp)) {
          EXPECT_TRUE(it->second.has_cp);
          EXPECT_NEAR(it->second.cp, cp, cp_tol);
        }
        // A strength of 0 counts as not given, as it does in the messages.
        if (rinex::find(e, sat, std::string("S") + fq, &sn) && sn != 0) {
          EXPECT_TRUE(it->second.has_cn0);
          EXPECT_NEAR(it->second.cn0, sn, 0.001);
        }
        ++compared;
      }
    }
  }
  return compared;
}

// Tests on this fixture are skipped, not failed, on machines without RTKLIB.
class Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("convbin")) GTEST_SKIP() << "convbin (Debian package rtklib) not installed";
  }
};

TEST_F(Peer, ConvbinReadsWhatOurWriterWrites) {
  // GPS week 2303, Wednesday 12:00:00 GPS time = 2024-02-28 11:59:42 UTC.
  const uint32_t tow = 3 * 86400 + 12 * 3600;
  const int leap = 18;
  std::string stream;
  // Wraps a message in its frame and appends it, so the stream looks like one from a receiver.
  auto add = [&](const Bytes &msg) {
    Bytes f = rtcm3w::frame(msg);
    stream.append(f.begin(), f.end());
  };
  rtcm3w::StationPos pos;
  pos.station_id = 23;
  pos.x_m = 4027881.3185;
  pos.y_m = 306998.7643;
  pos.z_m = 4919499.0117;
  pos.antenna_height_m = 1.5;
  rtcm3w::Descriptors d;
  d.station_id = 23;
  d.antenna = "TRM57971.00";
  d.receiver = "SEPT POLARX5";
  d.firmware = "5.4.0";

  // Holds the values before encoding. Eight GPS and five GLONASS satellites with two signals each
  // give 26 entries per epoch, the number compare() has to reach three times over.
  std::map<EpochKey, Ours> want;
  for (uint32_t epoch = 0; epoch < 3; ++epoch) {
    long sod = (tow + epoch) % 86400;
    std::vector<rtcm3w::Sat> gps, glo;
    for (int k = 0; k < 8; ++k) {
      rtcm3w::Sat s;
      s.id = static_cast<uint8_t>(2 + 3 * k);
      // The satellites lie more than two light milliseconds apart, so each one needs a different
      // ambiguity count in its message.
      double pr = 20123456.789 + 654321.123 * k + 0.7 * epoch;
      s.l1 = {true, 0, pr, true, (pr + 1.25 * k) / rtcm3w::gps_wavelength(0), 60, 40.0 + k};
      s.l2 = {true, 0, pr + 2.1, true, (pr - 3.0) / rtcm3w::gps_wavelength(1), 60, 30.5 + k};
      gps.push_back(s);
      want[{sod, "G" + std::string(s.id < 10 ? "0" : "") + std::to_string(s.id) + "1"}] = {
          pr, s.l1.carrier_cycles, s.l1.cn0_dbhz, true, true};
      want[{sod, "G" + std::string(s.id < 10 ? "0" : "") + std::to_string(s.id) + "2"}] = {
          pr + 2.1, s.l2.carrier_cycles, s.l2.cn0_dbhz, true, true};
    }
    for (int k = 0; k < 5; ++k) {
      rtcm3w::Sat s;
      s.id = static_cast<uint8_t>(1 + 4 * k);
      // Channels -7, -3, 1, 5 and 9, so that a wrong frequency step cannot go unnoticed.
      s.fcn = -7 + 4 * k;
      double pr = 19876543.21 + 432101.5 * k + 0.3 * epoch;
      s.l1 = {true, 0, pr, true, (pr + 0.5) / rtcm3w::glo_wavelength(0, s.fcn), 100, 47.25};
      s.l2 = {true, 0, pr - 1.4, true, (pr + 7.0) / rtcm3w::glo_wavelength(1, s.fcn), 100, 41.0};
      glo.push_back(s);
      std::string id = "R" + std::string(s.id < 10 ? "0" : "") + std::to_string(s.id);
      want[{sod, id + "1"}] = {pr, s.l1.carrier_cycles, 47.25, true, true};
      want[{sod, id + "2"}] = {pr - 1.4, s.l2.carrier_cycles, 41.0, true, true};
    }
    rtcm3w::ObsHeader h;
    h.station_id = 23;
    h.epoch_time_ms = (tow + epoch) * 1000;
    // The flag announces more messages for the same epoch. The 1012 after it clears the flag and
    // so closes the epoch.
    h.synchronous = true;
    add(rtcm3w::encode_obs(1004, h, gps));
    // The reverse of the conversion in decode_all(): 12:00:00 GPS is 43200 - 18 + 10800 = 53982 s
    // of the GLONASS day. The arithmetic is unsigned, which works because the time of day here is
    // far above the leap seconds.
    h.epoch_time_ms = ((tow + epoch) % 86400 - leap + 10800) % 86400 * 1000;
    h.synchronous = false;
    add(rtcm3w::encode_obs(1012, h, glo));
    if (epoch == 0) {
      add(rtcm3w::encode_1006(pos));
      add(rtcm3w::encode_1033(d));
    }
  }
  // The pseudorange tolerance used below is half a field step, 0.01 m, plus half of the third
  // RINEX decimal, 0.0005 m. The second comparison has both sides decoded from the same fields, so
  // the tighter defaults apply.
  TempDir dir;
  rinex::Obs theirs = convbin(dir, stream, "2024/02/28 12:00:00");
  ASSERT_EQ(theirs.epochs.size(), 3u);
  EXPECT_EQ(theirs.epochs[0].day, rinex::gps_day(2024, 2, 28));
  EXPECT_NEAR(theirs.approx_xyz[0], pos.x_m, 1e-4);
  EXPECT_NEAR(theirs.approx_xyz[1], pos.y_m, 1e-4);
  EXPECT_NEAR(theirs.approx_xyz[2], pos.z_m, 1e-4);
  EXPECT_EQ(theirs.receiver_type, "SEPT POLARX5");
  EXPECT_EQ(theirs.antenna_type, "TRM57971.00");
  // Pseudoranges in 0.02 m steps, phase ranges in 0.5 mm steps.
  EXPECT_EQ(compare(theirs, want, 0.0105, 0.0025), 3u * 26u);
  // Our decoders read the same stream to the same values.
  EXPECT_EQ(compare(theirs, decode_all(frames_of(stream), leap)), 3u * 26u);
}

// libfaketime, preloaded so that str2str itself is the process we run and stop.
std::string libfaketime() {
  // The library sits in a directory named after the architecture, hence the pattern. The first
  // match is copied before globfree() releases it; an empty result means not installed.
  glob_t g;
  std::string found;
  if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
  globfree(&g);
  return found;
}

// The recording re-encoded by str2str into the messages named, with its
// clock set to the recording's date (so its GLONASS times use GPS-UTC 15 s).
std::string reencode(const TempDir &dir, const std::string &messages, uint16_t expect_number) {
  std::string out = dir.file("re.rtcm3");
  tsupport::RunOptions opts;
  opts.cwd = dir.path();
  // The clock starts at the given time and runs 200 times as fast, so that the replay does not
  // take as long as the recording did.
  opts.env = {{"LD_PRELOAD", libfaketime()}, {"FAKETIME", "@2009-12-18 23:07:00 x200"}};
  tsupport::Process p({"str2str", "-in", "file://" + tsupport::shared_data("testglo.rtcm3") + "#rtcm3", "-out",
                       "file://" + out + "#rtcm3", "-msg", messages, "-sta", "23", "-px", "-3869297.5138",
                       "3436571.3345", "3717369.3757", "-i", "TRIMBLE NETR9,4.85,5034K69041", "-a",
                       "TRM55971.00,NONE,1440911917"},
                      opts);
  // str2str does not stop at the end of a file: wait for the last epoch.
  size_t count = 0;
  // Reads the whole output again at each poll and counts from zero. The callers name the last
  // observation message of an epoch, so the 186th one means that the observations of the last
  // epoch are complete.
  tsupport::wait_until(
      [&] {
        count = 0;
        for (const Bytes &f : frames_of(tsupport::read_file(out))) count += number_of(f) == expect_number;
        return count >= 186;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(50));
  // Asks str2str to end and kills it only if it is still running after 5 s. The file is read for
  // the result after the process has gone.
  p.signal(SIGTERM);
  if (!p.wait(std::chrono::seconds(5))) p.signal(SIGKILL);
  p.wait();
  // On a timeout this reports the shortfall, and the partial stream is still returned.
  EXPECT_EQ(count, 186u) << messages;
  return tsupport::read_file(out);
}

class Recording : public Peer {
 protected:
  void SetUp() override {
    Peer::SetUp();
    // GTEST_SKIP in the base SetUp() returns only from that function, so without this check the
    // set-up would carry on here.
    if (IsSkipped()) return;
    if (!have("str2str") || libfaketime().empty()) GTEST_SKIP() << "str2str (rtklib) or libfaketime not installed";
    if (access(tsupport::shared_data("testglo.rtcm3").c_str(), R_OK) != 0)
      GTEST_SKIP() << "recording testglo.rtcm3 not in the shared data folder";
  }
};

TEST_F(Recording, ReencodedLegacyObservationsDecodeAsConvbinDoes) {
  struct Case {
    // The list handed to str2str, and the message that ends each epoch in it, which reencode()
    // counts.
    const char *messages;
    uint16_t last;
  } cases[] = {{"1004,1012", 1012}, {"1002,1010", 1010}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.messages);
    TempDir dir;
    std::string stream = reencode(dir, c.messages, c.last);
    rinex::Obs theirs = convbin(dir, stream, "2009/12/18 23:00:00");
    EXPECT_EQ(theirs.epochs.size(), 186u);
    // 15 is GPS-UTC at the date of the recording, and must agree with the clock given to str2str
    // or the GLONASS keys would not match.
    size_t n = compare(theirs, decode_all(frames_of(stream), 15));
    // 186 epochs of about 9 GPS and 6 GLONASS satellites.
    EXPECT_GT(n, 186u * 10u);
  }
}

TEST_F(Recording, ReencodedStationMessagesDecodeAsConvbinDoes) {
  TempDir dir;
  // The number in parentheses is the interval in seconds at which str2str repeats the message.
  std::string stream = reencode(dir, "1004,1012,1005(1),1006(1),1033(1)", 1012);
  rinex::Obs theirs = convbin(dir, stream, "2009/12/18 23:00:00");
  // Counted so that a stream without these messages fails instead of passing with nothing checked.
  size_t stations = 0, descriptors = 0;
  for (const Bytes &f : frames_of(stream)) {
    uint16_t n = number_of(f);
    if (n == 1005 || n == 1006) {
      rtcm3_station_record rec;
      // Both decoders fill the same record type, so one set of checks serves the two messages.
      ASSERT_EQ((n == 1005 ? rtcm3_decode_1005 : rtcm3_decode_1006)(f.data() + 3, &rec), 0);
      EXPECT_EQ(rec.station_id, 23);
      EXPECT_NEAR(rec.ecef_x_m, theirs.approx_xyz[0], 1e-4);
      EXPECT_NEAR(rec.ecef_y_m, theirs.approx_xyz[1], 1e-4);
      EXPECT_NEAR(rec.ecef_z_m, theirs.approx_xyz[2], 1e-4);
      ++stations;
    } else if (n == 1033) {
      rtcm3_descriptor_record rec;
      ASSERT_EQ(rtcm3_decode_1033(f.data() + 3, &rec), 0);
      EXPECT_EQ(theirs.receiver_type, rec.receiver_descriptor);
      EXPECT_STREQ(rec.receiver_descriptor, "TRIMBLE NETR9");
      EXPECT_STREQ(rec.firmware_version, "4.85");
      EXPECT_STREQ(rec.receiver_serial, "5034K69041");
      EXPECT_STREQ(rec.antenna_descriptor, "TRM55971.00");
      EXPECT_STREQ(rec.antenna_serial, "NONE") << rec.antenna_setup_id;  // str2str -a: type, serial, ...
      ++descriptors;
    }
  }
  EXPECT_GE(stations, 2u);
  EXPECT_GE(descriptors, 1u);
  // Ties the result to the position given to str2str; the checks above only show that the two
  // decoders agree with each other.
  EXPECT_NEAR(theirs.approx_xyz[0], -3869297.5138, 1e-4);
}

}  // namespace
