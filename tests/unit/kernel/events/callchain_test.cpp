// Call chains: the buffers and their users, the depth limits and their
// sysctls (fixed while the buffers are in use), one entry per context at
// a time, the builder's limits, and kernel chains from a kernel register
// frame as sampling events get them.
#include "perf_fixture.h"

#include <ovrin/sections.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/preempt.h>
#include <ovrin/sysctl.h>

using perftest::attr_of;
using perftest::event_fd;
using perftest::event_of;
using perftest::fake_pmu;
using perftest::open;
using perftest::settle;
using perftest::write_sysctl;

namespace {

bool in_kernel_text(u64 addr)
{
	return addr >= reinterpret_cast<unsigned long>(_stext) && addr < reinterpret_cast<unsigned long>(_etext);
}

// A chain from this function's own frame.
noinline struct perf_callchain_entry *chain_here(u32 init_nr, bool add_mark, u32 max_stack)
{
	struct pt_regs regs = {};
	perf_fetch_caller_regs(&regs);
	return get_perf_callchain(&regs, init_nr, true, true, max_stack, false, add_mark);
}

} // namespace

OVTEST(callchain, buffers_exist_while_used)
{
	int rctx;
	EXPECT_TRUE(get_callchain_entry(&rctx) == nullptr);
	// A depth above the limit takes no user.
	EXPECT_EQ(get_callchain_buffers(PERF_DEFAULT_MAX_STACK + 1), -EOVERFLOW);
	EXPECT_TRUE(get_callchain_entry(&rctx) == nullptr);

	ASSERT_EQ(get_callchain_buffers(PERF_DEFAULT_MAX_STACK), 0);
	ASSERT_EQ(get_callchain_buffers(3), 0);
	struct perf_callchain_entry *entry = get_callchain_entry(&rctx);
	ASSERT_TRUE(entry != nullptr);
	EXPECT_EQ(rctx, 0);
	// One entry per context: a second chain in the same one gets none.
	int again;
	EXPECT_TRUE(get_callchain_entry(&again) == nullptr);
	EXPECT_EQ(again, -1);
	// A soft and then a hard interrupt arriving meanwhile each get an
	// entry of their own.
	{
		ovrin::irq_save_guard irq;
		__preempt_count_add(SOFTIRQ_OFFSET);
		int soft, hard;
		struct perf_callchain_entry *in_soft = get_callchain_entry(&soft);
		__preempt_count_add(HARDIRQ_OFFSET);
		struct perf_callchain_entry *in_hard = get_callchain_entry(&hard);
		__preempt_count_sub(HARDIRQ_OFFSET);
		__preempt_count_sub(SOFTIRQ_OFFSET);
		EXPECT_EQ(soft, 1);
		EXPECT_EQ(hard, 2);
		EXPECT_TRUE(in_soft && in_hard && in_soft != entry && in_hard != in_soft);
		if (in_hard)
			put_callchain_entry(hard);
		if (in_soft)
			put_callchain_entry(soft);
	}
	put_callchain_entry(rctx);
	EXPECT_TRUE(get_callchain_entry(&again) == entry);
	put_callchain_entry(again);

	// The limits size the entries: fixed while anyone holds them.
	EXPECT_EQ(write_sysctl("perf_event_max_stack", "64"), -EBUSY);
	EXPECT_EQ(write_sysctl("perf_event_max_contexts_per_stack", "2"), -EBUSY);
	EXPECT_EQ(sysctl_perf_event_max_stack, PERF_DEFAULT_MAX_STACK);
	put_callchain_buffers();
	EXPECT_TRUE(get_callchain_entry(&rctx) == entry); // one user is left
	put_callchain_entry(rctx);
	put_callchain_buffers();
	EXPECT_TRUE(get_callchain_entry(&rctx) == nullptr);

	EXPECT_EQ(write_sysctl("perf_event_max_stack", "64"), 0);
	EXPECT_EQ(sysctl_perf_event_max_stack, 64);
	EXPECT_EQ(get_callchain_buffers(65), -EOVERFLOW);
	EXPECT_EQ(write_sysctl("perf_event_max_stack", "655361"), -EINVAL);
	EXPECT_EQ(write_sysctl("perf_event_max_contexts_per_stack", "1001"), -EINVAL);
	EXPECT_EQ(write_sysctl("perf_event_max_stack", "127"), 0);
	EXPECT_EQ(sysctl_perf_event_max_contexts_per_stack, PERF_MAX_CONTEXTS_PER_STACK);
}

