// klist: reference-counted list nodes, iteration that survives removal, and
// the waiters of klist_remove.
//
// The node's count is 1 for being on the list plus one per iterator on it.
// When it drops to zero (under the klist's lock) the node is unlinked, any
// klist_remove caller waiting for it is woken, and the klist's put callback
// runs once the lock is dropped.
#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/klist.h>
#include <ovrin/sched.h>

namespace {

// Bit 0 of n_klist: deleted while iterators may still hold the node.
constexpr unsigned long KNODE_DEAD = 1;

// One caller of klist_remove waiting for its node's release.  Lives on the
// waiter's stack; the releaser unlinks it before setting woken.
struct klist_waiter {
	struct list_head list;
	struct klist_node *node;
	struct task_struct *process;
	int woken;
};

constinit LIST_HEAD(klist_remove_waiters);
constinit DEFINE_SPINLOCK(klist_remove_lock);

struct klist *knode_klist(const struct klist_node *n)
{
	return reinterpret_cast<struct klist *>(reinterpret_cast<unsigned long>(n->n_klist) & ~KNODE_DEAD);
}

bool knode_dead(const struct klist_node *n)
{
	return reinterpret_cast<unsigned long>(n->n_klist) & KNODE_DEAD;
}

void knode_set_klist(struct klist_node *n, struct klist *k)
{
	n->n_klist = k;
	// The dead mark shares the owner pointer: an owner with bit 0 set
	// would make a live node look dead.
	WARN_ON(knode_dead(n));
}

void knode_kill(struct klist_node *n)
{
	n->n_klist = reinterpret_cast<void *>(reinterpret_cast<unsigned long>(n->n_klist) | KNODE_DEAD);
}

struct klist_node *to_klist_node(struct list_head *l)
{
	return container_of(l, struct klist_node, n_node);
}

void klist_node_init(struct klist *k, struct klist_node *n)
{
	INIT_LIST_HEAD(&n->n_node);
	kref_init(&n->n_ref);
	knode_set_klist(n, k);
	if (k->get)
		k->get(n);
}

// Last reference gone: called with the klist's lock held.
void klist_release(struct kref *kref)
{
	struct klist_node *n = container_of(kref, struct klist_node, n_ref);

	WARN_ON(!knode_dead(n));
	list_del(&n->n_node);

	spin_lock(&klist_remove_lock);
	struct klist_waiter *waiter, *tmp;
	list_for_each_entry_safe(waiter, tmp, &klist_remove_waiters, list) {
		if (waiter->node != n)
			continue;
		// The waiter may return and reuse its stack as soon as it
		// sees woken: read what is still needed first.
		struct task_struct *process = waiter->process;
		list_del(&waiter->list);
		WRITE_ONCE(waiter->woken, 1);
		barrier();
		wake_up_process(process);
	}
	spin_unlock(&klist_remove_lock);
	knode_set_klist(n, nullptr);
}

// Drops one reference; returns whether that released the node.  Called with
// the klist's lock held.
bool klist_dec_and_del(struct klist_node *n)
{
	return kref_put(&n->n_ref, klist_release);
}

void add_head(struct klist *k, struct klist_node *n)
{
	ovrin::spin_lock_guard guard(k->k_lock);
	list_add(&n->n_node, &k->k_list);
}

void add_tail(struct klist *k, struct klist_node *n)
{
	ovrin::spin_lock_guard guard(k->k_lock);
	list_add_tail(&n->n_node, &k->k_list);
}

// Deletes n: marks it dead and drops the list's reference.  Returns false,
// changing nothing, when n is on no list or was deleted already: its list
// reference is gone then, and dropping another would pull the node from
// under an iterator that still stands on it.
bool klist_kill(struct klist_node *n)
{
	struct klist *k = knode_klist(n);
	if (WARN(!k, "klist_del of a node on no klist %px\n", n))
		return false;

	void (*put)(struct klist_node *) = k->put;
	bool released;
	{
		ovrin::spin_lock_guard guard(k->k_lock);
		if (WARN(knode_dead(n), "klist_del of a deleted node %px\n", n))
			return false;
		knode_kill(n);
		released = klist_dec_and_del(n);
	}
	if (released && put)
		put(n);
	return true;
}

} // namespace

