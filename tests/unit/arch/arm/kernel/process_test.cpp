// Threads on the processor: two hand-built kernel threads switched back
// and forth through __switch_to (callee-saved registers, sp, TLS value,
// domain register and the notifier chain), the frame copy_thread builds
// for kernel threads and user forks (and a kernel thread actually started
// through it), exec and exit notifications, the wait channel and the
// power-off hook.
#include "ovtest.h"

#include <asm/domain.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/system_misc.h>
#include <asm/thread_info.h>
#include <asm/tls.h>
#include <asm/traps.h>
#include <ovrin/irqflags.h>
#include <ovrin/notifier.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/task.h>

#include "thread_harness.h"

namespace {

constinit union thread_union stack_b __aligned(THREAD_SIZE);
constinit union thread_union stack_c __aligned(THREAD_SIZE);
constinit struct task_struct task_b = {};
constinit struct task_struct task_c = {};
struct thread_info *main_ti;
// Stands in for the vectors page: the TLS word is at its usual offset.
alignas(4096) u8 fake_vectors[4096];
#define tls_slot (*reinterpret_cast<volatile unsigned long *>(fake_vectors + VECTORS_TLS_OFFSET))

// What the second thread saw each time it ran.
struct {
	struct task_struct *first_prev;
	struct thread_info *ti;
	struct task_struct *cur;
	unsigned long tls;
	u32 domain;
	unsigned long mask;
	int rounds;
	unsigned long arg;
} seen;

// The thread notifier events, in order.
struct {
	unsigned long event[8];
	void *data[8];
	int n;
} notes;

int record_note(struct notifier_block *, unsigned long event, void *data)
{
	if (notes.n < 8) {
		notes.event[notes.n] = event;
		notes.data[notes.n] = data;
	}
	notes.n++;
	return NOTIFY_DONE;
}

struct notifier_block recorder = {record_note, nullptr, 0};

// Runs a test as the "main" thread: its TLS value and the vectors page are
// the test's own, and the notifier records every event; all is put back after.
class thread_fixture {
public:
	thread_fixture()
	    : old_vectors_(vectors_page), old_tp_(current_thread_info()->tp_value[0]), old_domain_(get_domain())
	{
		main_ti = current_thread_info();
		vectors_page = fake_vectors;
		main_ti->tp_value[0] = 0x1111;
		tls_slot = 0x1111;
		memset(&seen, 0, sizeof(seen));
		memset(&notes, 0, sizeof(notes));
		atomic_notifier_chain_register(&thread_notify_head, &recorder);
	}
	~thread_fixture()
	{
		atomic_notifier_chain_unregister(&thread_notify_head, &recorder);
		main_ti->tp_value[0] = old_tp_;
		vectors_page = old_vectors_;
		set_domain(old_domain_);
	}

private:
	void *old_vectors_;
	unsigned long old_tp_;
	u32 old_domain_;
};

// A thread that starts at thread_start with r4..fp = 0x4000 + i.
void build_thread(union thread_union *stack, struct task_struct *task, unsigned long tls, u32 domain)
{
	memset(stack, 0, sizeof(*stack));
	memset(task, 0, sizeof(*task));
	task->stack = stack;
	task->flags = PF_KTHREAD;
	task->state = TASK_RUNNING;
	struct thread_info *ti = &stack->thread_info;
	ti->task = task;
	ti->tp_value[0] = tls;
	ti->cpu_domain = domain;
	u32 *ctx = &ti->cpu_context.r4;
	for (int i = 0; i < 8; i++)
		ctx[i] = 0x4000 + i;
	ti->cpu_context.sp = reinterpret_cast<unsigned long>(stack) + THREAD_START_SP;
	ti->cpu_context.pc = reinterpret_cast<unsigned long>(&thread_start);
}

} // namespace

// The second thread: reports what it sees and switches straight back to
// the main thread, with its own pattern in the callee-saved registers.
extern "C" void thread_body(struct task_struct *prev)
{
	seen.first_prev = prev;
	for (;;) {
		seen.ti = current_thread_info();
		seen.cur = get_current();
		seen.tls = tls_slot;
		seen.domain = get_domain();
		seen.rounds++;
		seen.mask |= switch_with_pattern(&task_b, &stack_b.thread_info, main_ti, 0xb0b00000 + 16 * seen.rounds);
	}
}

