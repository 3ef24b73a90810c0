// The keeper's loop: the lists applied at start, on a change of their files
// and on SIGHUP, checked and repaired every period, retried with a bounded
// backoff while a tool fails, until SIGTERM or SIGINT.
#ifndef ZUVKEEPER_KEEPER_H
#define ZUVKEEPER_KEEPER_H

#include "keeper_options.h"

namespace zuvkeeper {

// The exit status: 0 on SIGTERM or SIGINT; 1 when the keeper cannot watch
// for its signals at all, before it touches the firewall.
int runKeeper(const Options& options);

}  // namespace zuvkeeper

#endif
