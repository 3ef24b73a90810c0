// The one process-wide controller.
#ifndef ZUV_PER_RULE_INSTANCE_H
#define ZUV_PER_RULE_INSTANCE_H

#include "zuv_data.h"

namespace zuv {

// The controller made by initZuvDataCtl, or null before its first call.
DataCtl* currentInstance();

}  // namespace zuv

#endif
