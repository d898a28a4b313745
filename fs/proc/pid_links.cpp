// The links of a process directory: "cwd", "root" and "exe", which only
// a tracer may follow or read, and "map_files", one link per file mapping
// named by its bounds.
#include "pid_entry.h"

#include <ovrin/binfmts.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs_struct.h>
#include <ovrin/gfp.h>
#include <ovrin/kallsyms.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mutex.h>
#include <ovrin/rwsem.h>
#include <ovrin/namei.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/vm_area.h>

#include <asm/processor.h>

namespace {

struct vm_area_struct *find_exact_vma(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	struct vm_area_struct *vma = find_vma(mm, start);
	return vma && vma->vm_start == start && vma->vm_end == end ? vma : nullptr;
}

// The links: following needs trace access; the text is the path.
const char *proc_pid_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *)
{
	if (!dentry)
		return static_cast<const char *>(ERR_PTR(-ECHILD));
	if (!proc_fd_access_allowed(inode))
		return static_cast<const char *>(ERR_PTR(-EACCES));
	struct path path;
	int error = PROC_I(inode)->op.proc_get_link(dentry, &path);
	if (error)
		return static_cast<const char *>(ERR_PTR(error));
	error = nd_jump_link(&path);
	return static_cast<const char *>(error ? ERR_PTR(error) : nullptr);
}

int do_proc_readlink(const struct path *path, user_ptr<char> buffer, int buflen)
{
	char *tmp = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!tmp)
		return -ENOMEM;
	char *pathname = d_path(path, tmp, int(PAGE_SIZE));
	int len = int(PTR_ERR(pathname));
	if (!IS_ERR(pathname)) {
		len = int(tmp + PAGE_SIZE - 1 - pathname);
		if (len > buflen)
			len = buflen;
		if (copy_to_user(buffer, pathname, size_t(len)))
			len = -EFAULT;
	}
	kfree(tmp);
	return len;
}

int proc_pid_readlink(struct dentry *dentry, user_ptr<char> buffer, int buflen)
{
	struct inode *inode = d_inode(dentry);
	if (!proc_fd_access_allowed(inode))
		return -EACCES;
	struct path path;
	int error = PROC_I(inode)->op.proc_get_link(dentry, &path);
	if (error)
		return error;
	error = do_proc_readlink(&path, buffer, buflen);
	path_put(&path);
	return error;
}

// "map_files": one link per file mapping, named by its bounds.
int dname_to_vma_addr(struct dentry *dentry, unsigned long *start, unsigned long *end)
{
	const char *str = reinterpret_cast<const char *>(dentry->d_name.name);
	const char *dash = strnchr(str, dentry->d_name.len, '-');
	if (!dash)
		return -EINVAL;
	auto parse = [](const char *s, size_t len, unsigned long *out) {
		if (len == 0 || len > 8 || (len > 1 && s[0] == '0'))
			return false;
		unsigned long v = 0;
		for (size_t i = 0; i < len; i++) {
			char c = s[i];
			unsigned int d;
			if (c >= '0' && c <= '9')
				d = unsigned(c - '0');
			else if (c >= 'a' && c <= 'f')
				d = unsigned(c - 'a' + 10);
			else
				return false;
			v = (v << 4) | d;
		}
		*out = v;
		return true;
	};
	size_t first = size_t(dash - str);
	if (!parse(str, first, start) || !parse(dash + 1, dentry->d_name.len - first - 1, end))
		return -EINVAL;
	return 0;
}

int map_files_get_path(struct dentry *dentry, struct path *path)
{
	unsigned long vm_start, vm_end;
	struct task_struct *task = get_proc_task(d_inode(dentry));
	if (!task)
		return -ENOENT;
	struct mm_struct *mm = get_task_mm(task);
	put_task_struct(task);
	if (!mm)
		return -ENOENT;
	int rc = dname_to_vma_addr(dentry, &vm_start, &vm_end);
	if (!rc) {
		rc = -ENOENT;
		mmap_read_lock(mm);
		struct vm_area_struct *vma = find_exact_vma(mm, vm_start, vm_end);
		if (vma && vma->vm_file) {
			*path = vma->vm_file->f_path;
			path_get(path);
			rc = 0;
		}
		mmap_read_unlock(mm);
	}
	mmput(mm);
	return rc;
}

const char *proc_map_files_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	if (!capable(CAP_SYS_ADMIN) && !capable(CAP_CHECKPOINT_RESTORE))
		return static_cast<const char *>(ERR_PTR(-EPERM));
	return proc_pid_get_link(dentry, inode, done);
}

constinit const struct inode_operations proc_map_files_link_inode_operations = {
	.get_link = proc_map_files_get_link,
	.readlink = proc_pid_readlink,
	.setattr = proc_setattr,
};

int map_files_d_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & LOOKUP_RCU)
		return -ECHILD;
	struct inode *inode = d_inode(dentry);
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return 0;
	int status = 0;
	struct mm_struct *mm = mm_access(task, PTRACE_MODE_READ_FSCREDS);
	if (!IS_ERR_OR_NULL(mm)) {
		unsigned long vm_start, vm_end;
		if (!dname_to_vma_addr(dentry, &vm_start, &vm_end)) {
			mmap_read_lock(mm);
			status = find_exact_vma(mm, vm_start, vm_end) != nullptr;
			mmap_read_unlock(mm);
		}
		mmput(mm);
	}
	if (status)
		task_dump_owner(task, 0, &inode->i_uid, &inode->i_gid);
	put_task_struct(task);
	return status;
}

constinit const struct dentry_operations tid_map_files_dentry_operations = {
	.d_revalidate = map_files_d_revalidate,
	.d_delete = pid_delete_dentry,
};

