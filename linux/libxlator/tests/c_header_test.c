/* The exported header must compile as C. */
#include "xlator.h"

unsigned xlator_c_state_size(void) { return (unsigned)sizeof(rtcm2jtx_state); }
