// The converter's inner operations, visible to its own sources and tests.
#pragma once

#include <cstdint>

#include "xlator.h"

namespace xlator {

double week_time_diff(gps_week_time a, gps_week_time b);

// Observation conversion.
void add_gps_obs_to_buffer(const rtcm3_obs_record *rec, rtcm2jtx_state *s);
void add_glo_obs_to_buffer(const rtcm3_obs_record *rec, rtcm2jtx_state *s);
void add_obs_to_buffer(const rtcm3_obs_record *rec, gps_week_time t, rtcm2jtx_state *s);
// Appends to a payload with room for RTCM2JTX_EPOCH_MAX_OBS observations;
// returns how many usable signals did not fit.
unsigned rtcm3_to_jtx(const rtcm3_obs_record *rec, uint8_t *payload);
void send_observations(rtcm2jtx_state *s);
uint8_t encode_lock_time(double seconds);
double decode_lock_time(uint8_t indicator);
bool gps_obs_message(uint16_t number);
bool glo_obs_message(uint16_t number);
int get_gps_jtx_code(int freq, uint8_t code_indicator);
int get_glo_jtx_code(int freq, uint8_t code_indicator);

// Station, descriptor, bias, text and warnings.
bool no_1230_received(const rtcm2jtx_state *s);
void send_jtx_log_message(uint8_t level, const uint8_t *text, uint16_t len, uint16_t station_id,
                          rtcm2jtx_state *s);
void send_1029(const rtcm3_text_record *rec, rtcm2jtx_state *s);
void send_MSM_warning(const uint8_t *msg, rtcm2jtx_state *s);

// Rounding to the nearest integer, halves away from zero, saturating at the
// ends of the target type (NaN gives 0).
int32_t round_s32(double v);
uint32_t round_u32(double v);

// Bits that the body of message `number` calls for, judged from its own
// counters and read only within `len` bytes; 0 for numbers without a decoder,
// and more than 8 * len when a counter points past the body.
uint32_t message_bits_needed(uint16_t number, const uint8_t *msg, uint32_t len);

}  // namespace xlator
