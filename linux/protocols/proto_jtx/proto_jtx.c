/* proto_jtx: names and default options of the JTX port adapter. The framer
 * and the filter are in jtx_framer.c and jtx_filter.c. */
#include <stdio.h>

#include "port_adapter_plugin.h"

/* One string serves as both names. */
static const char jtx_name[] = "JTX";
const char *const protocol_name = jtx_name;
const char *const setting_name = jtx_name;

int port_adapter_opts_get(char *buf, unsigned int size, const char *name) {
  return snprintf(buf, size,
                  "-f jtx --filter-out jtx --filter-out-config /etc/%s_filter_out_config"
                  " -p >tcp://127.0.0.1:43031 -s >tcp://127.0.0.1:43030",
                  name != NULL ? name : "");
}
