/*
 * Captures what the library sends during a test and builds the observation messages to feed it.
 * The library calls back through plain functions, which find the live Converter through one
 * file-level pointer and append to its vectors. The builders make satellites with consistent
 * ranges and phases and hand them to the RTCM writer.
 */
#include "sink.h"

#include <gtest/gtest.h>

namespace xtest {
namespace {

// Null while no Converter lives. The callbacks do not check it, so the library may call them only
// during a Converter's lifetime.
Converter *current = nullptr;

void on_send(uint16_t type, uint8_t len, const uint8_t *payload, uint16_t sender) {
  // The payload is copied, so it stays valid after the callback returns.
  current->sent.push_back({type, sender, Bytes(payload, payload + len)});
}
void on_stale(double age) { current->stale.push_back(age); }

}  // namespace

Converter::Converter() {
  // A second live Converter would take over the first one's capture.
  EXPECT_EQ(current, nullptr);
  current = this;
  rtcm2jtx_init(&state, on_send, on_stale);
}

Converter::~Converter() { current = nullptr; }

void Converter::set_time(uint16_t week, uint32_t seconds) {
  // gps_week_time has the seconds first, the reverse of this method's parameters.
  gps_week_time t = {seconds, week};
  rtcm2jtx_set_gps_time(&t, &state);
}

void Converter::feed(const Bytes &message) { feed_frame(rtcm3w::frame(message)); }

void Converter::feed_frame(const Bytes &frame) {
  // A copy of exactly this size, so that a read beyond it is a read beyond a block.
  std::vector<uint8_t> exact(frame);
  exact.shrink_to_fit();
  rtcm2jtx_decode_frame(exact.data(), static_cast<uint32_t>(exact.size()), &state);
}

std::vector<Sent> Converter::of_type(uint16_t type) const {
  std::vector<Sent> out;
  for (const Sent &s : sent)
    if (s.type == type) out.push_back(s);
  return out;
}

rtcm3w::Sat gps_sat(uint8_t prn, double pr_m) {
  rtcm3w::Sat s;
  s.id = prn;
  // Phase is the range divided by the wavelength, so the two agree.
  s.l1 = {true, 0, pr_m, true, pr_m / rtcm3w::gps_wavelength(0), 100, 45.0};
  s.l2 = {true, 0, pr_m + 1.0, true, pr_m / rtcm3w::gps_wavelength(1), 100, 40.0};
  return s;
}

rtcm3w::Sat glo_sat(uint8_t slot, int fcn, double pr_m) {
  rtcm3w::Sat s;
  s.id = slot;
  s.fcn = fcn;
  s.l1 = {true, 0, pr_m, true, pr_m / rtcm3w::glo_wavelength(0, fcn), 100, 45.0};
  s.l2 = {true, 0, pr_m + 1.0, true, pr_m / rtcm3w::glo_wavelength(1, fcn), 100, 40.0};
  return s;
}

Bytes gps_obs(uint16_t station, uint32_t tow_ms, bool sync, int sats, uint16_t number) {
  std::vector<rtcm3w::Sat> v;
  for (int k = 0; k < sats; ++k) v.push_back(gps_sat(static_cast<uint8_t>(k + 1), 2.0e7 + 1.0e5 * k));
  return rtcm3w::encode_obs(number, {station, tow_ms, sync}, v);
}

Bytes glo_obs(uint16_t station, uint32_t tod_ms, bool sync, int sats, uint16_t number) {
  std::vector<rtcm3w::Sat> v;
  // Frequency channels run from -7 to 6 and repeat from the fifteenth satellite on.
  for (int k = 0; k < sats; ++k) v.push_back(glo_sat(static_cast<uint8_t>(k + 1), k % 14 - 7, 1.9e7 + 1.0e5 * k));
  return rtcm3w::encode_obs(number, {station, tod_ms, sync}, v);
}

}  // namespace xtest
