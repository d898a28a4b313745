// Program execution: the execution record, the handler list, the copies of
// the arguments into the new address space, and the two halves of an exec
// (before the point of no return every failure leaves the caller's image
// as it was; after it the new image is committed and a failure kills).
#include "open_internal.h"

#include <asm/cacheflush.h>
#include <asm/cmpxchg.h>
#include <asm/proc-fns.h>
#include <asm/tlbflush.h>
#include <asm/elf.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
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
#include <ovrin/uaccess.h>
#include <uapi/ovrin/fcntl.h>

namespace {

constinit LIST_HEAD(formats);
constinit DEFINE_SPINLOCK(binfmt_lock);

// The top of the stack area exec builds the arguments in, before it moves
// to where the loader wants it.
constexpr unsigned long STACK_TOP_MAX = TASK_SIZE;
// The stack grows this much beyond the arguments at once.
constexpr unsigned long STACK_EXPAND = 0x20000;
// Read-hint bits that mark a stack whose set-up is not finished.
constexpr unsigned long VM_STACK_INCOMPLETE_SETUP = VM_RANDREAD | VM_SEQREAD;
// Personality bits a set-id program loses: read-implies-exec,
// no-randomisation, the compatible layout and page zero.
constexpr unsigned int PER_CLEAR_ON_SETID = 0x740000;
// No area lies above the top of user space: nothing bounds a table free.
constexpr unsigned long USER_PGTABLES_CEILING = 0;
// atomic_flags bit 0: no new privileges.
constexpr unsigned long PFA_NO_NEW_PRIVS = 1;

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

// Charges the stack area's pages to the caller's anonymous-page count as
// they are made, so that a huge argument list shows in the caller's size.
void acct_arg_size(struct ovrin_binprm *bprm, unsigned long pages)
{
	struct mm_struct *mm = current->mm;
	long diff = long(pages - bprm->vma_pages);
	if (!mm || !diff)
		return;
	bprm->vma_pages = pages;
	add_mm_counter(mm, MM_ANONPAGES, diff);
}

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
	vma->vm_ops = nullptr; // anonymous memory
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
	// No audit to tell yet; the restartable-sequence registration goes
	// with the old image.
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

int do_execveat_common(int fd, struct filename *filename, const arg_array &argv, const arg_array &envp,
		       int flags)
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

// Moves the whole stack area down by shift bytes, pages and all: the
// strings were written below the top of user space, the loader wants
// them below its own stack top.
int shift_arg_pages(struct vm_area_struct *vma, unsigned long shift)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long old_start = vma->vm_start, old_end = vma->vm_end;
	unsigned long new_start = old_start - shift, new_end = old_end - shift;

	if (vma != find_vma(mm, new_start))
		return -EFAULT;
	if (__vma_adjust(vma, new_start, old_end, vma->vm_pgoff, nullptr, nullptr))
		return -ENOMEM;

	int err = 0;
	{
		ovrin::spin_lock_guard lock(mm->page_table_lock);
		for (unsigned long addr = old_start; addr < old_end; addr += PAGE_SIZE) {
			pmd_t *from = pmd_offset(mm, addr);
			if (pmd_none(from))
				continue;
			// An entry leaves its place only when the new one has a
			// table to take it: short of memory, every page is still
			// mapped, at its old address or its new one, inside the
			// widened area, and goes with the space.
			pmd_t *to = pmd_offset(mm, addr - shift);
			if (pmd_none(to)) {
				spin_unlock(&mm->page_table_lock);
				err = __pte_alloc(mm, to);
				spin_lock(&mm->page_table_lock);
				if (err)
					break;
			}
			pte_t *src = pte_offset_map(from, addr);
			pte_t entry = ptep_get_and_clear(mm, addr, src);
			pte_unmap(src);
			if (!entry)
				continue;
			pte_t *dst = pte_offset_map(to, addr - shift);
			set_pte_at(mm, addr - shift, dst, entry);
			pte_unmap(dst);
		}
	}
	flush_tlb_mm(mm);
	if (err)
		return -ENOMEM;
	lru_add_drain();

	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, mm, old_start, old_end);
	struct vm_area_struct *next = vma->vm_next;
	unsigned long ceiling = next ? next->vm_start : USER_PGTABLES_CEILING;
	if (new_end > old_start)
		free_pgd_range(&tlb, new_end, old_end, new_end, ceiling);
	else
		free_pgd_range(&tlb, old_start, old_end, new_end, ceiling);
	tlb_finish_mmu(&tlb, old_start, old_end);

	__vma_adjust(vma, new_start, new_end, vma->vm_pgoff, nullptr, nullptr);
	return 0;
}

