/* Stand-in: every service comes from kstub.h. */
#include "../../../kstub.h"
