// prctl: the small per-task and per-space controls behind one call.  The
// security modules are asked first and answer the capability options
// themselves; every option neither they nor the table below know is
// -EINVAL.  The address-space boundaries of option 35 are checked as a
// whole set before any is stored.
#include <ovrin/binfmts.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmap.h>
#include <ovrin/namei.h>
#include <ovrin/perf_event.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seccomp.h>
#include <ovrin/security.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/prctl.h>

namespace {

// The per-task policy pair of options 33 and 34, and the allocation and
// writeback pair of options 57 and 58.
constexpr unsigned int PF_POLICY_SET = 0x00000080;
constexpr unsigned int PF_POLICY_ON = 0x08000000;
constexpr unsigned int PF_IO_FLUSHER = PF_MEMALLOC_NOIO | PF_LOCAL_THROTTLE;
// Bit 24 of a space's flags, set and read by options 41 and 42.
constexpr unsigned int MMF_PRCTL_FLAG = 24;

// The boundaries option 35 may move, in its numbering.
struct mm_fields {
	unsigned long start_code, end_code, start_data, end_data;
	unsigned long start_brk, brk, start_stack;
	unsigned long arg_start, arg_end, env_start, env_end;
};

bool addr_in_user_range(unsigned long addr)
{
	return addr < TASK_SIZE && addr >= mmap_min_addr;
}

bool fields_valid(const struct mm_fields &f)
{
	const unsigned long all[] = {f.start_code,  f.end_code,	 f.start_data, f.end_data,  f.start_brk, f.brk,
				     f.start_stack, f.arg_start, f.arg_end,    f.env_start, f.env_end};
	for (unsigned long a : all)
		if (!addr_in_user_range(a))
			return false;
	if (f.start_code >= f.end_code || f.start_data > f.end_data || f.start_brk > f.brk || f.arg_start > f.arg_end ||
	    f.env_start > f.env_end)
		return false;
	unsigned long limit = rlimit(RLIMIT_DATA);
	return limit == RLIM_INFINITY || (f.brk - f.start_brk) + (f.end_data - f.start_data) <= limit;
}

int prctl_set_mm_exe_file(struct mm_struct *mm, unsigned int fd)
{
	struct fd exe = fdget(fd);
	if (!exe.file)
		return -EBADF;
	struct inode *inode = file_inode(exe.file);
	int err = -EACCES;
	if (!S_ISREG(inode->i_mode) || path_noexec(&exe.file->f_path))
		goto out;
	err = inode_permission(inode, MAY_EXEC);
	if (err)
		goto out;
	{
		// The old program must not be mapped any more.
		mmap_read_lock(mm);
		struct file *old = mm->exe_file;
		if (old) {
			for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
				if (vma->vm_file && vma->vm_file->f_path.mnt == old->f_path.mnt &&
				    vma->vm_file->f_path.dentry == old->f_path.dentry) {
					err = -EBUSY;
					break;
				}
			}
		}
		mmap_read_unlock(mm);
		if (err)
			goto out;
	}
	set_mm_exe_file(mm, exe.file);
out:
	fdput(exe);
	return err;
}

int prctl_set_auxv(struct mm_struct *mm, unsigned long addr, unsigned long len)
{
	unsigned long user_auxv[AT_VECTOR_SIZE] = {};
	if (len > sizeof(user_auxv))
		return -EINVAL;
	if (copy_from_user(user_auxv, user_ptr<const void>(addr), len))
		return -EFAULT;
	// The vector always ends in a null pair.
	user_auxv[AT_VECTOR_SIZE - 2] = 0;
	user_auxv[AT_VECTOR_SIZE - 1] = 0;
	ovrin::spin_lock_guard lock(current->alloc_lock);
	__builtin_memcpy(mm->saved_auxv, user_auxv, len);
	return 0;
}

