// The processor's side of tracing: the user area and the register sets a
// tracer reads and writes (general registers, the floating-point
// emulator's block, the VFP registers), the requests that reach them, the
// breakpoint trap, and the stops around a traced system call.
#include <asm/fpstate.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/sigframe.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <ovrin/audit.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mm_struct.h>
#include <ovrin/ptrace.h>
#include <ovrin/regset.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seccomp.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>
#include <ovrin/trace_syscalls.h>

namespace {

constexpr unsigned int GPR_BYTES = sizeof(struct pt_regs);
constexpr unsigned int FPA_BYTES = 116;
constexpr unsigned int VFP_BYTES = 260;
// Sixteen double registers here; the set has room for thirty-two.
constexpr unsigned int VFP_LIVE_BYTES = 16 * 8;
constexpr unsigned int VFP_REGS_BYTES = 32 * 8;

int gpr_get(struct task_struct *target, const struct user_regset *, struct membuf to)
{
	return membuf_write(&to, task_pt_regs(target), GPR_BYTES);
}

int gpr_set(struct task_struct *target, const struct user_regset *, unsigned int pos, unsigned int count,
	    const void *kbuf, user_ptr<const void> ubuf)
{
	struct pt_regs newregs = *task_pt_regs(target);
	int ret = user_regset_copyin(&pos, &count, &kbuf, &ubuf, &newregs, 0, int(GPR_BYTES));
	if (ret)
		return ret;
	// A status the processor would have to correct (a privileged mode,
	// interrupts masked) is refused, not quietly changed.
	if (!valid_user_regs(&newregs))
		return -EINVAL;
	*task_pt_regs(target) = newregs;
	return 0;
}

int fpa_get(struct task_struct *target, const struct user_regset *, struct membuf to)
{
	return membuf_write(&to, &task_thread_info(target)->fpstate, FPA_BYTES);
}

int fpa_set(struct task_struct *target, const struct user_regset *, unsigned int pos, unsigned int count,
	    const void *kbuf, user_ptr<const void> ubuf)
{
	struct thread_info *thread = task_thread_info(target);
	union fp_state newstate = thread->fpstate;
	int ret = user_regset_copyin(&pos, &count, &kbuf, &ubuf, &newstate, 0, int(FPA_BYTES));
	if (ret)
		return ret;
	thread->used_cp[1] = thread->used_cp[2] = 1;
	thread->fpstate = newstate;
	return 0;
}

int vfp_get(struct task_struct *target, const struct user_regset *, struct membuf to)
{
	struct thread_info *thread = task_thread_info(target);
	vfp_sync_hwstate(thread);
	const struct vfp_hard_struct *vfp = &thread->vfpstate.hard;
	membuf_write(&to, vfp->fpregs, VFP_LIVE_BYTES);
	membuf_zero(&to, VFP_REGS_BYTES - VFP_LIVE_BYTES);
	return membuf_write(&to, &vfp->fpscr, sizeof vfp->fpscr);
}

__cold int vfp_set(struct task_struct *target, const struct user_regset *, unsigned int pos, unsigned int count,
		   const void *kbuf, user_ptr<const void> ubuf)
{
	struct thread_info *thread = task_thread_info(target);
	vfp_sync_hwstate(thread);
	struct vfp_hard_struct newvfp = thread->vfpstate.hard;
	int ret = user_regset_copyin(&pos, &count, &kbuf, &ubuf, newvfp.fpregs, 0, int(VFP_LIVE_BYTES));
	if (!ret)
		ret = user_regset_copyin_ignore(&pos, &count, &kbuf, &ubuf, int(VFP_LIVE_BYTES), int(VFP_REGS_BYTES));
	if (!ret)
		ret = user_regset_copyin(&pos, &count, &kbuf, &ubuf, &newvfp.fpscr, int(VFP_REGS_BYTES),
					 int(VFP_BYTES));
	if (ret)
		return ret;
	thread->vfpstate.hard = newvfp;
	vfp_flush_hwstate(thread);
	return 0;
}

enum { REGSET_GPR, REGSET_FPR, REGSET_VFP };

constexpr struct user_regset arm_regsets[] = {
	[REGSET_GPR] = {.regset_get = gpr_get,
			.set = gpr_set,
			.n = GPR_BYTES / 4,
			.size = 4,
			.align = 4,
			.core_note_type = PTNOTE_PRSTATUS},
	[REGSET_FPR] = {.regset_get = fpa_get,
			.set = fpa_set,
			.n = FPA_BYTES / 4,
			.size = 4,
			.align = 4,
			.core_note_type = PTNOTE_PRFPREG},
	[REGSET_VFP] = {.regset_get = vfp_get,
			.set = vfp_set,
			.n = VFP_BYTES / 4,
			.size = 4,
			.align = 4,
			.core_note_type = PTNOTE_ARM_VFP},
};

constexpr struct user_regset_view user_arm_view = {.name = "arm", .regsets = arm_regsets, .n = 3, .e_machine = 40};

// The user area: the frame's words, zeros to its end, and three words
// past it that give the space's layout.
int ptrace_read_user(struct task_struct *tsk, unsigned long off, user_ptr<unsigned long> ret)
{
	if (off & 3)
		return -EIO;
	unsigned long tmp = 0;
	if (off == PTUSR_TEXT_ADDR || off == PTUSR_DATA_ADDR || off == PTUSR_TEXT_END_ADDR) {
		struct mm_struct *mm = tsk->mm;
		if (mm)
			tmp = off == PTUSR_TEXT_ADDR   ? mm->start_code
			      : off == PTUSR_DATA_ADDR ? mm->start_data
						       : mm->end_code;
	} else if (off < GPR_BYTES) {
		tmp = task_pt_regs(tsk)->uregs[off / 4];
	} else if (off >= PTUSR_SIZE) {
		return -EIO;
	}
	return put_user(tmp, ret);
}

int ptrace_write_user(struct task_struct *tsk, unsigned long off, unsigned long val)
{
	if ((off & 3) || off >= PTUSR_SIZE)
		return -EIO;
	if (off >= GPR_BYTES)
		return 0;
	return gpr_set(tsk, &arm_regsets[REGSET_GPR], unsigned(off), 4, &val, user_ptr<const void>());
}

int copy_set_to_user(struct task_struct *child, int setno, unsigned int size, unsigned long data)
{
	return copy_regset_to_user(child, &user_arm_view, unsigned(setno), 0, size, user_ptr<void>(data));
}

int copy_set_from_user(struct task_struct *child, int setno, unsigned int size, unsigned long data)
{
	const struct user_regset *regset = &arm_regsets[setno];
	if (!access_ok(user_ptr<const void>(data), size))
		return -EFAULT;
	return regset->set(child, regset, 0, size, nullptr, user_ptr<const void>(data));
}

int break_trap(struct pt_regs *regs, unsigned int)
{
	ptrace_break(regs);
	return 0;
}

// The breakpoint instructions of the three instruction sets.
struct undef_hook arm_break_hook = {.node = {},
				    .instr_mask = 0x0fffffff,
				    .instr_val = 0x07f001f0,
				    .cpsr_mask = PSR_T_BIT,
				    .cpsr_val = 0,
				    .fn = break_trap};
struct undef_hook thumb_break_hook = {.node = {},
				      .instr_mask = 0xffff,
				      .instr_val = 0xde01,
				      .cpsr_mask = PSR_T_BIT,
				      .cpsr_val = PSR_T_BIT,
				      .fn = break_trap};
struct undef_hook thumb2_break_hook = {.node = {},
				       .instr_mask = 0xffffffff,
				       .instr_val = 0xf7f0a000,
				       .cpsr_mask = PSR_T_BIT,
				       .cpsr_val = PSR_T_BIT,
				       .fn = break_trap};

int ptrace_break_init(void)
{
	register_undef_hook(&arm_break_hook);
	register_undef_hook(&thumb_break_hook);
	register_undef_hook(&thumb2_break_hook);
	return 0;
}
core_initcall(ptrace_break_init);

// ip tells the tracer which of the two stops it sees; the program gets
// its own ip back.
enum { PTRACE_SYSCALL_ENTER = 0, PTRACE_SYSCALL_EXIT = 1 };

bool report_syscall_marked(struct pt_regs *regs, unsigned long marker, unsigned long message)
{
	unsigned long ip = regs->ARM_ip;
	regs->ARM_ip = marker;
	bool fatal = ptrace_report_syscall(regs, message);
	regs->ARM_ip = ip;
	return fatal;
}

struct pt_regs_offset {
	const char *name;
	int offset;
};

constexpr struct pt_regs_offset regoffset_table[] = {
	{"r0", S_R0}, {"r1", S_R1}, {"r2", S_R2},    {"r3", S_R3},	    {"r4", S_R4}, {"r5", S_R5}, {"r6", S_R6},
	{"r7", S_R7}, {"r8", S_R8}, {"r9", S_R9},    {"r10", S_R10},	    {"fp", S_FP}, {"ip", S_IP}, {"sp", S_SP},
	{"lr", S_LR}, {"pc", S_PC}, {"cpsr", S_PSR}, {"ORIG_r0", S_OLD_R0}, {nullptr, 0},
};

} // namespace

