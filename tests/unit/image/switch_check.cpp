// What a suite may switch on and must switch off again before the next
// suite runs: every static key of the image's table (the enable count of
// each), the slab allocator's fault-injection hook, and the test images'
// own hooks and knobs a case sets (image.h).  A suite that leaves one
// changed fails on its own account, naming it, rather than the suites
// after it running on a kernel other than the one they mean to test: a
// key left on sends every later allocation off the slab's fast path, say,
// and a fault there would then show only in a suite run alone.
//
// A key counts as left on when its enable count is above what it was:
// a key a suite turned off for good is a one-shot site's (DO_ONCE's are,
// by design), no switch a case turned on.  What the suite's last case
// left pending (a freed event's RCU callback, a worker's item) finishes
// first, as before every case, and so do the files it closed.  A few
// keys are latches the kernel never turns off once something used them
// (latches[]), each with the reason.
//
// Within a case the slab allocator's key is settled too: a hook that took
// itself away from inside an allocation (the last of the failures a case
// asked for) leaves the key on until the next change outside one, which
// the end of the case is.
#include "ovtest.h"

#include <ovrin/file.h>
#include <ovrin/jump_label.h>
#include <ovrin/sprintf.h>
#include <ovrin/tcp_sock.h>
#include <ovrin/trace.h>
#include <ovrin/trace_initcall.h>
#include <ovrin/trace_sched.h>
#include <ovrin/workqueue.h>

#include "image.h"
#include "mm/slab.h"

namespace {

// The image's distinct keys (its table is sorted by key), with the enable
// count each had as the suite began.
constexpr unsigned MAX_KEYS = 2048;
struct static_key *keys[MAX_KEYS];
int key_counts[MAX_KEYS];
unsigned nkeys;
bool keys_overflow;

struct knobs {
	int (*failslab)(struct kmem_cache *s, gfp_t flags);
	void __iomem *(*iomap)(struct device_node *node, int index);
	bool (*iounmap)(volatile void __iomem *addr);
	void (*pgd)(struct mm_struct *mm, u32 *pgd);
	void (*random)(void *buf, int nbytes);
	void (*module_request)(const char *name);
	int module_request_result;
	unsigned long long caps_denied;
	bool ftrace_sites_writable;
	int kthread_fail;
};

constinit knobs at_start = {};

knobs read_knobs()
{
	return knobs{failslab_hook.fn,		 unit_iomap_hook,
		     unit_iounmap_hook,		 unit_pgd_hook,
		     unit_random_hook,		 unit_module_request_action,
		     unit_module_request_result, stub_caps_denied,
		     unit_ftrace_sites_writable, unit_kthread_fail};
}

void note_keys()
{
	nkeys = 0;
	keys_overflow = false;
	struct static_key *last = nullptr;
	for (struct jump_entry *e = __start___jump_table; e < __stop___jump_table; e++) {
		auto *key = reinterpret_cast<struct static_key *>(e->key & ~3UL);
		if (key == last)
			continue;
		last = key;
		if (nkeys == MAX_KEYS) {
			keys_overflow = true;
			return;
		}
		keys[nkeys] = key;
		key_counts[nkeys++] = static_key_count(key);
	}
}

// Keys the kernel turns on for good by design.
const struct static_key *const latches[] = {
	// A socket asked for a transmit delay once: the option's own flag
	// keeps the key from being turned on twice, so it is never turned off.
	&tcp_tx_delay_enabled.key,
	// initcall_debug's probes, registered by start-up for the rest of
	// the run (the initcalls suite asks for them once).
	&__tracepoint_initcall_start.key,
	&__tracepoint_initcall_finish.key,
};

// The scheduler's record probes, which the print family's buffers, once
// made, keep attached for good through one command-name reference: on
// with that reference alone, they are its latch.
const struct static_key *const record_probes[] = {
	&__tracepoint_sched_switch.key,
	&__tracepoint_sched_wakeup.key,
	&__tracepoint_sched_wakeup_new.key,
};

bool is_latch(const struct static_key *key)
{
	for (const struct static_key *latch : latches)
		if (key == latch)
			return true;
	if (sched_cmdline_ref == 1 && !sched_tgid_ref)
		for (const struct static_key *probe : record_probes)
			if (key == probe)
				return true;
	return false;
}

char report[256];

// Appends one more name to the report (as much of it as fits).
void add(size_t *len, const char *what)
{
	if (*len >= sizeof report - 1)
		return;
	int n = snprintf(report + *len, sizeof report - *len, "%s%s", *len ? "; " : "", what);
	*len += size_t(n) < sizeof report - *len ? size_t(n) : sizeof report - *len - 1;
}

} // namespace

extern "C" void ovtest_platform_suite_start(void)
{
	note_keys();
	at_start = read_knobs();
}

extern "C" const char *ovtest_platform_suite_end(void)
{
	// Files the runner closed go through the delayed list, whose work
	// waits for a tick no test image has: an event's file, say, keeps
	// its source's key on until then.
	flush_delayed_fput();
	flush_scheduled_work();
	unit_finish_pending_work();
	size_t len = 0;
	report[0] = 0;
	for (unsigned i = 0; i < nkeys; i++) {
		int now = static_key_count(keys[i]);
		if (now > key_counts[i] && !is_latch(keys[i])) {
			char line[96];
			snprintf(line, sizeof line, "static key %ps from %d to %d", keys[i], key_counts[i], now);
			add(&len, line);
		}
	}
	const knobs now = read_knobs();
	const struct {
		bool changed;
		const char *name;
	} knob_rows[] = {
		{now.failslab != at_start.failslab, "failslab_hook"},
		{now.iomap != at_start.iomap, "unit_iomap_hook"},
		{now.iounmap != at_start.iounmap, "unit_iounmap_hook"},
		{now.pgd != at_start.pgd, "unit_pgd_hook"},
		{now.random != at_start.random, "unit_random_hook"},
		{now.module_request != at_start.module_request, "unit_module_request_action"},
		{now.module_request_result != at_start.module_request_result, "unit_module_request_result"},
		{now.caps_denied != at_start.caps_denied, "stub_caps_denied"},
		{now.ftrace_sites_writable != at_start.ftrace_sites_writable, "unit_ftrace_sites_writable"},
		{now.kthread_fail != at_start.kthread_fail, "unit_kthread_fail"},
	};
	for (const auto &row : knob_rows)
		if (row.changed)
			add(&len, row.name);
	if (keys_overflow)
		add(&len, "more static keys than the check holds");
	return len ? report : nullptr;
}

extern "C" void unit_failslab_settle(void)
{
	failslab_hook_set(failslab_hook.fn);
}