int prctl_set_mm(int opt, unsigned long addr, unsigned long arg4, unsigned long arg5)
{
	struct mm_struct *mm = current->mm;
	if (arg5 || (arg4 && opt != PR_SET_MM_AUXV && opt != PR_SET_MM_MAP && opt != PR_SET_MM_MAP_SIZE))
		return -EINVAL;
	if (!capable(CAP_SYS_RESOURCE))
		return -EPERM;
	if (opt == PR_SET_MM_EXE_FILE)
		return prctl_set_mm_exe_file(mm, unsigned(addr));
	if (opt == PR_SET_MM_AUXV)
		return prctl_set_auxv(mm, addr, arg4);
	if (!addr_in_user_range(addr))
		return -EINVAL;

	mmap_read_lock(mm);
	struct vm_area_struct *vma = find_vma(mm, addr);
	struct mm_fields f = {mm->start_code,  mm->end_code,  mm->start_data, mm->end_data,  mm->start_brk, mm->brk,
			      mm->start_stack, mm->arg_start, mm->arg_end,    mm->env_start, mm->env_end};
	int err = 0;
	switch (opt) {
	case PR_SET_MM_START_CODE:
		f.start_code = addr;
		break;
	case PR_SET_MM_END_CODE:
		f.end_code = addr;
		break;
	case PR_SET_MM_START_DATA:
		f.start_data = addr;
		break;
	case PR_SET_MM_END_DATA:
		f.end_data = addr;
		break;
	case PR_SET_MM_START_STACK:
		f.start_stack = addr;
		break;
	case PR_SET_MM_START_BRK:
		f.start_brk = addr;
		break;
	case PR_SET_MM_BRK:
		f.brk = addr;
		break;
	case PR_SET_MM_ARG_START:
		f.arg_start = addr;
		break;
	case PR_SET_MM_ARG_END:
		f.arg_end = addr;
		break;
	case PR_SET_MM_ENV_START:
		f.env_start = addr;
		break;
	case PR_SET_MM_ENV_END:
		f.env_end = addr;
		break;
	default:
		err = -EINVAL;
		break;
	}
	if (!err && !fields_valid(f))
		err = -EINVAL;
	// The stack and the argument and environment strings must lie in a
	// mapping.
	if (!err && !vma &&
	    (opt == PR_SET_MM_START_STACK || opt == PR_SET_MM_ARG_START || opt == PR_SET_MM_ARG_END ||
	     opt == PR_SET_MM_ENV_START || opt == PR_SET_MM_ENV_END))
		err = -EFAULT;
	if (!err) {
		{
			ovrin::spin_lock_guard lock(mm->arg_lock);
			mm->start_code = f.start_code;
			mm->end_code = f.end_code;
			mm->start_data = f.start_data;
			mm->end_data = f.end_data;
			mm->start_brk = f.start_brk;
			mm->brk = f.brk;
			mm->start_stack = f.start_stack;
			mm->arg_start = f.arg_start;
			mm->arg_end = f.arg_end;
			mm->env_start = f.env_start;
			mm->env_end = f.env_end;
		}
	}
	mmap_read_unlock(mm);
	return err;
}

// Below a new subreaper: every descendant that does not know yet, except
// the subtrees of pid-namespace inits (orphans never leave those).
int propagate_has_child_subreaper(struct task_struct *p, void *)
{
	if (p->signal->has_child_subreaper || is_child_reaper(task_pid(p)))
		return 0;
	p->signal->has_child_subreaper = 1;
	return 1;
}

long prctl_policy(unsigned long set, unsigned long policy, unsigned long arg4, unsigned long arg5)
{
	if (arg4 || arg5)
		return -EINVAL;
	switch (set) {
	case 0:
		if (policy)
			return -EINVAL;
		current->flags &= ~PF_POLICY_SET;
		return 0;
	case 1:
		current->flags |= PF_POLICY_SET;
		switch (policy) {
		case 0:
			current->flags &= ~PF_POLICY_ON;
			return 0;
		case 1:
			current->flags |= PF_POLICY_ON;
			return 0;
		case 2:
			current->flags &= ~(PF_POLICY_ON | PF_POLICY_SET);
			return 0;
		default:
			return -EINVAL;
		}
	default:
		return -EINVAL;
	}
}

} // namespace

namespace {

struct task_struct *first_thread(struct task_struct *p)
{
	return list_first_entry(&p->signal->thread_head, struct task_struct, thread_node);
}

struct task_struct *first_child(struct task_struct *p)
{
	return list_empty(&p->children) ? nullptr : list_first_entry(&p->children, struct task_struct, sibling);
}

struct task_struct *next_child(struct task_struct *p, struct task_struct *c)
{
	return list_is_last(&c->sibling, &p->children) ? nullptr : list_next_entry(c, sibling);
}

} // namespace

// Visits top's descendants, each group's children thread by thread, in
// pre-order: a visitor's positive answer goes into that child's subtree,
// zero skips it, a negative one ends the walk.
extern "C" void walk_process_tree(struct task_struct *top, proc_visitor visitor, void *data)
{
	ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
	struct task_struct *leader = top = top->group_leader;
	struct task_struct *parent = first_thread(leader);
	struct task_struct *child = first_child(parent);
	for (;;) {
		while (!child) {
			if (!list_is_last(&parent->thread_node, &parent->signal->thread_head)) {
				parent = list_next_entry(parent, thread_node);
				child = first_child(parent);
				continue;
			}
			// The group is done: on with its siblings one level up.
			if (leader == top)
				return;
			child = leader;
			parent = child->real_parent;
			leader = parent->group_leader;
			child = next_child(parent, child);
		}
		int res = visitor(child, data);
		if (res < 0)
			return;
		if (res > 0) {
			leader = child;
			parent = first_thread(child);
			child = first_child(parent);
			continue;
		}
		child = next_child(parent, child);
	}
}

