// The out-of-memory killer: when reclaim cannot satisfy an allocation it
// picks the process whose death frees the most memory, kills it, lets it
// use the reserves to exit, and has the "oom_reaper" thread tear down its
// anonymous memory without waiting for it to run.  Also the notifiers that
// may free memory instead, the switch the freezer turns, and the report
// printed at every kill.
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/freezer.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kthread.h>
#include <ovrin/limits.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmu_notifier.h>
#include <ovrin/mutex.h>
#include <ovrin/nmi.h>
#include <ovrin/notifier.h>
#include <ovrin/oom.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/spinlock.h>
#include <ovrin/swapfile.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmstat.h>
#include <ovrin/trace_oom.h>
#include <ovrin/wait.h>

#include <asm/bitops.h>

#include "internal.h"

extern "C" {
int sysctl_panic_on_oom;
int sysctl_oom_kill_allocating_task;
int sysctl_oom_dump_tasks = 1;
bool oom_killer_disabled;
struct task_struct *oom_reaper_th;
}

namespace {

constexpr short OOM_SCORE_ADJ_MIN = -1000;
// Marks a scan aborted because a victim is still dying.
struct task_struct *const OOM_ABORT = reinterpret_cast<struct task_struct *>(-1L);
// The reap-queued flag of a victim's space.
constexpr int MMFLAG_OOM_REAP_QUEUED = 26;
constexpr int MAX_OOM_REAP_RETRIES = 10;
// How long a victim has to exit by itself before the reaper steps in.
constexpr unsigned long OOM_REAPER_DELAY = 2 * HZ;
// How long memory a victim left to others to free (a namespace's segments
// freed by a worker, a file's last reference dropped late) has to come back
// after the victim has gone.
constexpr unsigned long OOM_VICTIM_GONE_GRACE = HZ;
// How long victims still leaving hold off the panic with none of them
// chosen or gone meanwhile: a victim that never finishes leaving (stopped
// at its exit for a tracer that is stopped too, blocked on what nobody
// will give) leaves nothing to wait for.
constexpr unsigned long OOM_VICTIMS_STUCK = 10 * HZ;
constexpr unsigned long VM_REAP_SKIP = VM_LOCKED | VM_PFNMAP | VM_HUGETLB;

constexpr const char *oom_constraint_text[] = {"CONSTRAINT_NONE", "CONSTRAINT_CPUSET", "CONSTRAINT_MEMORY_POLICY",
					       "CONSTRAINT_MEMCG"};

constinit DEFINE_MUTEX(oom_lock);
// Victims still exiting, when the last one finished and when the last
// one was chosen.
constinit atomic_t oom_victims = ATOMIC_INIT(0);
unsigned long oom_victim_gone_at, oom_victim_chosen_at;
constinit DECLARE_WAIT_QUEUE_HEAD(oom_victims_wait);
constinit BLOCKING_NOTIFIER_HEAD(oom_notify_list);
constinit DECLARE_WAIT_QUEUE_HEAD(oom_reaper_wait);
constinit DEFINE_SPINLOCK(oom_reaper_lock);
// Victims queued for the reaper, newest first, and whether one was
// queued since the reaper last looked.
struct task_struct *oom_reaper_list;
bool oom_reaper_kick;

bool is_sysrq_oom(const struct oom_control *oc)
{
	return oc->order == -1;
}

// Whether a victim's memory may still be on its way back: a victim still
// exiting gives its space, then its files and namespaces back as it goes,
// and what those leave to others comes back shortly after.
bool oom_victims_leaving(void)
{
	unsigned long gone = READ_ONCE(oom_victim_gone_at);
	if (atomic_read(&oom_victims) > 0) {
		// Time since the victims last moved, as a difference: a time
		// long past reads as recent at most for that long once the
		// clock has gone round, never for half its round.
		unsigned long chosen = READ_ONCE(oom_victim_chosen_at);
		unsigned long moved = gone && time_after(gone, chosen) ? gone : chosen;
		return jiffies - moved < OOM_VICTIMS_STUCK;
	}
	return gone && jiffies - gone < OOM_VICTIM_GONE_GRACE;
}

bool task_test_and_set_memdie(struct task_struct *tsk)
{
	ovrin::irq_save_guard irqs;
	struct thread_info *ti = task_thread_info(tsk);
	bool was = ti->flags & (1UL << TIF_MEMDIE);
	ti->flags |= 1UL << TIF_MEMDIE;
	return was;
}

unsigned long mm_total_vm(struct mm_struct *mm)
{
	return mm->total_vm;
}

bool __task_will_free_mem(struct task_struct *task)
{
	struct signal_struct *sig = task->signal;
	if (sig->flags & SGF_GROUP_COREDUMP)
		return false;
	if (sig->flags & SGF_GROUP_EXIT)
		return true;
	if (thread_group_empty(task) && (task->flags & PF_EXITING))
		return true;
	return false;
}

bool task_will_free_mem(struct task_struct *task)
{
	struct mm_struct *mm = task->mm;
	if (!mm)
		return false;
	if (!__task_will_free_mem(task))
		return false;
	if (test_bit(MMFLAG_OOM_SKIP, &mm->flags))
		return false;
	if (atomic_read(&mm->mm_users) <= 1)
		return true;
	struct task_struct *p;
	for_each_process(p) {
		if (!process_shares_mm(p, mm))
			continue;
		if (same_thread_group(task, p))
			continue;
		if (!__task_will_free_mem(p))
			return false;
	}
	return true;
}

void mark_oom_victim(struct task_struct *tsk)
{
	struct mm_struct *mm = tsk->mm;
	WARN_ON(oom_killer_disabled);
	if (task_test_and_set_memdie(tsk))
		return;
	if (!tsk->signal->oom_mm) {
		tsk->signal->oom_mm = mm;
		mmgrab(mm);
		set_bit(MMFLAG_OOM_VICTIM, &mm->flags);
	}
	__thaw_task(tsk);
	WRITE_ONCE(oom_victim_chosen_at, jiffies);
	atomic_inc(&oom_victims);
	trace_event_unpatched(mark_victim, tsk, from_kuid(&init_user_ns, task_uid(tsk)));
}

void queue_oom_reaper(struct task_struct *tsk)
{
	if (test_and_set_bit(MMFLAG_OOM_REAP_QUEUED, &tsk->signal->oom_mm->flags))
		return;
	get_task_struct(tsk);
	tsk->oom_reap_at = jiffies + OOM_REAPER_DELAY;
	{
		ovrin::spin_lock_irqsave_guard lock(oom_reaper_lock);
		tsk->oom_reaper_list = oom_reaper_list;
		oom_reaper_list = tsk;
		oom_reaper_kick = true;
	}
	wake_up(&oom_reaper_wait);
}

void dump_tasks(struct oom_control *)
{
	pr_info("Tasks state (memory values in pages):\n");
	pr_info("[  pid  ]   uid  tgid total_vm      rss pgtables_bytes swapents oom_score_adj name\n");
	unsigned long n = 0;
	struct task_struct *p;
	rcu_read_lock();
	for_each_process(p) {
		if (oom_unkillable_task(p))
			continue;
		struct task_struct *task = find_lock_task_mm(p);
		if (!task)
			continue;
		struct mm_struct *mm = task->mm;
		pr_info("[%7d] %5d %5d %8lu %8lu %8ld %8lu         %5hd %s\n", task->pid,
			from_kuid(&init_user_ns, task_uid(task)), task->tgid, mm_total_vm(mm), get_mm_rss(mm),
			atomic_long_read(&mm->pgtables_bytes), get_mm_counter(mm, MM_SWAPENTS),
			task->signal->oom_score_adj, task->comm);
		spin_unlock(&task->alloc_lock);
		if (++n % 1024 == 0)
			touch_softlockup_watchdog();
	}
	rcu_read_unlock();
}

void dump_header(struct oom_control *oc, struct task_struct *p)
{
	pr_warn("%s invoked oom-killer: gfp_mask=%#x(%pGg), order=%d, oom_score_adj=%hd\n", current->comm, oc->gfp_mask,
		&oc->gfp_mask, oc->order, current->signal->oom_score_adj);
	dump_stack();
	show_mem(0, oc->nodemask);
	if (sysctl_oom_dump_tasks)
		dump_tasks(oc);
	if (p) {
		unsigned long nodes = 0;
		pr_info("oom-kill:constraint=%s,nodemask=%*pbl", oom_constraint_text[oc->constraint], 0, &nodes);
		pr_cont(",task=%s,pid=%d,uid=%d\n", p->comm, p->pid, from_kuid(&init_user_ns, task_uid(p)));
	}
}

int oom_evaluate_task(struct task_struct *task, struct oom_control *oc)
{
	if (oom_unkillable_task(task))
		return 0;
	if (!is_sysrq_oom(oc) && task->signal->oom_mm) {
		if (test_bit(MMFLAG_OOM_SKIP, &task->signal->oom_mm->flags))
			return 0;
		if (oc->chosen && oc->chosen != OOM_ABORT)
			put_task_struct(oc->chosen);
		oc->chosen = OOM_ABORT;
		return 1;
	}
	long points;
	if (task->signal->oom_flag_origin) {
		points = LONG_MAX;
	} else {
		points = oom_badness(task, oc->totalpages);
		if (points == LONG_MIN || points < oc->chosen_points)
			return 0;
	}
	if (oc->chosen)
		put_task_struct(oc->chosen);
	get_task_struct(task);
	oc->chosen = task;
	oc->chosen_points = points;
	return 0;
}

void select_bad_process(struct oom_control *oc)
{
	oc->chosen_points = LONG_MIN;
	struct task_struct *p;
	rcu_read_lock();
	for_each_process(p)
		if (oom_evaluate_task(p, oc))
			break;
	rcu_read_unlock();
}

void __oom_kill_process(struct task_struct *victim, const char *message)
{
	struct task_struct *p = find_lock_task_mm(victim);
	bool can_oom_reap = true;
	if (!p) {
		pr_info("%s: OOM victim %d (%s) is already exiting. Skip killing the task\n", message,
			task_pid_nr(victim), victim->comm);
		put_task_struct(victim);
		return;
	}
	if (victim != p) {
		get_task_struct(p);
		put_task_struct(victim);
		victim = p;
	}
	struct mm_struct *mm = victim->mm;
	mmgrab(mm);
	count_vm_event(OOM_KILL);
	do_send_sig_info(SIGKILL, SIG_INFO_KERNEL, victim, PIDTYPE_TGID);
	mark_oom_victim(victim);
	pr_err("%s: Killed process %d (%s) total-vm:%lukB, anon-rss:%lukB, file-rss:%lukB, shmem-rss:%lukB, "
	       "UID:%u pgtables:%lukB oom_score_adj:%hd\n",
	       message, task_pid_nr(victim), victim->comm, mm_total_vm(mm) << (PAGE_SHIFT - 10),
	       get_mm_counter(mm, MM_ANONPAGES) << (PAGE_SHIFT - 10),
	       get_mm_counter(mm, MM_FILEPAGES) << (PAGE_SHIFT - 10),
	       get_mm_counter(mm, MM_SHMEMPAGES) << (PAGE_SHIFT - 10), from_kuid(&init_user_ns, task_uid(victim)),
	       (unsigned long)atomic_long_read(&mm->pgtables_bytes) >> 10, victim->signal->oom_score_adj);
	spin_unlock(&victim->alloc_lock);

	// Others sharing the space die too; init pins it against reaping.
	rcu_read_lock();
	for_each_process(p) {
		if (!process_shares_mm(p, mm))
			continue;
		if (same_thread_group(p, victim))
			continue;
		if (is_global_init(p)) {
			can_oom_reap = false;
			set_bit(MMFLAG_OOM_SKIP, &mm->flags);
			pr_info("oom killer %d (%s) has mm pinned by %d (%s)\n", task_pid_nr(victim), victim->comm,
				task_pid_nr(p), p->comm);
			continue;
		}
		if (p->flags & PF_KTHREAD)
			continue;
		do_send_sig_info(SIGKILL, SIG_INFO_KERNEL, p, PIDTYPE_TGID);
	}
	rcu_read_unlock();
	if (can_oom_reap)
		queue_oom_reaper(victim);
	mmdrop(mm);
	put_task_struct(victim);
}

void oom_kill_process(struct oom_control *oc, const char *message)
{
	struct task_struct *victim = oc->chosen;
	static DEFINE_RATELIMIT_STATE(oom_rs, 5 * HZ, 10);

	if (task_will_free_mem(victim)) {
		mark_oom_victim(victim);
		queue_oom_reaper(victim);
		put_task_struct(victim);
		return;
	}
	if (__ratelimit(&oom_rs))
		dump_header(oc, victim);
	__oom_kill_process(victim, message);
}

bool oom_reap_task_mm(struct task_struct *tsk, struct mm_struct *mm)
{
	bool ret = true;
	if (!mmap_read_trylock(mm)) {
		trace_event_unpatched(skip_task_reaping, tsk->pid);
		return false;
	}
	if (test_bit(MMFLAG_OOM_SKIP, &mm->flags) || test_bit(MMFLAG_OOM_TEARDOWN, &mm->flags)) {
		trace_event_unpatched(skip_task_reaping, tsk->pid);
		goto out_unlock;
	}
	trace_event_unpatched(start_task_reaping, tsk->pid);
	if (!__oom_reap_task_mm(mm)) {
		ret = false;
		goto out_finish;
	}
	pr_info("oom_reaper: reaped process %d (%s), now anon-rss:%lukB, file-rss:%lukB, shmem-rss:%lukB\n",
		task_pid_nr(tsk), tsk->comm, get_mm_counter(mm, MM_ANONPAGES) << (PAGE_SHIFT - 10),
		get_mm_counter(mm, MM_FILEPAGES) << (PAGE_SHIFT - 10),
		get_mm_counter(mm, MM_SHMEMPAGES) << (PAGE_SHIFT - 10));
out_finish:
	trace_event_unpatched(finish_task_reaping, tsk->pid);
out_unlock:
	mmap_read_unlock(mm);
	return ret;
}

void oom_reap_task(struct task_struct *tsk)
{
	struct mm_struct *mm = tsk->signal->oom_mm;
	int attempts = 0;
	while (attempts++ < MAX_OOM_REAP_RETRIES && !oom_reap_task_mm(tsk, mm))
		schedule_timeout_idle(HZ / 10);
	if (attempts > MAX_OOM_REAP_RETRIES && !test_bit(MMFLAG_OOM_SKIP, &mm->flags)) {
		pr_info("oom_reaper: unable to reap pid:%d (%s)\n", task_pid_nr(tsk), tsk->comm);
		sched_show_task(tsk);
	}
	tsk->oom_reaper_list = nullptr;
	set_bit(MMFLAG_OOM_SKIP, &mm->flags);
	put_task_struct(tsk);
}

// The oldest queued victim whose grace period is over, taken off the list.
struct task_struct *take_due_victim(long *wait)
{
	ovrin::spin_lock_irqsave_guard lock(oom_reaper_lock);
	struct task_struct **pp = &oom_reaper_list, **due = nullptr;
	*wait = MAX_SCHEDULE_TIMEOUT;
	for (; *pp; pp = &(*pp)->oom_reaper_list) {
		long left = long((*pp)->oom_reap_at - jiffies);
		if (left <= 0)
			due = pp;
		else if (left < *wait)
			*wait = left;
	}
	if (!due)
		return nullptr;
	struct task_struct *tsk = *due;
	*due = tsk->oom_reaper_list;
	tsk->oom_reaper_list = nullptr;
	return tsk;
}

int oom_reaper(void *)
{
	set_freezable();
	for (;;) {
		long wait;
		struct task_struct *tsk = take_due_victim(&wait);
		if (!tsk) {
			// Until a victim is queued or the first one is due.
			DEFINE_WAIT(w);
			prepare_to_wait(&oom_reaper_wait, &w, TASK_INTERRUPTIBLE);
			if (!READ_ONCE(oom_reaper_kick))
				schedule_timeout(wait);
			finish_wait(&oom_reaper_wait, &w);
			WRITE_ONCE(oom_reaper_kick, false);
			try_to_freeze();
			continue;
		}
		// A victim that exited by itself has nothing left to reap.
		if (test_bit(MMFLAG_OOM_SKIP, &tsk->signal->oom_mm->flags)) {
			tsk->oom_reaper_list = nullptr;
			put_task_struct(tsk);
		} else {
			trace_event_unpatched(wake_reaper, tsk->pid);
			oom_reap_task(tsk);
		}
	}
	return 0;
}

int __init oom_init(void)
{
	oom_reaper_th = kthread_run(oom_reaper, nullptr, "oom_reaper");
	return 0;
}

} // namespace

