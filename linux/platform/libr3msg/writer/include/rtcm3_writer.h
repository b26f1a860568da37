// Building RTCM 3 messages bit by bit and framing them, for tests and for
// tools that make recordings. Values are given in physical units and
// quantised to the resolution of each field; a value that its field cannot
// hold throws std::out_of_range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtcm3w {

using Bytes = std::vector<uint8_t>;

// MSB-first bit fields.
class BitWriter {
 public:
  void u(uint64_t value, unsigned len);  // throws when value needs more bits
  void s(int64_t value, unsigned len);   // two's complement
  void bytes(const std::string &text);   // 8 bits per byte
  size_t bit_count() const { return bits_; }
  // The message, padded with zero bits to a whole byte.
  const Bytes &message() const { return out_; }

 private:
  Bytes out_;
  size_t bits_ = 0;
};

// The transport frame: 0xD3, 6 zero bits and the 10-bit length, the message,
// CRC-24Q. Throws when the message is longer than 1023 bytes.
Bytes frame(const Bytes &message);

// One signal of a legacy observation message.
struct Signal {
  bool present = false;       // L2 of a 1004/1012: false writes the invalid markers
  uint8_t code = 0;           // code indicator
  double pseudorange_m = 0;   // L2: must lie within +-163.82 m of L1
  bool carrier_valid = true;
  double carrier_cycles = 0;  // phase range must lie within +-262.1 m of the L1 pseudorange
  double lock_time_s = 0;     // written as the largest indicator not above it
  double cn0_dbhz = 0;        // 0: not given
};

struct Sat {
  uint8_t id = 0;             // GPS PRN (SBAS 120..138 written as 40..58), or GLONASS slot
  int fcn = 0;                // GLONASS frequency channel, -7..13
  Signal l1, l2;
};

struct ObsHeader {
  uint16_t station_id = 0;
  uint32_t epoch_time_ms = 0; // GPS time of week, or GLONASS time of day
  bool synchronous = false;
  bool smoothing = false;
  uint8_t smoothing_interval = 0;
};

// number: 1002, 1004, 1010 or 1012; at most 31 satellites.
Bytes encode_obs(uint16_t number, const ObsHeader &hdr, const std::vector<Sat> &sats);

struct StationPos {
  uint16_t station_id = 0;
  uint8_t itrf_year = 0;
  bool gps = true, glonass = true, galileo = false, reference_station = false;
  bool single_oscillator = false;
  uint8_t quarter_cycle = 0;
  double x_m = 0, y_m = 0, z_m = 0;
  double antenna_height_m = 0;  // 1006 only
};
Bytes encode_1005(const StationPos &pos);
Bytes encode_1006(const StationPos &pos);

struct Descriptors {
  uint16_t station_id = 0;
  std::string antenna;        // each string at most 255 bytes here; 31 is the field's limit
  uint8_t antenna_setup_id = 0;
  std::string antenna_serial;
  std::string receiver;
  std::string firmware;
  std::string receiver_serial;
};
Bytes encode_1033(const Descriptors &d);

// Biases in metres, in the order L1 C/A, L1 P, L2 C/A, L2 P; only those whose
// mask bit (0x08, 0x04, 0x02, 0x01) is set are written.
Bytes encode_1230(uint16_t station_id, bool bias_indicator, uint8_t mask, const double (&bias_m)[4]);

// text: UTF-8 code units, at most 255; chars is the character count written
// (at most 127; -1 counts the characters of the text).
Bytes encode_1029(uint16_t station_id, uint16_t mjd, uint32_t seconds_of_day, const std::string &text,
                  int chars = -1);

// The fixed start of an MSM message (number and station id) with `rest`
// zero bytes after it; enough for anything that looks only at its header.
Bytes encode_msm_stub(uint16_t number, uint16_t station_id, size_t rest = 20);

// A whole frame (header, message, CRC) of an observation message 1001..1004
// or 1009..1012 with its epoch time moved `seconds` forward (within the week,
// or the GLONASS day) and its CRC-24Q made anew; other frames come back as
// they are. For long streams made of a recording repeated.
Bytes shift_epoch_time(const Bytes &frame, uint32_t seconds);

// Wavelengths the encoders use, for callers that work in cycles.
double gps_wavelength(int freq);            // freq 0: L1, 1: L2
double glo_wavelength(int freq, int fcn);

}  // namespace rtcm3w
