/*
 * libxlator: a reference station's RTCM 3 messages to JTX messages, and a few
 * JTX payloads back to RTCM records.
 *
 * The caller owns the state, tells it the receiver's GPS time and the GPS-UTC
 * leap seconds, and hands it whole RTCM 3 frames (CRC already checked) one at
 * a time. Every JTX payload a frame yields goes to send_cb before
 * rtcm2jtx_decode_frame returns; it lives only for that call. The library
 * keeps no global state, allocates nothing and frames nothing.
 */
#ifndef XLATOR_H
#define XLATOR_H

#include <stdbool.h>
#include <stdint.h>

#include "r3msg.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(XLATOR_BUILD)
#define XLATOR_API __attribute__((visibility("default")))
#else
#define XLATOR_API
#endif

#define RTCM2JTX_WEEK_NONE 0xFFFFu       /* "no time yet" in the last-time fields */
#define RTCM2JTX_EPOCH_MAX_OBS 56u       /* observations one epoch can hold */
#define RTCM2JTX_EPOCH_BUFFER_LEN (11u + 17u * RTCM2JTX_EPOCH_MAX_OBS)
#define RTCM2JTX_SENDER_BASE 0xF000u     /* OR the 12-bit station id */

/* A GPS time in whole seconds. */
typedef struct gps_week_time {
  uint32_t seconds; /* of the week */
  uint16_t week;
} gps_week_time;

typedef void (*rtcm2jtx_send_fn)(uint16_t msg_type, uint8_t payload_len, const uint8_t *payload,
                                 uint16_t sender_id);
typedef void (*rtcm2jtx_stale_fn)(double age_s);

typedef struct rtcm2jtx_state {
  gps_week_time reference_time;
  bool reference_time_set;
  int8_t leap_s;
  bool leap_known;
  uint16_t epoch_sender_id;
  gps_week_time last_gps_epoch;
  gps_week_time last_glo_epoch;
  gps_week_time last_1230_time;
  rtcm2jtx_send_fn send_cb;
  rtcm2jtx_stale_fn stale_obs_cb;
  uint8_t epoch_buffer[RTCM2JTX_EPOCH_BUFFER_LEN]; /* a JTX observation payload */
  bool msm_warned;
} rtcm2jtx_state;

XLATOR_API void rtcm2jtx_init(rtcm2jtx_state *s, rtcm2jtx_send_fn send_cb, rtcm2jtx_stale_fn stale_obs_cb);
XLATOR_API void rtcm2jtx_set_gps_time(const gps_week_time *t, rtcm2jtx_state *s);
XLATOR_API void rtcm2jtx_set_leap_second(int8_t leap_s, rtcm2jtx_state *s);
XLATOR_API void rtcm2jtx_decode_frame(const uint8_t *frame, uint32_t len, rtcm2jtx_state *s);

/* Week (and day) resolution of RTCM epoch times against a reference. */
XLATOR_API void compute_gps_time(double epoch_ms, gps_week_time *out, const gps_week_time *ref,
                                 const rtcm2jtx_state *s);
XLATOR_API void compute_glo_time(double epoch_ms, gps_week_time *out, const gps_week_time *ref, int8_t leap_s);

/* RTCM records to JTX payloads. */
XLATOR_API void rtcm3_1005_to_jtx(const rtcm3_station_record *rec, uint8_t *payload /* 24 bytes */);
XLATOR_API void rtcm3_1006_to_jtx(const rtcm3_station_record *rec, uint8_t *payload /* 24 bytes */);
XLATOR_API void rtcm3_1033_to_jtx(const rtcm3_descriptor_record *rec, uint8_t *payload /* 9 bytes */);
XLATOR_API void rtcm3_1230_to_jtx(const rtcm3_bias_record *rec, uint8_t *payload /* 9 bytes */);

/* JTX payloads to RTCM records; fields not named keep what the caller put there. */
XLATOR_API void jtx_to_rtcm3_1005(const uint8_t *payload, rtcm3_station_record *rec);
XLATOR_API void jtx_to_rtcm3_1006(const uint8_t *payload, rtcm3_station_record *rec);
XLATOR_API void jtx_to_rtcm3_1230(const uint8_t *payload, rtcm3_bias_record *rec);

#ifdef __cplusplus
}
#endif

#endif /* XLATOR_H */