extern "C" long sys_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5)
{
	struct task_struct *me = current;
	long error = security_task_prctl(option, arg2, arg3, arg4, arg5);
	if (error != -ENOSYS)
		return error;

	switch (option) {
	case PR_SET_PDEATHSIG:
		if (arg2 > _NSIG)
			return -EINVAL;
		me->pdeath_signal = int(arg2);
		return 0;
	case PR_GET_PDEATHSIG:
		return put_user(me->pdeath_signal, user_ptr<int>(arg2)) ? -EFAULT : 0;
	case PR_GET_DUMPABLE:
		return get_dumpable(me->mm);
	case PR_SET_DUMPABLE:
		if (arg2 != 0 && arg2 != 1)
			return -EINVAL;
		set_dumpable(me->mm, int(arg2));
		return 0;
	case PR_GET_FIXED_MODE:
		return 0;
	case PR_SET_FIXED_MODE:
		return arg2 ? -EINVAL : 0;
	case PR_SET_NAME: {
		char comm[16];
		long n = strncpy_from_user(comm, user_ptr<const char>(arg2), sizeof comm - 1);
		if (n < 0)
			return -EFAULT;
		comm[n] = 0;
		__set_task_comm(me, comm, false);
		return 0;
	}
	case PR_GET_NAME: {
		char comm[16];
		__get_task_comm(comm, sizeof comm, me);
		return copy_to_user(user_ptr<void>(arg2), comm, sizeof comm) ? -EFAULT : 0;
	}
	case PR_GET_SECCOMP:
		return prctl_get_seccomp();
	case PR_SET_SECCOMP:
		return prctl_set_seccomp(arg2, user_ptr<void>(arg3));
	case PR_SET_TIMERSLACK:
		me->timer_slack_ns = arg2 ? arg2 : me->default_timer_slack_ns;
		return 0;
	case PR_GET_TIMERSLACK:
		return me->timer_slack_ns > 0xffffffffULL ? -1L : long(me->timer_slack_ns);
	case PR_TASK_PERF_EVENTS_DISABLE:
		return perf_event_task_disable();
	case PR_TASK_PERF_EVENTS_ENABLE:
		return perf_event_task_enable();
	case PR_SET_POLICY:
		return prctl_policy(arg2, arg3, arg4, arg5);
	case PR_GET_POLICY:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		return (me->flags & PF_POLICY_SET) ? !!(me->flags & PF_POLICY_ON) : 2;
	case PR_SET_MM:
		return prctl_set_mm(int(arg2), arg3, arg4, arg5);
	case PR_SET_CHILD_SUBREAPER:
		me->signal->is_child_subreaper = !!arg2;
		if (arg2)
			walk_process_tree(me, propagate_has_child_subreaper, nullptr);
		return 0;
	case PR_GET_CHILD_SUBREAPER:
		return put_user(int(me->signal->is_child_subreaper), user_ptr<int>(arg2)) ? -EFAULT : 0;
	case PR_SET_NO_NEW_PRIVS:
		if (arg2 != 1 || arg3 || arg4 || arg5)
			return -EINVAL;
		task_set_no_new_privs(me);
		return 0;
	case PR_GET_NO_NEW_PRIVS:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		return task_no_new_privs(me) ? 1 : 0;
	case PR_SET_MM_FLAG: {
		if (arg3 || arg4 || arg5)
			return -EINVAL;
		if (mmap_write_lock_killable(me->mm))
			return -EINTR;
		{
			ovrin::irq_save_guard irqs;
			if (arg2)
				me->mm->flags |= 1UL << MMF_PRCTL_FLAG;
			else
				me->mm->flags &= ~(1UL << MMF_PRCTL_FLAG);
		}
		mmap_write_unlock(me->mm);
		return 0;
	}
	case PR_GET_MM_FLAG:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		return !!(me->mm->flags & (1UL << MMF_PRCTL_FLAG));
	case PR_GET_SPECULATION_CTRL:
	case PR_SET_SPECULATION_CTRL:
		// No speculation controls on this processor.
		return -EINVAL;
	case PR_SET_IO_FLUSHER:
		if (!capable(CAP_SYS_RESOURCE))
			return -EPERM;
		if (arg3 || arg4 || arg5)
			return -EINVAL;
		if (arg2 == 1)
			me->flags |= PF_IO_FLUSHER;
		else if (!arg2)
			me->flags &= ~PF_IO_FLUSHER;
		else
			return -EINVAL;
		return 0;
	case PR_GET_IO_FLUSHER:
		if (!capable(CAP_SYS_RESOURCE))
			return -EPERM;
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		return (me->flags & PF_IO_FLUSHER) == PF_IO_FLUSHER;
	default:
		return -EINVAL;
	}
}
