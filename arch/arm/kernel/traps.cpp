// Undefined instructions, traps and oops reports.
//
// An instruction the processor could not execute is offered to the
// registered hooks; what no hook takes becomes SIGILL for user code and an
// oops for kernel code.  die() owns the oops report; bad_mode() the report
// of an exception taken in a mode that cannot take one.
#include <asm/cacheflush.h>
#include <asm/div64.h>
#include <asm/domain.h>
#include <asm/processor.h>
#include <asm/stacktrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/kexec.h>
#include <ovrin/module.h>
#include <ovrin/notifier.h>
#include <ovrin/panic.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

extern "C" {
// The vectors page's kernel address, recorded by early_trap_init.
void *vectors_page = nullptr;
constinit int die_counter = 0;
}

namespace {

constexpr u32 VECTORS_FILL = 0xe7fddef1;

constinit LIST_HEAD(undef_hook_list);

// Oops state: nesting count and owner (0 while a report runs, -1 otherwise).
constinit int die_nest_count = 0;
constinit int die_owner = -1;

// Reads one value the way user code would see it, with the caller's
// address limit; 0 or -EFAULT.
template <class T>
int read_user(unsigned long addr, T *val)
{
	return get_user(*val, user_ptr<const T>(addr));
}

// A fault-tolerant read of kernel memory.
template <class T>
int read_kernel(unsigned long addr, T *val)
{
	mm_segment_t fs = get_fs();
	set_fs(KERNEL_DS);
	int r = read_user(addr, val);
	set_fs(fs);
	return r;
}

// The instruction at the saved pc, or -EFAULT when it cannot be read.  A
// 32-bit Thumb instruction comes back as first << 16 | second.
int fetch_instruction(struct pt_regs *regs, u32 *instr)
{
	unsigned long pc = regs->ARM_pc;
	if (processor_mode(regs) == SVC_MODE) {
		if (thumb_mode(regs)) {
			u16 first = *reinterpret_cast<const u16 *>(pc);
			u32 v = first;
			if (first >= 0xe800)
				v = v << 16 | *reinterpret_cast<const u16 *>(pc + 2);
			*instr = v;
		} else {
			*instr = *reinterpret_cast<const u32 *>(pc);
		}
		return 0;
	}
	if (thumb_mode(regs)) {
		u16 first, second;
		if (read_user(pc, &first))
			return -EFAULT;
		u32 v = first;
		if (first >= 0xe800) {
			if (read_user(pc + 2, &second))
				return -EFAULT;
			v = v << 16 | second;
		}
		*instr = v;
		return 0;
	}
	return read_user(pc, instr);
}

using undef_fn = int (*)(struct pt_regs *, unsigned int);

undef_fn find_undef_hook(struct pt_regs *regs, u32 instr)
{
	undef_fn fn = nullptr;
	ovrin::irq_save_guard g;
	struct undef_hook *hook;
	list_for_each_entry(hook, &undef_hook_list, node) {
		// Keep the last match: the hook registered earliest wins.
		if ((instr & hook->instr_mask) == hook->instr_val &&
		    (regs->ARM_cpsr & hook->cpsr_mask) == hook->cpsr_val)
			fn = hook->fn;
	}
	return fn;
}

// "Code: " line: the words (halfwords in Thumb state) before pc and at it.
__cold void dump_instr(const char *lvl, struct pt_regs *regs)
{
	unsigned long addr = instruction_pointer(regs);
	const bool thumb = thumb_mode(regs);
	const int width = thumb ? 4 : 8;
	char str[sizeof("00000000 ") * 5 + 2 + 1 + 16];
	char *p = str;
	mm_segment_t fs = get_fs();
	if (!user_mode(regs))
		set_fs(KERNEL_DS);
	for (int i = -4; i < 1 + !!thumb; i++) {
		unsigned int val;
		int bad;
		if (thumb) {
			u16 v16;
			bad = read_user(addr + i * 2, &v16);
			val = v16;
		} else {
			bad = read_user(addr + i * 4, &val);
		}
		if (bad) {
			p += snprintf(p, sizeof(str) - (p - str), "bad PC value");
			break;
		}
		p += snprintf(p, sizeof(str) - (p - str), i == 0 ? "(%0*x) " : "%0*x ", width, val);
	}
	set_fs(fs);
	printk("%sCode: %s\n", lvl, str);
}

__cold int __die(const char *str, int err, struct pt_regs *regs)
{
	struct task_struct *tsk = current;
	printk(KERN_EMERG "Internal error: %s: %x [#%d] ARM\n", str, err, ++die_counter);
	if (notify_die(DIE_OOPS, str, regs, err, int(task_thread(tsk)->trap_no), SIGSEGV) & NOTIFY_STOP_MASK)
		return 1;

	print_modules();
	__show_regs(regs);
	char comm[17];
	__get_task_comm(comm, sizeof comm, tsk);
	printk(KERN_EMERG "Process %.*s (pid: %d, stack limit = 0x%p)\n", 16, comm, task_pid_nr(tsk),
	       static_cast<void *>(current_thread_info() + 1));

	if (!user_mode(regs) || in_interrupt()) {
		unsigned long sp = regs->ARM_sp;
		dump_mem(KERN_EMERG, "Stack: ", sp, (sp & ~(THREAD_SIZE - 1ul)) + THREAD_SIZE);
		unwind_backtrace(regs, tsk, KERN_EMERG);
		dump_instr(KERN_EMERG, regs);
	}
	return 0;
}

} // namespace

