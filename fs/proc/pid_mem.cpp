// /proc/N/mem: the memory of a process by address, read and written
// through the address space the file was opened on, and the boot option
// that decides whether such access may override the mappings' own
// protection.
#include "pid_entry.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/init.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

extern "C" {
constinit enum proc_mem_force proc_mem_force_override = PROC_MEM_FORCE_ALWAYS;
}

namespace {

constexpr struct {
	const char *name;
	enum proc_mem_force value;
} proc_mem_force_table[] = {
	{"always", PROC_MEM_FORCE_ALWAYS},
	{"ptrace", PROC_MEM_FORCE_PTRACE},
	{"never", PROC_MEM_FORCE_NEVER},
};

int __init early_proc_mem_force_override(char *buf)
{
	if (!buf)
		return -EINVAL;
	// An unknown word keeps the default.
	for (const auto &e : proc_mem_force_table) {
		if (!strcmp(buf, e.name)) {
			proc_mem_force_override = e.value;
			break;
		}
	}
	return 0;
}

// Whether this access may write into read-only private mappings and read
// unreadable ones, as a debugger's would.
bool proc_mem_foll_force(struct file *file, struct mm_struct *mm)
{
	switch (proc_mem_force_override) {
	case PROC_MEM_FORCE_NEVER:
		return false;
	case PROC_MEM_FORCE_PTRACE: {
		struct task_struct *task = get_proc_task(file_inode(file));
		if (!task)
			return false;
		bool ptrace_active = task->ptrace && task->mm == mm && task->parent == get_current();
		put_task_struct(task);
		return ptrace_active;
	}
	default:
		return true;
	}
}

ssize_t mem_rw(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos, bool write)
{
	auto *mm = static_cast<struct mm_struct *>(file->private_data);
	unsigned long addr = static_cast<unsigned long>(*ppos);
	if (!mm)
		return 0;
	char *page = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!page)
		return -ENOMEM;
	ssize_t copied = 0;
	if (!atomic_inc_not_zero(&mm->mm_users))
		goto free;

	{
		unsigned int flags = write ? GUP_WRITE : 0;
		if (proc_mem_foll_force(file, mm))
			flags |= GUP_FORCE;
		while (count > 0) {
			size_t this_len = ovrin::min<size_t>(count, PAGE_SIZE);
			if (write && copy_from_user(page, buf, this_len)) {
				copied = -EFAULT;
				break;
			}
			int done = access_remote_vm(mm, addr, page, int(this_len), flags);
			if (!done) {
				if (!copied)
					copied = -EIO;
				break;
			}
			if (!write && copy_to_user(buf, page, size_t(done))) {
				copied = -EFAULT;
				break;
			}
			buf += done;
			addr += static_cast<unsigned long>(done);
			copied += done;
			count -= size_t(done);
		}
		*ppos = loff_t(addr);
	}
	mmput(mm);
free:
	kfree(page);
	return copied;
}

ssize_t mem_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	return mem_rw(file, buf, count, ppos, false);
}

ssize_t mem_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *ppos)
{
	return mem_rw(file, user_ptr<char>(buf.addr()), count, ppos, true);
}

int mem_open(struct inode *inode, struct file *file)
{
	struct mm_struct *mm = proc_mem_open(inode, PTRACE_MODE_ATTACH);
	if (IS_ERR(mm))
		return int(PTR_ERR(mm));
	file->private_data = mm;
	// Addresses in the upper half are positions too.
	file->f_mode |= FMODE_UNSIGNED_OFFSET;
	return 0;
}

} // namespace

early_param("proc_mem.force_override", early_proc_mem_force_override);

extern "C" {

loff_t proc_mem_lseek(struct file *file, loff_t offset, int whence)
{
	switch (whence) {
	case WHENCE_SET:
		file->f_pos = offset;
		break;
	case WHENCE_CUR:
		file->f_pos += offset;
		break;
	default:
		return -EINVAL;
	}
	return file->f_pos;
}

constinit const struct file_operations proc_mem_operations = {
	.llseek = proc_mem_lseek,
	.read = mem_read,
	.write = mem_write,
	.open = mem_open,
	.release = mem_release,
};

} // extern "C"
