// The system call a task is blocked in, read from its saved user frame.
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/syscall_info.h>

#include <asm/processor.h>
#include <asm/syscall.h>

namespace {

int collect_syscall(struct task_struct *target, struct syscall_info *info)
{
	if (!target->stack) {
		memset(info, 0, sizeof *info);
		info->data.nr = -1;
		return 0;
	}
	struct pt_regs *regs = task_pt_regs(target);
	info->sp = regs->ARM_sp;
	info->data.instruction_pointer = regs->ARM_pc;
	info->data.nr = syscall_get_nr(task_thread_info(target));
	unsigned long args[6] = {};
	if (info->data.nr != -1)
		syscall_get_arguments(regs, args);
	for (int i = 0; i < 6; i++)
		info->data.args[i] = args[i];
	return 0;
}

} // namespace

extern "C" int task_current_syscall(struct task_struct *target, struct syscall_info *info)
{
	if (target == current)
		return collect_syscall(target, info);
	// One processor: a task that is not running is off it, and stays off
	// while this runs without sleeping.
	if (target->state == TASK_RUNNING)
		return -EAGAIN;
	return collect_syscall(target, info);
}
