// JTX parser, dispatch and sending. Freestanding: the firmware builds this
// file too, so it uses nothing beyond the language itself.
#include "jtx.h"

namespace {

// Bytes of a little-endian 16-bit field, in wire order.
inline uint8_t *field_bytes(uint16_t *field) {
  return reinterpret_cast<uint8_t *>(field);
}

// Reads the rest of a two-byte field; true once both bytes are in.
bool read_u16_field(jtx_state *s, jtx_read_fn read, uint16_t *field) {
  uint32_t want = 2u - s->field_count;
  uint32_t got = read(field_bytes(field) + s->field_count, want, s->io_context);
  if (got > want) {
    got = want;  // outside the read contract; keep the record consistent
  }
  s->field_count = static_cast<uint8_t>(s->field_count + got);
  return s->field_count >= 2;
}

// An unsigned integer type of N bytes.
template <unsigned N> struct unsigned_of_size;
template <> struct unsigned_of_size<1> { using type = uint8_t; };
template <> struct unsigned_of_size<2> { using type = uint16_t; };
template <> struct unsigned_of_size<4> { using type = uint32_t; };

// The step as the integer the record holds. A record may hold any value there
// (jtx_process resets one out of range), and reading a value outside the
// enumeration as jtx_step is undefined; its bytes read as an unsigned integer
// of the same size are not. The size follows the target's enum layout (the
// firmware's ABI may give enums one byte).
uint32_t stored_step(const jtx_state *s) {
  typename unsigned_of_size<sizeof s->step>::type raw = 0;
  const auto *from = reinterpret_cast<const unsigned char *>(&s->step);
  auto *to = reinterpret_cast<unsigned char *>(&raw);
  for (unsigned i = 0; i < sizeof raw; i++) {
    to[i] = from[i];
  }
  return raw;
}

uint16_t frame_crc(const jtx_state *s) {
  const uint8_t header[5] = {
      static_cast<uint8_t>(s->msg_type & 0xFFu), static_cast<uint8_t>(s->msg_type >> 8),
      static_cast<uint8_t>(s->sender_id & 0xFFu), static_cast<uint8_t>(s->sender_id >> 8),
      s->payload_len};
  uint16_t crc = crc16_ccitt(header, sizeof header, 0);
  return crc16_ccitt(s->payload, s->payload_len, crc);
}

}  // namespace

