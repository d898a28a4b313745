// The backing-device stand-in's test hooks (see backing_dev.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
struct stub_bdi_record {
	// Flusher arming (wb_wakeup_delayed) and immediate wake-ups
	// (wb_wakeup) of registered writebacks.
	unsigned delayed_wakeups, wakeups;
	// Reclaim's wake-ups of every flusher.
	unsigned flusher_wakeups;
};
extern struct stub_bdi_record stub_bdi;
__END_DECLS