// Replaces the signal-handler table by a private copy when others share it.
int unshare_sighand(struct task_struct *me)
{
	struct sighand_struct *oldsighand = me->sighand;
	if (refcount_read(&oldsighand->count) == 1)
		return 0;
	auto *newsighand = static_cast<struct sighand_struct *>(kmem_cache_alloc(sighand_cachep, GFP_KERNEL));
	if (!newsighand)
		return -ENOMEM;
	refcount_set(&newsighand->count, 1);
	{
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		ovrin::spin_lock_guard siglock(oldsighand->siglock);
		memcpy(newsighand->action, oldsighand->action, sizeof(newsighand->action));
		me->sighand = newsighand;
	}
	__cleanup_sighand(oldsighand);
	return 0;
}

// Ends the other threads of the group; the caller goes on alone, as its
// leader: a thread that was not takes the old leader's pid, its place in
// the task list and among its parent's children, and the old leader
// (by then a zombie) is released.
int de_thread(struct task_struct *tsk)
{
	struct signal_struct *sig = tsk->signal;
	struct sighand_struct *sighand = tsk->sighand;
	if (thread_group_empty(tsk))
		goto alone;
	{
		ovrin::spin_lock_irqsave_guard lock(sighand->siglock);
		if ((sig->flags & SGF_GROUP_EXIT) || sig->group_exit_task)
			return -EAGAIN;
		sig->group_exit_task = tsk;
		sig->notify_count = zap_other_threads(tsk);
		// The old leader is waited for apart, below.
		if (!thread_group_leader(tsk))
			sig->notify_count--;
	}
	// Each release of another thread counts down and wakes us at 0.
	for (;;) {
		set_current_state(TASK_KILLABLE);
		if (!READ_ONCE(sig->notify_count))
			break;
		if (fatal_signal_pending(tsk))
			goto killed;
		schedule();
	}
	__set_current_state(TASK_RUNNING);

	if (!thread_group_leader(tsk)) {
		struct task_struct *leader = tsk->group_leader;
		// Its exit wakes us (exit_notify, with notify_count negative);
		// until then it is still on its way out.
		for (;;) {
			cgroup_threadgroup_change_begin(tsk);
			spin_lock_irq(&tasklist_lock);
			sig->notify_count = -1;
			if (likely(leader->exit_state))
				break;
			__set_current_state(TASK_KILLABLE);
			spin_unlock_irq(&tasklist_lock);
			cgroup_threadgroup_change_end(tsk);
			schedule();
			if (fatal_signal_pending(tsk))
				goto killed;
		}
		// The process keeps its age, its pid and its place: only the
		// thread id that was ours goes, with the old leader.
		tsk->start_time = leader->start_time;
		tsk->start_boottime = leader->start_boottime;
		exchange_tids(tsk, leader);
		transfer_pid(leader, tsk, PIDTYPE_TGID);
		transfer_pid(leader, tsk, PIDTYPE_PGID);
		transfer_pid(leader, tsk, PIDTYPE_SID);
		list_replace(&leader->tasks, &tsk->tasks);
		list_replace_init(&leader->sibling, &tsk->sibling);
		tsk->group_leader = tsk;
		leader->group_leader = tsk;
		tsk->exit_signal = SIGCHLD;
		leader->exit_signal = -1;
		BUG_ON(leader->exit_state != EXIT_ZOMBIE);
		leader->exit_state = EXIT_DEAD;
		// A tracer may be waiting for the zombie, which no wait will
		// report now.
		if (unlikely(leader->ptrace))
			__wake_up_parent(leader, leader->parent);
		spin_unlock_irq(&tasklist_lock);
		cgroup_threadgroup_change_end(tsk);
		release_task(leader);
	}
	{
		ovrin::spin_lock_irqsave_guard lock(sighand->siglock);
		sig->group_exit_task = nullptr;
		sig->notify_count = 0;
	}
alone:
	tsk->exit_signal = SIGCHLD;
	BUG_ON(!thread_group_leader(tsk));
	return 0;

killed:
	__set_current_state(TASK_RUNNING);
	{
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		sig->group_exit_task = nullptr;
		sig->notify_count = 0;
	}
	return -EAGAIN;
}

// Makes the processor use mm now: the loader writes to it at once.
void activate_mm(struct mm_struct *prev, struct mm_struct *next)
{
	next->cpu_bitmap |= 1;
	if (next->context.vmalloc_seq != init_mm.context.vmalloc_seq)
		__check_vmalloc_seq(next);
	if (prev && prev != next)
		prev->cpu_bitmap &= ~1ul;
	next->context.switch_pending = 0;
	cpu_feroceon_switch_mm(virt_to_phys(next->pgd), next);
}

