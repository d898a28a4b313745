// Core dumps: a fatal signal of the dumping class stops every thread that
// shares the address space, names the dump from kernel.core_pattern, opens
// the file (or starts a helper and feeds it through a pipe), snapshots the
// memory areas and lets the program's binary format write the dump.
#include <asm/ptrace.h>
#include <ovrin/audit.h>
#include <ovrin/binfmts.h>
#include <ovrin/completion.h>
#include <ovrin/coredump.h>
#include <ovrin/cred.h>
#include <ovrin/ctype.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/freezer.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/fs_struct.h>
#include <ovrin/spinlock.h>
#include <ovrin/rcupdate.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/start_kernel.h>
#include <ovrin/mm_struct.h>
#include <ovrin/namei.h>
#include <ovrin/pid.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uio.h>
#include <ovrin/umh.h>
#include <ovrin/utsname.h>
#include <ovrin/vm_area.h>

#include <ovrin/stdarg.h>

extern "C" {
constinit char core_pattern[CORENAME_MAX_SIZE] = "core";
constinit int core_uses_pid = 0;
constinit unsigned int core_pipe_limit = 0;
constinit unsigned int core_name_size = CORENAME_MAX_SIZE;
}

namespace {

constinit atomic_t core_dump_count = ATOMIC_INIT(0);

// Room for the argument offsets of a pipe pattern.
constexpr int CORE_ARGS_MAX = 64;

// The dump filter bits of the address-space flags.
constexpr int DUMP_ANON_PRIVATE = 2;
constexpr int DUMP_ANON_SHARED = 3;
constexpr int DUMP_MAPPED_PRIVATE = 4;
constexpr int DUMP_MAPPED_SHARED = 5;
constexpr int DUMP_ELF_HEADERS = 6;

// Create, read-write, no final link, large file, exclusive.
constexpr int CORE_OPEN_FLAGS = O_CREAT | O_RDWR | O_NOFOLLOW | O_LARGEFILE | O_EXCL;
static_assert(CORE_OPEN_FLAGS == 0x280c2, "core files are opened exclusively, never through a link");

int expand_corename(struct core_name *cn, int size)
{
	char *p = static_cast<char *>(krealloc(cn->corename, size, GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	if (unsigned(size) > core_name_size)
		core_name_size = size;
	cn->size = size;
	cn->corename = p;
	return 0;
}

__printf(2, 0) int cn_vprintf(struct core_name *cn, const char *fmt, va_list arg)
{
	for (;;) {
		va_list copy;
		va_copy(copy, arg);
		int need = vsnprintf(cn->corename + cn->used, cn->size - cn->used, fmt, copy);
		va_end(copy);
		if (need < cn->size - cn->used) {
			cn->used += need;
			return 0;
		}
		if (expand_corename(cn, cn->used + need + 1))
			return -ENOMEM;
	}
}

__printf(2, 3) int cn_printf(struct core_name *cn, const char *fmt, ...)
{
	va_list arg;
	va_start(arg, fmt);
	int ret = cn_vprintf(cn, fmt, arg);
	va_end(arg);
	return ret;
}

// An expansion that could climb out of the dump's directory or name
// another one: "." and ".." lose their first dot, an empty one becomes "!",
// and no '/' survives.
__printf(2, 3) int cn_esc_printf(struct core_name *cn, const char *fmt, ...)
{
	int cur = cn->used;
	va_list arg;
	va_start(arg, fmt);
	int ret = cn_vprintf(cn, fmt, arg);
	va_end(arg);
	if (ret)
		return ret;
	char *s = cn->corename + cur;
	int len = cn->used - cur;
	if (len == 0)
		return cn_printf(cn, "%c", '!');
	if ((len == 1 && s[0] == '.') || (len == 2 && s[0] == '.' && s[1] == '.'))
		s[0] = '!';
	for (int i = 0; i < len; i++)
		if (s[i] == '/')
			s[i] = '!';
	return 0;
}

struct file *current_exe_file()
{
	struct mm_struct *mm = current->mm;
	return mm ? get_mm_exe_file(mm) : nullptr;
}

int cn_print_exe_file(struct core_name *cn, bool name_only)
{
	struct file *exe = current_exe_file();
	if (!exe)
		return cn_esc_printf(cn, "%s (path unknown)", current->comm);
	int ret;
	if (name_only) {
		ret = cn_esc_printf(cn, "%s", exe->f_path.dentry->d_name.name);
	} else {
		char *buf = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL));
		if (!buf) {
			fput(exe);
			return -ENOMEM;
		}
		char *path = file_path(exe, buf, PATH_MAX);
		ret = IS_ERR(path) ? int(PTR_ERR(path)) : cn_esc_printf(cn, "%s", path);
		kfree(buf);
	}
	fput(exe);
	return ret;
}

} // namespace

