// Program execution past the point of no return: the new image is
// committed (the other threads end, the signal handlers are unshared, the
// new address space replaces the old, set-id credentials are worked out)
// and its stack is moved where the loader wants it; a failure here kills.
#include "exec_internal.h"

#include <asm/cacheflush.h>
#include <asm/cmpxchg.h>
#include <asm/proc-fns.h>
#include <asm/tlbflush.h>
#include <asm/elf.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <ovrin/perf_event.h>
#include <ovrin/io_uring.h>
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

// Personality bits a set-id program loses: read-implies-exec,
// no-randomisation, the compatible layout and page zero.
constexpr unsigned int PER_CLEAR_ON_SETID = 0x740000;
// No area lies above the top of user space: nothing bounds a table free.
constexpr unsigned long USER_PGTABLES_CEILING = 0;
// The stack grows this much beyond the arguments at once.
constexpr unsigned long STACK_EXPAND = 0x20000;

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
	// A dump in progress still reads the old space.
	if (old_mm && old_mm->core_state) {
		mmap_read_unlock(old_mm);
		up_write(&tsk->signal->exec_update_lock);
		return -EINTR;
	}

	struct mm_struct *active_mm;
	{
		ovrin::spin_lock_guard lock(tsk->alloc_lock);
		active_mm = tsk->active_mm;
		ovrin::irq_save_guard irqs;
		tsk->mm = mm;
		// The new space starts with no membarrier registration.
		membarrier_exec_mmap(mm);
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
	if (!mnt_may_suid(file->f_path.mnt))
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

int begin_new_exec(struct ovrin_binprm *bprm)
{
	struct task_struct *me = current;
	bprm_fill_uid(bprm, bprm->execfd_creds ? bprm->executable : bprm->file);
	int retval = security_bprm_creds_from_file(bprm, bprm->file);
	if (retval)
		return retval;

	bprm->point_of_no_return = true;
	io_uring_task_cancel();
	retval = de_thread(me);
	if (retval)
		return retval;
	retval = unshare_files();
	if (retval)
		return retval;

	set_mm_exe_file(bprm->mm, bprm->file);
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
	// The old program's timers do not outlive it, nor do the signals
	// they queued.
	exit_itimers(me);
	flush_itimer_signals();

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
		// The task's events that wait for an exec start now.
		perf_event_exec();
		const char *name = strrchr(bprm->filename, '/');
		__set_task_comm(me, name ? name + 1 : bprm->filename, true);
	}
	WRITE_ONCE(me->self_exec_id, me->self_exec_id + 1);
	flush_signal_handlers(me, 0);

	security_bprm_committing_creds(bprm);
	commit_creds(bprm->cred);
	bprm->cred = nullptr;
	// An image its user may not trace leaves the events on the task:
	// they would watch what the user is not allowed to see.
	if (get_dumpable(me->mm) != 1)
		perf_event_exit_task(me);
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

} // extern "C"
