// The audit identity of a process (/proc/N/loginuid, /proc/N/sessionid)
// and the choice of what its core dumps hold (/proc/N/coredump_filter).
#include "pid_entry.h"

#include <asm/bitops.h>
#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sprintf.h>

namespace {

// Bits 2..10 of an address space's flags say which kinds of mapping a
// core dump writes.
constexpr unsigned int MMF_DUMP_FILTER_SHIFT = 2;
constexpr unsigned int MMF_DUMP_FILTER_BITS = 9;
constexpr unsigned long MMF_DUMP_FILTER_MASK = ((1UL << MMF_DUMP_FILTER_BITS) - 1) << MMF_DUMP_FILTER_SHIFT;

constexpr u32 AUDIT_UID_UNSET = 0xffffffffU;

// An audit number of the file's task, "%u" without a newline.
ssize_t read_audit_id(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos, bool loginuid)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	// The login uid as the opener's user namespace sees it.
	unsigned int value = loginuid ? from_kuid(file->f_cred->user_ns, kuid_t{audit_get_loginuid(task)})
				      : audit_get_sessionid(task);
	put_task_struct(task);
	char tmpbuf[11];
	ssize_t length = scnprintf(tmpbuf, sizeof tmpbuf, "%u", value);
	return simple_read_from_buffer(buf.cast<void>(), count, ppos, tmpbuf, size_t(length));
}

ssize_t proc_loginuid_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	return read_audit_id(file, buf, count, ppos, true);
}

ssize_t proc_loginuid_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *ppos)
{
	// Only the process itself may name who logged in.
	rcu_read_lock();
	bool self = pid_task(proc_pid(file_inode(file)), PIDTYPE_PID) == current;
	rcu_read_unlock();
	if (!self || (current->flags & PF_KTHREAD))
		return -EPERM;
	if (*ppos != 0)
		return -EINVAL;
	unsigned int loginuid;
	int rv = kstrtouint_from_user(buf, count, 10, &loginuid);
	if (rv < 0)
		return rv;
	u32 kloginuid = AUDIT_UID_UNSET;
	if (loginuid != AUDIT_UID_UNSET) {
		kuid_t kuid = make_kuid(file->f_cred->user_ns, loginuid);
		if (kuid.val == INVALID_UID.val)
			return -EINVAL;
		kloginuid = kuid.val;
	}
	rv = audit_set_loginuid(kloginuid);
	if (rv < 0)
		return rv;
	return ssize_t(count);
}

ssize_t proc_sessionid_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	return read_audit_id(file, buf, count, ppos, false);
}

ssize_t proc_coredump_filter_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	struct mm_struct *mm = get_task_mm(task);
	put_task_struct(task);
	if (!mm)
		return 0;
	char buffer[13];
	size_t len = size_t(snprintf(buffer, sizeof buffer, "%08lx\n",
				     (mm->flags & MMF_DUMP_FILTER_MASK) >> MMF_DUMP_FILTER_SHIFT));
	mmput(mm);
	return simple_read_from_buffer(buf.cast<void>(), count, ppos, buffer, len);
}

ssize_t proc_coredump_filter_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *)
{
	unsigned int val;
	int ret = kstrtouint_from_user(buf, count, 0, &val);
	if (ret < 0)
		return ret;
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	struct mm_struct *mm = get_task_mm(task);
	put_task_struct(task);
	if (!mm)
		return -ESRCH;
	for (unsigned int i = 0; i < MMF_DUMP_FILTER_BITS; i++) {
		if (val & (1U << i))
			set_bit(i + MMF_DUMP_FILTER_SHIFT, &mm->flags);
		else
			clear_bit(i + MMF_DUMP_FILTER_SHIFT, &mm->flags);
	}
	mmput(mm);
	return ssize_t(count);
}

} // namespace

extern "C" {

constinit const struct file_operations proc_loginuid_operations = {
	.llseek = generic_file_llseek,
	.read = proc_loginuid_read,
	.write = proc_loginuid_write,
};

constinit const struct file_operations proc_sessionid_operations = {
	.llseek = generic_file_llseek,
	.read = proc_sessionid_read,
};

constinit const struct file_operations proc_coredump_filter_operations = {
	.llseek = generic_file_llseek,
	.read = proc_coredump_filter_read,
	.write = proc_coredump_filter_write,
};

} // extern "C"