OVTEST(thread_switch, registers_tls_and_domain_follow_each_thread)
{
	thread_fixture fx;
	build_thread(&stack_b, &task_b, 0x2222, DACR_UACCESS);
	u32 my_domain = get_domain();

	unsigned long mask = 0;
	for (int round = 0; round < 3; round++) {
		mask |= switch_with_pattern(&init_task, main_ti, &stack_b.thread_info, 0xa0a00000 + 16 * round);
		EXPECT_EQ(switch_last_prev, &task_b);
		// Back here: our own TLS value and domain register again.
		EXPECT_EQ(tls_slot, 0x1111UL);
		EXPECT_EQ(get_domain(), my_domain);
	}
	EXPECT_EQ(mask, 0UL);

	// The first run started from the hand-built context.
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(thread_start_regs[i], 0x4000UL + i);
	EXPECT_EQ(thread_start_regs[8], reinterpret_cast<unsigned long>(&stack_b) + THREAD_START_SP);
	EXPECT_EQ(seen.first_prev, &init_task);

	// The second thread ran on its own stack, with its own TLS value and
	// domain, and its registers survived its switches too.
	EXPECT_EQ(seen.rounds, 3);
	EXPECT_EQ(seen.ti, &stack_b.thread_info);
	EXPECT_EQ(seen.cur, &task_b);
	EXPECT_EQ(seen.tls, 0x2222UL);
	EXPECT_EQ(seen.domain, u32(DACR_UACCESS));
	EXPECT_EQ(seen.mask, 0UL);
	EXPECT_EQ(main_ti->cpu_domain, my_domain);

	// One switch event per switch, with the incoming thread.
	ASSERT_EQ(notes.n, 6);
	for (int i = 0; i < 6; i++) {
		t->context = i % 2 ? "switch back" : "switch out";
		EXPECT_EQ(notes.event[i], (unsigned long)(THREAD_NOTIFY_SWITCH));
		EXPECT_EQ(notes.data[i],
			  i % 2 ? static_cast<void *>(main_ti) : static_cast<void *>(&stack_b.thread_info));
	}
}

namespace {
// A kernel thread started through copy_thread and ret_from_fork.
void kthread_fn(unsigned long arg)
{
	seen.arg = arg;
	seen.ti = current_thread_info();
	seen.cur = get_current();
	seen.tls = tls_slot;
	for (;;) {
		seen.rounds++;
		seen.mask |= switch_with_pattern(&task_c, &stack_c.thread_info, main_ti, 0xc0c00000);
	}
}
} // namespace

OVTEST(copy_thread, kernel_thread_frame_and_first_run)
{
	thread_fixture fx;
	memset(&stack_c, 0xff, sizeof(stack_c));
	memset(&task_c, 0, sizeof(task_c));
	task_c.stack = &stack_c;
	task_c.flags = PF_KTHREAD;
	struct thread_info *ti = &stack_c.thread_info;
	ti->task = &task_c;
	ti->tp_value[0] = 0x5555;

	unsigned long fn = reinterpret_cast<unsigned long>(&kthread_fn);
	EXPECT_EQ(copy_thread(0, fn, 0xfeed, &task_c, 0x7777), 0);

	struct pt_regs *regs = task_pt_regs(&task_c);
	EXPECT_EQ(reinterpret_cast<unsigned long>(regs),
		  reinterpret_cast<unsigned long>(&stack_c) + THREAD_SIZE - 8 - sizeof(struct pt_regs));
	for (int i = 0; i < 18; i++) {
		t->context = "frame word";
		EXPECT_EQ(regs->uregs[i], i == 16 ? (unsigned long)(SVC_MODE) : 0UL);
	}
	t->context = nullptr;
	EXPECT_EQ(ti->cpu_context.r4, 0xfeedU);
	EXPECT_EQ(ti->cpu_context.r5, u32(fn));
	EXPECT_EQ(ti->cpu_context.r6 | ti->cpu_context.r7 | ti->cpu_context.r8 | ti->cpu_context.r9 |
			  ti->cpu_context.sl | ti->cpu_context.fp,
		  0U);
	EXPECT_EQ(ti->cpu_context.sp, u32(reinterpret_cast<unsigned long>(regs)));
	EXPECT_EQ(ti->cpu_context.pc, u32(reinterpret_cast<unsigned long>(&ret_from_fork)));
	EXPECT_EQ(ti->cpu_domain, get_domain());
	// No set-TLS flag: the value is kept; the second word is always 0.
	EXPECT_EQ(ti->tp_value[0], 0x5555UL);
	EXPECT_EQ(ti->tp_value[1], 0UL);
	ASSERT_EQ(notes.n, 1);
	EXPECT_EQ(notes.event[0], (unsigned long)(THREAD_NOTIFY_COPY));
	EXPECT_EQ(notes.data[0], static_cast<void *>(ti));

	// Run it: ret_from_fork calls the function with its argument on the
	// new thread's stack.
	EXPECT_EQ(switch_with_pattern(&init_task, main_ti, ti, 0xd0d00000), 0UL);
	EXPECT_EQ(seen.arg, 0xfeedUL);
	EXPECT_EQ(seen.ti, ti);
	EXPECT_EQ(seen.cur, &task_c);
	EXPECT_EQ(seen.tls, 0x5555UL);
	EXPECT_EQ(switch_last_prev, &task_c);
	EXPECT_EQ(switch_with_pattern(&init_task, main_ti, ti, 0xd0d00010), 0UL);
	EXPECT_EQ(seen.rounds, 2);
	EXPECT_EQ(seen.mask, 0UL);
}

