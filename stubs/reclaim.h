// The reclaim and compaction stand-ins' test hooks (see reclaim.cpp and
// compaction.cpp).
#pragma once

#include <ovrin/compiler.h>

// Entry points counted in stub_reclaim_calls.
enum { STUB_KSWAPD, STUB_DIRECT_RECLAIM, STUB_OOM, STUB_CONGESTION, STUB_LRU_DRAIN };

__BEGIN_DECLS
// How often each entry point was called.
extern unsigned long stub_reclaim_calls[5];
// How often compaction was tried.
extern unsigned long stub_compaction_calls;
__END_DECLS
