// Statistics files: a provider's entries, snapshotted, sorted and printed
// as one file under the tracefs directory "trace_stat" each time it is
// opened.  Nothing built in registers one; modules may.
#pragma once

#include <ovrin/compiler.h>

struct seq_file;

struct tracer_stat {
	const char *name;
	// The first entry (null for none), then the one after prev (idx from 1).
	void *(*stat_start)(struct tracer_stat *trace);
	void *(*stat_next)(void *prev, int idx);
	// Entries print in descending order of this; without it, as produced.
	int (*stat_cmp)(const void *p1, const void *p2);
	int (*stat_show)(struct seq_file *s, void *p);
	// Called for each entry when its snapshot is dropped.
	void (*stat_release)(void *stat);
	int (*stat_headers)(struct seq_file *s);
};

__BEGIN_DECLS
int register_stat_tracer(struct tracer_stat *trace);
void unregister_stat_tracer(struct tracer_stat *trace);
__END_DECLS