OVTEST(copy_thread, user_fork_copies_the_parent_frame)
{
	static const struct {
		const char *name;
		unsigned long flags, stack_start, tls;
		unsigned long want_tls;
	} rows[] = {
		{"same stack, TLS inherited", 0, 0, 0x9999, 0x3333},
		{"new stack, new TLS", CF_SET_TLS, 0xbe001000, 0x9999, 0x9999},
	};
	thread_fixture fx;
	auto *parent = reinterpret_cast<struct pt_regs *>(reinterpret_cast<char *>(main_ti) + THREAD_START_SP) - 1;
	for (const auto &row : rows) {
		t->context = row.name;
		memset(&stack_c, 0xff, sizeof(stack_c));
		memset(&task_c, 0, sizeof(task_c));
		task_c.stack = &stack_c;
		stack_c.thread_info.tp_value[0] = 0x3333;
		EXPECT_EQ(copy_thread(row.flags, row.stack_start, 0, &task_c, row.tls), 0);
		struct pt_regs *regs = task_pt_regs(&task_c);
		EXPECT_EQ(regs->ARM_r0, 0UL);
		for (int i = 1; i < 18; i++)
			if (i != 13)
				EXPECT_EQ(regs->uregs[i], parent->uregs[i]);
		EXPECT_EQ(regs->ARM_sp, row.stack_start ? row.stack_start : parent->ARM_sp);
		EXPECT_EQ(stack_c.thread_info.tp_value[0], row.want_tls);
		EXPECT_EQ(stack_c.thread_info.cpu_context.r4 | stack_c.thread_info.cpu_context.r5, 0U);
		EXPECT_EQ(stack_c.thread_info.cpu_context.pc, u32(reinterpret_cast<unsigned long>(&ret_from_fork)));
	}
}

OVTEST(thread_hooks, exec_clears_coprocessor_and_tls_state)
{
	thread_fixture fx;
	u8 used_cp[16];
	memcpy(used_cp, main_ti->used_cp, sizeof(used_cp));
	union fp_state fp = main_ti->fpstate;
	memset(main_ti->used_cp, 1, sizeof(main_ti->used_cp));
	memset(&main_ti->fpstate, 0x5a, sizeof(main_ti->fpstate));

	flush_thread();
	bool clear = true;
	for (u8 b : main_ti->used_cp)
		clear &= b == 0;
	for (u32 w : main_ti->fpstate.words)
		clear &= w == 0;
	EXPECT_TRUE(clear);
	EXPECT_EQ(main_ti->tp_value[0], 0UL);
	EXPECT_EQ(tls_slot, 0UL);

	build_thread(&stack_b, &task_b, 0, DACR_KERNEL);
	exit_thread(&task_b);
	ASSERT_EQ(notes.n, 2);
	EXPECT_EQ(notes.event[0], (unsigned long)(THREAD_NOTIFY_FLUSH));
	EXPECT_EQ(notes.data[0], static_cast<void *>(main_ti));
	EXPECT_EQ(notes.event[1], (unsigned long)(THREAD_NOTIFY_EXIT));
	EXPECT_EQ(notes.data[1], static_cast<void *>(&stack_b.thread_info));

	memcpy(main_ti->used_cp, used_cp, sizeof(used_cp));
	main_ti->fpstate = fp;
}

