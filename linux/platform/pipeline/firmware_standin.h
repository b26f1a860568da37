// What the monitor does in the firmware's place on the JTX pair, so that the
// services that rely on the firmware can work:
// - it owns the GLONASS acquisition setting and answers the settings client's
//   read requests for it (the protocol of libvarda's settings client);
// - it passes on the reference station's converted observation and GLONASS
//   bias messages (sender id 0xF000 | station) with sender id 0, as the
//   services that watch the reference station expect them. A message that
//   already carries sender id 0 is never sent again.
#pragma once

#include <czmq.h>

#include <cstdint>

class FirmwareStandIn {
 public:
  // `pub` (not owned) publishes on the JTX pair; NULL sends nothing.
  FirmwareStandIn(zsock_t *pub, bool glonass_acquisition);

  static constexpr const char *kSection = "acquisition";
  static constexpr const char *kGlonassAcquisition = "glonass_acquisition_enabled";

  // True for a converted message that is passed on as the reference station's.
  static bool converted(uint16_t type, uint16_t sender);

  void on_frame(uint16_t type, uint16_t sender, const uint8_t *payload, uint8_t len);

  bool glonass_acquisition() const { return glonass_; }
  unsigned long settings_answered() const { return answered_; }
  unsigned long observations_resent() const { return obs_resent_; }
  unsigned long biases_resent() const { return biases_resent_; }

 private:
  void send(uint16_t type, uint16_t sender, const uint8_t *payload, uint8_t len);
  zsock_t *pub_;
  bool glonass_;
  unsigned long answered_ = 0, obs_resent_ = 0, biases_resent_ = 0;
};
