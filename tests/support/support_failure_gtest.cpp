/*
 * Turns a shared helper's failure into a non-fatal GoogleTest failure.
 */
#include "support_failure.h"

#include <gtest/gtest.h>

namespace zuv_test {

void reportSupportFailure(const std::string& what) { ADD_FAILURE() << what; }

}  // namespace zuv_test
