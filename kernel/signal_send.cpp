// The sending calls: kill, tgkill, tkill, rt_sigqueueinfo,
// rt_tgsigqueueinfo and pidfd_send_signal, over the signal core's queuing
// and permission checks (signal.cpp).
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <ovrin/freezer.h>
#include <ovrin/cgroup.h>
#include <ovrin/task.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kstrtox.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pid.h>
#include <ovrin/posix-timers.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/ratelimit.h>
#include <ovrin/jiffies.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/task_work.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/wait_bit.h>

#include "signal_internal.h"

extern "C" long sys_kill(pid_t pid, int sig)
{
	kernel_siginfo_t info;
	fill_user_info(&info, sig, SI_USER);
	return kill_something_info(sig, &info, pid);
}

extern "C" long sys_tgkill(pid_t tgid, pid_t pid, int sig)
{
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	kernel_siginfo_t info;
	fill_user_info(&info, sig, SICODE_TKILL);
	return do_tkill(tgid, pid, sig, &info);
}

extern "C" long sys_tkill(pid_t pid, int sig)
{
	if (pid <= 0)
		return -EINVAL;
	kernel_siginfo_t info;
	fill_user_info(&info, sig, SICODE_TKILL);
	return do_tkill(0, pid, sig, &info);
}

extern "C" long sys_rt_sigqueueinfo(pid_t pid, int sig, user_ptr<const struct siginfo> uinfo)
{
	kernel_siginfo_t info;
	int ret = copy_siginfo_from_user_any(&info, sig, uinfo);
	if (unlikely(ret))
		return ret;
	if (bad_user_code(&info, pid == task_tgid_vnr(current)))
		return -EPERM;
	return kill_pid_info(sig, &info, find_vpid(pid));
}

extern "C" long sys_rt_tgsigqueueinfo(pid_t tgid, pid_t pid, int sig, user_ptr<const struct siginfo> uinfo)
{
	kernel_siginfo_t info;
	int ret = copy_siginfo_from_user_any(&info, sig, uinfo);
	if (unlikely(ret))
		return ret;
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	if (bad_user_code(&info, pid == task_pid_vnr(current)))
		return -EPERM;
	return do_tkill(tgid, pid, sig, &info);
}

namespace {

// The process a pidfd names, or a /proc/<pid> directory open as one.
struct pid *pidfd_to_pid(const struct file *file)
{
	struct pid *pid = pidfd_pid(file);
	return IS_ERR(pid) ? tgid_pidfd_to_pid(file) : pid;
}

// Whether the caller's pid namespace is one of those that number pid.
bool pid_visible_to_current(struct pid *pid)
{
	struct pid_namespace *active = task_active_pid_ns(current);
	return active && active->level <= pid->level && pid->numbers[active->level].ns == active;
}

} // namespace

extern "C" long sys_pidfd_send_signal(int pidfd, int sig, user_ptr<const struct siginfo> uinfo, unsigned int flags)
{
	if (flags)
		return -EINVAL;
	struct fd f = fdget(static_cast<unsigned int>(pidfd));
	if (!f.file)
		return -EBADF;
	struct pid *pid = pidfd_to_pid(f.file);
	if (IS_ERR(pid)) {
		fdput(f);
		return PTR_ERR(pid);
	}
	get_pid(pid);
	fdput(f);
	kernel_siginfo_t kinfo;
	int ret = -EINVAL;
	if (!pid_visible_to_current(pid))
		goto out;
	if (uinfo) {
		ret = copy_siginfo_from_user(&kinfo, uinfo);
		if (ret)
			goto out;
		ret = -EINVAL;
		if (kinfo.si_signo != sig)
			goto out;
		ret = -EPERM;
		if (bad_user_code(&kinfo, task_pid(current) == pid))
			goto out;
	} else {
		fill_user_info(&kinfo, sig, SI_USER);
	}
	ret = kill_pid_info(sig, &kinfo, pid);
out:
	put_pid(pid);
	return ret;
}
