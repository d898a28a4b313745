// The entries of the pending queues: their cache, the count of signals
// pending for each user against its RLIMIT_SIGPENDING (charged when an
// entry is allocated, not when it is queued), and the entries a POSIX
// timer allocates once and queues again at every expiry.
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>

namespace {

constinit struct kmem_cache *sigqueue_cachep;
// At most 10 dropped-signal reports in 5 seconds.
DEFINE_RATELIMIT_STATE(sigqueue_drop_rs, 5 * HZ, 10);

} // namespace

extern "C" void __init signals_init(void)
{
	sigqueue_cachep = kmem_cache_create("sigqueue", sizeof(struct sigqueue), 0, SLAB_PANIC, nullptr);
}

extern "C" struct sigqueue *__sigqueue_alloc(int sig, struct task_struct *t, gfp_t gfp, int override_rlimit)
{
	struct user_struct *user = t->real_cred->user;
	unsigned long flags = arch_local_irq_save();
	if (atomic_fetch_add(1, &user->sigpending) == 0)
		get_uid(user);
	unsigned long count = static_cast<unsigned long>(atomic_read(&user->sigpending));
	arch_local_irq_restore(flags);

	struct sigqueue *q = nullptr;
	if (override_rlimit || count <= t->signal->rlim[RLIMIT_SIGPENDING].rlim_cur) {
		q = static_cast<struct sigqueue *>(kmem_cache_alloc(sigqueue_cachep, gfp));
	} else if (print_fatal_signals && __ratelimit(&sigqueue_drop_rs)) {
		pr_info("%s/%d: reached RLIMIT_SIGPENDING, dropped signal %d\n", current->comm, task_pid_nr(current),
			sig);
	}
	if (!q) {
		if (atomic_dec_and_test(&user->sigpending))
			free_uid(user);
		return nullptr;
	}
	INIT_LIST_HEAD(&q->list);
	q->flags = 0;
	q->user = user;
	return q;
}

extern "C" void __sigqueue_free(struct sigqueue *q)
{
	if (q->flags & SQ_PREALLOC)
		return;
	if (atomic_dec_and_test(&q->user->sigpending))
		free_uid(q->user);
	kmem_cache_free(sigqueue_cachep, q);
}

extern "C" struct sigqueue *sigqueue_alloc(void)
{
	struct sigqueue *q = __sigqueue_alloc(-1, current, GFP_KERNEL, 0);
	if (q)
		q->flags |= SQ_PREALLOC;
	return q;
}

extern "C" void sigqueue_free(struct sigqueue *q)
{
	if (WARN_ON_ONCE(!(q->flags & SQ_PREALLOC)))
		return;
	bool queued;
	{
		// Ordered against a dequeue: a queued entry is freed by it.
		ovrin::irq_save_guard irqs;
		q->flags &= ~SQ_PREALLOC;
		queued = !list_empty(&q->list);
	}
	if (!queued)
		__sigqueue_free(q);
}
