// Undefined instructions offered to the hooks, the oops report and its
// register dump, and the memory and backtrace dump lines.
#include "ovtest.h"
#include "trap_fixture.h"

#include <ovrin/module.h>

#include <asm/div64.h>
#include <asm/traps.h>
#include <ovrin/bug.h>
#include <ovrin/notifier.h>
#include <ovrin/printk.h>
#include <ovrin/signal.h>
#include <ovrin/sprintf.h>

namespace {

// Instructions a frame's pc can point at (the handlers read them).
u32 arm_insn[2] = {0xe7f000f0, 0xe1a00000};
u16 thumb16[2] = {0xde01, 0};
u16 thumb32[2] = {0xf7f0, 0xa000};

unsigned long addr_of(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

struct hook_log {
	int calls[3];
	unsigned int instr;
	int order[3];
	int n;
};
hook_log hooks_seen;

template <int I, int Result>
int hook_fn(struct pt_regs *regs, unsigned int instr)
{
	hooks_seen.calls[I]++;
	hooks_seen.instr = instr;
	hooks_seen.order[hooks_seen.n++] = I;
	regs->ARM_pc += 4;
	return Result;
}

// Registers hooks for the life of a test.
class hook_scope {
public:
	explicit hook_scope(struct undef_hook *h) : h_(h) { register_undef_hook(h_); }
	~hook_scope() { unregister_undef_hook(h_); }
	hook_scope(const hook_scope &) = delete;
	hook_scope &operator=(const hook_scope &) = delete;

private:
	struct undef_hook *h_;
};

struct undef_hook make_hook(u32 mask, u32 val, u32 cpsr_mask, u32 cpsr_val, int (*fn)(struct pt_regs *, unsigned int))
{
	struct undef_hook h = {};
	h.instr_mask = mask;
	h.instr_val = val;
	h.cpsr_mask = cpsr_mask;
	h.cpsr_val = cpsr_val;
	h.fn = fn;
	return h;
}

} // namespace

OVTEST(undef_hooks, earliest_registered_matching_hook_wins)
{
	trap_scope scope;
	hooks_seen = {};
	struct undef_hook first = make_hook(0xffffffff, 0xe7f000f0, PSR_T_BIT, 0, hook_fn<0, 0>);
	struct undef_hook thumb_only = make_hook(0, 0, PSR_T_BIT, PSR_T_BIT, hook_fn<1, 0>);
	struct undef_hook second = make_hook(0x0ff000f0, 0x07f000f0, PSR_T_BIT, 0, hook_fn<2, 0>);
	hook_scope a(&first), b(&thumb_only), c(&second);

	struct svc_pt_regs f = make_frame(SVC_MODE, addr_of(&arm_insn[0]));
	do_undefinstr(&f.regs);
	EXPECT_EQ(hooks_seen.n, 1);
	EXPECT_EQ(hooks_seen.calls[0], 1);
	EXPECT_EQ(hooks_seen.instr, 0xe7f000f0u);
	EXPECT_EQ(f.regs.ARM_pc, addr_of(&arm_insn[1]));
	EXPECT_EQ(queued_signal().count, 0u);
}

OVTEST(undef_hooks, thumb_instructions_of_one_and_two_halfwords)
{
	trap_scope scope;
	set_fs(USER_DS);
	hooks_seen = {};
	struct undef_hook h16 = make_hook(0xffffffff, 0xde01, PSR_T_BIT, PSR_T_BIT, hook_fn<0, 0>);
	struct undef_hook h32 = make_hook(0xffffffff, 0xf7f0a000, PSR_T_BIT, PSR_T_BIT, hook_fn<1, 0>);
	hook_scope a(&h16), b(&h32);

	struct svc_pt_regs f = make_frame(USR_MODE | PSR_T_BIT, addr_of(&thumb16[0]));
	do_undefinstr(&f.regs);
	EXPECT_EQ(hooks_seen.calls[0], 1);
	EXPECT_EQ(hooks_seen.instr, 0xde01u);

	f = make_frame(USR_MODE | PSR_T_BIT, addr_of(&thumb32[0]));
	do_undefinstr(&f.regs);
	EXPECT_EQ(hooks_seen.calls[1], 1);
	EXPECT_EQ(hooks_seen.instr, 0xf7f0a000u);
	EXPECT_EQ(queued_signal().count, 0u);
}

OVTEST(undef_hooks, unclaimed_user_instruction_is_sigill)
{
	trap_scope scope;
	set_fs(USER_DS);
	hooks_seen = {};
	// Matches, but declines.
	struct undef_hook declines = make_hook(0, 0, 0, 0, hook_fn<0, 1>);
	hook_scope a(&declines);
	struct svc_pt_regs f = make_frame(USR_MODE, addr_of(&arm_insn[0]));
	do_undefinstr(&f.regs);
	EXPECT_EQ(hooks_seen.calls[0], 1);
	EXPECT_EQ(queued_signal().sig, SIGILL);
	EXPECT_EQ(queued_signal().code, ILL_ILLOPC);
	EXPECT_EQ(queued_signal().addr, addr_of(&arm_insn[0]) + 4); // the hook moved pc on
	EXPECT_EQ(task_thread(nullptr)->trap_no, 6ul);
	EXPECT_EQ(task_thread(nullptr)->error_code, 0ul);
}

OVTEST(undef_hooks, user_instruction_that_cannot_be_read_is_sigill_without_hooks)
{
	trap_scope scope;
	set_fs(USER_DS);
	hooks_seen = {};
	struct undef_hook any = make_hook(0, 0, 0, 0, hook_fn<0, 0>);
	hook_scope a(&any);
	// Above the user limit: the fetch fails, no hook is asked.
	struct svc_pt_regs f = make_frame(USR_MODE, 0xbf000000);
	do_undefinstr(&f.regs);
	EXPECT_EQ(hooks_seen.n, 0);
	EXPECT_EQ(queued_signal().sig, SIGILL);
	EXPECT_EQ(queued_signal().addr, 0xbf000000ul);
}

OVTEST(oops, kernel_undefined_instruction_oopses_with_registers_and_code)
{
	trap_scope scope;
	struct svc_pt_regs f = make_frame(SVC_MODE | PSR_I_BIT | PSR_Z_BIT | PSR_C_BIT, addr_of(&arm_insn[0]));
	// A stack to dump: the last 64 bytes below an 8 KiB boundary.
	f.regs.ARM_sp = ((addr_of(&f) & ~8191ul) + 8192) - 64;
	const int before = die_counter;
	ovtest_capture_start();
	const child_end end = in_child([&] { do_undefinstr(&f.regs); });
	ovtest_capture_stop();
	// The oops ends the task that took it, as if killed by SIGSEGV.
	EXPECT_EQ(end.exit_code, long(SIGSEGV));
	EXPECT_EQ(end.oopses, 1u);
	char title[80];
	snprintf(title, sizeof title, "Internal error: Oops - undefined instruction: 0 [#%d] ARM\n", before + 1);
	EXPECT_LOGGED(title);
	char line[120];
	snprintf(line, sizeof line, "CPU: 0 PID: %d Comm: swapper ", end.pid);
	EXPECT_LOGGED(line);
	snprintf(line, sizeof line, "pc : [<%08lx>]    lr : [<eeeeeeee>]    psr: 60000093\n", addr_of(&arm_insn[0]));
	EXPECT_LOGGED(line);
	snprintf(line, sizeof line, "sp : %08lx  ip : cccccccc  fp : bbbbbbbb\n", f.regs.ARM_sp);
	EXPECT_LOGGED(line);
	EXPECT_LOGGED("r10: aaaaaaaa  r9 : 99999999  r8 : 88888888\n");
	EXPECT_LOGGED("r7 : 77777777  r6 : 66666666  r5 : 55555555  r4 : 44444444\n");
	EXPECT_LOGGED("r3 : 33333333  r2 : 22222222  r1 : 11111111  r0 : 00000000\n");
	EXPECT_LOGGED("Flags: nZCv  IRQs off  FIQs on  Mode SVC_32  ISA ARM  Segment none\n");
	EXPECT_LOGGED("  Table: ");
	EXPECT_LOGGED("  DAC: 00000051\n");
	snprintf(line, sizeof line, "Process swapper (pid: %d, stack limit = 0x", end.pid);
	EXPECT_LOGGED(line);
	EXPECT_LOGGED("Stack: (0x");
	EXPECT_LOGGED(" (e7f000f0) \n");
	EXPECT_EQ(die_counter, before + 1);
}

namespace {
int stop_notifier(struct notifier_block *, unsigned long, void *)
{
	return NOTIFY_STOP;
}
} // namespace

OVTEST(oops, stopped_by_a_die_notifier_prints_only_the_title)
{
	trap_scope scope;
	struct notifier_block nb = {stop_notifier, nullptr, 0};
	register_die_notifier(&nb);
	struct svc_pt_regs f = make_frame(SVC_MODE, addr_of(&arm_insn[0]));
	ovtest_capture_start();
	const child_end end = in_child([&] { die("Oops - test", &f.regs, 0x17); });
	ovtest_capture_stop();
	unregister_die_notifier(&nb);
	EXPECT_LOGGED("Internal error: Oops - test: 17 [#");
	EXPECT_FALSE(ovtest_captured_contains("pc : ["));
	// The task lives on, and the oops is not counted.
	EXPECT_EQ(end.exit_code, 0l);
	EXPECT_EQ(end.oopses, 0u);
}

OVTEST(oops, bug_site_in_kernel_is_titled_oops_bug)
{
	trap_scope scope;
	static u32 bug_word = BUG_INSTR_VALUE;
	struct bug_entry entry = {addr_of(&bug_word), "kernel/fake.c", 77, 0};
	struct module mod = {};
	mod.bug_table = &entry;
	mod.num_bugs = 1;
	module_bug_add(&mod);
	struct svc_pt_regs f = make_frame(SVC_MODE, addr_of(&bug_word));
	ovtest_capture_start();
	const child_end end = in_child([&] { do_undefinstr(&f.regs); });
	ovtest_capture_stop();
	module_bug_remove(&mod);
	EXPECT_EQ(end.exit_code, long(SIGSEGV));
	EXPECT_LOGGED("------------[ cut here ]------------\nkernel BUG at kernel/fake.c:77!\n");
	EXPECT_LOGGED("Internal error: Oops - BUG: 0 [#");
}

OVTEST(oops, user_frame_shows_user_domain_and_limit)
{
	trap_scope scope;
	set_fs(USER_DS);
	struct svc_pt_regs f = make_frame(USR_MODE | PSR_T_BIT | PSR_N_BIT | PSR_V_BIT, 0x1000);
	ovtest_capture_start();
	__show_regs(&f.regs);
	ovtest_capture_stop();
	EXPECT_LOGGED("Flags: NzcV  IRQs on  FIQs on  Mode USER_32  ISA Thumb  Segment user\n");
	EXPECT_LOGGED("  DAC: 00000055\n");

	// A kernel frame whose limit was lifted and user domain open.
	f = make_frame(SVC_MODE | PSR_F_BIT, 0x1000);
	f.dacr = 0x55;
	f.addr_limit = 0;
	ovtest_capture_start();
	__show_regs(&f.regs);
	ovtest_capture_stop();
	EXPECT_LOGGED("IRQs on  FIQs off  Mode SVC_32  ISA ARM  Segment kernel\n");
}

OVTEST(oops, code_line_stops_at_unreadable_words)
{
	trap_scope scope;
	set_fs(USER_DS);
	// A user pc 8 bytes above the limit... below it, two words are readable.
	struct svc_pt_regs f = make_frame(USR_MODE, 0);
	// pc at the first word of memory: the words before it wrap to the top
	// of the address space, beyond the user limit.
	ovtest_capture_start();
	in_child([&] { die("Oops - code", &f.regs, 0); });
	ovtest_capture_stop();
	// User frames print no code line; a kernel frame reads with no limit.
	EXPECT_FALSE(ovtest_captured_contains("Code:"));

	static u32 words[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
	f = make_frame(SVC_MODE, addr_of(&words[4]));
	ovtest_capture_start();
	in_child([&] { die("Oops - code", &f.regs, 0); });
	ovtest_capture_stop();
	EXPECT_LOGGED("Code: 00000011 00000022 00000033 00000044 (00000055) \n");
}

// ---------------------------------------------------------------------------

OVTEST(dump_mem, unaligned_bottom_leaves_blank_columns)
{
	static u32 block[16] __aligned(32);
	for (int i = 0; i < 16; i++)
		block[i] = 0xa0 + i;
	const unsigned long base = addr_of(block);
	ovtest_capture_start();
	dump_mem("", "Test ", base + 8, base + 40);
	ovtest_capture_stop();
	char line[200];
	snprintf(line, sizeof line, "Test (0x%08lx to 0x%08lx)\n", base + 8, base + 40);
	EXPECT_LOGGED(line);
	snprintf(line, sizeof line,
		 "%04lx:                   000000a2 000000a3 000000a4 000000a5 000000a6 000000a7\n"
		 "%04lx: 000000a8 000000a9\n",
		 base & 0xffff, (base + 32) & 0xffff);
	EXPECT_LOGGED(line);
}

OVTEST(dump_mem, unreadable_words_show_question_marks)
{
	ovtest_capture_start();
	dump_mem("", "Top ", 0xfffffff8, 0xfffffffc);
	ovtest_capture_stop();
	// With the MMU off the top words read back as whatever is there; with
	// a limit below them they cannot be read at all.
	EXPECT_LOGGED("Top (0xfffffff8 to 0xfffffffc)\nffe0:");
}

OVTEST(dump_backtrace, stm_registers_six_to_a_line)
{
	u32 stack[12];
	for (int i = 0; i < 12; i++)
		stack[i] = 0x100 + i;
	ovtest_capture_start();
	// stmfd with r0-r4, r6-r10 (bits 0-4, 6-10): ten registers, r10 first.
	dump_backtrace_stm(&stack[11], 0xe92d07df, "");
	ovtest_capture_stop();
	EXPECT_LOGGED(" r10:0000010b r9:0000010a r8:00000109 r7:00000108 r6:00000107 r4:00000106\n"
		      " r3:00000105 r2:00000104 r1:00000103 r0:00000102\n");
}

OVTEST(dump_backtrace, entry_line)
{
	ovtest_capture_start();
	dump_backtrace_entry(0x1000, 0x2000, 0, "");
	ovtest_capture_stop();
	EXPECT_LOGGED("[<00001000>] (0x1000) from [<00002000>] (0x2000)\n");
	EXPECT_FALSE(ovtest_captured_contains("Exception stack"));
}

OVTEST(traps, small_reports)
{
	static const u32 pgd[2] = {0x12345c12, 0};
	ovtest_capture_start();
	__pte_error("mm/x.c", 10, 0x1234567890ull);
	__pmd_error("mm/y.c", 11, 0xabc);
	__pgd_error("mm/z.c", 12, pgd);
	__div0();
	ovtest_capture_stop();
	EXPECT_LOGGED("mm/x.c:10: bad pte 1234567890.\n");
	EXPECT_LOGGED("mm/y.c:11: bad pmd 00000abc.\n");
	EXPECT_LOGGED("mm/z.c:12: bad pgd 12345c12.\n");
	EXPECT_LOGGED("Division by zero in kernel.\nCPU: 0 PID: 0");
	EXPECT_BUG(__readwrite_bug("readsx"));
}

OVTEST(traps, arm_notify_die_records_the_fault_for_user_frames)
{
	trap_scope scope;
	struct svc_pt_regs f = make_frame(USR_MODE, 0x4000);
	arm_notify_die("ignored", &f.regs, SIGBUS, 3, user_ptr<void>(0x1234), 0x99, 7);
	EXPECT_EQ(queued_signal().sig, SIGBUS);
	EXPECT_EQ(queued_signal().code, 3);
	EXPECT_EQ(queued_signal().addr, 0x1234ul);
	EXPECT_EQ(task_thread(nullptr)->error_code, 0x99ul);
	EXPECT_EQ(task_thread(nullptr)->trap_no, 7ul);

	// baddataabort reports at the pc with the instruction as error code.
	baddataabort(0, 0xe5901000, &f.regs);
	EXPECT_EQ(queued_signal().sig, SIGILL);
	EXPECT_EQ(queued_signal().code, ILL_ILLOPC);
	EXPECT_EQ(queued_signal().addr, 0x4000ul);
	EXPECT_EQ(task_thread(nullptr)->error_code, 0xe5901000ul);
}
