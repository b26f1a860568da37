/*
 * JTX message types and payload layouts used on the Linux side.
 *
 * Offsets count from the first payload byte; fields follow one another
 * without gaps; integers and floats are little-endian. Every program reads
 * and builds payloads through these names and helpers, so an offset is
 * written down once.
 */
#ifndef JTX_MSGS_H
#define JTX_MSGS_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Message types. */
#define JTX_MSG_TRACKING_STATE 0x0041u
#define JTX_MSG_BASE_POS 0x0048u
#define JTX_MSG_OBS 0x004Au
#define JTX_MSG_GLO_BIASES 0x0075u
#define JTX_MSG_NETWORK_USAGE 0x00BDu
#define JTX_MSG_POS_521 0x0209u
#define JTX_MSG_POS_522 0x020Au
#define JTX_MSG_BASELINE 0x020Bu
#define JTX_MSG_LOG 0x0401u
#define JTX_MSG_HEARTBEAT 0xFFFFu
#define JTX_MSG_FILEIO_READ_REQ 0x00A8u
#define JTX_MSG_FILEIO_READ_RESP 0x00A3u
#define JTX_MSG_FILEIO_READ_DIR_REQ 0x00A9u
#define JTX_MSG_FILEIO_READ_DIR_RESP 0x00AAu
#define JTX_MSG_FILEIO_REMOVE_REQ 0x00ACu
#define JTX_MSG_FILEIO_WRITE_REQ 0x00ADu
#define JTX_MSG_FILEIO_WRITE_RESP 0x00ABu

/* Sender ids. */
#define JTX_SENDER_ID_RTCM_BASE 0xF000u /* OR the 12-bit RTCM station id */
#define JTX_SENDER_ID_STATION_MASK 0x0FFFu
#define JTX_SENDER_ID_LOGSENDER_DEFAULT 66u

/* Tracking state message (65): 4-byte entries, occupied when byte 0 or 1 != 0. */
#define JTX_TRACKING_ENTRY_LEN 4u

/* Base position message (72): ECEF x, y, z in metres, float64. */
#define JTX_BASE_POS_X 0u
#define JTX_BASE_POS_Y 8u
#define JTX_BASE_POS_Z 16u
#define JTX_BASE_POS_LEN 24u

/* Observation message (74): header then k records of 17 bytes, k <= 14. */
#define JTX_OBS_HDR_TOW_MS 0u     /* u32 ms */
#define JTX_OBS_HDR_TOW_NS 4u     /* s32 ns residual */
#define JTX_OBS_HDR_WN 8u         /* u16 */
#define JTX_OBS_HDR_SEQ 10u       /* u8: count << 4 | index */
#define JTX_OBS_HDR_LEN 11u
#define JTX_OBS_REC_P 0u          /* u32, 0.02 m */
#define JTX_OBS_REC_L_INT 4u      /* s32 cycles */
#define JTX_OBS_REC_L_FRAC 8u     /* u8, 1/256 cycle */
#define JTX_OBS_REC_D_INT 9u      /* s16 Hz */
#define JTX_OBS_REC_D_FRAC 11u    /* u8, 1/256 Hz */
#define JTX_OBS_REC_CN0 12u       /* u8, 0.25 dB-Hz */
#define JTX_OBS_REC_LOCK 13u      /* u8, 0..15 */
#define JTX_OBS_REC_FLAGS 14u     /* u8 */
#define JTX_OBS_REC_SAT 15u       /* u8 */
#define JTX_OBS_REC_CODE 16u      /* u8 */
#define JTX_OBS_REC_LEN 17u
#define JTX_OBS_MAX_RECORDS 14u
#define JTX_OBS_FLAG_PSEUDORANGE 0x01u
#define JTX_OBS_FLAG_CARRIER 0x02u
#define JTX_OBS_FLAG_HALF_CYCLE 0x04u /* always set together with 0x02 */
#define JTX_OBS_LEN(k) (JTX_OBS_HDR_LEN + JTX_OBS_REC_LEN * (k))
#define JTX_OBS_REC(k) (JTX_OBS_HDR_LEN + JTX_OBS_REC_LEN * (k))
#define JTX_OBS_SEQ(count, index) ((uint8_t)(((count) << 4) | ((index) & 0x0Fu)))

/* Signal codes of the observation record. */
#define JTX_CODE_GPS_L1CA 0u
#define JTX_CODE_GPS_L2CM 1u
#define JTX_CODE_SBAS_L1 2u
#define JTX_CODE_GLO_L1CA 3u
#define JTX_CODE_GLO_L2CA 4u
#define JTX_CODE_GPS_L1P 5u
#define JTX_CODE_GPS_L2P 6u
#define JTX_CODE_GPS_L2CL 7u

/* GLONASS biases message (117). */
#define JTX_GLO_BIASES_MASK 0u    /* u8 */
#define JTX_GLO_BIASES_L1CA 1u    /* s16, 0.02 m */
#define JTX_GLO_BIASES_L1P 3u
#define JTX_GLO_BIASES_L2CA 5u
#define JTX_GLO_BIASES_L2P 7u
#define JTX_GLO_BIASES_LEN 9u
#define JTX_GLO_BIASES_MASK_L1CA 0x08u
#define JTX_GLO_BIASES_MASK_L1P 0x04u
#define JTX_GLO_BIASES_MASK_L2CA 0x02u
#define JTX_GLO_BIASES_MASK_L2P 0x01u

