// The uname files' handler with the string handler it runs as a
// parameter, so that a test can stand in for a failing one.
#pragma once

#include <ovrin/sysctl.h>

__BEGIN_DECLS
// Runs handler on a private copy of the caller's field that table names
// and stores the copy back only when a write succeeded.
int uts_string_access(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
		      proc_handler_fn *handler);
extern struct ctl_table uts_kern_table[];
__END_DECLS
