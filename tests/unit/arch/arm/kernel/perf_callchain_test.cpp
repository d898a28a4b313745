// User call chains through a real address space: frame records laid out
// by hand on the user stack page, walked from a user-mode register frame
// as a sample taken in user mode would be.  The walk ends at a frame
// pointer of 0, an unaligned one, one that does not climb (a loop or a
// fall) and a record that is not mapped (read with faults off: nothing is
// paged in); the depth limit truncates it.
#include "entry_harness.h"

#include <ovrin/perf_event.h>
#include <ovrin/uaccess.h>

using namespace entry_harness;

namespace {

constexpr unsigned long PC = 0x08000100;

// A frame record at the stack page's offset off: the frame pointer that
// points just past it is stack(off + 12).
constexpr unsigned long stack(unsigned long off)
{
	return user_addr(PG_STACK, off);
}

struct record {
	unsigned long off;
	u32 fp, lr;
};

struct chain_case {
	const char *what;
	unsigned long fp; // the sampled frame pointer
	record frames[4];
	unsigned n_frames;
	u32 max_stack;
	unsigned n_expected;
	u64 expected[6]; // after the user marker
};

constexpr chain_case cases[] = {
	{"three frames, then fp 0",
	 stack(0x100 + 12),
	 {{0x100, u32(stack(0x200 + 12)), 0x1001}, {0x200, u32(stack(0x300 + 12)), 0x1002}, {0x300, 0, 0x1003}},
	 3,
	 127,
	 4,
	 {PC, 0x1001, 0x1002, 0x1003}},
	{"a record pointing at itself",
	 stack(0x100 + 12),
	 {{0x100, u32(stack(0x100 + 12)), 0x1001}},
	 1,
	 127,
	 2,
	 {PC, 0x1001}},
	{"a frame pointer that falls",
	 stack(0x200 + 12),
	 {{0x200, u32(stack(0x300 + 12)), 0x1001}, {0x300, u32(stack(0x100 + 12)), 0x1002}, {0x100, 0, 0x1003}},
	 3,
	 127,
	 3,
	 {PC, 0x1001, 0x1002}},
	{"an unaligned frame pointer",
	 stack(0x100 + 12),
	 {{0x100, u32(stack(0x202 + 12)), 0x1001}},
	 1,
	 127,
	 2,
	 {PC, 0x1001}},
	{"a record in a page not there",
	 stack(0x100 + 12),
	 {{0x100, u32(user_addr(PG_HOLE, 0x40 + 12)), 0x1001}},
	 1,
	 127,
	 2,
	 {PC, 0x1001}},
	{"a record outside user space",
	 stack(0x100 + 12),
	 {{0x100, u32(TASK_SIZE + 8), 0x1001}},
	 1,
	 127,
	 2,
	 {PC, 0x1001}},
	{"depth limit 3",
	 stack(0x100 + 12),
	 {{0x100, u32(stack(0x200 + 12)), 0x1001}, {0x200, u32(stack(0x300 + 12)), 0x1002}, {0x300, 0, 0x1003}},
	 3,
	 3,
	 3,
	 {PC, 0x1001, 0x1002}},
};

// The sampled user registers.
struct pt_regs user_regs(unsigned long fp)
{
	struct pt_regs regs = {};
	regs.ARM_pc = PC;
	regs.ARM_fp = fp;
	regs.ARM_sp = stack(0x80);
	regs.ARM_cpsr = USR_MODE;
	return regs;
}

// Builds the stack page of a case: its records and nothing else.
void lay_out(machine &m, const chain_case &c)
{
	memset(m.user_word(PG_STACK, 0), 0, PAGE);
	for (unsigned i = 0; i < c.n_frames; i++) {
		u32 *rec = m.user_word(PG_STACK, c.frames[i].off);
		rec[0] = c.frames[i].fp;
		rec[1] = u32(stack(0x80));
		rec[2] = c.frames[i].lr;
	}
	sync_aliases();
}

} // namespace

OVTEST(perf_callchain, user_frames_and_where_the_walk_stops)
{
	trap_scope scope;
	machine m;
	ASSERT_EQ(get_callchain_buffers(PERF_DEFAULT_MAX_STACK), 0);
	for (const auto &c : cases) {
		t->context = c.what;
		lay_out(m, c);
		mmtest::script = {};
		struct pt_regs regs = user_regs(c.fp);
		struct perf_callchain_entry *entry = nullptr;
		u64 chain[8] = {};
		u64 nr = 0;
		on_thread_stack([&] {
			// Kernel frames are asked for too: a user-mode sample has none.
			entry = get_perf_callchain(&regs, 0, true, true, c.max_stack, false, true);
			if (entry) {
				nr = entry->nr;
				for (u64 i = 0; i < nr && i < 8; i++)
					chain[i] = entry->ip[i];
			}
		});
		ASSERT_TRUE(entry != nullptr);
		EXPECT_EQ(nr, u64(1 + c.n_expected));
		EXPECT_EQ(chain[0], PERF_CONTEXT_USER);
		for (unsigned i = 0; i < c.n_expected; i++)
			EXPECT_EQ(chain[1 + i], c.expected[i]);
		// The record not there was not paged in.
		EXPECT_EQ(mmtest::script.calls, 0u);
		EXPECT_EQ(delivered.count, 0u);
	}
	put_callchain_buffers();
}

OVTEST(perf_callchain, another_tasks_sample_has_no_user_frames)
{
	trap_scope scope;
	machine m;
	ASSERT_EQ(get_callchain_buffers(PERF_DEFAULT_MAX_STACK), 0);
	lay_out(m, cases[0]);
	struct pt_regs regs = user_regs(cases[0].fp);
	u64 nr = ~0ULL;
	on_thread_stack([&] {
		struct perf_callchain_entry *entry = get_perf_callchain(&regs, 0, true, true, 127, true, true);
		nr = entry ? entry->nr : ~0ULL;
	});
	EXPECT_EQ(nr, 0ULL);
	put_callchain_buffers();
}
