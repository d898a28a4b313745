// Program execution: the execution record, the handler list, the copies of
// the arguments into the new address space, and the two halves of an exec
// (before the point of no return every failure leaves the caller's image
// as it was; after it the new image is committed and a failure kills).
#include "exec_internal.h"
#include "open_internal.h"

#include <asm/cacheflush.h>
#include <asm/cmpxchg.h>
#include <asm/proc-fns.h>
#include <asm/tlbflush.h>
#include <asm/elf.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <ovrin/audit.h>
#include <ovrin/ptrace.h>
#include <ovrin/binfmts.h>
#include <ovrin/cgroup.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/fsnotify.h>
#include <ovrin/highmem.h>
#include <ovrin/init.h>
#include <ovrin/kmod.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/module.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/personality.h>
#include <ovrin/perf_event.h>
#include <ovrin/pid.h>
#include <ovrin/pgtable.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/posix-timers.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/trace_sched.h>
#include <ovrin/trace_task.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/fcntl.h>

namespace {

constinit LIST_HEAD(formats);
constinit DEFINE_SPINLOCK(binfmt_lock);

// The top of the stack area exec builds the arguments in, before it moves
// to where the loader wants it.
constexpr unsigned long STACK_TOP_MAX = TASK_SIZE;

// An argument array: the caller's user memory or a kernel array.
struct arg_array {
	const char *const *kernel;
	user_ptr<const u32> user;
	bool is_kernel;
};

// The string pointer at index nr: 0 with *out null at the end, or -EFAULT.
int get_arg(const arg_array &a, int nr, user_ptr<const char> *uout, const char **kout)
{
	if (a.is_kernel) {
		*kout = a.kernel ? a.kernel[nr] : nullptr;
		return 0;
	}
	u32 addr = 0;
	if (a.user && get_user(addr, a.user + nr))
		return -EFAULT;
	*uout = user_ptr<const char>(addr);
	return 0;
}

bool arg_null(const arg_array &a, user_ptr<const char> u, const char *k)
{
	return a.is_kernel ? !k : !u;
}

// The number of strings in the array (a null array has none).
int count(const arg_array &a, int max)
{
	int i = 0;
	if (a.is_kernel ? !a.kernel : !a.user)
		return 0;
	for (;;) {
		user_ptr<const char> u;
		const char *k = nullptr;
		if (get_arg(a, i, &u, &k))
			return -EFAULT;
		if (arg_null(a, u, k))
			break;
		if (i >= max)
			return -E2BIG;
		++i;
		if (fatal_signal_pending(current))
			return -ERESTARTNOHAND;
		cond_resched();
	}
	return i;
}

} // namespace

// Charges the stack area's pages to the caller's anonymous-page count as
// they are made, so that a huge argument list shows in the caller's size.
extern "C" void acct_arg_size(struct ovrin_binprm *bprm, unsigned long pages)
{
	struct mm_struct *mm = current->mm;
	long diff = long(pages - bprm->vma_pages);
	if (!mm || !diff)
		return;
	bprm->vma_pages = pages;
	add_mm_counter(mm, MM_ANONPAGES, diff);
}

namespace {

// One page of the new space at pos, referenced; null when it cannot be had.
struct page *get_arg_page(struct ovrin_binprm *bprm, unsigned long pos, int write)
{
	struct page *page = nullptr;
	unsigned int gup_flags = GUP_FORCE | GUP_GET;
	if (write)
		gup_flags |= GUP_WRITE;
	mmap_read_lock(bprm->mm);
	long ret = get_user_pages_remote(bprm->mm, pos, 1, gup_flags, &page, nullptr, nullptr);
	mmap_read_unlock(bprm->mm);
	if (ret <= 0)
		return nullptr;
	if (write)
		acct_arg_size(bprm, vma_pages(bprm->vma));
	return page;
}

void put_arg_page(struct page *page)
{
	put_page(page);
}

void flush_arg_page(struct ovrin_binprm *bprm, unsigned long pos, struct page *page)
{
	vivt_flush_cache_page(bprm->vma, pos, page_to_pfn(page));
}

// The page of the new space a backward copy is writing into, mapped.
struct arg_cursor {
	struct ovrin_binprm *bprm;
	struct page *page = nullptr;
	char *kaddr = nullptr;
	unsigned long kpos = 0;

	explicit arg_cursor(struct ovrin_binprm *b) : bprm(b) {}
	~arg_cursor() { release(); }
	arg_cursor(const arg_cursor &) = delete;

