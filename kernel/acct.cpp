// Process accounting: while it is on, every process that ends appends a
// 64-byte record to the accounting file of its pid namespace and of each
// ancestor namespace that has one.  Writing pauses when the file system
// runs short of space and resumes when space returns, checked at most
// once per interval; the file is closed from a worker when accounting
// ends, its mount goes away or its namespace ends.
#include <ovrin/acct.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmap.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/syscalls.h>
#include <ovrin/sysctl.h>
#include <ovrin/task.h>
#include <ovrin/timekeeping.h>
#include <ovrin/tty.h>
#include <ovrin/uaccess.h>
#include <ovrin/user_namespace.h>

#include "acct_internal.h"

extern "C" {
constinit int acct_parm[3] = {4, 2, 30};
}

namespace {

constexpr int RESUME = 0, SUSPEND = 1, ACCT_TIMEOUT = 2;
constexpr u32 MANTSIZE = 13, EXPSIZE = 3, MAXFRACT = (1 << MANTSIZE) - 1;
constexpr u64 NSEC_PER_AHZ = 10000000; // hundredths of a second

constinit DEFINE_MUTEX(acct_on_mutex);

struct bsd_acct_struct *to_acct(struct fs_pin *p)
{
	return p ? container_of(p, struct bsd_acct_struct, pin) : nullptr;
}

void acct_put(struct bsd_acct_struct *p)
{
	if (atomic_long_dec_and_test(&p->count))
		kfree_rcu(p, rcu);
}

// The namespace's accounting with a reference and its lock held, or null.
struct bsd_acct_struct *acct_get(struct pid_namespace *ns)
{
	for (;;) {
		struct bsd_acct_struct *res = to_acct(READ_ONCE(ns->bacct));
		if (!res)
			return nullptr;
		// Being freed: the namespace's pointer changes soon.
		if (!atomic_long_inc_not_zero(&res->count))
			continue;
		mutex_lock(&res->lock);
		if (res->ns && READ_ONCE(ns->bacct) == &res->pin)
			return res;
		mutex_unlock(&res->lock);
		acct_put(res);
	}
}

void check_free_space(struct bsd_acct_struct *acct)
{
	struct kstatfs sbuf;
	if (!acct->check_space)
		return;
	// Statistics that cannot be had change nothing, the next check's
	// time included.
	if (vfs_statfs(&acct->file->f_path, &sbuf))
		return;
	acct_update_active(acct, &sbuf);
	acct->needcheck = jiffies + static_cast<unsigned long>(acct_parm[ACCT_TIMEOUT]) * HZ;
}

void fill_ac(struct bsd_acct_struct *acct)
{
	struct pacct_struct *pacct = &current->signal->pacct;
	struct acct_v3 *ac = &acct->ac;
	if (time_is_after_jiffies(acct->needcheck)) {
		acct->check_space = false;
		if (!acct->active)
			return;
	} else {
		acct->check_space = true;
	}
	*ac = {};
	ac->ac_version = ACCT_VERSION;
	__get_task_comm(ac->ac_comm, sizeof ac->ac_comm, current);
	u64 elapsed = ktime_get_ns() - current->group_leader->start_time;
	u64 run_time = elapsed / NSEC_PER_AHZ;
	u32 etime = encode_float(run_time);
	__builtin_memcpy(&ac->ac_etime, &etime, sizeof etime);
	s64 btime = s64(ktime_get_real_seconds()) - s64(run_time / 100);
	ac->ac_btime = btime < 0 ? 0 : btime > 0xffffffffLL ? 0xffffffffU : u32(btime);

	ovrin::irq_save_guard irqs;
	struct tty_struct *tty = current->signal->tty;
	if (tty) {
		dev_t dev = tty_devnum(tty);
		ac->ac_tty = u16((MAJOR(dev) << 8) | (MINOR(dev) & 0xff));
	}
	ac->ac_utime = encode_comp_t(u32(pacct->ac_utime / NSEC_PER_AHZ));
	ac->ac_stime = encode_comp_t(u32(pacct->ac_stime / NSEC_PER_AHZ));
	ac->ac_flag = char(pacct->ac_flag);
	ac->ac_mem = encode_comp_t(u32(pacct->ac_mem));
	ac->ac_minflt = encode_comp_t(u32(pacct->ac_minflt));
	ac->ac_majflt = encode_comp_t(u32(pacct->ac_majflt));
	ac->ac_exitcode = u32(pacct->ac_exitcode);
	// Who, as the file's opener and the file's namespace see it.
	const struct cred *file_cred = acct->file->f_cred;
	ac->ac_uid = from_kuid_munged(file_cred->user_ns, current->real_cred->uid);
	ac->ac_gid = from_kgid_munged(file_cred->user_ns, current->real_cred->gid);
	ac->ac_pid = u32(__task_pid_nr_ns(current, PIDTYPE_TGID, acct->ns));
	ac->ac_ppid = u32(__task_pid_nr_ns(current->real_parent, PIDTYPE_TGID, acct->ns));
}

// The record filled last, written with the credentials the file was
// opened with when accounting is active.
void acct_write_process(struct bsd_acct_struct *acct)
{
	struct file *file = acct->file;
	const struct cred *orig_cred = override_creds(file->f_cred);
	struct acct_v3 *ac = &acct->ac;
	check_free_space(acct);
	if (acct->active && S_ISREG(file_inode(file)->i_mode)) {
		// A frozen file system loses the record rather than block.
		if (sb_start_write_trylock(file_inode(file)->i_sb)) {
			loff_t pos = 0;
			__kernel_write(file, ac, sizeof *ac, &pos);
			sb_end_write(file_inode(file)->i_sb);
		}
	}
	revert_creds(orig_cred);
}

void close_work(struct work_struct *work)
{
	struct bsd_acct_struct *acct = container_of(work, struct bsd_acct_struct, work);
	struct file *file = acct->file;
	acct_write_process(acct);
	if (file->f_op->flush)
		file->f_op->flush(file, nullptr);
	__fput_sync(file);
	complete(&acct->done);
}

void acct_pin_kill(struct fs_pin *pin)
{
	struct bsd_acct_struct *acct = to_acct(pin);
	mutex_lock(&acct->lock);
	// The last record: the task that ends accounting.
	fill_ac(acct);
	schedule_work(&acct->work);
	wait_for_completion(&acct->done);
	if (acct->ns->bacct == pin)
		acct->ns->bacct = nullptr;
	acct->ns = nullptr;
	mutex_unlock(&acct->lock);
	pin_remove(pin);
	acct_put(acct);
}

int acct_on(const char *name)
{
	struct pid_namespace *ns = task_active_pid_ns(current);
	auto *acct = static_cast<struct bsd_acct_struct *>(kzalloc(sizeof(struct bsd_acct_struct), GFP_KERNEL));
	if (!acct)
		return -ENOMEM;
	struct file *file = filp_open(name, O_WRONLY | O_APPEND | O_LARGEFILE, 0);
	if (IS_ERR(file)) {
		kfree(acct);
		return int(PTR_ERR(file));
	}
	struct super_block *sb = file_inode(file)->i_sb;
	int err = 0;
	if (!S_ISREG(file_inode(file)->i_mode))
		err = -EACCES;
	// Not on the kernel's own file systems, nor on the ones proc and
	// sysfs are.
	else if ((sb->s_flags & (SBF_NOUSER | SBF_KERNMOUNT)) || (sb->s_iflags & SBI_USERNS_VISIBLE))
		err = -EINVAL;
	else if (!(file->f_mode & FM_CAN_WRITE))
		err = -EIO;
	if (err) {
		kfree(acct);
		filp_close(file, nullptr);
		return err;
	}
	struct vfsmount *internal = mnt_clone_internal(&file->f_path);
	if (IS_ERR(internal)) {
		kfree(acct);
		filp_close(file, nullptr);
		return int(PTR_ERR(internal));
	}
	err = __mnt_want_write(internal);
	if (err) {
		mntput(internal);
		kfree(acct);
		filp_close(file, nullptr);
		return err;
	}
	// The file keeps writing through its own private mount.
	struct vfsmount *mnt = file->f_path.mnt;
	file->f_path.mnt = internal;

	atomic_long_set(&acct->count, 1);
	init_fs_pin(&acct->pin, acct_pin_kill);
	acct->file = file;
	acct->needcheck = jiffies;
	acct->ns = ns;
	mutex_init(&acct->lock);
	INIT_WORK(&acct->work, close_work);
	init_completion(&acct->done);

	mutex_lock(&acct->lock);
	pin_insert(&acct->pin, mnt);
	struct bsd_acct_struct *old = acct_get(ns);
	ns->bacct = &acct->pin;
	mutex_unlock(&acct->lock);
	if (old) {
		mutex_unlock(&old->lock);
		pin_kill(&old->pin);
		acct_put(old);
	}
	mnt_drop_write(mnt);
	mntput(mnt);
	return 0;
}

void slow_acct_process(struct pid_namespace *ns)
{
	for (; ns; ns = ns->parent) {
		struct bsd_acct_struct *acct = acct_get(ns);
		if (!acct)
			continue;
		// Accounting writes are not held back by the writer's limit.
		unsigned long flim = current->signal->rlim[RLIMIT_FSIZE].rlim_cur;
		current->signal->rlim[RLIMIT_FSIZE].rlim_cur = RLIM_INFINITY;
		fill_ac(acct);
		acct_write_process(acct);
		current->signal->rlim[RLIMIT_FSIZE].rlim_cur = flim;
		mutex_unlock(&acct->lock);
		acct_put(acct);
	}
}

struct ctl_table acct_sysctl_table[] = {
	{.procname = "acct", .data = acct_parm, .maxlen = 3 * sizeof(int), .mode = 0644, .proc_handler = proc_dointvec},
	{},
};

int __init acct_sysctl_init(void)
{
	register_sysctl_init("kernel", acct_sysctl_table);
	return 0;
}

} // namespace

