// The GGA round trip as the monitor sees it: the sentences it sends up the
// NMEA pair for the base position, what ggawriterd keeps of them in
// /var/run/nmea_GGA, and the uploads that the caster received from castpulld
// (the replay's --relayed file).
#pragma once

#include <memory>
#include <string>

#include "line_tail.h"

// An NMEA GGA sentence ("$GPGGA,...*CS\r\n") at this ECEF position, with the
// current UTC time.
std::string gga_sentence(const double xyz[3]);
// Latitude and longitude in degrees and height in metres of an ECEF position.
void ecef_to_geodetic(const double xyz[3], double *lat_deg, double *lon_deg, double *h);

class GgaLoop {
 public:
  // No caster_received path: the caster's side is not known.
  GgaLoop(std::string nmea_gga_path, const std::string &caster_received_path);

  void sent(const std::string &sentence);
  // Reads the state file and the caster's uploads again.
  void update();

  unsigned long sent_count() const { return sent_; }
  const std::string &last_sent() const { return last_sent_; }
  // The state file's content without its line end; empty when absent.
  const std::string &state_file() const { return state_; }
  const std::string &state_path() const { return state_path_; }
  bool caster_known() const { return caster_ != nullptr; }
  unsigned long caster_count() const { return uploads_; }
  const std::string &caster_last() const { return last_upload_; }

 private:
  std::string state_path_, state_, last_sent_, last_upload_;
  std::unique_ptr<LineTail> caster_;
  unsigned long sent_ = 0, uploads_ = 0;
};
