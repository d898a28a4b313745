// Test hooks of the ethtool stand-in (ethtool.cpp): what became of the
// cable-test result messages.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct stub_ethnl_cable_record {
	unsigned int allocated; // messages made
	unsigned int sent;	// finished tests reported
	unsigned int dropped;	// messages freed unsent
	u8 last_cmd;		// notification of the last message made
	int fail_alloc;		// when not 0: the next allocation fails with it
};

__BEGIN_DECLS
extern struct stub_ethnl_cable_record stub_ethnl_cable;
__END_DECLS
