// The stack unwinder: a chain of this file's functions printed and saved
// by name; frames built by hand on an 8 KiB stack of the test's own, each
// unwound by one index entry (the instruction forms, the stack's end, the
// refusals and their messages); the index search over wrapping and
// non-wrapping offsets; the saved trace's bound with an exception frame
// in reach; the wait channel of a sleeping thread.
#include "ovtest.h"

#include "../../../../../arch/arm/kernel/unwind_internal.h"
#include "../../../image/image.h"

#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <asm/thread_info.h>
#include <ovrin/completion.h>
#include <ovrin/err.h>
#include <ovrin/kallsyms.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sections.h>
#include <ovrin/sprintf.h>
#include <ovrin/stacktrace.h>
#include <ovrin/string.h>

namespace {

unsigned long saved[8];
struct stack_trace saved_trace;

noinline int chain_c(int n)
{
	ovtest_capture_start();
	unwind_backtrace(nullptr, nullptr, KERN_INFO);
	ovtest_capture_stop();
	saved_trace = {0, 8, saved, 0};
	save_stack_trace(&saved_trace);
	barrier();
	return n + 1;
}

noinline int chain_b(int n)
{
	int r = chain_c(n + 1);
	barrier();
	return r + 1;
}

noinline int chain_a(int n)
{
	int r = chain_b(n + 1);
	barrier();
	return r + 1;
}

// Whether a line of log names callee before " from " and caller, with an
// offset into it, after.
bool line_has(const char *log, const char *callee, const char *caller)
{
	for (const char *line = log; *line;) {
		const char *eol = strchr(line, '\n');
		size_t len = eol ? size_t(eol - line) : strlen(line);
		char buf[256];
		strscpy(buf, line, len + 1 < sizeof buf ? len + 1 : sizeof buf);
		const char *from = strstr(buf, " from ");
		const char *a = strstr(buf, callee);
		const char *b = from ? strstr(from, caller) : nullptr;
		if (a && a < from && b && strstr(b, "+0x"))
			return true;
		if (!eol)
			break;
		line = eol + 1;
	}
	return false;
}

// The function name %ps prints for addr.
const char *name_of(unsigned long addr, char *buf, size_t size)
{
	snprintf(buf, size, "%ps", reinterpret_cast<void *>(addr));
	return buf;
}

} // namespace

OVTEST(unwind, a_chain_printed_and_saved_with_names)
{
	EXPECT_EQ(chain_a(0), 5);
	// "[<...>] (chain_c) from [<...>] (chain_b+0x...)", then b from a.
	const char *log = ovtest_captured();
	EXPECT_TRUE(line_has(log, "chain_c", "chain_b"));
	EXPECT_TRUE(line_has(log, "chain_b", "chain_a"));
	EXPECT_TRUE(line_has(log, "(unwind_backtrace)", "chain_c"));

	// The saved trace starts in save_stack_trace's caller.
	ASSERT_TRUE(saved_trace.nr_entries >= 3u);
	char buf[128];
	EXPECT_TRUE(strstr(name_of(saved[0], buf, sizeof buf), "chain_c") != nullptr);
	EXPECT_TRUE(strstr(name_of(saved[1], buf, sizeof buf), "chain_b") != nullptr);
	EXPECT_TRUE(strstr(name_of(saved[2], buf, sizeof buf), "chain_a") != nullptr);
}

