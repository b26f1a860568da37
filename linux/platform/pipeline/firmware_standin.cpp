/*
 * Reacts to each frame the monitor decodes: on_frame() either sends a converted message again
 * under the firmware's sender id or answers a read request for the one setting it owns. Both paths
 * end in send(), which encodes a JTX frame in memory and publishes it.
 */
#include "firmware_standin.h"

#include <cstring>
#include <string>
#include <vector>

#include "jtx.h"
#include "jtx_msgs.h"

namespace {

// The firmware's own sender id, which the services take for the reference
// station's when it carries its data.
constexpr uint16_t kFirmwareSender = 0;

// Write callback of the JTX encoder; returning the full count tells it that every byte was taken.
uint32_t gather(const uint8_t *buf, uint32_t count, void *ctx) {
  auto *out = static_cast<std::vector<uint8_t> *>(ctx);
  out->insert(out->end(), buf, buf + count);
  return count;
}

// The fields of a "a\0b\0..." settings payload (the last NUL may be missing).
std::vector<std::string> fields(const uint8_t *p, uint8_t len) {
  std::vector<std::string> out;
  std::string cur;
  for (unsigned i = 0; i < len; i++) {
    if (p[i] == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(char(p[i]));
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

FirmwareStandIn::FirmwareStandIn(zsock_t *pub, bool glonass_acquisition)
    : pub_(pub), glonass_(glonass_acquisition) {}

// Sender 0xF001 passes the mask and sender 0 does not, so a copy that comes back is not sent round
// again.
bool FirmwareStandIn::converted(uint16_t type, uint16_t sender) {
  return (type == JTX_MSG_OBS || type == JTX_MSG_GLO_BIASES) && (sender & 0xF000u) == 0xF000u;
}

void FirmwareStandIn::send(uint16_t type, uint16_t sender, const uint8_t *payload, uint8_t len) {
  if (pub_ == nullptr) return;
  std::vector<uint8_t> frame;
  jtx_state st;
  jtx_state_init(&st);
  jtx_state_set_io_context(&st, &frame);
  if (jtx_send_message(&st, type, sender, len, payload, gather) != JTX_OK) return;
  zframe_t *f = zframe_new(frame.data(), frame.size());
  // zframe_send takes over the frame and destroys it once sent.
  zframe_send(&f, pub_, 0);
}

void FirmwareStandIn::on_frame(uint16_t type, uint16_t sender, const uint8_t *payload, uint8_t len) {
  if (converted(type, sender)) {
    send(type, kFirmwareSender, payload, len);
    (type == JTX_MSG_OBS ? obs_resent_ : biases_resent_)++;
    return;
  }
  if (type != JTX_MSG_SETTINGS_READ_REQ) return;
  auto f = fields(payload, len);
  if (f.size() < 2 || f[0] != kSection || f[1] != kGlonassAcquisition) return;
  std::string value = std::string(kSection) + '\0' + kGlonassAcquisition + '\0' +
                      (glonass_ ? "True" : "False") + '\0';
  // The longest value is 11 + 1 + 27 + 1 + 5 + 1 = 46 bytes, which fits the one-byte length.
  send(JTX_MSG_SETTINGS_VALUE, kFirmwareSender, reinterpret_cast<const uint8_t *>(value.data()),
       uint8_t(value.size()));
  answered_++;
}