OVTEST(thread_hooks, set_tls_publishes_at_once)
{
	thread_fixture fx;
	set_tls(0xcafe0000);
	EXPECT_EQ(main_ti->tp_value[0], 0xcafe0000UL);
	EXPECT_EQ(tls_slot, 0xcafe0000UL);
}

OVTEST(thread_hooks, wait_channel)
{
	build_thread(&stack_b, &task_b, 0, DACR_KERNEL);
	struct thread_info *ti = &stack_b.thread_info;
	unsigned long base = reinterpret_cast<unsigned long>(&stack_b);
	static const struct {
		const char *name;
		long state;
		unsigned long sp_off, pc;
		bool want_pc;
	} rows[] = {
		{"running", TASK_RUNNING, 0x1000, 0x8000, false},
		{"sp below the stack", TASK_INTERRUPTIBLE, 0x3000, 0x8000, false},
		{"sp above the stack", TASK_INTERRUPTIBLE, THREAD_SIZE, 0x8000, false},
		{"not in the kernel's text", TASK_UNINTERRUPTIBLE, 0x1000, 0x8000, false},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		task_b.state = row.state;
		ti->cpu_context.sp = row.sp_off == 0x3000 ? base - 4 : base + row.sp_off;
		ti->cpu_context.pc = row.pc ? row.pc : reinterpret_cast<unsigned long>(&schedule);
		EXPECT_EQ(get_wchan(&task_b), row.want_pc ? row.pc : 0UL);
	}
	t->context = nullptr;
	EXPECT_EQ(get_wchan(nullptr), 0UL);
	EXPECT_EQ(get_wchan(get_current()), 0UL);
}

namespace {
int power_off_calls;
void count_power_off(void)
{
	power_off_calls++;
}
} // namespace

OVTEST(thread_hooks, power_off_without_a_hook_returns)
{
	unsigned long flags;
	local_irq_save(flags);
	auto *old = pm_power_off;
	pm_power_off = nullptr;
	machine_power_off();
	EXPECT_TRUE(irqs_disabled());
	pm_power_off = count_power_off;
	machine_power_off();
	EXPECT_EQ(power_off_calls, 1);
	pm_power_off = old;
	local_irq_restore(flags);
}

OVTEST(thread_hooks, start_thread_enters_user_mode)
{
	struct pt_regs regs;
	memset(&regs, 0xaa, sizeof(regs));
	start_thread(&regs, 0x10001, 0xbefffe00);
	EXPECT_EQ(regs.ARM_pc, 0x10000UL);
	EXPECT_EQ(regs.ARM_cpsr, (unsigned long)(USR_MODE | PSR_T_BIT));
	EXPECT_EQ(regs.ARM_sp, 0xbefffe00UL);
	EXPECT_EQ(regs.ARM_r0 | regs.ARM_lr | regs.ARM_ORIG_r0, 0UL);
	start_thread(&regs, 0x10000, 0xbefffe00);
	EXPECT_EQ(regs.ARM_cpsr, (unsigned long)(USR_MODE));
}

namespace {
int idle_calls;
bool idle_irqs_masked;
void board_idle(void)
{
	idle_calls++;
	idle_irqs_masked = irqs_disabled();
}
} // namespace

OVTEST(thread_hooks, idle_through_the_board_hook)
{
	unsigned long flags;
	local_irq_save(flags);
	auto *old = arm_pm_idle;
	arm_pm_idle = board_idle;
	arch_cpu_idle();
	// The board's hook runs with IRQs masked; they are on afterwards.
	bool enabled_after = !irqs_disabled();
	local_irq_restore(flags);
	arm_pm_idle = old;
	EXPECT_EQ(idle_calls, 1);
	EXPECT_TRUE(idle_irqs_masked);
	EXPECT_TRUE(enabled_after);
}