extern "C" void register_undef_hook(struct undef_hook *hook)
{
	ovrin::irq_save_guard g;
	list_add(&hook->node, &undef_hook_list);
}

extern "C" void unregister_undef_hook(struct undef_hook *hook)
{
	ovrin::irq_save_guard g;
	list_del(&hook->node);
}

extern "C" void do_undefinstr(struct pt_regs *regs)
{
	u32 instr = 0;
	if (fetch_instruction(regs, &instr) == 0) {
		undef_fn fn = find_undef_hook(regs, instr);
		if (fn && fn(regs, instr) == 0)
			return;
	}
	arm_notify_die("Oops - undefined instruction", regs, SIGILL, ILL_ILLOPC, user_ptr<void>(regs->ARM_pc), 0, 6);
}

extern "C" void arm_notify_die(const char *str, struct pt_regs *regs, int signo, int si_code, user_ptr<void> addr,
			       unsigned long err, unsigned long trap)
{
	if (user_mode(regs)) {
		struct thread_struct *t = task_thread(current);
		t->error_code = err;
		t->trap_no = trap;
		force_sig_fault(signo, si_code, addr);
	} else {
		die(str, regs, int(err));
	}
}

extern "C" __cold void die(const char *str, struct pt_regs *regs, int err)
{
	oops_enter();
	die_nest_count++;
	die_owner = 0;
	console_verbose();
	bust_spinlocks(1);

	if (!user_mode(regs) && report_bug(regs->ARM_pc, regs) == BUG_TRAP_TYPE_BUG)
		str = "Oops - BUG";

	int stopped = __die(str, err, regs);

	if (regs && kexec_should_crash(current))
		crash_kexec(regs);

	bust_spinlocks(0);
	die_owner = -1;
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	die_nest_count--;
	oops_exit();

	if (in_interrupt())
		panic("Fatal exception in interrupt");
	if (panic_on_oops)
		panic("Fatal exception");
	if (!stopped)
		make_task_dead(SIGSEGV);
}

extern "C" __cold void bad_mode(struct pt_regs *regs, int reason)
{
	static const char *const handler[] = {"prefetch abort", "data abort", "address exception", "interrupt",
					      "undefined instruction"};
	console_verbose();
	printk(KERN_CRIT "Bad mode in %s handler detected\n",
	       unsigned(reason) < ARRAY_SIZE(handler) ? handler[reason] : "unknown");
	die("Oops - bad mode", regs, 0);
	arch_local_irq_disable();
	panic("bad mode");
}

extern "C" void baddataabort(int code, unsigned long instr, struct pt_regs *regs)
{
	arm_notify_die("unknown data abort code", regs, SIGILL, ILL_ILLOPC, user_ptr<void>(regs->ARM_pc), instr, 0);
}

extern "C" int is_valid_bugaddr(unsigned long pc)
{
	u32 insn;
	if (read_kernel(pc, &insn))
		return 0;
	return insn == BUG_INSTR_VALUE;
}

extern "C" void handle_fiq_as_nmi(struct pt_regs *regs)
{
	struct thread_info *ti = current_thread_info();
	printk_nmi_enter();
	BUG_ON((ti->preempt_count & NMI_MASK) == NMI_MASK);
	ti->preempt_count += NMI_OFFSET + HARDIRQ_OFFSET;
	// No FIQ users exist: nothing to do in NMI context.
	BUG_ON(!(ti->preempt_count & NMI_MASK));
	ti->preempt_count -= NMI_OFFSET + HARDIRQ_OFFSET;
	printk_nmi_exit();
	(void)regs;
}

extern "C" void __div0(void)
{
	pr_err("Division by zero in kernel.\n");
	dump_stack();
}

extern "C" __cold void __pte_error(const char *file, int line, unsigned long long val)
{
	pr_err("%s:%d: bad pte %08llx.\n", file, line, val);
}

extern "C" __cold void __pmd_error(const char *file, int line, unsigned long long val)
{
	pr_err("%s:%d: bad pmd %08llx.\n", file, line, val);
}

extern "C" __cold void __pgd_error(const char *file, int line, const u32 *pgd)
{
	pr_err("%s:%d: bad pgd %08llx.\n", file, line, (unsigned long long)pgd[0]);
}

extern "C" __cold void __readwrite_bug(const char *fn)
{
	pr_err("%s called, but not implemented\n", fn);
	BUG();
}

extern "C" void abort(void)
{
	BUG();
}

extern "C" void check_other_bugs(void)
{
}

extern "C" void early_trap_init(void *vectors_base)
{
	unsigned long base = reinterpret_cast<unsigned long>(vectors_base);
	vectors_page = vectors_base;

	u32 *words = static_cast<u32 *>(vectors_base);
	for (int i = 0; i < 1024; i++)
		words[i] = VECTORS_FILL;

	memcpy(vectors_base, __vectors_start, size_t(__vectors_end - __vectors_start));
	memcpy(reinterpret_cast<void *>(base + 0x1000), __stubs_start, size_t(__stubs_end - __stubs_start));
	const size_t kuser_size = size_t(__kuser_helper_end - __kuser_helper_start);
	memcpy(reinterpret_cast<void *>(base + 0x1000 - kuser_size), __kuser_helper_start, kuser_size);

	cpu_cache.coherent_kern_range(base, base + 0x2000);
}

extern "C" void trap_init(void)
{
}
