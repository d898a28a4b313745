// What the profiling call-site files share: the walk over every record,
// the bucket of an address in a client's set, the step that counts a
// record's clients and rewrites its site, and the probes' part in a
// module's removal.
#pragma once

#include <ovrin/ftrace.h>
#include <ovrin/sched.h>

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
// The records of pages (text being removed) taken off every probe of tr.
void ftrace_probes_release_ips(struct trace_array *tr, struct ftrace_page *pages);
__END_DECLS

// Context of the caller: NMI 0, hard interrupt 1, soft interrupt 2,
// normal 3.
int trace_context_bit();

// While it lives, the clients' dispatcher keeps out of the current
// context: code the tracer itself runs under a lock it would take again
// (a snapshot's buffer swap) runs no callback that could call it back.
// The dispatcher holds the context's bit and then its transition bit
// while it calls a client; both held, it returns at once.
class ftrace_dispatch_blocked {
public:
	ftrace_dispatch_blocked()
	    : mask_((1UL << (TRACE_LIST_START + trace_context_bit())) | (1UL << TRACE_LIST_TRANSITION_BIT))
	{
		saved_ = current->trace_recursion & mask_;
		current->trace_recursion |= mask_;
	}
	~ftrace_dispatch_blocked() { current->trace_recursion = (current->trace_recursion & ~mask_) | saved_; }
	ftrace_dispatch_blocked(const ftrace_dispatch_blocked &) = delete;
	ftrace_dispatch_blocked &operator=(const ftrace_dispatch_blocked &) = delete;

private:
	unsigned long mask_;
	unsigned long saved_;
};
