// Notifier chains: the priority-ordered list, its calling rules (stop bit,
// call limit, robust roll-back) and the locking of each flavour; and the die
// chain that the processor's fault handler announces oopses on.
#include <ovrin/bug.h>
#include <ovrin/notifier.h>

namespace {

int notifier_chain_register(struct notifier_block **nl, struct notifier_block *n)
{
	while (*nl) {
		if (unlikely(*nl == n)) {
			WARN(1, "double register detected");
			return 0;
		}
		// Equal priorities keep registration order: stop only before a lower one.
		if (n->priority > (*nl)->priority)
			break;
		nl = &(*nl)->next;
	}
	n->next = *nl;
	WRITE_ONCE(*nl, n);
	return 0;
}

int notifier_chain_unregister(struct notifier_block **nl, struct notifier_block *n)
{
	while (*nl) {
		if (*nl == n) {
			WRITE_ONCE(*nl, n->next);
			return 0;
		}
		nl = &(*nl)->next;
	}
	return -ENOENT;
}

// Calls at most nr_to_call blocks (-1: all); the next link is read before
// each call so that a callback may unregister itself.
int notifier_call_chain(struct notifier_block **nl, unsigned long val, void *v, int nr_to_call, int *nr_calls)
{
	int ret = NOTIFY_DONE;
	struct notifier_block *nb = READ_ONCE(*nl);
	while (nb && nr_to_call) {
		struct notifier_block *next_nb = READ_ONCE(nb->next);
		ret = nb->notifier_call(nb, val, v);
		if (nr_calls)
			(*nr_calls)++;
		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next_nb;
		nr_to_call--;
	}
	return ret;
}

// Announces val_up; when a block refuses, the blocks already told (all but
// the refusing one) hear val_down, in the same order.
int notifier_call_chain_robust(struct notifier_block **nl, unsigned long val_up, unsigned long val_down, void *v)
{
	int nr = 0;
	int ret = notifier_call_chain(nl, val_up, v, -1, &nr);
	if (ret & NOTIFY_STOP_MASK)
		notifier_call_chain(nl, val_down, v, nr - 1, nullptr);
	return ret;
}

} // namespace

// Atomic chains: the list changes with interrupts off; calls take no lock.
// On this single-CPU, non-preemptible build a call can only overlap an
// unregister from an interrupt handler it was itself interrupted by, which
// the interrupt mask already rules out, so the grace period after an
// unregister has nothing to wait for.

extern "C" int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	ovrin::spin_lock_irqsave_guard g(nh->lock);
	return notifier_chain_register(&nh->head, n);
}

extern "C" int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	ovrin::spin_lock_irqsave_guard g(nh->lock);
	return notifier_chain_unregister(&nh->head, n);
}

extern "C" int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v)
{
	return notifier_call_chain(&nh->head, val, v, -1, nullptr);
}

// The lock is held across both passes so the list cannot change between them.
extern "C" int atomic_notifier_call_chain_robust(struct atomic_notifier_head *nh, unsigned long val_up,
						 unsigned long val_down, void *v)
{
	ovrin::spin_lock_irqsave_guard g(nh->lock);
	return notifier_call_chain_robust(&nh->head, val_up, val_down, v);
}

// Blocking chains: the list is guarded by the reader/writer semaphore.

extern "C" int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *n)
{
	down_write(&nh->rwsem);
	int ret = notifier_chain_register(&nh->head, n);
	up_write(&nh->rwsem);
	return ret;
}

extern "C" int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *n)
{
	down_write(&nh->rwsem);
	int ret = notifier_chain_unregister(&nh->head, n);
	up_write(&nh->rwsem);
	return ret;
}

// An empty chain is skipped without touching the semaphore: most chains
// are empty most of the time, and callers may already hold it.
extern "C" int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v)
{
	int ret = NOTIFY_DONE;
	if (READ_ONCE(nh->head)) {
		down_read(&nh->rwsem);
		ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
		up_read(&nh->rwsem);
	}
	return ret;
}

extern "C" int blocking_notifier_call_chain_robust(struct blocking_notifier_head *nh, unsigned long val_up,
						   unsigned long val_down, void *v)
{
	int ret = NOTIFY_DONE;
	if (READ_ONCE(nh->head)) {
		down_read(&nh->rwsem);
		ret = notifier_call_chain_robust(&nh->head, val_up, val_down, v);
		up_read(&nh->rwsem);
	}
	return ret;
}

// Raw chains: the caller provides all the locking.

extern "C" int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *n)
{
	return notifier_chain_register(&nh->head, n);
}

extern "C" int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *n)
{
	return notifier_chain_unregister(&nh->head, n);
}

extern "C" int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v)
{
	return notifier_call_chain(&nh->head, val, v, -1, nullptr);
}

extern "C" int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up,
					      unsigned long val_down, void *v)
{
	return notifier_call_chain_robust(&nh->head, val_up, val_down, v);
}

// SRCU chains: changes under the mutex, calls inside an SRCU read section;
// an unregister waits until no call can still be using the block.

extern "C" int srcu_notifier_chain_register(struct srcu_notifier_head *nh, struct notifier_block *n)
{
	mutex_lock(&nh->mutex);
	int ret = notifier_chain_register(&nh->head, n);
	mutex_unlock(&nh->mutex);
	return ret;
}

extern "C" int srcu_notifier_chain_unregister(struct srcu_notifier_head *nh, struct notifier_block *n)
{
	mutex_lock(&nh->mutex);
	int ret = notifier_chain_unregister(&nh->head, n);
	mutex_unlock(&nh->mutex);
	synchronize_srcu(&nh->srcu);
	return ret;
}

extern "C" int srcu_notifier_call_chain(struct srcu_notifier_head *nh, unsigned long val, void *v)
{
	int idx = srcu_read_lock(&nh->srcu);
	int ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
	srcu_read_unlock(&nh->srcu, idx);
	return ret;
}

extern "C" void srcu_init_notifier_head(struct srcu_notifier_head *nh)
{
	mutex_init(&nh->mutex);
	if (init_srcu_struct(&nh->srcu) < 0)
		BUG();
	nh->head = nullptr;
}

// The die chain: told about every oops before it is reported.

extern "C" {
constinit ATOMIC_NOTIFIER_HEAD(die_chain);
}

extern "C" int register_die_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&die_chain, nb);
}

extern "C" int unregister_die_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&die_chain, nb);
}

extern "C" int notify_die(int val, const char *str, struct pt_regs *regs, long err, int trap, int sig)
{
	struct die_args args = {regs, str, err, trap, sig};
	return atomic_notifier_call_chain(&die_chain, val, &args);
}
