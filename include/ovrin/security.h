// Security modules: the hooks the rest of the kernel asks before it acts.
// Each returns 0 to allow, or a negative errno.
#pragma once

#include <ovrin/compiler.h>

// What a lockdown may forbid.
enum lockdown_reason {
	LOCKDOWN_MODULE_PARAMETERS = 12,
};

__BEGIN_DECLS
// Whether the kernel is locked down against what.
int security_locked_down(enum lockdown_reason what);
// A syslog action (SYSLOG_ACTION_*).
int security_syslog(int type);
__END_DECLS
