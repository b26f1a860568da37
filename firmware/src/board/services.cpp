// The services of the firmware as it ships. Tracking, navigation and host
// messaging are not part of this tree, so none is started yet.
#include "services.h"

extern "C" void services_start(void) {}
