/*
 * libr3msg: RTCM 3 message bodies decoded into fixed records.
 *
 * Every decoder takes the message body (the byte where the 12-bit message
 * number begins, right after the 3-byte transport header) and a record to
 * fill. It is given no length: it reads exactly what the message content
 * calls for, so the caller must make sure that much of the body is there
 * (libxlator checks it against the frame's length field before calling).
 *
 * A decoder writes every field of its record, including the bytes that the
 * converter never reads, and returns 0 on success. It returns non-zero, with
 * the record in an unspecified state, when the message number is not its own
 * or the content cannot be right (an epoch time out of range, a string
 * counter above its limit).
 *
 * Multi-byte fields are in the host's byte order. The layouts are fixed:
 * the offsets are checked at compile time below.
 */
#ifndef R3MSG_H
#define R3MSG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTCM3_MAX_SATS 32u          /* room in an observation record */
#define RTCM3_RECORD_AREA 3344u     /* 16 + 32 x 104: the largest record */
#define RTCM3_STRING_MAX 31u        /* longest descriptor string of a 1033 */

/* valid_flags of a signal entry. */
#define RTCM3_VALID_PSEUDORANGE 0x01u
#define RTCM3_VALID_CARRIER 0x02u
#define RTCM3_VALID_CN0 0x04u
#define RTCM3_VALID_LOCK 0x08u

/* fcn of a satellite entry when the message gives no frequency channel. */
#define RTCM3_FCN_UNKNOWN (-128)

typedef struct rtcm3_signal_entry {
  uint8_t code_indicator;     /* 0: C/A (L2: C/A or L2C); else P kinds */
  uint8_t lock_indicator;     /* the raw 7-bit lock-time indicator */
  uint8_t reserved1[6];
  double pseudorange_m;
  double carrier_cycles;
  uint32_t lock_time_s;       /* lower end of the indicator's range */
  uint32_t reserved2;
  double cn0_dbhz;
  uint8_t valid_flags;        /* RTCM3_VALID_* */
  uint8_t reserved3[7];
} rtcm3_signal_entry;

typedef struct rtcm3_sat_entry {
  uint8_t sat_id;             /* GPS PRN (SBAS: 120..138), or GLONASS slot */
  int8_t fcn;                 /* GLONASS frequency channel -7..13, or RTCM3_FCN_UNKNOWN */
  uint8_t reserved[6];
  rtcm3_signal_entry signals[2]; /* L1, L2 */
} rtcm3_sat_entry;

typedef struct rtcm3_obs_record {
  uint16_t message_number;    /* 1002, 1004, 1010 or 1012 */
  uint16_t station_id;
  uint32_t epoch_time_ms;     /* GPS: time of week; GLONASS: time of day (UTC + 3 h) */
  uint8_t synchronous;        /* 1: more messages of this epoch follow */
  uint8_t sat_count;
  uint8_t smoothing;          /* divergence-free smoothing indicator */
  uint8_t smoothing_interval; /* 3-bit code */
  uint8_t reserved[4];
  rtcm3_sat_entry sats[RTCM3_MAX_SATS];
} rtcm3_obs_record;

/* Messages 1005 and 1006. */
typedef struct rtcm3_station_record {
  uint16_t station_id;
  uint8_t itrf_year;
  uint8_t system_flags;       /* 0x01 GPS, 0x02 GLONASS, 0x04 Galileo, 0x08 reference station, 0x10 single oscillator */
  uint8_t reserved1[4];
  double ecef_x_m;
  uint8_t quarter_cycle;      /* quarter-cycle indicator */
  uint8_t reserved2[7];
  double ecef_y_m;
  uint8_t reserved3[8];
  double ecef_z_m;
  double antenna_height_m;    /* 1006 only; 0 for a 1005 */
} rtcm3_station_record;

/* Message 1033: each string NUL-terminated within its field. */
typedef struct rtcm3_descriptor_record {
  uint16_t station_id;
  char antenna_descriptor[RTCM3_STRING_MAX + 1];
  uint8_t antenna_setup_id;
  char antenna_serial[RTCM3_STRING_MAX + 1];
  uint8_t reserved[3];
  char receiver_descriptor[RTCM3_STRING_MAX + 1];
  char firmware_version[RTCM3_STRING_MAX + 1];
  char receiver_serial[RTCM3_STRING_MAX + 1];
} rtcm3_descriptor_record;

/* Message 1230. Biases whose mask bit is clear are 0. */
typedef struct rtcm3_bias_record {
  uint16_t station_id;
  uint8_t bias_indicator;
  uint8_t signal_mask;        /* 0x08 L1 C/A, 0x04 L1 P, 0x02 L2 C/A, 0x01 L2 P */
  uint8_t reserved[4];
  double l1ca_bias_m;
  double l1p_bias_m;
  double l2ca_bias_m;
  double l2p_bias_m;
} rtcm3_bias_record;

/* Message 1029. */
typedef struct rtcm3_text_record {
  uint16_t station_id;
  uint16_t mjd;               /* modified Julian day */
  uint32_t seconds_of_day;    /* UTC */
  uint8_t char_count;         /* characters (not bytes) of the text */
  uint8_t code_unit_count;    /* UTF-8 code units (bytes) */
  uint8_t code_units[255];    /* not NUL-terminated */
} rtcm3_text_record;

