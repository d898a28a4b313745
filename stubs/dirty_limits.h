// The dirty-throttling stand-in's test hooks (see dirty_limits.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Calls of balance_dirty_pages_ratelimited.
extern unsigned stub_dirty_balance_calls;
__END_DECLS