	void release()
	{
		if (!page)
			return;
		flush_kernel_dcache_page(page);
		kunmap(page);
		put_arg_page(page);
		page = nullptr;
	}
	// Maps the page holding pos: false when it cannot be had.
	bool map(unsigned long pos)
	{
		if (page && (pos & PAGE_MASK) == kpos)
			return true;
		struct page *p = get_arg_page(bprm, pos, 1);
		if (!p)
			return false;
		release();
		page = p;
		kaddr = static_cast<char *>(kmap(p));
		kpos = pos & PAGE_MASK;
		flush_arg_page(bprm, kpos, p);
		return true;
	}
};

// Copies len bytes to the current position backwards, page piece by page
// piece, from user memory (ustr) or kernel memory (kstr).
int copy_backwards(struct ovrin_binprm *bprm, user_ptr<const char> ustr, const char *kstr, unsigned long len)
{
	// The string goes at p (already moved down by len), so the copy
	// starts from its end.
	unsigned long pos = bprm->p + len;
	arg_cursor cur(bprm);
	while (len > 0) {
		unsigned long offset = pos % PAGE_SIZE;
		if (offset == 0)
			offset = PAGE_SIZE;
		unsigned long bytes_to_copy = offset < len ? offset : len;
		offset -= bytes_to_copy;
		pos -= bytes_to_copy;
		len -= bytes_to_copy;
		if (fatal_signal_pending(current))
			return -ERESTARTNOHAND;
		cond_resched();
		if (!cur.map(pos))
			return -E2BIG;
		if (kstr) {
			memcpy(cur.kaddr + offset, kstr + len, bytes_to_copy);
		} else if (copy_from_user(cur.kaddr + offset, ustr + long(len), bytes_to_copy)) {
			memset(cur.kaddr + offset, 0, bytes_to_copy);
			return -EFAULT;
		}
	}
	return 0;
}

// Pushes the strings of an array below the ones already copied, last
// string first.
int copy_strings(int argc, const arg_array &a, struct ovrin_binprm *bprm)
{
	while (argc-- > 0) {
		user_ptr<const char> str;
		const char *kstr = nullptr;
		if (get_arg(a, argc, &str, &kstr))
			return -EFAULT;
		if (a.is_kernel) {
			int ret = copy_string_kernel(kstr, bprm);
			if (ret)
				return ret;
			if (fatal_signal_pending(current))
				return -ERESTARTNOHAND;
			cond_resched();
			continue;
		}
		long len = strnlen_user(str, MAX_ARG_STRLEN);
		if (!len)
			return -EFAULT;
		if (len > long(MAX_ARG_STRLEN))
			return -E2BIG;
		if (bprm->p < bprm->argmin + unsigned(len))
			return -E2BIG;
		bprm->p -= unsigned(len);
		int ret = copy_backwards(bprm, str, nullptr, unsigned(len));
		if (ret)
			return ret;
	}
	return 0;
}

int bprm_stack_limits(struct ovrin_binprm *bprm)
{
	unsigned long limit = bprm->rlim_stack.rlim_cur / 4;
	if (limit > 0x600000)
		limit = 0x600000;
	if (limit < 0x20000)
		limit = 0x20000;
	unsigned long ptr_size = (unsigned long)((bprm->argc > 1 ? bprm->argc : 1) + bprm->envc) * sizeof(void *);
	if (limit <= ptr_size)
		return -E2BIG;
	limit -= ptr_size;
	bprm->argmin = bprm->p - limit;
	return 0;
}

// The new address space's first area: one page of stack just below the
// top of user space, where the strings go.
int bprm_mm_init(struct ovrin_binprm *bprm)
{
	struct mm_struct *mm = bprm->mm = mm_alloc();
	if (!mm)
		return -ENOMEM;
	bprm->rlim_stack.rlim_cur = task_rlimit(current, RLIMIT_STACK);
	bprm->rlim_stack.rlim_max = rlimit_max(RLIMIT_STACK);

	struct vm_area_struct *vma = bprm->vma = vm_area_alloc(mm);
	if (!vma)
		return -ENOMEM;
	if (mmap_write_lock_killable(mm)) {
		vm_area_free(vma);
		bprm->vma = nullptr;
		return -EINTR;
	}
	vma_set_anonymous(vma);
	vma->vm_end = STACK_TOP_MAX;
	vma->vm_start = vma->vm_end - PAGE_SIZE;
	vma->vm_flags = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_GROWSDOWN | VM_ACCOUNT |
			VM_STACK_INCOMPLETE_SETUP;
	if (current->personality & READ_IMPLIES_EXEC)
		vma->vm_flags |= VM_EXEC;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	int err = insert_vm_struct(mm, vma);
	if (err) {
		mmap_write_unlock(mm);
		vm_area_free(vma);
		bprm->vma = nullptr;
		return err;
	}
	mm->total_vm = 1;
	mm->stack_vm = 1;
	mmap_write_unlock(mm);
	bprm->p = vma->vm_end - sizeof(void *);
	return 0;
}

void free_bprm(struct ovrin_binprm *bprm)
{
	if (bprm->mm) {
		acct_arg_size(bprm, 0);
		mmput(bprm->mm);
	}
	// Credentials not committed: the exec ends here, and so does its
	// hold on the credential guard.
	if (bprm->cred) {
		mutex_unlock(&current->signal->cred_guard_mutex);
		abort_creds(bprm->cred);
	}
	if (bprm->file) {
		allow_write_access(bprm->file);
		fput(bprm->file);
	}
	if (bprm->executable)
		fput(bprm->executable);
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	kfree(bprm->fdpath);
	kfree(bprm);
}

struct ovrin_binprm *alloc_bprm(int fd, struct filename *filename)
{
	auto *bprm = static_cast<struct ovrin_binprm *>(kzalloc(sizeof(struct ovrin_binprm), GFP_KERNEL));
	if (!bprm)
		return static_cast<struct ovrin_binprm *>(ERR_PTR(-ENOMEM));
	int ret = -ENOMEM;
	if (fd == DIRFD_CWD || filename->name[0] == '/') {
		bprm->filename = filename->name;
	} else {
		if (filename->name[0] == '\0')
			bprm->fdpath = kasprintf(GFP_KERNEL, "/dev/fd/%d", fd);
		else
			bprm->fdpath = kasprintf(GFP_KERNEL, "/dev/fd/%d/%s", fd, filename->name);
		if (!bprm->fdpath)
			goto out_free;
		bprm->filename = bprm->fdpath;
	}
	bprm->interp = bprm->filename;
	ret = bprm_mm_init(bprm);
	if (ret)
		goto out_free;
	return bprm;
out_free:
	free_bprm(bprm);
	return static_cast<struct ovrin_binprm *>(ERR_PTR(ret));
}

struct file *do_open_execat(int fd, struct filename *name, int flags)
{
	if (flags & ~(EXECAT_SYMLINK_NOFOLLOW | EXECAT_EMPTY_PATH))
		return static_cast<struct file *>(ERR_PTR(-EINVAL));
	struct open_flags open_exec_flags = {
		.open_flag = O_LARGEFILE | O_RDONLY | FMODE_EXEC,
		.mode = 0,
		.acc_mode = PERM_EXEC,
		.intent = WALK_OPEN,
		.lookup_flags = (flags & EXECAT_SYMLINK_NOFOLLOW) ? 0 : int(WALK_FOLLOW),
	};
	if (flags & EXECAT_EMPTY_PATH)
		open_exec_flags.lookup_flags |= int(WALK_EMPTY);