namespace {

// An 8 KiB stack of the test's own: frames are built near its bottom or
// its top.
unsigned long stack[THREAD_SIZE / sizeof(unsigned long)] __aligned(THREAD_SIZE);
constexpr unsigned long WORDS = THREAD_SIZE / sizeof(unsigned long);
// A table entry in the long form, reached by a place-relative index word.
unsigned long table_entry[2];

unsigned long addr_of(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

} // namespace

OVTEST(unwind, one_entry_each)
{
	const unsigned long LR = 0xc0101234, PC = 0xc0205678;
	// The long form: vsp += 16, pop {r4, lr}, finish.
	table_entry[0] = 0x810103a8;
	table_entry[1] = 0xb0b0b0b0;
	const struct {
		const char *row;
		unsigned long insn;    // 0: the table entry above
		unsigned long sp_word; // sp = &stack[sp_word]
		int ret;
		unsigned long pc_after;
		long sp_delta;	 // in words
		const char *log; // null: nothing printed
	} rows[] = {
		{"leaf: finish returns to lr", 0x80b0b0b0, 100, 0, LR, 0, nullptr},
		{"pop r4 and lr", 0x80a8b0b0, 100, 0, 0xa0000001, 2, nullptr},
		{"vsp += 16 then finish", 0x8003b0b0, 100, 0, LR, 4, nullptr},
		{"vsp from r11", 0x809bb0b0, 100, 0, LR, 8, nullptr},
		{"uleb128: vsp += 0x204 + 4", 0x80b201b0, 100, 0, LR, 130, nullptr},
		{"pop r0-r3 by mask", 0x80b105a8, 100, 0, 0xa0000003, 4, nullptr},
		{"long form from the table", 0, 100, 0, 0xa0000005, 6, nullptr},
		{"near the top: the pops stop at the stack's end", 0x80a3b0b0, WORDS - 2, -URC_FAILURE, 0, 0, nullptr},
		{"sp popped from the stack, out of it", 0x808200b0, WORDS - 4, -URC_FAILURE, 0, 0, nullptr},
		{"cannot unwind: silent", 1, 100, -URC_FAILURE, 0, 0, nullptr},
		{"no progress", 0x80b0b0b0, 100, -URC_FAILURE, 0, 0, nullptr},
		{"refuse to unwind", 0x808000b0, 100, -URC_FAILURE, 0, 0,
		 "unwind: 'Refuse to unwind' instruction 8000"},
		{"spare encoding", 0x80b110b0, 100, -URC_FAILURE, 0, 0, "unwind: Spare encoding b110"},
		{"unhandled instruction", 0x80c8b0b0, 100, -URC_FAILURE, 0, 0, "unwind: Unhandled instruction c8"},
		{"inline personality 1", 0x81000000, 100, -URC_FAILURE, 0, 0,
		 "unwind: Unsupported personality routine 81000000 in the index at"},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		for (unsigned long i = 0; i < WORDS; i++)
			stack[i] = 0xa0000000 + (i >= r.sp_word ? i - r.sp_word : 0xfff);
		struct unwind_idx idx = {0, r.insn};
		if (!r.insn)
			idx.insn = (addr_of(table_entry) - addr_of(&idx.insn)) & 0x7fffffff;
		unsigned long sp = addr_of(&stack[r.sp_word]);
		struct stackframe frame = {sp + 32, sp, !strcmp(r.row, "no progress") ? PC : LR, PC};
		struct stackframe before = frame;
		ovtest_capture_start();
		int ret = unwind_frame_with(&frame, &idx);
		ovtest_capture_stop();
		EXPECT_EQ(ret, r.ret);
		if (r.log)
			EXPECT_LOGGED(r.log);
		else
			EXPECT_STREQ(ovtest_captured(), "");
		if (ret) {
			EXPECT_EQ(memcmp(&frame, &before, sizeof frame), 0);
			continue;
		}
		EXPECT_EQ(frame.pc, r.pc_after);
		EXPECT_EQ(frame.sp, sp + 4 * r.sp_delta);
	}
}

namespace {

struct unwind_idx search_idx[4];

} // namespace

OVTEST(unwind, index_search_on_both_sides_of_the_table)
{
	const unsigned long table = addr_of(search_idx);
	// Two functions below the table (offsets that wrap), two above.
	const unsigned long fn[4] = {table - 0x1000, table - 0x800, table + 0x1000, table + 0x2000};
	for (int i = 0; i < 4; i++)
		search_idx[i] = {(fn[i] - addr_of(&search_idx[i].addr_offset)) & 0x7fffffff, 1};
	const struct unwind_idx *origin = unwind_find_origin(search_idx, search_idx + 4);
	EXPECT_TRUE(origin == &search_idx[2]);
	const struct {
		unsigned long addr;
		int want; // -1: none
	} rows[] = {
		{fn[0], 0}, {fn[0] + 0x7fc, 0},	   {fn[1], 1},	    {table - 4, 1}, {fn[2], 2}, {fn[3] - 4, 2},
		{fn[3], 3}, {fn[3] + 0x100000, 3}, {fn[0] - 4, -1},
	};
	for (const auto &r : rows) {
		char ctx[32];
		snprintf(ctx, sizeof ctx, "%#lx", r.addr - table);
		t->context = ctx;
		ovtest_capture_start();
		const struct unwind_idx *found = unwind_search_index(r.addr, search_idx, origin, search_idx + 4);
		ovtest_capture_stop();
		if (r.want < 0) {
			EXPECT_TRUE(found == nullptr);
			EXPECT_LOGGED("unwind: Unknown symbol address");
		} else {
			EXPECT_TRUE(found == &search_idx[r.want]);
		}
	}
}

OVTEST(unwind, a_saved_trace_stops_at_its_size_before_the_exception_frame)
{
	// A frame in the entry code, with an exception frame right above it.
	unsigned long sp_word = 200;
	memset(stack, 0, sizeof stack);
	auto *exc = reinterpret_cast<struct pt_regs *>(&stack[sp_word]);
	exc->ARM_pc = 0xbf00beef;
	struct pt_regs regs = {};
	regs.ARM_pc = addr_of(__entry_text_start) + 4;
	regs.ARM_sp = addr_of(exc);
	unsigned long entries[3] = {0, 0x5a5a5a5a, 0x5a5a5a5a};

	struct stack_trace one = {0, 1, entries, 0};
	save_stack_trace_regs(&regs, &one);
	EXPECT_EQ(one.nr_entries, 1u);
	EXPECT_EQ(entries[0], regs.ARM_pc);
	EXPECT_EQ(entries[1], 0x5a5a5a5aul);

	struct stack_trace two = {0, 2, entries, 0};
	save_stack_trace_regs(&regs, &two);
	EXPECT_EQ(two.nr_entries, 2u);
	EXPECT_EQ(entries[1], 0xbf00beeful);
	EXPECT_EQ(entries[2], 0x5a5a5a5aul);

	// A skipped frame is not saved, and neither is its exception frame.
	struct stack_trace skipped = {0, 2, entries, 1};
	entries[0] = 0;
	save_stack_trace_regs(&regs, &skipped);
	EXPECT_TRUE(skipped.nr_entries == 0 || entries[0] != regs.ARM_pc);
}

namespace {

struct completion wake;

noinline int sleeper_main(void *)
{
	wait_for_completion(&wake);
	barrier();
	return 0;
}

} // namespace

OVTEST(unwind, wait_channel_of_a_sleeping_thread)
{
	init_completion(&wake);
	struct task_struct *p = unit_thread_create(sleeper_main, nullptr, 0);
	ASSERT_TRUE(!IS_ERR(p));
	get_task_struct(p);
	schedule();
	ASSERT_EQ(p->state, long(TASK_UNINTERRUPTIBLE));
	unsigned long w = get_wchan(p);
	EXPECT_TRUE(w != 0);
	EXPECT_FALSE(in_sched_functions(w));
	EXPECT_TRUE(kernel_text_address(w));
	// Its saved stack leaves the scheduler out and reaches the thread's
	// own function.
	unsigned long entries[16];
	unsigned int n = stack_trace_save_tsk(p, entries, 16, 0);
	ASSERT_TRUE(n > 0);
	EXPECT_FALSE(in_sched_functions(entries[0]));
	bool found = false;
	char buf[128];
	for (unsigned int i = 0; i < n; i++)
		found |= strstr(name_of(entries[i], buf, sizeof buf), "sleeper_main") != nullptr;
	EXPECT_TRUE(found);
	// The running task has none.
	EXPECT_EQ(get_wchan(get_current()), 0ul);
	complete(&wake);
	schedule();
	put_task_struct(p);
}
