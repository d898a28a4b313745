// What the profiling call-site files share: the walk over every record,
// the bucket of an address in a client's set, and the step that counts a
// record's clients and rewrites its site.
#pragma once

#include <ovrin/ftrace.h>

#define do_for_each_ftrace_rec(pg, rec)                                      \
	for (struct ftrace_page *pg = ftrace_pages_start; pg; pg = pg->next) \
		for (int _i = 0; _i < pg->index; _i++)                       \
			if (struct dyn_ftrace *rec = &pg->records[_i]; true)

// The bucket of a function's address in a set of 1 << bits buckets.
inline unsigned long hash_bucket(unsigned long ip, unsigned long bits)
{
	return bits ? (u32(ip) * 0x61C88647u) >> (32 - bits) : 0;
}

__BEGIN_DECLS
// The started clients that want rec's function, marking what they need.
unsigned long count_clients_of(struct dyn_ftrace *rec);
// Rewrites rec's site to what its clients now need; 0 or the failure.
int __ftrace_replace_code(struct dyn_ftrace *rec, bool enable);
// A probe command's ":count" parameter: the count, or -1 (no limit)
// without one; 0 or the number's parse failure.
int ftrace_probe_count(char *param, void **count);
__END_DECLS
