// Everything the tests that run the real firewall tool in private network
// namespaces use, one header per job.
#ifndef ZUV_TESTS_NETNS_H
#define ZUV_TESTS_NETNS_H

#include "backends.h"
#include "ip_commands.h"
#include "kernel_tables.h"
#include "namespaces.h"
#include "need_namespaces.h"
#include "rule_listing.h"
#include "run_program.h"
#include "tool_lock.h"

#endif