// Records the program file of the new space.
void set_exe_file(struct mm_struct *mm, struct file *file)
{
	struct file *old = mm->exe_file;
	mm->exe_file = file ? get_file(file) : nullptr;
	if (old)
		fput(old);
}

// Installs the new address space as the current task's own and drops the
// old one.  Returns 0 with the exec-update lock held for writing (until
// setup_new_exec), or an error without it.
int exec_mmap(struct mm_struct *mm)
{
	struct task_struct *tsk = current;
	struct mm_struct *old_mm = current->mm;
	exec_mm_release(tsk, old_mm);
	int ret = down_write_killable(&tsk->signal->exec_update_lock);
	if (ret)
		return ret;
	if (old_mm && mmap_read_lock_killable(old_mm)) {
		up_write(&tsk->signal->exec_update_lock);
		return -EINTR;
	}

	struct mm_struct *active_mm;
	{
		ovrin::spin_lock_guard lock(tsk->alloc_lock);
		active_mm = tsk->active_mm;
		ovrin::irq_save_guard irqs;
		tsk->mm = mm;
		tsk->active_mm = mm;
		activate_mm(active_mm, mm);
		tsk->vmacache = {};
	}
	if (!old_mm) {
		mmdrop(active_mm);
		return 0;
	}
	mmap_read_unlock(old_mm);
	mmput(old_mm);
	return 0;
}

// The set-id bits of the file make the new effective ids.
void bprm_fill_uid(struct ovrin_binprm *bprm, struct file *file)
{
	struct inode *inode = file_inode(file);
	if (file->f_path.mnt->mnt_flags & MOUNT_NOSUID)
		return;
	if (current->atomic_flags & PFA_NO_NEW_PRIVS)
		return;
	umode_t mode = READ_ONCE(inode->i_mode);
	if (!(mode & (S_ISUID | S_ISGID)))
		return;
	inode_lock(inode);
	mode = inode->i_mode;
	kuid_t uid = inode->i_uid;
	kgid_t gid = inode->i_gid;
	int err = inode_permission(inode, PERM_EXEC);
	inode_unlock(inode);
	if (err)
		return;
	if (mode & S_ISUID) {
		bprm->per_clear |= PER_CLEAR_ON_SETID;
		bprm->cred->euid = uid;
	}
	if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
		bprm->per_clear |= PER_CLEAR_ON_SETID;
		bprm->cred->egid = gid;
	}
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

void __set_task_comm(struct task_struct *tsk, const char *buf, bool)
{
	ovrin::spin_lock_guard lock(tsk->alloc_lock);
	strscpy_pad(tsk->comm, buf, sizeof(tsk->comm));
}

int begin_new_exec(struct ovrin_binprm *bprm)
{
	struct task_struct *me = current;
	bprm_fill_uid(bprm, bprm->execfd_creds ? bprm->executable : bprm->file);
	int retval = security_bprm_creds_from_file(bprm, bprm->file);
	if (retval)
		return retval;

	bprm->point_of_no_return = true;
	retval = de_thread(me);
	if (retval)
		return retval;
	retval = unshare_files();
	if (retval)
		return retval;

	set_exe_file(bprm->mm, bprm->file);
	would_dump(bprm, bprm->file);
	if (bprm->have_execfd)
		would_dump(bprm, bprm->executable);

	acct_arg_size(bprm, 0);
	retval = exec_mmap(bprm->mm);
	if (retval)
		return retval;
	bprm->mm = nullptr;

	retval = unshare_sighand(me);
	if (retval)
		goto out_unlock;
	// The old program's timers do not outlive it.
	exit_itimers(me);

	set_fs(USER_DS);
	me->flags &= ~(PF_RANDOMIZE | PF_FORKNOEXEC | PF_KTHREAD | PF_NOFREEZE | PF_NO_SETAFFINITY);
	flush_thread();
	me->personality &= ~bprm->per_clear;

	if (me->files)
		do_close_on_exec(me->files);

	if (bprm->secureexec) {
		me->pdeath_signal = 0;
		if (bprm->rlim_stack.rlim_cur > 0x800000)
			bprm->rlim_stack.rlim_cur = 0x800000;
	}
	me->sas_ss_sp = me->sas_ss_size = 0;

	{
		const struct cred *now = current_cred();
		if ((bprm->interp_flags & BINPRM_FLAGS_ENFORCE_NONDUMP) || !uid_eq(now->euid, now->uid) ||
		    !gid_eq(now->egid, now->gid))
			set_dumpable(current->mm, suid_dumpable);
		else
			set_dumpable(current->mm, 1);
		const char *name = strrchr(bprm->filename, '/');
		__set_task_comm(me, name ? name + 1 : bprm->filename, true);
	}
	WRITE_ONCE(me->self_exec_id, me->self_exec_id + 1);
	flush_signal_handlers(me, 0);

	security_bprm_committing_creds(bprm);
	commit_creds(bprm->cred);
	bprm->cred = nullptr;
	security_bprm_committed_creds(bprm);

	if (bprm->have_execfd) {
		retval = get_unused_fd_flags(0);
		if (retval < 0)
			goto out_unlock;
		fd_install(unsigned(retval), bprm->executable);
		bprm->executable = nullptr;
		bprm->execfd = retval;
	}
	// Both locks stay held until setup_new_exec.
	return 0;

out_unlock:
	up_write(&me->signal->exec_update_lock);
	// Uncommitted credentials still hold the guard for free_bprm.
	if (!bprm->cred)
		mutex_unlock(&me->signal->cred_guard_mutex);
	return retval;
}