	struct file *file = do_filp_open(fd, name, &open_exec_flags);
	if (IS_ERR(file))
		return file;
	int err = -EACCES;
	if (WARN_ON_ONCE(!S_ISREG(file_inode(file)->i_mode)) || path_noexec(&file->f_path))
		goto exit;
	err = deny_write_access(file);
	if (err)
		goto exit;
	if (name->name[0] != '\0')
		fsnotify_open(file);
	return file;
exit:
	fput(file);
	return static_cast<struct file *>(ERR_PTR(err));
}

// Fills buf with the first bytes of the file.
int prepare_binprm(struct ovrin_binprm *bprm)
{
	loff_t pos = 0;
	memset(bprm->buf, 0, BINPRM_BUF_SIZE);
	ssize_t n = kernel_read(bprm->file, bprm->buf, BINPRM_BUF_SIZE, &pos);
	return n < 0 ? int(n) : 0;
}

bool printable(unsigned char c)
{
	return c == '\t' || c == '\n' || (c >= 0x20 && c < 0x7f);
}

int try_handlers(struct ovrin_binprm *bprm, bool *tried)
{
	int retval = -ENOEXEC;
	spin_lock(&binfmt_lock);
	struct ovrin_binfmt *fmt;
	list_for_each_entry(fmt, &formats, lh) {
		if (!try_module_get(fmt->module))
			continue;
		spin_unlock(&binfmt_lock);
		*tried = true;
		retval = fmt->load_binary(bprm);
		spin_lock(&binfmt_lock);
		module_put(fmt->module);
		if (bprm->point_of_no_return || retval != -ENOEXEC) {
			spin_unlock(&binfmt_lock);
			return retval;
		}
	}
	spin_unlock(&binfmt_lock);
	return retval;
}

int search_binary_handler(struct ovrin_binprm *bprm)
{
	int retval = prepare_binprm(bprm);
	if (retval < 0)
		return retval;
	retval = security_bprm_check(bprm);
	if (retval)
		return retval;
	bool tried = false;
	retval = try_handlers(bprm, &tried);
	if (retval != -ENOEXEC || bprm->point_of_no_return)
		return retval;
	const auto *b = reinterpret_cast<const unsigned char *>(bprm->buf);
	if (!(printable(b[0]) && printable(b[1]) && printable(b[2]) && printable(b[3]))) {
		if (request_module("binfmt-%04x", unsigned(b[2]) | unsigned(b[3]) << 8) >= 0)
			retval = try_handlers(bprm, &tried);
	}
	if (retval == -ENOEXEC && !tried)
		return -ENOENT;
	return retval;
}

int exec_binprm(struct ovrin_binprm *bprm)
{
	for (int depth = 0;; depth++) {
		if (depth > BINPRM_MAX_DEPTH)
			return -ELOOP;
		int ret = search_binary_handler(bprm);
		if (ret < 0)
			return ret;
		if (!bprm->interpreter)
			break;
		struct file *exec = bprm->file;
		bprm->file = bprm->interpreter;
		bprm->interpreter = nullptr;
		allow_write_access(exec);
		if (unlikely(bprm->have_execfd)) {
			if (bprm->executable) {
				fput(exec);
				return -ENOEXEC;
			}
			bprm->executable = exec;
		} else {
			fput(exec);
		}
	}
	return 0;
}

// Whether the new image may change credentials: not while traced, nor
// when another process shares the file-system record (it would keep
// using the root and working directory of a privileged program).  A
// record only this process's threads share is marked as in exec, so that
// no new sharer appears until the exec is over.
void check_unsafe_exec(struct ovrin_binprm *bprm)
{
	struct task_struct *me = current, *t;
	if (me->ptrace)
		bprm->unsafe |= LSM_UNSAFE_PTRACE;
	if (me->atomic_flags & PFA_NO_NEW_PRIVS)
		bprm->unsafe |= LSM_UNSAFE_NO_NEW_PRIVS;
	struct fs_struct *fs = me->fs;
	ovrin::spin_lock_guard lock(fs->lock);
	int n_fs = 1;
	for_each_thread(me, t)
		if (t != me && t->fs == fs)
			n_fs++;
	if (fs->users > n_fs)
		bprm->unsafe |= LSM_UNSAFE_SHARE;
	else
		fs->in_exec = 1;
}

void end_unsafe_exec()
{
	struct fs_struct *fs = current->fs;
	ovrin::spin_lock_guard lock(fs->lock);
	fs->in_exec = 0;
}

int bprm_execve(struct ovrin_binprm *bprm, int fd, struct filename *filename, int flags)
{
	struct task_struct *me = current;
	// No tracer may attach between the look at who traces this process
	// and the new credentials.  The guard stays held while bprm->cred
	// is (free_bprm lets it go), and once they are committed until the
	// new image is set up (setup_new_exec).
	if (mutex_lock_interruptible(&me->signal->cred_guard_mutex))
		return -ERESTARTNOINTR;
	bprm->cred = prepare_exec_creds();
	if (!bprm->cred) {
		mutex_unlock(&me->signal->cred_guard_mutex);
		return -ENOMEM;
	}
	check_unsafe_exec(bprm);
	me->in_execve = 1;
	// The tracer knows the process by the pid it had before the exec.
	pid_t old_vpid = 0;
	pid_t old_pid = me->pid;
	{
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		if (struct pid_namespace *ns = task_active_pid_ns(me->parent))
			old_vpid = __task_pid_nr_ns(me, PIDTYPE_PID, ns);
	}

	struct file *file = do_open_execat(fd, filename, flags);
	int retval = int(PTR_ERR(file));
	if (IS_ERR(file))
		goto out;
	bprm->file = file;
	if (bprm->fdpath && get_close_on_exec(fd))
		bprm->interp_flags |= BINPRM_FLAGS_PATH_INACCESSIBLE;

	retval = security_bprm_creds_for_exec(bprm);
	if (retval)
		goto out;
	retval = exec_binprm(bprm);
	if (retval < 0)
		goto out;
	audit_bprm(bprm);
	trace_sched_process_exec(me, old_pid, bprm);
	// The restartable-sequence registration goes with the old image.
	ptrace_event(PTEV_EXEC, unsigned(old_vpid));
	end_unsafe_exec();
	me->in_execve = 0;
	current->rseq = user_ptr<struct rseq>();
	current->rseq_sig = 0;
	current->rseq_event_mask = 0;
	return retval;
out:
	// After the point of no return there is no old image to go back to.
	if (bprm->point_of_no_return && !fatal_signal_pending(current))
		force_sig(SIGSEGV);
	end_unsafe_exec();
	me->in_execve = 0;
	return retval;
}

// A fork that found the user over its process limit let the new process
// through for an exec that drops privileges: the exec refuses while the
// user is still over the limit, and the mark goes once it is not.
bool still_over_nproc_limit()
{
	struct task_struct *me = current;
	if (!(me->flags & PF_NPROC_EXCEEDED))
		return false;
	unsigned long processes = unsigned(atomic_read(&current_cred()->user->processes));
	if (processes > task_rlimit(me, RLIMIT_NPROC))
		return true;
	me->flags &= ~PF_NPROC_EXCEEDED;
	return false;
}

// Counts the environment, sets the argument room and copies the file
// name, the environment and the bprm->argc arguments onto the new stack,
// top down in that order.
static int copy_args(struct ovrin_binprm *bprm, const arg_array &argv, const arg_array &envp)
{
	int retval = count(envp, MAX_ARG_STRINGS);
	if (retval < 0)
		return retval;
	bprm->envc = retval;
	retval = bprm_stack_limits(bprm);
	if (retval < 0)
		return retval;
	retval = copy_string_kernel(bprm->filename, bprm);
	if (retval < 0)
		return retval;
	bprm->exec = bprm->p;
	retval = copy_strings(bprm->envc, envp, bprm);
	if (retval < 0)
		return retval;
	return copy_strings(bprm->argc, argv, bprm);
}

int do_execveat_common(int fd, struct filename *filename, const arg_array &argv, const arg_array &envp, int flags)
{
	if (IS_ERR(filename))
		return int(PTR_ERR(filename));
	int retval;
	struct ovrin_binprm *bprm;
	if (still_over_nproc_limit()) {
		retval = -EAGAIN;
		goto out_ret;
	}
	bprm = alloc_bprm(fd, filename);
	if (IS_ERR(bprm)) {
		retval = int(PTR_ERR(bprm));
		goto out_ret;
	}
	retval = count(argv, MAX_ARG_STRINGS);
	if (retval == 0) {
		// The kernel's own callers always name the program.
		if (WARN_ON_ONCE(argv.is_kernel)) {
			retval = -EINVAL;
		} else {
			char comm[16];
			pr_warn_once("process '%s' launched '%s' with NULL argv: empty string added\n",
				     __get_task_comm(comm, sizeof comm, current), bprm->filename);
		}
	}
	if (retval < 0)
		goto out_free;
	bprm->argc = retval;
	retval = copy_args(bprm, argv, envp);
	if (retval < 0)
		goto out_free;
	// The program always finds an argv[0], if only an empty one.
	if (bprm->argc == 0) {
		retval = copy_string_kernel("", bprm);
		if (retval < 0)
			goto out_free;
		bprm->argc = 1;
	}
	retval = bprm_execve(bprm, fd, filename, flags);
out_free:
	free_bprm(bprm);
out_ret:
	putname(filename);
	return retval;
}

} // namespace

