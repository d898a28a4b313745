// Sysctl entries: a file under /proc/sys bound to a variable, with the
// handler that reads and writes it as text.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct ctl_table;

// Reads (write 0) the entry's value as text into buffer, or parses and
// stores the text in buffer; *lenp is the buffer's length in and the
// length used out, *ppos the position in the file.  0 or a negative errno.
typedef int proc_handler_fn(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

struct ctl_table {
	const char *procname;
	void *data;
	int maxlen;
	unsigned short mode;
	proc_handler_fn *proc_handler;
	// The allowed range of the minmax handlers.
	void *extra1;
	void *extra2;
};

__BEGIN_DECLS
int proc_dointvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// Refuses a written value outside [*extra1, *extra2] with -EINVAL.
int proc_dointvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_doulongvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// The entries under /proc/sys/vm, ended by one without a name.
extern struct ctl_table vm_table[];
__END_DECLS
