// How much memory killing a process would give back, weighed by its
// oom_score_adj: the measure the out-of-memory killer picks its victim by
// and /proc/N/oom_score shows.
#include <ovrin/limits.h>
#include <ovrin/mm_struct.h>
#include <ovrin/oom.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/spinlock.h>

#include <asm/bitops.h>

namespace {

constexpr short OOM_SCORE_ADJ_MIN = -1000;

// A vfork child still running on its parent's memory.
bool in_vfork(struct task_struct *t)
{
	return t->vfork_done && t->real_parent && t->real_parent->mm == t->mm;
}

} // namespace

extern "C" {

bool oom_unkillable_task(struct task_struct *p)
{
	return is_global_init(p) || (p->flags & PF_KTHREAD);
}

struct task_struct *find_lock_task_mm(struct task_struct *p)
{
	struct task_struct *t;
	for_each_thread(p, t) {
		spin_lock(&t->alloc_lock);
		if (t->mm)
			return t;
		spin_unlock(&t->alloc_lock);
	}
	return nullptr;
}

bool process_shares_mm(struct task_struct *p, struct mm_struct *mm)
{
	struct task_struct *t;
	for_each_thread(p, t) {
		struct mm_struct *t_mm = READ_ONCE(t->mm);
		if (t_mm)
			return t_mm == mm;
	}
	return false;
}

long oom_badness(struct task_struct *p, unsigned long totalpages)
{
	if (oom_unkillable_task(p))
		return LONG_MIN;
	p = find_lock_task_mm(p);
	if (!p)
		return LONG_MIN;
	long adj = p->signal->oom_score_adj;
	struct mm_struct *mm = p->mm;
	if (adj == OOM_SCORE_ADJ_MIN || test_bit(MMFLAG_OOM_SKIP, &mm->flags) || in_vfork(p)) {
		spin_unlock(&p->alloc_lock);
		return LONG_MIN;
	}
	long points = long(get_mm_rss(mm) + get_mm_counter(mm, MM_SWAPENTS) +
			   static_cast<unsigned long>(atomic_long_read(&mm->pgtables_bytes)) / PAGE_SIZE);
	spin_unlock(&p->alloc_lock);
	return points + adj * long(totalpages / 1000);
}

} // extern "C"