void setup_new_exec(struct ovrin_binprm *bprm)
{
	struct task_struct *me = current;
	arch_pick_mmap_layout(me->mm, &bprm->rlim_stack);
	me->mm->task_size = TASK_SIZE;
	up_write(&me->signal->exec_update_lock);
	mutex_unlock(&me->signal->cred_guard_mutex);
}

int setup_arg_pages(struct ovrin_binprm *bprm, unsigned long stack_top, int executable_stack)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = bprm->vma;
	stack_top = PAGE_ALIGN(stack_top);
	if (unlikely(stack_top < mmap_min_addr) || unlikely(vma->vm_end - vma->vm_start >= stack_top - mmap_min_addr))
		return -ENOMEM;

	unsigned long stack_shift = vma->vm_end - stack_top;
	bprm->p -= stack_shift;
	mm->arg_start = bprm->p;
	if (bprm->loader)
		bprm->loader -= stack_shift;
	bprm->exec -= stack_shift;

	if (mmap_write_lock_killable(mm))
		return -EINTR;
	unsigned long vm_flags = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_GROWSDOWN | VM_ACCOUNT;
	if (current->personality & READ_IMPLIES_EXEC)
		vm_flags |= VM_EXEC;
	if (unlikely(executable_stack == EXSTACK_ENABLE_X))
		vm_flags |= VM_EXEC;
	else if (executable_stack == EXSTACK_DISABLE_X)
		vm_flags &= ~VM_EXEC;
	vm_flags |= mm->def_flags | VM_STACK_INCOMPLETE_SETUP;
	// The area holds only the argument pages, mapped with the rights the
	// old flags gave: changing the flags is all a protection change does
	// here.
	vma->vm_flags = vm_flags;
	vma_set_page_prot(vma);
	if (vma->vm_flags & VM_EXEC)
		pr_warn_once("process '%s' started with executable stack\n", bprm->filename);

	int ret = 0;
	if (stack_shift) {
		ret = shift_arg_pages(vma, stack_shift);
		if (ret)
			goto out_unlock;
	}
	vma->vm_flags &= ~VM_STACK_INCOMPLETE_SETUP;
	{
		unsigned long rlim_stack = bprm->rlim_stack.rlim_cur & PAGE_MASK;
		unsigned long stack_size = vma->vm_end - vma->vm_start;
		unsigned long stack_base;
		if (stack_size + STACK_EXPAND > rlim_stack)
			stack_base = vma->vm_end - rlim_stack;
		else
			stack_base = vma->vm_start - STACK_EXPAND;
		mm->start_stack = bprm->p;
		if (expand_stack(vma, stack_base))
			ret = -EFAULT;
	}
out_unlock:
	mmap_write_unlock(mm);
	return ret;
}

void finalize_exec(struct ovrin_binprm *bprm)
{
	struct task_struct *leader = current->group_leader;
	ovrin::spin_lock_guard lock(leader->alloc_lock);
	leader->signal->rlim[RLIMIT_STACK] = bprm->rlim_stack;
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

long sys_execveat(int fd, user_ptr<const char> filename, user_ptr<const u32> argv, user_ptr<const u32> envp,
		  int flags)
{
	const arg_array a = {nullptr, argv, false};
	const arg_array e = {nullptr, envp, false};
	int lookup_flags = (flags & EXECAT_EMPTY_PATH) ? WALK_EMPTY : 0;
	return do_execveat_common(fd, getname_flags(filename, unsigned(lookup_flags), nullptr), a, e, flags);
}

} // extern "C"