extern "C" {

void __register_binfmt(struct ovrin_binfmt *fmt, int insert)
{
	BUG_ON(!fmt);
	if (WARN_ON(!fmt->load_binary))
		return;
	ovrin::spin_lock_guard lock(binfmt_lock);
	if (insert)
		list_add(&fmt->lh, &formats);
	else
		list_add_tail(&fmt->lh, &formats);
}

void unregister_binfmt(struct ovrin_binfmt *fmt)
{
	ovrin::spin_lock_guard lock(binfmt_lock);
	list_del(&fmt->lh);
}

void set_binfmt(struct ovrin_binfmt *new_fmt)
{
	struct mm_struct *mm = current->mm;
	auto *old = static_cast<struct ovrin_binfmt *>(mm->binfmt);
	if (old)
		module_put(old->module);
	mm->binfmt = new_fmt;
	if (new_fmt)
		__module_get(new_fmt->module);
}

bool path_noexec(const struct path *path)
{
	return (path->mnt->mnt_flags & MOUNT_NOEXEC) || (path->mnt->mnt_sb->s_iflags & SBI_NOEXEC);
}

struct file *open_exec(const char *name)
{
	struct filename *filename = getname_kernel(name);
	if (IS_ERR(filename))
		return static_cast<struct file *>(static_cast<void *>(filename));
	struct file *f = do_open_execat(DIRFD_CWD, filename, 0);
	putname(filename);
	return f;
}

int copy_string_kernel(const char *arg, struct ovrin_binprm *bprm)
{
	unsigned long len = strnlen(arg, MAX_ARG_STRLEN) + 1;
	if (len > MAX_ARG_STRLEN)
		return -E2BIG;
	if (bprm->p < bprm->argmin + len)
		return -E2BIG;
	bprm->p -= len;
	return copy_backwards(bprm, user_ptr<const char>(), arg, len);
}

int remove_arg_zero(struct ovrin_binprm *bprm)
{
	if (!bprm->argc)
		return 0;
	unsigned long offset;
	do {
		offset = bprm->p & ~PAGE_MASK;
		struct page *page = get_arg_page(bprm, bprm->p, 0);
		if (!page)
			return -EFAULT;
		char *kaddr = static_cast<char *>(kmap_atomic(page));
		for (; offset < PAGE_SIZE && kaddr[offset]; offset++, bprm->p++)
			;
		kunmap_atomic(kaddr);
		put_arg_page(page);
	} while (offset == PAGE_SIZE);
	bprm->p++;
	bprm->argc--;
	return 0;
}

int bprm_change_interp(const char *interp, struct ovrin_binprm *bprm)
{
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	bprm->interp = kstrdup(interp, GFP_KERNEL);
	if (!bprm->interp) {
		bprm->interp = bprm->filename;
		return -ENOMEM;
	}
	return 0;
}

void would_dump(struct ovrin_binprm *bprm, struct file *file)
{
	if (inode_permission(file_inode(file), PERM_READ) < 0)
		bprm->interp_flags |= BINPRM_FLAGS_ENFORCE_NONDUMP;
}

void set_dumpable(struct mm_struct *mm, int value)
{
	if (WARN_ON(unsigned(value) > 2))
		return;
	unsigned long old, fresh;
	do {
		old = READ_ONCE(mm->flags);
		fresh = (old & ~3UL) | unsigned(value);
	} while (cmpxchg(&mm->flags, old, fresh) != old);
}

int get_dumpable(struct mm_struct *mm)
{
	return int(mm->flags & 3);
}

void __set_task_comm(struct task_struct *tsk, const char *buf, bool exec)
{
	trace_event_unpatched(task_rename, tsk, buf);
	{
		ovrin::spin_lock_guard lock(tsk->alloc_lock);
		strscpy_pad(tsk->comm, buf, sizeof(tsk->comm));
	}
	perf_event_comm(tsk, exec);
}

int kernel_execve(const char *kernel_filename, const char *const *argv, const char *const *envp)
{
	const arg_array kargv = {argv, user_ptr<const u32>(), true};
	const arg_array kenvp = {envp, user_ptr<const u32>(), true};
	return do_execveat_common(DIRFD_CWD, getname_kernel(kernel_filename), kargv, kenvp, 0);
}

long sys_execve(user_ptr<const char> filename, user_ptr<const u32> argv, user_ptr<const u32> envp)
{
	const arg_array a = {nullptr, argv, false};
	const arg_array e = {nullptr, envp, false};
	return do_execveat_common(DIRFD_CWD, getname(filename), a, e, 0);
}

long sys_execveat(int fd, user_ptr<const char> filename, user_ptr<const u32> argv, user_ptr<const u32> envp, int flags)
{
	const arg_array a = {nullptr, argv, false};
	const arg_array e = {nullptr, envp, false};
	int lookup_flags = (flags & EXECAT_EMPTY_PATH) ? WALK_EMPTY : 0;
	return do_execveat_common(fd, getname_flags(filename, unsigned(lookup_flags), nullptr), a, e, flags);
}

} // extern "C"
