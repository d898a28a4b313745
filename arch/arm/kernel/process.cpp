// The processor side of threads: a new thread's saved context and first
// frame, exec and exit of a thread (with the thread notifier chain the VFP
// code follows threads through), the wait channel of a sleeping thread,
// the idle hooks and the halt, power-off and restart paths; the running
// thread's flag changes.
#include <asm/domain.h>
#include <asm/processor.h>
#include <asm/proc-fns.h>
#include <asm/ptrace.h>
#include <asm/system_misc.h>
#include <asm/thread_info.h>
#include <asm/tls.h>
#include <ovrin/delay.h>
#include <ovrin/irqflags.h>
#include <ovrin/leds.h>
#include <ovrin/notifier.h>
#include <ovrin/printk.h>
#include <ovrin/reboot.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/task.h>

static_assert(__builtin_offsetof(struct atomic_notifier_head, head) == THREAD_NOTIFY_FIRST, "thread_notify_head");

extern "C" {
ATOMIC_NOTIFIER_HEAD(thread_notify_head);

void (*arm_pm_idle)(void);
void (*pm_power_off)(void);
// The board's restart hook, installed by the machine set-up.
void (*arm_pm_restart)(enum reboot_mode mode, const char *cmd);
}

static inline void thread_notify(unsigned long event, struct thread_info *ti)
{
	atomic_notifier_call_chain(&thread_notify_head, event, ti);
}

// The frame at the top of the running thread's stack: its user registers.
static inline struct pt_regs *current_pt_regs(void)
{
	auto *top = reinterpret_cast<char *>(current_thread_info()) + THREAD_START_SP;
	return reinterpret_cast<struct pt_regs *>(top) - 1;
}

extern "C" int copy_thread(unsigned long clone_flags, unsigned long stack_start, unsigned long stk_sz,
			   struct task_struct *p, unsigned long tls)
{
	struct thread_info *thread = task_thread_info(p);
	struct pt_regs *childregs = task_pt_regs(p);

	memset(&thread->cpu_context, 0, sizeof(thread->cpu_context));
	thread->cpu_domain = get_domain();

	if (!(p->flags & (PF_KTHREAD | PF_IO_WORKER))) {
		*childregs = *current_pt_regs();
		childregs->ARM_r0 = 0;
		if (stack_start)
			childregs->ARM_sp = stack_start;
	} else {
		memset(childregs, 0, sizeof(*childregs));
		// ret_from_fork calls r5(r4) for a kernel thread.
		thread->cpu_context.r4 = stk_sz;
		thread->cpu_context.r5 = stack_start;
		childregs->ARM_cpsr = SVC_MODE;
	}
	thread->cpu_context.pc = reinterpret_cast<unsigned long>(&ret_from_fork);
	thread->cpu_context.sp = reinterpret_cast<unsigned long>(childregs);

	if (clone_flags & CF_SET_TLS)
		thread->tp_value[0] = tls;
	thread->tp_value[1] = 0;

	thread_notify(THREAD_NOTIFY_COPY, thread);
	return 0;
}

// Exec of a new program: no coprocessor or TLS state survives.
extern "C" void flush_thread(void)
{
	struct thread_info *thread = current_thread_info();

	memset(thread->used_cp, 0, sizeof(thread->used_cp));
	memset(&thread->fpstate, 0, sizeof(thread->fpstate));
	set_tls(0);
	thread_notify(THREAD_NOTIFY_FLUSH, thread);
}

extern "C" void exit_thread(struct task_struct *tsk)
{
	thread_notify(THREAD_NOTIFY_EXIT, task_thread_info(tsk));
}

extern "C" void release_thread(struct task_struct *)
{
}

// The user registers of a task, as saved at its last entry.
extern "C" int dump_task_regs(struct task_struct *t, struct pt_regs *regs)
{
	*regs = *task_pt_regs(t);
	return 1;
}

// --- Idle ------------------------------------------------------------------

static inline void local_fiq_enable(void)
{
	unsigned long tmp;
	__asm__ __volatile__("mrs %0, cpsr\n\tbic %0, %0, #0x40\n\tmsr cpsr_c, %0" : "=r"(tmp) : : "memory", "cc");
}

extern "C" void arch_cpu_idle(void)
{
	if (arm_pm_idle)
		arm_pm_idle();
	else
		cpu_feroceon_do_idle();
	local_irq_enable();
}

extern "C" void arch_cpu_idle_prepare(void)
{
	local_fiq_enable();
}

extern "C" void arch_cpu_idle_enter(void)
{
	ledtrig_cpu(CPU_LED_IDLE_START);
}

extern "C" void arch_cpu_idle_exit(void)
{
	ledtrig_cpu(CPU_LED_IDLE_END);
}

// --- Halt, power-off, restart ------------------------------------------------

extern "C" void machine_shutdown(void)
{
}

extern "C" void machine_halt(void)
{
	local_irq_disable();
	for (;;)
		;
}

// Without a power-off hook there is nothing to do: the caller goes on.
extern "C" void machine_power_off(void)
{
	local_irq_disable();
	if (pm_power_off)
		pm_power_off();
}

extern "C" void machine_restart(char *cmd)
{
	local_irq_disable();
	if (arm_pm_restart)
		arm_pm_restart(reboot_mode, cmd);
	else
		do_kernel_restart(cmd);

	// Whatever was meant to reset the board did not.
	mdelay(1000);
	printk("Reboot failed -- System halted\n");
	for (;;)
		;
}

// A restart with no command, for when nothing may run first.
extern "C" void machine_emergency_restart(void)
{
	machine_restart(nullptr);
}

// The running thread's flags word, changed with IRQs masked
// (asm/thread_info.h).
void set_thread_flag(int bit)
{
	unsigned long flags = arch_local_irq_save();
	current_thread_info()->flags |= 1ul << bit;
	arch_local_irq_restore(flags);
}

void clear_thread_flag(int bit)
{
	unsigned long flags = arch_local_irq_save();
	current_thread_info()->flags &= ~(1ul << bit);
	arch_local_irq_restore(flags);
}

bool test_and_clear_thread_flag(int bit)
{
	unsigned long flags = arch_local_irq_save();
	bool was = test_thread_flag(bit);
	current_thread_info()->flags &= ~(1ul << bit);
	arch_local_irq_restore(flags);
	return was;
}