/* Network usage message (189): entries as query_network_usage fills them.
 * One entry per interface (loopback left out):
 *   0  char[16] interface name, NUL-padded (at most 15 characters)
 *   16 u64      bytes received since the interface came up (kernel counter)
 *   24 u64      bytes sent since the interface came up
 *   32 u32 ms   length of the interval since the same process's previous
 *               query (0 on its first query)
 *   36 u32      bytes received plus sent during that interval (saturating) */
#define JTX_NETWORK_USAGE_ENTRY_LEN 40u
#define JTX_NETWORK_USAGE_NAME 0u
#define JTX_NETWORK_USAGE_NAME_LEN 16u
#define JTX_NETWORK_USAGE_RX_TOTAL 16u
#define JTX_NETWORK_USAGE_TX_TOTAL 24u
#define JTX_NETWORK_USAGE_DURATION_MS 32u
#define JTX_NETWORK_USAGE_INTERVAL_BYTES 36u

/* Position messages and baseline. */
#define JTX_POS_521_FLAGS 31u     /* bits 0..2 solution mode, 0 no position */
#define JTX_POS_521_MIN_LEN 32u
#define JTX_POS_522_FLAGS 33u     /* != 0: a fix is present */
#define JTX_POS_522_MIN_LEN 34u
#define JTX_BASELINE_X 4u         /* s32 mm */
#define JTX_BASELINE_Y 8u
#define JTX_BASELINE_Z 12u
#define JTX_BASELINE_FLAGS 19u    /* bits 0..2 solution mode */
#define JTX_BASELINE_MIN_LEN 20u
#define JTX_SOLUTION_MODE_MASK 0x07u

/* Log message (1025): level then n <= 254 bytes of text, no NUL needed. */
#define JTX_LOG_LEVEL 0u
#define JTX_LOG_TEXT 1u
#define JTX_LOG_MAX_TEXT 254u
#define JTX_LOG_LEN(n) (1u + (n))

/* Settings protocol between the libvarda settings client and the settings
 * owner (the firmware), on the JTX pair (requests on 43031, values on 43030).
 * Read request: "section\0name\0". Value: "section\0name\0value\0", the
 * value as text; sent in answer to a read request and on every change. */
#define JTX_MSG_SETTINGS_READ_REQ 0x0510u
#define JTX_MSG_SETTINGS_VALUE 0x0511u

/* Heartbeat (65535): u32 flags word. */
#define JTX_HEARTBEAT_FLAGS 0u
#define JTX_HEARTBEAT_MIN_LEN 4u
#define JTX_HEARTBEAT_EXT_ANTENNA (1u << 31)
#define JTX_HEARTBEAT_ANTENNA_SHORT (1u << 30)

/* File service. */
#define JTX_FILEIO_SEQ 0u               /* u32, every request and reply */
#define JTX_FILEIO_READ_REQ_OFFSET 4u   /* u32 */
#define JTX_FILEIO_READ_REQ_CHUNK 8u    /* u8 */
#define JTX_FILEIO_READ_REQ_PATH 9u
#define JTX_FILEIO_READ_DIR_REQ_SKIP 4u /* u32 */
#define JTX_FILEIO_READ_DIR_REQ_PATH 8u
#define JTX_FILEIO_WRITE_REQ_OFFSET 4u  /* u32 */
#define JTX_FILEIO_WRITE_REQ_PATH 8u
#define JTX_FILEIO_WRITE_REQ_MAX_PATH 246u
#define JTX_FILEIO_REPLY_DATA 4u
#define JTX_FILEIO_REPLY_MAX_DATA 251u
#define JTX_FILEIO_WRITE_RESP_LEN 4u

/* Little-endian field access. The pointer is the field's first byte. */
static inline uint8_t jtx_get_u8(const uint8_t *p) { return p[0]; }
static inline uint16_t jtx_get_u16(const uint8_t *p) {
  return (uint16_t)(p[0] | (p[1] << 8));
}
static inline uint32_t jtx_get_u32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
         ((uint32_t)p[3] << 24);
}
static inline int16_t jtx_get_s16(const uint8_t *p) { return (int16_t)jtx_get_u16(p); }
static inline int32_t jtx_get_s32(const uint8_t *p) { return (int32_t)jtx_get_u32(p); }
static inline uint64_t jtx_get_u64(const uint8_t *p) {
  return (uint64_t)jtx_get_u32(p) | ((uint64_t)jtx_get_u32(p + 4) << 32);
}
static inline double jtx_get_f64(const uint8_t *p) {
  uint64_t bits = jtx_get_u64(p);
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}
static inline void jtx_put_u8(uint8_t *p, uint8_t v) { p[0] = v; }
static inline void jtx_put_u16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static inline void jtx_put_u32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}
static inline void jtx_put_s16(uint8_t *p, int16_t v) { jtx_put_u16(p, (uint16_t)v); }
static inline void jtx_put_s32(uint8_t *p, int32_t v) { jtx_put_u32(p, (uint32_t)v); }
static inline void jtx_put_u64(uint8_t *p, uint64_t v) {
  jtx_put_u32(p, (uint32_t)v);
  jtx_put_u32(p + 4, (uint32_t)(v >> 32));
}
static inline void jtx_put_f64(uint8_t *p, double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  jtx_put_u64(p, bits);
}

#ifdef __cplusplus
}
#endif

#endif /* JTX_MSGS_H */