struct dentry *proc_map_files_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	fmode_t mode = fmode_t(reinterpret_cast<unsigned long>(ptr));
	struct inode *inode = proc_pid_make_inode(
		dentry->d_sb, task,
		umode_t(S_IFLNK | ((mode & FMODE_READ) ? S_IRUSR : 0) | ((mode & FMODE_WRITE) ? S_IWUSR : 0)));
	if (!inode)
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	PROC_I(inode)->op.proc_get_link = map_files_get_path;
	inode->i_op = &proc_map_files_link_inode_operations;
	inode->i_size = 64;
	d_set_d_op(dentry, &tid_map_files_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_map_files_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	struct dentry *result = static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	struct task_struct *task = get_proc_task(dir);
	if (!task)
		return result;
	unsigned long vm_start, vm_end;
	struct mm_struct *mm = nullptr;
	if (!ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		result = static_cast<struct dentry *>(ERR_PTR(-EACCES));
		goto out_put_task;
	}
	if (dname_to_vma_addr(dentry, &vm_start, &vm_end))
		goto out_put_task;
	mm = get_task_mm(task);
	if (!mm)
		goto out_put_task;
	{
		mmap_read_lock(mm);
		struct vm_area_struct *vma = find_exact_vma(mm, vm_start, vm_end);
		if (vma && vma->vm_file)
			result = proc_map_files_instantiate(
				dentry, task, reinterpret_cast<void *>(((unsigned long)(vma->vm_file->f_mode))));
		mmap_read_unlock(mm);
	}
	mmput(mm);
out_put_task:
	put_task_struct(task);
	return result;
}

struct map_files_info {
	unsigned long start;
	unsigned long end;
	fmode_t mode;
};

int proc_map_files_readdir(struct file *file, struct dir_context *ctx)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ENOENT;
	int ret = -EACCES;
	if (!ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS))
		goto out_put_task;
	ret = 0;
	if (!dir_emit_dots(file, ctx))
		goto out_put_task;
	{
		struct mm_struct *mm = get_task_mm(task);
		if (!mm)
			goto out_put_task;
		// Gathered under the lock, emitted after it: the listing's
		// instantiation may sleep.
		mmap_read_lock(mm);
		unsigned long nr = 0;
		struct vm_area_struct *vma;
		for (vma = mm->mmap; vma; vma = vma->vm_next)
			if (vma->vm_file)
				nr++;
		struct map_files_info *info = nullptr;
		unsigned long n = 0;
		if (nr) {
			info = static_cast<struct map_files_info *>(kmalloc_array(nr, sizeof(*info), GFP_KERNEL));
			if (!info) {
				ret = -ENOMEM;
				mmap_read_unlock(mm);
				mmput(mm);
				goto out_put_task;
			}
		}
		unsigned long pos = 2;
		for (vma = mm->mmap; vma && n < nr; vma = vma->vm_next) {
			if (!vma->vm_file)
				continue;
			if (++pos <= ((unsigned long)(ctx->pos)))
				continue;
			info[n].start = vma->vm_start;
			info[n].end = vma->vm_end;
			info[n].mode = vma->vm_file->f_mode;
			n++;
		}
		mmap_read_unlock(mm);
		mmput(mm);
		for (unsigned long i = 0; i < n; i++) {
			char buf[18];
			int len = snprintf(buf, sizeof(buf), "%lx-%lx", info[i].start, info[i].end);
			if (!proc_fill_cache(file, ctx, buf, unsigned(len), proc_map_files_instantiate, task,
					     reinterpret_cast<void *>(((unsigned long)(info[i].mode)))))
				break;
			ctx->pos++;
		}
		kfree(info);
	}
out_put_task:
	put_task_struct(task);
	return ret;
}

} // namespace

extern "C" {

constinit const struct inode_operations proc_pid_link_inode_operations = {
	.get_link = proc_pid_get_link,
	.readlink = proc_pid_readlink,
	.setattr = proc_setattr,
};

constinit const struct inode_operations proc_map_files_inode_operations = {
	.lookup = proc_map_files_lookup,
	.permission = proc_fd_permission,
	.setattr = proc_setattr,
};

constinit const struct file_operations proc_map_files_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_map_files_readdir,
};

int proc_fd_access_allowed(struct inode *inode)
{
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return 0;
	bool allowed = ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS);
	put_task_struct(task);
	return allowed;
}

int proc_cwd_link(struct dentry *dentry, struct path *path)
{
	struct task_struct *task = get_proc_task(d_inode(dentry));
	int result = -ENOENT;
	if (task) {
		spin_lock(&task->alloc_lock);
		if (task->fs) {
			get_fs_pwd(task->fs, path);
			result = 0;
		}
		spin_unlock(&task->alloc_lock);
		put_task_struct(task);
	}
	return result;
}

int proc_root_link(struct dentry *dentry, struct path *path)
{
	struct task_struct *task = get_proc_task(d_inode(dentry));
	int result = -ENOENT;
	if (task) {
		spin_lock(&task->alloc_lock);
		if (task->fs) {
			get_fs_root(task->fs, path);
			result = 0;
		}
		spin_unlock(&task->alloc_lock);
		put_task_struct(task);
	}
	return result;
}

int proc_exe_link(struct dentry *dentry, struct path *exe_path)
{
	struct task_struct *task = get_proc_task(d_inode(dentry));
	if (!task)
		return -ENOENT;
	struct file *exe_file = get_task_exe_file(task);
	put_task_struct(task);
	if (!exe_file)
		return -ENOENT;
	*exe_path = exe_file->f_path;
	path_get(exe_path);
	fput(exe_file);
	return 0;
}

} // extern "C"