subsys_initcall(oom_init);

extern "C" {

bool oom_trylock(void)
{
	return mutex_trylock(&oom_lock);
}

void oom_unlock(void)
{
	mutex_unlock(&oom_lock);
}

bool current_is_oom_victim(void)
{
	return test_thread_flag(TIF_MEMDIE);
}

int register_oom_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&oom_notify_list, nb);
}

int unregister_oom_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&oom_notify_list, nb);
}

void exit_oom_victim(void)
{
	// Its space torn down and its files let go, the victim has given
	// back what it can: the killer may pass it by.  A space another
	// thread still holds is left to the reaper.
	struct mm_struct *mm = current->signal->oom_mm;
	if (mm && test_bit(MMFLAG_OOM_TEARDOWN, &mm->flags))
		set_bit(MMFLAG_OOM_SKIP, &mm->flags);
	clear_thread_flag(TIF_MEMDIE);
	WRITE_ONCE(oom_victim_gone_at, jiffies | 1);
	if (atomic_dec_return(&oom_victims) == 0)
		wake_up_all(&oom_victims_wait);
}

void set_current_oom_origin(void)
{
	current->signal->oom_flag_origin = true;
}

void clear_current_oom_origin(void)
{
	current->signal->oom_flag_origin = false;
}

bool __oom_reap_task_mm(struct mm_struct *mm)
{
	bool ret = true;
	set_bit(MMFLAG_UNSTABLE, &mm->flags);
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (vma->vm_flags & VM_REAP_SKIP)
			continue;
		// Shared file pages stay: only what dies with the process goes.
		if (vma_is_anonymous(vma) || !(vma->vm_flags & VM_SHARED)) {
			struct mmu_gather tlb;
			struct mmu_notifier_range range;
			mmu_notifier_range_init(&range, MMU_NOTIFY_UNMAP, 0, vma, mm, vma->vm_start, vma->vm_end);
			tlb_gather_mmu(&tlb, mm, range.start, range.end);
			// The reaper must not sleep on a mirror: that area waits
			// for the next attempt.
			if (mmu_notifier_invalidate_range_start_nonblock(&range)) {
				tlb_finish_mmu(&tlb, range.start, range.end);
				ret = false;
				continue;
			}
			unmap_page_range(&tlb, vma, range.start, range.end, nullptr);
			mmu_notifier_invalidate_range_end(&range);
			tlb_finish_mmu(&tlb, range.start, range.end);
		}
	}
	return ret;
}