extern "C" {

__cold int regs_query_register_offset(const char *name)
{
	for (const struct pt_regs_offset *roff = regoffset_table; roff->name; roff++)
		if (!strcmp(roff->name, name))
			return roff->offset;
	return -EINVAL;
}

__cold const char *regs_query_register_name(unsigned int offset)
{
	for (const struct pt_regs_offset *roff = regoffset_table; roff->name; roff++)
		if (unsigned(roff->offset) == offset)
			return roff->name;
	return nullptr;
}

bool regs_within_kernel_stack(struct pt_regs *regs, unsigned long addr)
{
	return (addr & ~(THREAD_SIZE - 1)) == (regs->ARM_sp & ~(THREAD_SIZE - 1));
}

unsigned long regs_get_kernel_stack_nth(struct pt_regs *regs, unsigned int n)
{
	unsigned long *addr = reinterpret_cast<unsigned long *>(regs->ARM_sp) + n;
	return regs_within_kernel_stack(regs, reinterpret_cast<unsigned long>(addr)) ? *addr : 0;
}

const struct user_regset_view *task_user_regset_view(struct task_struct *)
{
	return &user_arm_view;
}

void ptrace_disable(struct task_struct *)
{
}

void ptrace_break(struct pt_regs *regs)
{
	force_sig_fault(SIGTRAP, TRAP_BRKPT, user_ptr<void>(regs->ARM_pc));
}

long arch_ptrace(struct task_struct *child, long request, unsigned long addr, unsigned long data)
{
	switch (request) {
	case PTREQ_PEEKUSR:
		return ptrace_read_user(child, addr, user_ptr<unsigned long>(data));
	case PTREQ_POKEUSR:
		return ptrace_write_user(child, addr, data);
	case PTREQ_GETREGS:
		return copy_set_to_user(child, REGSET_GPR, GPR_BYTES, data);
	case PTREQ_SETREGS:
		return copy_set_from_user(child, REGSET_GPR, GPR_BYTES, data);
	case PTREQ_GETFPREGS:
		return copy_set_to_user(child, REGSET_FPR, sizeof(union fp_state), data);
	case PTREQ_SETFPREGS:
		return copy_set_from_user(child, REGSET_FPR, FPA_BYTES, data);
	case PTREQ_GETVFPREGS:
		return copy_set_to_user(child, REGSET_VFP, VFP_BYTES, data);
	case PTREQ_SETVFPREGS:
		return copy_set_from_user(child, REGSET_VFP, VFP_BYTES, data);
	case PTREQ_GET_THREAD_AREA:
		return put_user(task_thread_info(child)->tp_value[0], user_ptr<unsigned long>(data));
	case PTREQ_SET_SYSCALL:
		task_thread_info(child)->syscall = u32(data);
		return 0;
	default:
		return ptrace_request(child, request, addr, data);
	}
}

bool ptrace_report_syscall(struct pt_regs *, unsigned long message)
{
	struct task_struct *me = current;
	if (!me->ptrace)
		return false;
	me->ptrace_message = message;
	ptrace_notify(SIGTRAP | ((me->ptrace & PT_TRACESYSGOOD) ? 0x80 : 0));
	// The signal the tracer resumed it with is delivered as if sent.
	if (me->exit_code) {
		send_sig(me->exit_code, me, 1);
		me->exit_code = 0;
	}
	me->ptrace_message = 0;
	return fatal_signal_pending(me);
}

int syscall_trace_enter(struct pt_regs *regs, int scno)
{
	struct thread_info *ti = current_thread_info();
	ti->syscall = u32(scno);
	if ((ti->flags & _TIF_SYSCALL_TRACE) && report_syscall_marked(regs, PTRACE_SYSCALL_ENTER, 1))
		ti->syscall = u32(-1);
	if ((ti->flags & _TIF_SECCOMP) && __secure_computing(nullptr) == -1)
		return -1;
	// A tracer (or a filter) may have changed the number.
	int nr = int(ti->syscall);
	if (ti->flags & _TIF_SYSCALL_TRACEPOINT)
		trace_sys_enter(regs, nr);
	if (current->audit_context)
		__audit_syscall_entry(nr, regs->ARM_r0, regs->ARM_r1, regs->ARM_r2, regs->ARM_r3);
	return nr;
}

void syscall_trace_exit(struct pt_regs *regs)
{
	struct thread_info *ti = current_thread_info();
	if (current->audit_context) {
		long ret = long(regs->ARM_r0);
		// A result in the error range is a failure.
		__audit_syscall_exit(!(ret >= -4095 && ret <= -1), ret);
	}
	if (ti->flags & _TIF_SYSCALL_TRACEPOINT)
		trace_sys_exit(regs, long(regs->ARM_r0));
	if (ti->flags & _TIF_SYSCALL_TRACE)
		report_syscall_marked(regs, PTRACE_SYSCALL_EXIT, 2);
}

} // extern "C"