extern "C" int format_corename(struct core_name *cn, struct coredump_params *cprm, size_t **argv, int *argc)
{
	const struct cred *cred = current_cred();
	const char *pat_ptr = core_pattern;
	bool ispipe = *pat_ptr == '|';
	bool was_space = false;
	bool pid_in_pattern = false;

	cn->used = 0;
	cn->corename = nullptr;
	if (expand_corename(cn, int(core_name_size)))
		return -ENOMEM;
	cn->corename[0] = '\0';

	if (ispipe) {
		*argv = static_cast<size_t *>(kmalloc_array(CORE_ARGS_MAX, sizeof(size_t), GFP_KERNEL));
		if (!*argv)
			return -ENOMEM;
		(*argv)[(*argc)++] = 0;
		++pat_ptr;
		if (!*pat_ptr)
			return -ENOMEM;
	}

	int err = 0;
	while (*pat_ptr) {
		// Arguments are split before anything is expanded, so a blank
		// inside an expansion never starts a new one.
		if (ispipe) {
			if (isspace(*pat_ptr)) {
				if (cn->used != 0)
					was_space = true;
				pat_ptr++;
				continue;
			}
			if (was_space) {
				was_space = false;
				if (*argc >= CORE_ARGS_MAX)
					return -E2BIG;
				err = cn_printf(cn, "%c", '\0');
				if (err)
					return err;
				(*argv)[(*argc)++] = cn->used;
			}
		}
		if (*pat_ptr != '%') {
			err = cn_printf(cn, "%c", *pat_ptr++);
		} else {
			switch (*++pat_ptr) {
			case 0:
				goto out;
			case '%':
				err = cn_printf(cn, "%c", '%');
				break;
			case 'p':
				pid_in_pattern = true;
				err = cn_printf(cn, "%d", task_tgid_vnr(current));
				break;
			case 'P':
				err = cn_printf(cn, "%d", __task_pid_nr_ns(current, PIDTYPE_TGID, &init_pid_ns));
				break;
			case 'i':
				err = cn_printf(cn, "%d", task_pid_vnr(current));
				break;
			case 'I':
				err = cn_printf(cn, "%d", __task_pid_nr_ns(current, PIDTYPE_PID, &init_pid_ns));
				break;
			case 'u':
				err = cn_printf(cn, "%u", from_kuid(&init_user_ns, cred->uid));
				break;
			case 'g':
				err = cn_printf(cn, "%u", from_kgid(&init_user_ns, cred->gid));
				break;
			case 'd':
				err = cn_printf(cn, "%d", int(cprm->mm_flags & 3));
				break;
			case 's':
				err = cn_printf(cn, "%d", cprm->siginfo->si_signo);
				break;
			case 't':
				err = cn_printf(cn, "%lld", (long long)ktime_get_real_seconds());
				break;
			case 'h':
				down_read(&uts_sem);
				err = cn_esc_printf(cn, "%s", utsname()->nodename);
				up_read(&uts_sem);
				break;
			case 'e':
				err = cn_esc_printf(cn, "%s", current->comm);
				break;
			case 'f':
				err = cn_print_exe_file(cn, true);
				break;
			case 'E':
				err = cn_print_exe_file(cn, false);
				break;
			case 'c':
				err = cn_printf(cn, "%lu", current->signal->rlim[RLIMIT_CORE].rlim_cur);
				break;
			default:
				break;
			}
			++pat_ptr;
		}
		if (err)
			return err;
	}
out:
	// A shared directory keeps the dumps of different processes apart.
	if (!ispipe && !pid_in_pattern && core_uses_pid) {
		err = cn_printf(cn, ".%d", task_tgid_vnr(current));
		if (err)
			return err;
	}
	return ispipe;
}

