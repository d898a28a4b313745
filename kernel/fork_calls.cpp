// The calls that make processes: fork, vfork, clone, and clone3 with its
// argument record copied from user space (any size up to a page, the
// bytes past what the kernel knows zero) and checked.

#include <asm/processor.h>
#include <asm/thread_info.h>
#include <ovrin/audit.h>
#include <ovrin/anon_inodes.h>
#include <ovrin/bug.h>
#include <ovrin/completion.h>
#include <ovrin/clone_args.h>
#include <ovrin/cgroup.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/ipc.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/kthread.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/perf_event.h>
#include <ovrin/pid.h>
#include <ovrin/ptrace.h>
#include <ovrin/random.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_autogroup.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/futex.h>
#include <ovrin/delayacct.h>
#include <ovrin/taskstats.h>
#include <ovrin/tsacct.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/sysctl.h>
#include <ovrin/io_uring.h>
#include <ovrin/iocontext.h>
#include <ovrin/ioprio.h>
#include <ovrin/mmzone.h>
#include <ovrin/task.h>
#include <ovrin/timekeeping.h>
#include <ovrin/tty.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmstat.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/nsproxy.h>
#include <ovrin/signalfd.h>
#include <ovrin/trace_sched.h>
#include <ovrin/trace_task.h>
#include <ovrin/uaccess.h>

extern "C" long sys_fork(void)
{
	struct kernel_clone_args args = {};
	args.exit_signal = SIGCHLD;
	return kernel_clone(&args);
}

extern "C" long sys_vfork(void)
{
	struct kernel_clone_args args = {};
	args.flags = CF_VFORK | CF_SHARE_VM;
	args.exit_signal = SIGCHLD;
	return kernel_clone(&args);
}

extern "C" long sys_clone(unsigned long clone_flags, unsigned long newsp, user_ptr<int> parent_tidptr,
			  unsigned long tls, user_ptr<int> child_tidptr)
{
	struct kernel_clone_args args = {};
	args.flags = clone_flags & ~CSIGNAL;
	args.pidfd = parent_tidptr;
	args.child_tid = child_tidptr;
	args.parent_tid = parent_tidptr;
	args.exit_signal = static_cast<int>(clone_flags & CSIGNAL);
	args.stack = newsp;
	args.tls = tls;
	return kernel_clone(&args);
}

namespace {

constexpr size_t CLONE_ARGS_SIZE_VER0 = 64;
constexpr size_t CLONE_ARGS_SIZE_VER2 = 88;

bool clone3_stack_valid(struct kernel_clone_args *kargs)
{
	if (kargs->stack == 0)
		return kargs->stack_size == 0;
	if (kargs->stack_size == 0)
		return false;
	if (kargs->stack + kargs->stack_size < kargs->stack)
		return false;
	if (!access_ok(user_ptr<void>(kargs->stack), kargs->stack_size))
		return false;
	kargs->stack += kargs->stack_size;
	return true;
}

bool clone3_args_valid(struct kernel_clone_args *kargs)
{
	// The exit-signal byte is not a flag here; the high word holds only
	// the two clone3 flags.
	if (kargs->flags & ~(0xffffffffULL | CF_RESET_HANDLERS | CF_INTO_CGROUP))
		return false;
	if (kargs->flags & (CF_RESERVED_DETACHED | CSIGNAL))
		return false;
	if ((kargs->flags & (CF_SHARE_SIGHAND | CF_RESET_HANDLERS)) == (CF_SHARE_SIGHAND | CF_RESET_HANDLERS))
		return false;
	if ((kargs->flags & (CF_SAME_GROUP | CF_SIBLING)) && kargs->exit_signal)
		return false;
	return clone3_stack_valid(kargs);
}

} // namespace

extern "C" int copy_clone_args_from_user(struct kernel_clone_args *kargs, user_ptr<const struct clone_args> uargs,
					 size_t usize, int *set_tid)
{
	struct clone_args args = {};
	if (usize > PAGE_SIZE)
		return -E2BIG;
	if (usize < CLONE_ARGS_SIZE_VER0)
		return -EINVAL;
	if (usize > sizeof args) {
		int ret = check_zeroed_user(uargs.cast<const char>() + sizeof args, usize - sizeof args);
		if (ret < 0)
			return ret;
		if (!ret)
			return -E2BIG;
	}
	size_t size = usize < sizeof args ? usize : sizeof args;
	if (copy_from_user(&args, uargs.cast<const char>(), size))
		return -EFAULT;

	if (args.set_tid_size > MAX_PID_NS_LEVEL)
		return -EINVAL;
	if (!args.set_tid && args.set_tid_size > 0)
		return -EINVAL;
	if (args.set_tid && args.set_tid_size == 0)
		return -EINVAL;
	if ((args.exit_signal & ~CSIGNAL) || args.exit_signal > _NSIG)
		return -EINVAL;
	if ((args.flags & CF_INTO_CGROUP) && (args.cgroup > 0x7fffffffULL || usize < CLONE_ARGS_SIZE_VER2))
		return -EINVAL;

	*kargs = {};
	kargs->flags = args.flags;
	kargs->pidfd = user_ptr<int>(static_cast<unsigned long>(args.pidfd));
	kargs->child_tid = user_ptr<int>(static_cast<unsigned long>(args.child_tid));
	kargs->parent_tid = user_ptr<int>(static_cast<unsigned long>(args.parent_tid));
	kargs->exit_signal = static_cast<int>(args.exit_signal);
	kargs->stack = static_cast<unsigned long>(args.stack);
	kargs->stack_size = static_cast<unsigned long>(args.stack_size);
	kargs->tls = static_cast<unsigned long>(args.tls);
	kargs->set_tid_size = static_cast<size_t>(args.set_tid_size);
	kargs->cgroup = static_cast<int>(args.cgroup);
	if (args.set_tid && copy_from_user(set_tid, user_ptr<const int>(static_cast<unsigned long>(args.set_tid)),
					   kargs->set_tid_size * sizeof(int)))
		return -EFAULT;
	kargs->set_tid = set_tid;
	return 0;
}

extern "C" long sys_clone3(user_ptr<const struct clone_args> uargs, size_t size)
{
	struct kernel_clone_args kargs;
	int set_tid[MAX_PID_NS_LEVEL];
	int err = copy_clone_args_from_user(&kargs, uargs, size, set_tid);
	if (err)
		return err;
	if (!clone3_args_valid(&kargs))
		return -EINVAL;
	return kernel_clone(&kargs);
}
