/*
 * libjtx: JTX frames on a byte stream.
 *
 * A frame is 0x55, message type (2), sender id (2), payload length (1), the
 * payload (0..255 bytes) and a CRC-16/XMODEM (2) over everything between the
 * preamble and the CRC; multi-byte fields are little-endian.
 *
 * The library keeps no state of its own and allocates nothing: the caller owns
 * the parser record and the callback nodes, and every byte comes in and goes
 * out through the caller's read and write callbacks.
 */
#ifndef JTX_H
#define JTX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JTX_PREAMBLE 0x55u
#define JTX_HEADER_LEN 6u       /* preamble, type, sender id, length */
#define JTX_CRC_LEN 2u
#define JTX_MAX_PAYLOAD 255u
#define JTX_MAX_FRAME (JTX_HEADER_LEN + JTX_MAX_PAYLOAD + JTX_CRC_LEN) /* 263 */

/* Result codes. */
#define JTX_OK 0                /* success; for jtx_process: a step, no frame */
#define JTX_OK_CALLBACK 1       /* valid frame, at least one callback ran */
#define JTX_OK_NO_CALLBACK 2    /* valid frame, nothing registered for its type */
#define JTX_ERROR_EXISTS (-1)   /* register: already listed; remove: not listed */
#define JTX_ERROR_NOT_FOUND (-1)
#define JTX_ERROR_CRC (-2)      /* frame complete, CRC mismatch, dropped */
#define JTX_ERROR_WRITE (-3)    /* a write callback took another count */
#define JTX_ERROR_NULL (-4)     /* a required pointer is null */

typedef enum {
  JTX_STEP_PREAMBLE = 0,
  JTX_STEP_MSG_TYPE = 1,
  JTX_STEP_SENDER_ID = 2,
  JTX_STEP_PAYLOAD_LEN = 3,
  JTX_STEP_PAYLOAD = 4,
  JTX_STEP_CRC = 5
} jtx_step;

/* Receives one payload; the pointer is valid only during the call. */
typedef void (*jtx_callback_fn)(uint16_t sender_id, uint8_t payload_len,
                                const uint8_t *payload, void *context);
/* Places 0..count bytes into buf and returns how many; 0 means none now. */
typedef uint32_t (*jtx_read_fn)(uint8_t *buf, uint32_t count, void *io_context);
/* Takes count bytes; any other return value fails the send. */
typedef uint32_t (*jtx_write_fn)(const uint8_t *buf, uint32_t count,
                                 void *io_context);

typedef struct jtx_callback_node {
  uint16_t msg_type;
  jtx_callback_fn callback;
  void *context;
  struct jtx_callback_node *next;
} jtx_callback_node;

typedef struct jtx_state {
  jtx_step step;
  uint16_t msg_type;
  uint16_t sender_id;
  uint16_t crc_received;
  uint8_t payload_len;
  uint8_t field_count;
  uint8_t payload[256];
  void *io_context;
  jtx_callback_node *callbacks;
} jtx_state;

void jtx_state_init(jtx_state *s);
void jtx_state_set_io_context(jtx_state *s, void *io_context);
int jtx_register_callback(jtx_state *s, uint16_t msg_type,
                          jtx_callback_fn callback, void *context,
                          jtx_callback_node *node);
int jtx_remove_callback(jtx_state *s, jtx_callback_node *node);
void jtx_clear_callbacks(jtx_state *s);
int jtx_process(jtx_state *s, jtx_read_fn read);
int jtx_process_payload(jtx_state *s, uint16_t sender_id, uint16_t msg_type,
                        uint8_t payload_len, const uint8_t *payload);
int jtx_send_message(jtx_state *s, uint16_t msg_type, uint16_t sender_id,
                     uint8_t payload_len, const uint8_t *payload,
                     jtx_write_fn write);
uint16_t crc16_ccitt(const uint8_t *buf, uint32_t len, uint16_t crc);

#ifdef __cplusplus
}
#endif

#endif /* JTX_H */
