/* The header must compile as C, layout checks included. */
#include "r3msg.h"

int r3msg_c_header_record_area(void) { return (int)sizeof(rtcm3_record_area); }