extern "C" {

void jtx_state_init(jtx_state *s) {
  s->step = JTX_STEP_PREAMBLE;
  s->io_context = nullptr;
  jtx_clear_callbacks(s);
}

void jtx_state_set_io_context(jtx_state *s, void *io_context) {
  s->io_context = io_context;
}

int jtx_register_callback(jtx_state *s, uint16_t msg_type, jtx_callback_fn callback,
                          void *context, jtx_callback_node *node) {
  if (callback == nullptr || node == nullptr) {
    return JTX_ERROR_NULL;
  }
  jtx_callback_node *last = nullptr;
  for (jtx_callback_node *n = s->callbacks; n != nullptr; n = n->next) {
    if (n == node) {
      return JTX_ERROR_EXISTS;
    }
    if (n->callback == callback && n->msg_type == msg_type && n->context == context) {
      return JTX_ERROR_EXISTS;
    }
    last = n;
  }
  node->msg_type = msg_type;
  node->callback = callback;
  node->context = context;
  node->next = nullptr;
  if (last == nullptr) {
    s->callbacks = node;
  } else {
    last->next = node;
  }
  return JTX_OK;
}

int jtx_remove_callback(jtx_state *s, jtx_callback_node *node) {
  // A null node is never in the list; without this check the walk below
  // would take it for the end of the list and unlink through it.
  if (node == nullptr) {
    return JTX_ERROR_NOT_FOUND;
  }
  if (s->callbacks == node) {
    s->callbacks = node->next;
    return JTX_OK;
  }
  for (jtx_callback_node *n = s->callbacks; n != nullptr; n = n->next) {
    if (n->next == node) {
      // The removed node keeps its own next, so a walk standing on it goes on.
      n->next = node->next;
      return JTX_OK;
    }
  }
  return JTX_ERROR_NOT_FOUND;
}

void jtx_clear_callbacks(jtx_state *s) {
  s->callbacks = nullptr;
}

int jtx_process_payload(jtx_state *s, uint16_t sender_id, uint16_t msg_type,
                        uint8_t payload_len, const uint8_t *payload) {
  int result = JTX_OK_NO_CALLBACK;
  jtx_callback_node *n = s->callbacks;
  while (n != nullptr) {
    if (n->msg_type == msg_type) {
      n->callback(sender_id, payload_len, payload, n->context);
      result = JTX_OK_CALLBACK;
    }
    // Taken after the call: the callback may have removed this node or
    // appended new ones.
    n = n->next;
  }
  return result;
}

int jtx_process(jtx_state *s, jtx_read_fn read) {
  switch (stored_step(s)) {
    case JTX_STEP_PREAMBLE: {
      uint8_t byte = 0;
      if (read(&byte, 1, s->io_context) == 1 && byte == JTX_PREAMBLE) {
        s->field_count = 0;
        s->step = JTX_STEP_MSG_TYPE;
      }
      return JTX_OK;
    }
    case JTX_STEP_MSG_TYPE:
      if (read_u16_field(s, read, &s->msg_type)) {
        s->field_count = 0;
        s->step = JTX_STEP_SENDER_ID;
      }
      return JTX_OK;
    case JTX_STEP_SENDER_ID:
      if (read_u16_field(s, read, &s->sender_id)) {
        s->step = JTX_STEP_PAYLOAD_LEN;
      }
      return JTX_OK;
    case JTX_STEP_PAYLOAD_LEN:
      if (read(&s->payload_len, 1, s->io_context) == 1) {
        s->field_count = 0;
        s->step = JTX_STEP_PAYLOAD;
      }
      return JTX_OK;
    case JTX_STEP_PAYLOAD: {
      uint32_t want = static_cast<uint32_t>(s->payload_len) - s->field_count;
      uint32_t got = read(s->payload + s->field_count, want, s->io_context);
      if (got > want) {
        got = want;
      }
      s->field_count = static_cast<uint8_t>(s->field_count + got);
      if (s->field_count >= s->payload_len) {
        s->field_count = 0;
        s->step = JTX_STEP_CRC;
      }
      return JTX_OK;
    }
    case JTX_STEP_CRC:
      if (!read_u16_field(s, read, &s->crc_received)) {
        return JTX_OK;
      }
      s->step = JTX_STEP_PREAMBLE;
      if (frame_crc(s) != s->crc_received) {
        return JTX_ERROR_CRC;
      }
      return jtx_process_payload(s, s->sender_id, s->msg_type, s->payload_len, s->payload);
  }
  s->step = JTX_STEP_PREAMBLE;
  return JTX_OK;
}

int jtx_send_message(jtx_state *s, uint16_t msg_type, uint16_t sender_id,
                     uint8_t payload_len, const uint8_t *payload, jtx_write_fn write) {
  if (write == nullptr || (payload == nullptr && payload_len != 0)) {
    return JTX_ERROR_NULL;
  }
  const uint8_t preamble = JTX_PREAMBLE;
  const uint8_t type_bytes[2] = {static_cast<uint8_t>(msg_type & 0xFFu),
                                 static_cast<uint8_t>(msg_type >> 8)};
  const uint8_t sender_bytes[2] = {static_cast<uint8_t>(sender_id & 0xFFu),
                                   static_cast<uint8_t>(sender_id >> 8)};
  void *io = s->io_context;

  if (write(&preamble, 1, io) != 1 || write(type_bytes, 2, io) != 2 ||
      write(sender_bytes, 2, io) != 2 || write(&payload_len, 1, io) != 1) {
    return JTX_ERROR_WRITE;
  }
  if (payload_len != 0 && write(payload, payload_len, io) != payload_len) {
    return JTX_ERROR_WRITE;
  }
  uint16_t crc = crc16_ccitt(type_bytes, 2, 0);
  crc = crc16_ccitt(sender_bytes, 2, crc);
  crc = crc16_ccitt(&payload_len, 1, crc);
  crc = crc16_ccitt(payload, payload_len, crc);
  const uint8_t crc_bytes[2] = {static_cast<uint8_t>(crc & 0xFFu),
                                static_cast<uint8_t>(crc >> 8)};
  if (write(crc_bytes, 2, io) != 2) {
    return JTX_ERROR_WRITE;
  }
  return JTX_OK;
}

}  // extern "C"
