// The processor's side of performance-event samples: the saved registers
// a sample may carry, the sampled instruction and the mode it ran in.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/perf_event.h>
#include <ovrin/sched.h>
#include <asm/processor.h>
#include <asm/ptrace.h>

extern "C" {

u64 perf_reg_value(struct pt_regs *regs, int idx)
{
	if (WARN_ON_ONCE(unsigned(idx) >= PERF_REG_ARM_MAX))
		return 0;
	return regs->uregs[idx];
}

int perf_reg_validate(u64 mask)
{
	if (!mask || (mask & ~((1ULL << PERF_REG_ARM_MAX) - 1)))
		return -EINVAL;
	return 0;
}

u64 perf_reg_abi(struct task_struct *)
{
	return PERF_SAMPLE_REGS_ABI_32;
}

// The registers the task entered the kernel with, at the top of its stack.
void perf_get_regs_user(struct perf_regs *regs_user, struct pt_regs *)
{
	regs_user->regs = task_pt_regs(current);
	regs_user->abi = perf_reg_abi(current);
}

// A sample taken while a guest runs is the guest's.
unsigned long perf_instruction_pointer(struct pt_regs *regs)
{
	struct perf_guest_info_callbacks *guest = READ_ONCE(perf_guest_cbs);
	if (guest && guest->is_in_guest())
		return guest->get_guest_ip();
	return instruction_pointer(regs);
}

unsigned long perf_misc_flags(struct pt_regs *regs)
{
	struct perf_guest_info_callbacks *guest = READ_ONCE(perf_guest_cbs);
	if (guest && guest->is_in_guest())
		return guest->is_user_mode() ? PERF_RECORD_MISC_GUEST_USER : PERF_RECORD_MISC_GUEST_KERNEL;
	return user_mode(regs) ? PERF_RECORD_MISC_USER : PERF_RECORD_MISC_KERNEL;
}
}
