// Station position messages, and GLONASS biases guessed from the receiver
// descriptor when the stream sends no 1230.
#include <cstring>
#include <string_view>

#include "internal.h"
#include "jtx_msgs.h"

namespace xlator {
namespace {

struct DescriptorBias {
  const char *pattern;
  uint8_t mask;
  int16_t l1ca, l1p, l2ca, l2p;  // 0.02 m
};

// Searched in order: the Geo++ virtual-station rows first (they name the make
// whose biases the network emulates), then the plain make names.
constexpr DescriptorBias descriptor_bias_table[22] = {
    {"Geo++ GNSMART (GLO=ASH)", 9, -735, 0, 0, -810},
    {"Geo++ GNSMART (GLO=HEM)", 9, -15, 0, 0, 175},
    {"Geo++ GNSMART (GLO=JAV)", 9, -75, 0, 0, -405},
    {"Geo++ GNSMART (GLO=JPS)", 9, -185, 0, 0, 35},
    {"Geo++ GNSMART (GLO=LEI)", 9, -3535, 0, 0, -3315},
    {"Geo++ GNSMART (GLO=NOV)", 9, -3535, 0, 0, -3315},
    {"Geo++ GNSMART (GLO=NAV)", 9, 20, 0, 0, 105},
    {"Geo++ GNSMART (GLO=NVR)", 9, 5835, 0, 0, 9350},
    {"Geo++ GNSMART (GLO=SEP)", 9, 0, 0, 0, 0},
    {"Geo++ GNSMART (GLO=SOK)", 9, -3535, 0, 0, -3315},
    {"Geo++ GNSMART (GLO=TPS)", 9, -128, 0, 0, 187},
    {"Geo++ GNSMART (GLO=TRM)", 9, 940, 0, 0, 1160},
    {"TRIMBLE", 15, 953, 953, 953, 953},
    {"ASHTECH", 15, 953, 953, 953, 953},
    {"LEICA", 15, -3597, -3597, -3597, -3597},
    {"NOV", 15, -3597, -3597, -3597, -3597},
    {"GEOMAX", 15, -3597, -3597, -3597, -3597},
    {"SEPT", 15, 0, 0, 0, 0},
    {"TPS", 9, 0, 0, 0, 0},
    {"JAVAD", 9, -75, 0, 0, -405},
    {"NAVCOM", 9, 20, 0, 0, 105},
    {"HEMI", 9, -10, 0, 0, 170},
};

void put_station(const rtcm3_station_record *rec, uint8_t *payload) {
  jtx_put_f64(payload + JTX_BASE_POS_X, rec->ecef_x_m);
  jtx_put_f64(payload + JTX_BASE_POS_Y, rec->ecef_y_m);
  jtx_put_f64(payload + JTX_BASE_POS_Z, rec->ecef_z_m);
}

void get_station(const uint8_t *payload, rtcm3_station_record *rec) {
  rec->ecef_x_m = jtx_get_f64(payload + JTX_BASE_POS_X);
  rec->ecef_y_m = jtx_get_f64(payload + JTX_BASE_POS_Y);
  rec->ecef_z_m = jtx_get_f64(payload + JTX_BASE_POS_Z);
}

}  // namespace

bool no_1230_received(const rtcm2jtx_state *s) {
  if (s->last_1230_time.week == RTCM2JTX_WEEK_NONE) return true;
  return week_time_diff(s->reference_time, s->last_1230_time) > 120.0;
}

}  // namespace xlator

extern "C" {

// The antenna height of a 1006 is not applied: both give the antenna
// reference point.
void rtcm3_1005_to_jtx(const rtcm3_station_record *rec, uint8_t *payload) { xlator::put_station(rec, payload); }
void rtcm3_1006_to_jtx(const rtcm3_station_record *rec, uint8_t *payload) { xlator::put_station(rec, payload); }

void jtx_to_rtcm3_1005(const uint8_t *payload, rtcm3_station_record *rec) { xlator::get_station(payload, rec); }
void jtx_to_rtcm3_1006(const uint8_t *payload, rtcm3_station_record *rec) {
  xlator::get_station(payload, rec);
  rec->antenna_height_m = 0.0;
}

void rtcm3_1033_to_jtx(const rtcm3_descriptor_record *rec, uint8_t *payload) {
  std::memset(payload, 0, JTX_GLO_BIASES_LEN);
  // The decoder ends the descriptor inside its field; never look beyond it.
  const char *d = rec->receiver_descriptor;
  std::string_view desc(d, strnlen(d, sizeof rec->receiver_descriptor));
  for (const auto &row : xlator::descriptor_bias_table) {
    if (desc.find(row.pattern) == std::string_view::npos) continue;
    payload[JTX_GLO_BIASES_MASK] = row.mask;
    jtx_put_s16(payload + JTX_GLO_BIASES_L1CA, row.l1ca);
    jtx_put_s16(payload + JTX_GLO_BIASES_L1P, row.l1p);
    jtx_put_s16(payload + JTX_GLO_BIASES_L2CA, row.l2ca);
    jtx_put_s16(payload + JTX_GLO_BIASES_L2P, row.l2p);
    return;
  }
}

}  // extern "C"