bool out_of_memory(struct oom_control *oc)
{
	unsigned long freed = 0;
	if (oom_killer_disabled)
		return false;
	blocking_notifier_call_chain(&oom_notify_list, 0, &freed);
	if (freed > 0)
		return true;

	if (task_will_free_mem(current)) {
		mark_oom_victim(current);
		queue_oom_reaper(current);
		return true;
	}
	// A request that cannot enter file systems has not tried everything.
	if (oc->gfp_mask && !(oc->gfp_mask & __GFP_FS))
		return true;

	oc->constraint = 0; // CONSTRAINT_NONE
	oc->totalpages = totalram_pages() + (unsigned long)total_swap_pages;
	oc->nodemask = nullptr;
	if (sysctl_panic_on_oom && !is_sysrq_oom(oc)) {
		dump_header(oc, nullptr);
		panic("Out of memory: %s panic_on_oom is enabled\n",
		      sysctl_panic_on_oom == 2 ? "compulsory" : "system-wide");
	}
	if (sysctl_oom_kill_allocating_task && current->mm && !oom_unkillable_task(current) &&
	    current->signal->oom_score_adj != OOM_SCORE_ADJ_MIN) {
		get_task_struct(current);
		oc->chosen = current;
		oom_kill_process(oc, "Out of memory (oom_kill_allocating_task)");
		return true;
	}

	select_bad_process(oc);
	// Nothing left to choose while a victim is still giving memory back
	// is no deadlock: wait for it.
	if (!oc->chosen && !is_sysrq_oom(oc) && oom_victims_leaving()) {
		schedule_timeout_killable(1);
		return true;
	}
	if (!oc->chosen) {
		dump_header(oc, nullptr);
		pr_warn("Out of memory and no killable processes...\n");
		if (!is_sysrq_oom(oc))
			panic("System is deadlocked on memory\n");
	}
	if (oc->chosen && oc->chosen != OOM_ABORT)
		oom_kill_process(oc, "Out of memory");
	return oc->chosen != nullptr;
}

void pagefault_out_of_memory(void)
{
	static DEFINE_RATELIMIT_STATE(pfoom_rs, 5 * HZ, 10);
	if (fatal_signal_pending(current))
		return;
	if (__ratelimit(&pfoom_rs))
		pr_warn("Huh VM_FAULT_OOM leaked out to the #PF handler. Retrying PF\n");
}

bool oom_killer_disable(long timeout)
{
	if (mutex_lock_killable(&oom_lock))
		return false;
	oom_killer_disabled = true;
	mutex_unlock(&oom_lock);
	long ret = wait_event_interruptible_timeout(oom_victims_wait, !atomic_read(&oom_victims), timeout);
	if (ret <= 0) {
		oom_killer_enable();
		return false;
	}
	pr_info("OOM killer disabled.\n");
	return true;
}

void oom_killer_enable(void)
{
	oom_killer_disabled = false;
	pr_info("OOM killer enabled.\n");
}

} // extern "C"