extern "C" void klist_init(struct klist *k, void (*get)(struct klist_node *), void (*put)(struct klist_node *))
{
	INIT_LIST_HEAD(&k->k_list);
	spin_lock_init(&k->k_lock);
	k->get = get;
	k->put = put;
}

extern "C" void klist_add_head(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	add_head(k, n);
}

extern "C" void klist_add_tail(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	add_tail(k, n);
}

extern "C" void klist_add_behind(struct klist_node *n, struct klist_node *pos)
{
	struct klist *k = knode_klist(pos);

	klist_node_init(k, n);
	ovrin::spin_lock_guard guard(k->k_lock);
	list_add(&n->n_node, &pos->n_node);
}

extern "C" void klist_add_before(struct klist_node *n, struct klist_node *pos)
{
	struct klist *k = knode_klist(pos);

	klist_node_init(k, n);
	ovrin::spin_lock_guard guard(k->k_lock);
	list_add_tail(&n->n_node, &pos->n_node);
}

extern "C" void klist_del(struct klist_node *n)
{
	klist_kill(n);
}

extern "C" void klist_remove(struct klist_node *n)
{
	struct klist_waiter waiter;

	waiter.node = n;
	waiter.process = current;
	waiter.woken = 0;
	{
		ovrin::spin_lock_irqsave_guard guard(klist_remove_lock);
		list_add(&waiter.list, &klist_remove_waiters);
	}

	if (!klist_kill(n)) {
		// Nothing will release n on our behalf: do not wait for it.
		ovrin::spin_lock_irqsave_guard guard(klist_remove_lock);
		if (!waiter.woken)
			list_del(&waiter.list);
		return;
	}

	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(waiter.woken))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

extern "C" int klist_node_attached(struct klist_node *n)
{
	return n->n_klist != nullptr;
}

extern "C" void klist_iter_init_node(struct klist *k, struct klist_iter *i, struct klist_node *n)
{
	i->i_klist = k;
	i->i_cur = nullptr;
	if (n && kref_get_unless_zero(&n->n_ref))
		i->i_cur = n;
}

extern "C" void klist_iter_init(struct klist *k, struct klist_iter *i)
{
	klist_iter_init_node(k, i, nullptr);
}

extern "C" void klist_iter_exit(struct klist_iter *i)
{
	struct klist_node *n = i->i_cur;
	if (!n)
		return;
	i->i_cur = nullptr;

	struct klist *k = i->i_klist;
	bool released;
	{
		ovrin::spin_lock_guard guard(k->k_lock);
		released = klist_dec_and_del(n);
	}
	if (released && k->put)
		k->put(n);
}

namespace {

// One step of an iterator, forwards or backwards: takes the first live node
// after the current one, then lets go of the current one.
template <bool Forward>
struct klist_node *klist_step(struct klist_iter *i)
{
	struct klist *k = i->i_klist;
	void (*put)(struct klist_node *) = k->put;
	struct klist_node *last = i->i_cur;
	bool released = false;

	auto step = [](struct list_head *l) { return Forward ? l->next : l->prev; };
	{
		ovrin::spin_lock_irqsave_guard guard(k->k_lock);
		struct list_head *pos;
		if (last) {
			// The successor first: releasing last unlinks it.
			pos = step(&last->n_node);
			released = klist_dec_and_del(last);
		} else {
			pos = step(&k->k_list);
		}

		i->i_cur = nullptr;
		for (; pos != &k->k_list; pos = step(pos)) {
			struct klist_node *n = to_klist_node(pos);
			if (likely(!knode_dead(n))) {
				kref_get(&n->n_ref);
				i->i_cur = n;
				break;
			}
		}
	}
	if (released && put)
		put(last);
	return i->i_cur;
}

} // namespace

extern "C" struct klist_node *klist_next(struct klist_iter *i)
{
	return klist_step<true>(i);
}

extern "C" struct klist_node *klist_prev(struct klist_iter *i)
{
	return klist_step<false>(i);
}