OVTEST(callchain, builder_limits)
{
	u64 storage[8] = {};
	auto *entry = reinterpret_cast<struct perf_callchain_entry *>(storage);
	const int saved = sysctl_perf_event_max_contexts_per_stack;
	sysctl_perf_event_max_contexts_per_stack = 1;
	struct perf_callchain_entry_ctx ctx = {
		.entry = entry, .max_stack = 2, .nr = 0, .contexts = 0, .contexts_maxed = false};
	EXPECT_EQ(perf_callchain_store_context(&ctx, PERF_CONTEXT_KERNEL), 0);
	EXPECT_EQ(perf_callchain_store(&ctx, 0x10), 0);
	EXPECT_EQ(perf_callchain_store(&ctx, 0x20), 0);
	// The addresses allowed are stored: the marker did not count.
	EXPECT_EQ(perf_callchain_store(&ctx, 0x30), -1);
	EXPECT_EQ(entry->nr, 3ULL);
	// A marker over the limit is refused, and so is every address after.
	ctx.max_stack = 5;
	EXPECT_EQ(perf_callchain_store_context(&ctx, PERF_CONTEXT_USER), -1);
	EXPECT_TRUE(ctx.contexts_maxed);
	EXPECT_EQ(perf_callchain_store(&ctx, 0x40), -1);
	EXPECT_EQ(entry->nr, 3ULL);
	EXPECT_EQ(storage[1], PERF_CONTEXT_KERNEL);
	EXPECT_EQ(storage[3], 0x20ULL);
	sysctl_perf_event_max_contexts_per_stack = saved;
}

OVTEST(callchain, kernel_chains)
{
	static const struct {
		const char *what;
		u32 init_nr;
		bool add_mark;
		u32 max_stack;
	} rows[] = {
		{"marked", 0, true, 127},
		{"unmarked", 0, false, 127},
		{"after two entries of the caller's", 2, true, 127},
		{"one address", 0, true, 1},
	};
	ASSERT_EQ(get_callchain_buffers(PERF_DEFAULT_MAX_STACK), 0);
	for (const auto &r : rows) {
		t->context = r.what;
		struct perf_callchain_entry *entry = chain_here(r.init_nr, r.add_mark, r.max_stack);
		ASSERT_TRUE(entry != nullptr);
		u32 first = r.init_nr;
		if (r.add_mark) {
			EXPECT_EQ(entry->ip[first], PERF_CONTEXT_KERNEL);
			first++;
		}
		// The boot task has no user space: no user marker follows.
		EXPECT_GT(entry->nr, u64(first));
		EXPECT_LE(entry->nr - first, u64(r.max_stack));
		// Every frame is one the kernel's text returns to (a frame
		// started from a mismatched pc and sp reads garbage), but for
		// the last: the start-up code the first thread began in.
		for (u64 i = first; i + 1 < entry->nr; i++)
			EXPECT_TRUE(in_kernel_text(entry->ip[i]));
		EXPECT_TRUE(entry->ip[entry->nr - 1] &&
			    entry->ip[entry->nr - 1] < u64(reinterpret_cast<unsigned long>(_etext)));
	}
	put_callchain_buffers();
}

OVTEST(callchain, sampling_events_hold_the_buffers)
{
	fake_pmu fake;
	struct perf_event_attr a = attr_of(u32(fake.pmu.type));
	a.sample_period = 1;
	a.sample_type = PERF_SAMPLE_CALLCHAIN;
	a.sample_max_stack = PERF_DEFAULT_MAX_STACK + 1;
	EXPECT_EQ(open(&a), -EOVERFLOW);
	settle();
	EXPECT_EQ(fake.destroys, fake.inits);

	a.sample_max_stack = 3;
	{
		event_fd e(open(&a));
		ASSERT_TRUE(e.fd >= 0);
		EXPECT_EQ(write_sysctl("perf_event_max_stack", "64"), -EBUSY);
		struct perf_event *event = event_of(e.fd);
		struct pt_regs regs = {};
		perf_fetch_caller_regs(&regs);
		struct perf_callchain_entry *chain = perf_callchain(event, &regs);
		EXPECT_EQ(chain->ip[0], PERF_CONTEXT_KERNEL);
		EXPECT_GT(chain->nr, 1ULL);
		EXPECT_LE(chain->nr, 4ULL);
		// Neither part wanted: the empty chain.
		event->attr.exclude_callchain_kernel = 1;
		event->attr.exclude_callchain_user = 1;
		EXPECT_EQ(perf_callchain(event, &regs)->nr, 0ULL);
	}
	settle();
	EXPECT_EQ(write_sysctl("perf_event_max_stack", "127"), 0);
}