/* One area serves every message type. */
typedef union rtcm3_record_area {
  rtcm3_obs_record obs;
  rtcm3_station_record station;
  rtcm3_descriptor_record descriptor;
  rtcm3_bias_record bias;
  rtcm3_text_record text;
  uint8_t bytes[RTCM3_RECORD_AREA];
} rtcm3_record_area;

int rtcm3_decode_1002(const uint8_t *msg, rtcm3_obs_record *rec);
int rtcm3_decode_1004(const uint8_t *msg, rtcm3_obs_record *rec);
int rtcm3_decode_1010(const uint8_t *msg, rtcm3_obs_record *rec);
int rtcm3_decode_1012(const uint8_t *msg, rtcm3_obs_record *rec);
int rtcm3_decode_1005(const uint8_t *msg, rtcm3_station_record *rec);
int rtcm3_decode_1006(const uint8_t *msg, rtcm3_station_record *rec);
int rtcm3_decode_1029(const uint8_t *msg, rtcm3_text_record *rec);
int rtcm3_decode_1033(const uint8_t *msg, rtcm3_descriptor_record *rec);
int rtcm3_decode_1230(const uint8_t *msg, rtcm3_bias_record *rec);

#ifdef __cplusplus
}
#endif

/* The converter reads these records by offset: keep them exact. */
#ifdef __cplusplus
#include <cstddef>
#define R3MSG_ASSERT(c, m) static_assert(c, m)
#else
#include <stddef.h>
#define R3MSG_ASSERT(c, m) _Static_assert(c, m)
#endif
R3MSG_ASSERT(sizeof(rtcm3_signal_entry) == 48, "signal entry size");
R3MSG_ASSERT(offsetof(rtcm3_signal_entry, pseudorange_m) == 8, "pseudorange_m");
R3MSG_ASSERT(offsetof(rtcm3_signal_entry, carrier_cycles) == 16, "carrier_cycles");
R3MSG_ASSERT(offsetof(rtcm3_signal_entry, lock_time_s) == 24, "lock_time_s");
R3MSG_ASSERT(offsetof(rtcm3_signal_entry, cn0_dbhz) == 32, "cn0_dbhz");
R3MSG_ASSERT(offsetof(rtcm3_signal_entry, valid_flags) == 40, "valid_flags");
R3MSG_ASSERT(sizeof(rtcm3_sat_entry) == 104, "sat entry size");
R3MSG_ASSERT(offsetof(rtcm3_sat_entry, signals) == 8, "signals");
R3MSG_ASSERT(offsetof(rtcm3_obs_record, station_id) == 2, "obs station_id");
R3MSG_ASSERT(offsetof(rtcm3_obs_record, epoch_time_ms) == 4, "epoch_time_ms");
R3MSG_ASSERT(offsetof(rtcm3_obs_record, synchronous) == 8, "synchronous");
R3MSG_ASSERT(offsetof(rtcm3_obs_record, sat_count) == 9, "sat_count");
R3MSG_ASSERT(offsetof(rtcm3_obs_record, sats) == 16, "sats");
R3MSG_ASSERT(sizeof(rtcm3_obs_record) == RTCM3_RECORD_AREA, "obs record size");
R3MSG_ASSERT(offsetof(rtcm3_station_record, ecef_x_m) == 8, "ecef_x_m");
R3MSG_ASSERT(offsetof(rtcm3_station_record, ecef_y_m) == 24, "ecef_y_m");
R3MSG_ASSERT(offsetof(rtcm3_station_record, ecef_z_m) == 40, "ecef_z_m");
R3MSG_ASSERT(offsetof(rtcm3_station_record, antenna_height_m) == 48, "antenna_height_m");
R3MSG_ASSERT(offsetof(rtcm3_descriptor_record, receiver_descriptor) == 70, "receiver_descriptor");
R3MSG_ASSERT(offsetof(rtcm3_bias_record, bias_indicator) == 2, "bias_indicator");
R3MSG_ASSERT(offsetof(rtcm3_bias_record, signal_mask) == 3, "signal_mask");
R3MSG_ASSERT(offsetof(rtcm3_bias_record, l1ca_bias_m) == 8, "l1ca_bias_m");
R3MSG_ASSERT(offsetof(rtcm3_bias_record, l1p_bias_m) == 16, "l1p_bias_m");
R3MSG_ASSERT(offsetof(rtcm3_bias_record, l2ca_bias_m) == 24, "l2ca_bias_m");
R3MSG_ASSERT(offsetof(rtcm3_bias_record, l2p_bias_m) == 32, "l2p_bias_m");
R3MSG_ASSERT(offsetof(rtcm3_text_record, code_unit_count) == 9, "code_unit_count");
R3MSG_ASSERT(offsetof(rtcm3_text_record, code_units) == 10, "code_units");
R3MSG_ASSERT(sizeof(rtcm3_record_area) == RTCM3_RECORD_AREA, "record area size");
#undef R3MSG_ASSERT

#endif /* R3MSG_H */