namespace {

int zap_process(struct task_struct *start, int exit_code, int flags)
{
	int nr = 0;
	start->signal->flags = SGF_GROUP_COREDUMP | flags;
	start->signal->group_exit_code = exit_code;
	start->signal->group_stop_count = 0;
	struct task_struct *t;
	for_each_thread(start, t) {
		t->jobctl &= ~JC_PENDING_MASK;
		if (t != current && t->mm) {
			sigaddset(&t->pending.signal, SIGKILL);
			signal_wake_up_state(t, TASK_WAKEKILL);
			nr++;
		}
	}
	return nr;
}

int zap_threads(struct task_struct *tsk, struct mm_struct *mm, struct core_state *core_state, int exit_code)
{
	int nr = -EAGAIN;
	{
		ovrin::spin_lock_irqsave_guard lock(tsk->sighand->siglock);
		if (!(tsk->signal->flags & SGF_GROUP_EXIT) && !tsk->signal->group_exit_task) {
			mm->core_state = core_state;
			tsk->signal->group_exit_task = tsk;
			nr = zap_process(tsk, exit_code, 0);
			clear_tsk_thread_flag(tsk, TIF_SIGPENDING);
		}
	}
	if (nr < 0)
		return nr;
	tsk->flags |= PF_DUMPCORE;
	if (atomic_read(&mm->mm_users) == nr + 1)
		return nr;

	// Other processes that share the address space die with it.
	rcu_read_lock();
	struct task_struct *g;
	for_each_process(g) {
		if (g == tsk->group_leader || (g->flags & PF_KTHREAD))
			continue;
		struct task_struct *p;
		for_each_thread(g, p) {
			if (unlikely(!p->mm))
				continue;
			if (unlikely(p->mm == mm)) {
				ovrin::spin_lock_irqsave_guard lock(p->sighand->siglock);
				if (!(p->signal->flags & SGF_GROUP_EXIT) && !p->signal->group_exit_task)
					nr += zap_process(p, exit_code, SGF_GROUP_EXIT);
			}
			break;
		}
	}
	rcu_read_unlock();
	return nr;
}

int coredump_wait(int exit_code, struct core_state *core_state)
{
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->mm;
	int core_waiters = -EBUSY;

	init_completion(&core_state->startup);
	core_state->dumper.task = tsk;
	core_state->dumper.next = nullptr;

	if (mmap_write_lock_killable(mm))
		return -EINTR;
	if (!mm->core_state)
		core_waiters = zap_threads(tsk, mm, core_state, exit_code);
	// Set before the killed threads can take the lock to check in.
	if (core_waiters > 0)
		atomic_set(&core_state->nr_threads, core_waiters);
	mmap_write_unlock(mm);

	if (core_waiters > 0) {
		freezer_do_not_count();
		wait_for_completion(&core_state->startup);
		freezer_count();
	}
	return core_waiters;
}

void coredump_finish(struct mm_struct *mm, bool core_dumped)
{
	{
		ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
		if (core_dumped && !sigismember(&current->pending.signal, SIGKILL))
			current->signal->group_exit_code |= 0x80;
		current->signal->group_exit_task = nullptr;
		current->signal->flags = SGF_GROUP_EXIT;
	}
	struct core_state *cs = static_cast<struct core_state *>(mm->core_state);
	struct core_thread *next = cs->dumper.next;
	while (struct core_thread *curr = next) {
		struct task_struct *task = curr->task;
		next = curr->next;
		// The sleeper's entry lives on its stack: after this store it
		// may return and reuse it.
		WRITE_ONCE(curr->task, nullptr);
		wake_up_process(task);
	}
	mm->core_state = nullptr;
}

// A dump stops once the dumper is being killed or must freeze.
bool dump_interrupted_now()
{
	return fatal_signal_pending(current) || freezing(current);
}

int umh_pipe_setup(struct subprocess_info *info, struct cred *)
{
	struct coredump_params *cp = static_cast<struct coredump_params *>(info->data);
	struct file *files[2];
	int err = create_pipe_files(files, 0);
	if (err)
		return err;
	cp->file = files[1];
	err = replace_fd(0, files[0], 0);
	fput(files[0]);
	if (err < 0) {
		fput(files[1]);
		cp->file = nullptr;
		return err;
	}
	// A crashing helper must not start another one.
	current->signal->rlim[RLIMIT_CORE] = (struct rlimit){1, 1};
	return 0;
}

void wait_for_dump_helpers(struct file *file)
{
	struct pipe_inode_info *pipe = static_cast<struct pipe_inode_info *>(file->private_data);
	pipe_lock(pipe);
	pipe->readers++;
	pipe->writers--;
	wake_up_interruptible_sync(&pipe->rd_wait);
	kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
	pipe_unlock(pipe);

	// The helper holds the other reader count until it is done.
	wait_event_interruptible(pipe->rd_wait, pipe->readers == 1);

	pipe_lock(pipe);
	pipe->readers--;
	pipe->writers++;
	pipe_unlock(pipe);
}

unsigned long vma_dump_size(struct vm_area_struct *vma, struct vm_area_struct *gate, unsigned long mm_flags)
{
	auto filter = [mm_flags](int bit) { return (mm_flags & (1UL << bit)) != 0; };
	unsigned long whole = vma->vm_end - vma->vm_start;

	if (vma == gate)
		return whole;
	if (vma->vm_ops && vma->vm_ops->name && vma->vm_ops->name(vma))
		return whole;
	if (arch_vma_name(vma))
		return whole;
	if (vma->vm_flags & (VM_DONTDUMP | VM_IO))
		return 0;
	if (vma->vm_flags & VM_SHARED) {
		bool linked = vma->vm_file && file_inode(vma->vm_file)->i_nlink != 0;
		if (linked ? filter(DUMP_MAPPED_SHARED) : filter(DUMP_ANON_SHARED))
			return whole;
		return 0;
	}
	if (vma->anon_vma && filter(DUMP_ANON_PRIVATE))
		return whole;
	if (!vma->vm_file)
		return 0;
	if (filter(DUMP_MAPPED_PRIVATE))
		return whole;
	// The first page of an ELF file lets a debugger find the build of
	// the libraries; it is only worth it when the area maps a header.
	if (filter(DUMP_ELF_HEADERS) && vma->vm_pgoff == 0 && (vma->vm_flags & VM_READ)) {
		if (file_inode(vma->vm_file)->i_mode & 0111)
			return PAGE_SIZE;
		return 1;
	}
	return 0;
}

bool dump_vma_snapshot(struct coredump_params *cprm)
{
	struct mm_struct *mm = current->mm;
	if (mmap_write_lock_killable(mm))
		return false;
	struct vm_area_struct *const gate_area = get_gate_vma(mm);
	struct vm_area_struct *gate = gate_area;
	int count = mm->map_count + (gate ? 1 : 0);
	if (unsigned(count) > 0x0AAAAAAAU) {
		mmap_write_unlock(mm);
		return false;
	}
	cprm->vma_meta = static_cast<struct core_vma_metadata *>(
		kvmalloc((count ? count : 1) * sizeof(struct core_vma_metadata), GFP_KERNEL));
	if (!cprm->vma_meta) {
		mmap_write_unlock(mm);
		return false;
	}
	int i = 0;
	for (struct vm_area_struct *vma = mm->mmap;; vma = vma->vm_next) {
		if (!vma) {
			if (!gate)
				break;
			vma = gate;
			gate = nullptr;
		}
		if (i == count)
			break;
		struct core_vma_metadata *m = &cprm->vma_meta[i++];
		m->start = vma->vm_start;
		m->end = vma->vm_end;
		m->flags = vma->vm_flags;
		m->pgoff = vma->vm_pgoff;
		m->file = vma->vm_file;
		if (m->file)
			get_file(m->file);
		m->dump_size = vma_dump_size(vma, gate_area, cprm->mm_flags);
	}
	mmap_write_unlock(mm);
	cprm->vma_count = i;
	cprm->vma_data_size = 0;
	for (i = 0; i < cprm->vma_count; i++) {
		struct core_vma_metadata *m = &cprm->vma_meta[i];
		if (m->dump_size == 1) {
			u8 magic[4];
			if (copy_from_user(magic, user_ptr<const void>(m->start), 4) == 0 && magic[0] == 0x7f &&
			    magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F')
				m->dump_size = PAGE_SIZE;
			else
				m->dump_size = 0;
		}
		cprm->vma_data_size += m->dump_size;
	}
	return true;
}

void free_vma_snapshot(struct coredump_params *cprm)
{
	if (!cprm->vma_meta)
		return;
	for (int i = 0; i < cprm->vma_count; i++)
		if (cprm->vma_meta[i].file)
			fput(cprm->vma_meta[i].file);
	kvfree(cprm->vma_meta);
	cprm->vma_meta = nullptr;
}

// Opens the file of a file-mode dump and checks it is one the dumper may
// fill: a fresh, private, regular file it owns.
struct file *open_core_file(const char *name, bool need_suid_safe)
{
	struct file *file;
	if (need_suid_safe) {
		// Relative to the initial root: the dumper's own root may be
		// a directory it controls.
		struct path root;
		get_fs_root(init_task.fs, &root);
		file = file_open_root(&root, name, CORE_OPEN_FLAGS, 0600);
		path_put(&root);
	} else {
		struct filename *fn = getname_kernel(name);
		if (!IS_ERR(fn))
			do_unlinkat(AT_FDCWD, fn);
		file = filp_open(name, CORE_OPEN_FLAGS, 0600);
	}
	if (IS_ERR(file))
		return nullptr;
	struct inode *inode = file_inode(file);
	if (inode->i_nlink > 1 || d_unhashed(file->f_path.dentry) || !S_ISREG(inode->i_mode) ||
	    !uid_eq(current_cred()->fsuid, inode->i_uid) || (inode->i_mode & 0677) != 0600 ||
	    !(file->f_mode & FM_CAN_WRITE) || do_truncate(file->f_path.dentry, 0, 0, file)) {
		filp_close(file, nullptr);
		return nullptr;
	}
	return file;
}

} // namespace

extern "C" bool dump_interrupted(void)
{
	return dump_interrupted_now();
}

extern "C" void do_coredump(const kernel_siginfo_t *siginfo)
{
	struct core_state core_state;
	struct core_name cn = {};
	struct mm_struct *mm = current->mm;
	struct ovrin_binfmt *binfmt;
	const struct cred *old_cred;
	struct cred *cred;
	int retval = 0;
	int ispipe;
	size_t *argv = nullptr;
	int argc = 0;
	bool core_dumped = false;
	bool need_suid_safe = false;
	struct coredump_params cprm = {};
	cprm.siginfo = siginfo;
	cprm.regs = task_pt_regs(current);
	cprm.limit = current->signal->rlim[RLIMIT_CORE].rlim_cur;
	cprm.mm_flags = mm ? mm->flags : 0;

	audit_core_dumps(siginfo->si_signo);
	if (!mm)
		return;
	binfmt = static_cast<struct ovrin_binfmt *>(mm->binfmt);
	if (!binfmt || !binfmt->core_dump)
		return;
	if (!(cprm.mm_flags & 3))
		return;

	cred = prepare_creds();
	if (!cred)
		return;
	if ((cprm.mm_flags & 3) == 2) {
		// Root owns the dump of a program that changed its ids.
		cred->fsuid = GLOBAL_ROOT_UID;
		need_suid_safe = true;
	}

	retval = coredump_wait(siginfo->si_signo, &core_state);
	if (retval < 0) {
		put_cred(cred);
		return;
	}

	old_cred = override_creds(cred);

	ispipe = format_corename(&cn, &cprm, &argv, &argc);

	if (ispipe) {
		if (ispipe < 0) {
			pr_warn("format_corename failed\n");
			pr_warn("Aborting core\n");
			goto fail_unlock;
		}
		if (cprm.limit == 1) {
			pr_warn("Process %d(%s) has RLIMIT_CORE set to 1\n", task_tgid_vnr(current), current->comm);
			pr_warn("Aborting core\n");
			goto fail_unlock;
		}
		cprm.limit = RLIM_INFINITY;

		unsigned int dump_count = unsigned(atomic_inc_return(&core_dump_count));
		if (core_pipe_limit && core_pipe_limit < dump_count) {
			pr_warn("Pid %d(%s) over core_pipe_limit\n", task_tgid_vnr(current), current->comm);
			pr_warn("Skipping core dump\n");
			goto fail_dropcount;
		}

		char **helper_argv = static_cast<char **>(kmalloc_array(argc + 1, sizeof(char *), GFP_KERNEL));
		if (!helper_argv) {
			pr_warn("%s failed to allocate memory\n", __func__);
			goto fail_dropcount;
		}
		for (int i = 0; i < argc; i++)
			helper_argv[i] = cn.corename + argv[i];
		helper_argv[argc] = nullptr;

		retval = -ENOMEM;
		struct subprocess_info *sub_info = call_usermodehelper_setup(
			helper_argv[0], helper_argv, nullptr, GFP_KERNEL, umh_pipe_setup, nullptr, &cprm);
		if (sub_info)
			retval = call_usermodehelper_exec(sub_info, UMH_WAIT_EXEC);
		kfree(helper_argv);
		if (retval) {
			pr_info("Core dump to |%s pipe failed\n", cn.corename);
			goto close_fail;
		}
	} else {
		if (cprm.limit < binfmt->min_coredump)
			goto fail_unlock;
		if (need_suid_safe && cn.corename[0] != '/') {
			pr_warn("Pid %d(%s) can only dump core to fully qualified path!\n", task_tgid_vnr(current),
				current->comm);
			pr_warn("Skipping core dump\n");
			goto fail_unlock;
		}
		cprm.file = open_core_file(cn.corename, need_suid_safe);
		if (!cprm.file)
			goto fail_unlock;
	}

	if (unshare_files())
		goto close_fail;
	if (!dump_interrupted_now()) {
		if (!cprm.file) {
			pr_info("Core dump to |%s disabled\n", cn.corename);
			goto close_fail;
		}
		if (!dump_vma_snapshot(&cprm))
			goto close_fail;
		file_start_write(cprm.file);
		core_dumped = binfmt->core_dump(&cprm) != 0;
		file_end_write(cprm.file);
		free_vma_snapshot(&cprm);
	}
	if (ispipe && core_pipe_limit)
		wait_for_dump_helpers(cprm.file);
close_fail:
	if (cprm.file)
		filp_close(cprm.file, nullptr);
fail_dropcount:
	if (ispipe)
		atomic_dec(&core_dump_count);
fail_unlock:
	kfree(argv);
	kfree(cn.corename);
	coredump_finish(mm, core_dumped);
	revert_creds(old_cred);
	put_cred(cred);
}

extern "C" int dump_emit(struct coredump_params *cprm, const void *addr, int nr)
{
	struct file *file = cprm->file;
	if (cprm->written + nr > (loff_t)cprm->limit)
		return 0;
	if (dump_interrupted_now())
		return 0;
	loff_t pos = file->f_pos;
	ssize_t n = kernel_write(file, addr, nr, &pos);
	if (n != nr)
		return 0;
	file->f_pos = pos;
	cprm->written += n;
	cprm->pos += n;
	return 1;
}

extern "C" int dump_skip(struct coredump_params *cprm, size_t nr)
{
	static const char zeroes[PAGE_SIZE] = {};
	struct file *file = cprm->file;
	if (file->f_op->llseek && file->f_op->llseek != no_llseek) {
		if (dump_interrupted_now() || file->f_op->llseek(file, nr, SEEK_CUR) < 0)
			return 0;
		cprm->pos += nr;
		return 1;
	}
	while (nr > PAGE_SIZE) {
		if (!dump_emit(cprm, zeroes, PAGE_SIZE))
			return 0;
		nr -= PAGE_SIZE;
	}
	return dump_emit(cprm, zeroes, int(nr));
}

extern "C" int dump_align(struct coredump_params *cprm, int align)
{
	unsigned mod = unsigned(cprm->pos) & unsigned(align - 1);
	if (align & (align - 1))
		return 0;
	return mod ? dump_skip(cprm, align - mod) : 1;
}

namespace {

// Pages written with one call: the write path's checks once per batch.
constexpr int DUMP_BATCH = 16;

// Writes the gathered pages at the file's position and drops them: 1, or
// 0 when the dump must stop.  As many whole pages as the limit leaves room
// for are written, as page-by-page writes would.
int dump_emit_pages(struct coredump_params *cprm, struct page **pages, int n)
{
	int fit = n;
	loff_t room = loff_t(cprm->limit) - cprm->written;
	if (room < loff_t(n) * loff_t(PAGE_SIZE))
		fit = room > 0 ? int(room / loff_t(PAGE_SIZE)) : 0;
	int ok = 0;
	if (fit && !dump_interrupted_now()) {
		struct kvec vec[DUMP_BATCH];
		for (int i = 0; i < fit; i++)
			vec[i] = {kmap(pages[i]), PAGE_SIZE};
		size_t nr = size_t(fit) * PAGE_SIZE;
		struct iov_iter iter;
		iov_iter_kvec(&iter, WRITE, vec, unsigned(fit), nr);
		struct file *file = cprm->file;
		loff_t pos = file->f_pos;
		file_start_write(file);
		ssize_t w = vfs_iter_write(file, &iter, &pos, 0);
		file_end_write(file);
		for (int i = 0; i < fit; i++)
			kunmap(pages[i]);
		if (w == ssize_t(nr)) {
			file->f_pos = pos;
			cprm->written += loff_t(nr);
			cprm->pos += loff_t(nr);
			ok = fit == n;
		}
	}
	for (int i = 0; i < n; i++)
		put_page(pages[i]);
	return ok;
}

} // namespace

extern "C" int dump_user_range(struct coredump_params *cprm, unsigned long start, unsigned long len)
{
	struct page *pages[DUMP_BATCH];
	int n = 0;
	for (unsigned long addr = start; addr < start + len; addr += PAGE_SIZE) {
		struct page *page = get_dump_page(addr);
		if (page) {
			pages[n++] = page;
			if (n == DUMP_BATCH) {
				if (!dump_emit_pages(cprm, pages, n))
					return 0;
				n = 0;
			}
		} else {
			// Never touched: a hole in the file, not counted
			// against the limit.
			if (n && !dump_emit_pages(cprm, pages, n))
				return 0;
			n = 0;
			if (!dump_skip(cprm, PAGE_SIZE))
				return 0;
		}
		cond_resched();
	}
	return n ? dump_emit_pages(cprm, pages, n) : 1;
}

extern "C" void dump_truncate(struct coredump_params *cprm)
{
	struct file *file = cprm->file;
	if (file->f_op->llseek && file->f_op->llseek != no_llseek) {
		loff_t offset = file->f_op->llseek(file, 0, SEEK_CUR);
		if (i_size_read(file->f_mapping->host) < offset)
			do_truncate(file->f_path.dentry, offset, 0, file);
	}
}

namespace {

int proc_dostring_coredump(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int error = proc_dostring(table, write, buffer, lenp, ppos);
	if (!error && suid_dumpable == 2 && core_pattern[0] != '/' && core_pattern[0] != '|')
		pr_warn("Unsafe core_pattern used with fs.suid_dumpable=2.\n"
			"Pipe handler or fully qualified core dump path required.\n"
			"Set kernel.core_pattern before fs.suid_dumpable.\n");
	return error;
}

constinit struct ctl_table coredump_sysctls[] = {
	{.procname = "core_uses_pid",
	 .data = &core_uses_pid,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "core_pattern",
	 .data = core_pattern,
	 .maxlen = CORENAME_MAX_SIZE,
	 .mode = 0644,
	 .proc_handler = proc_dostring_coredump},
	{.procname = "core_pipe_limit",
	 .data = &core_pipe_limit,
	 .maxlen = sizeof(unsigned int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{},
};

int __init init_fs_coredump_sysctls()
{
	register_sysctl_init("kernel", coredump_sysctls);
	return 0;
}
fs_initcall(init_fs_coredump_sysctls);

} // namespace
