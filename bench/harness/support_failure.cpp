// The tests' helpers that the benchmarks use (namespaces, the ip tool,
// uplinks) report what they cannot do here: it stops the benchmark, as the
// benchmark's own failures do.
#include "support_failure.h"

#include "harness.h"

void zuv_test::reportSupportFailure(const std::string& what) { bench::fail(what); }
