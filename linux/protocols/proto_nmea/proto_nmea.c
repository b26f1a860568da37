/* proto_nmea: names and default options only; NMEA sentences cross the port
 * unframed. */
#include <stdio.h>

#include "port_adapter_plugin.h"

const char *const protocol_name = "NMEA";
const char *const setting_name = "NMEA OUT";

int port_adapter_opts_get(char *buf, unsigned int size, const char *name) {
  (void)name;
  return snprintf(buf, size, "%s", "-p >tcp://127.0.0.1:44031 -s >tcp://127.0.0.1:44030");
}