late_initcall(acct_sysctl_init);

extern "C" {

void acct_update_active(struct bsd_acct_struct *acct, const struct kstatfs *sbuf)
{
	if (acct->active) {
		u64 suspend = sbuf->f_blocks * u64(acct_parm[SUSPEND]) / 100;
		// A file system that counts no blocks (ramfs) never runs short:
		// "no blocks free of none" is not a full disk.
		if (sbuf->f_blocks && sbuf->f_bavail <= suspend) {
			acct->active = false;
			pr_info("Process accounting paused\n");
		}
	} else {
		u64 resume = sbuf->f_blocks * u64(acct_parm[RESUME]) / 100;
		if (sbuf->f_bavail >= resume) {
			acct->active = true;
			pr_info("Process accounting resumed\n");
		}
	}
}

comp_t encode_comp_t(u32 value)
{
	u32 exp = 0, rnd = 0;
	while (value > MAXFRACT) {
		rnd = value & (1 << (EXPSIZE - 1));
		value >>= EXPSIZE;
		exp++;
	}
	if (rnd && (++value > MAXFRACT)) {
		value >>= EXPSIZE;
		exp++;
	}
	if (exp > (1 << EXPSIZE) - 1)
		return 65535;
	return comp_t((exp << MANTSIZE) + value);
}

u32 encode_float(u64 value)
{
	if (!value)
		return 0;
	unsigned int exp = 190;
	while (s64(value) > 0) {
		value <<= 1;
		exp--;
	}
	return u32(exp << 23) | u32((value >> 40) & 0x7fffffU);
}

void acct_collect(long exitcode, int group_dead)
{
	struct pacct_struct *pacct = &current->signal->pacct;
	unsigned long vsize = 0;
	if (group_dead && current->mm) {
		mmap_read_lock(current->mm);
		for (struct vm_area_struct *vma = current->mm->mmap; vma; vma = vma->vm_next)
			vsize += vma->vm_end - vma->vm_start;
		mmap_read_unlock(current->mm);
	}
	ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
	if (group_dead)
		pacct->ac_mem = vsize / 1024;
	if (thread_group_leader(current)) {
		pacct->ac_exitcode = exitcode;
		if (current->flags & PF_FORKNOEXEC)
			pacct->ac_flag |= AFORK;
	}
	if (current->flags & PF_SUPERPRIV)
		pacct->ac_flag |= ASU;
	if (current->flags & PF_DUMPCORE)
		pacct->ac_flag |= ACORE;
	if (current->flags & PF_SIGNALED)
		pacct->ac_flag |= AXSIG;
	pacct->ac_utime += current->utime;
	pacct->ac_stime += current->stime;
	pacct->ac_minflt += current->min_flt;
	pacct->ac_majflt += current->maj_flt;
}

void acct_process(void)
{
	// Accounting from this namespace up: the nearest namespace with a
	// file starts the slow path.
	struct pid_namespace *ns = task_active_pid_ns(current);
	for (struct pid_namespace *p = ns; p; p = p->parent) {
		if (READ_ONCE(p->bacct)) {
			slow_acct_process(p);
			return;
		}
	}
}

void acct_exit_ns(struct pid_namespace *ns)
{
	struct bsd_acct_struct *acct = acct_get(ns);
	if (acct) {
		mutex_unlock(&acct->lock);
		pin_kill(&acct->pin);
		acct_put(acct);
	}
}

long sys_acct(user_ptr<const char> name)
{
	if (!capable(CAP_SYS_PACCT))
		return -EPERM;
	if (name) {
		auto *tmp = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL));
		if (!tmp)
			return -ENOMEM;
		long n = strncpy_from_user(tmp, name, PATH_MAX);
		if (n < 0 || n >= PATH_MAX) {
			kfree(tmp);
			return n < 0 ? n : -ENAMETOOLONG;
		}
		mutex_lock(&acct_on_mutex);
		int error = acct_on(tmp);
		mutex_unlock(&acct_on_mutex);
		kfree(tmp);
		return error;
	}
	struct bsd_acct_struct *acct = acct_get(task_active_pid_ns(current));
	if (acct) {
		mutex_unlock(&acct->lock);
		pin_kill(&acct->pin);
		acct_put(acct);
	}
	return 0;
}

} // extern "C"
