// Figures of the caller and of the system: the CPU times of times, the
// summary of sysinfo and the CPU getcpu names (there is one).
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/loadavg.h>
#include <ovrin/mm.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/swapfile.h>
#include <ovrin/syscalls.h>
#include <ovrin/sysinfo.h>
#include <ovrin/task.h>
#include <ovrin/time64.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/time.h>

namespace {

// The load averages' fraction bits as sysinfo reports them.
constexpr int SI_LOAD_SHIFT = 16;

void do_sysinfo(struct sysinfo *info)
{
	*info = {};
	struct timespec64 tp = ns_to_timespec64(s64(ktime_get_boottime_ns()));
	info->uptime = long(tp.tv_sec + (tp.tv_nsec ? 1 : 0));
	get_avenrun(info->loads, 0, SI_LOAD_SHIFT - FSHIFT);
	info->procs = u16(nr_threads);
	si_meminfo(info);
	si_swapinfo(info);

	// In bytes when every figure fits a word that way; else in pages.
	unsigned long mem_total = info->totalram + info->totalswap;
	if (mem_total < info->totalram || mem_total < info->totalswap)
		return;
	int bitcount = 0;
	for (u32 mem_unit = info->mem_unit; mem_unit > 1; mem_unit >>= 1) {
		bitcount++;
		unsigned long sav_total = mem_total;
		mem_total <<= 1;
		if (mem_total < sav_total)
			return;
	}
	info->mem_unit = 1;
	info->totalram <<= bitcount;
	info->freeram <<= bitcount;
	info->sharedram <<= bitcount;
	info->bufferram <<= bitcount;
	info->totalswap <<= bitcount;
	info->freeswap <<= bitcount;
	info->totalhigh <<= bitcount;
	info->freehigh <<= bitcount;
}

} // namespace

extern "C" {

long sys_times(user_ptr<struct tms> tbuf)
{
	if (tbuf) {
		u64 utime, stime;
		thread_group_cputime_adjusted(current, &utime, &stime);
		u64 cutime, cstime;
		{
			ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
			cutime = current->signal->cutime;
			cstime = current->signal->cstime;
		}
		struct tms tmp = {
			.tms_utime = long(nsec_to_clock_t(utime)),
			.tms_stime = long(nsec_to_clock_t(stime)),
			.tms_cutime = long(nsec_to_clock_t(cutime)),
			.tms_cstime = long(nsec_to_clock_t(cstime)),
		};
		if (copy_to_user(tbuf, &tmp, sizeof tmp))
			return -EFAULT;
	}
	return long(jiffies_64_to_clock_t(get_jiffies_64()));
}

long sys_sysinfo(user_ptr<struct sysinfo> info)
{
	struct sysinfo val;
	do_sysinfo(&val);
	return copy_to_user(info, &val, sizeof val) ? -EFAULT : 0;
}

long sys_getcpu(user_ptr<unsigned int> cpup, user_ptr<unsigned int> nodep, user_ptr<void>)
{
	if (cpup && put_user(0U, cpup))
		return -EFAULT;
	if (nodep && put_user(0U, nodep))
		return -EFAULT;
	return 0;
}

} // extern "C"
