// The routing-netlink lock and its assertion.
#include "dev_internal.h"

#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/refcount.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sched.h>
#include <ovrin/skbuff.h>

namespace {

// Packets whose freeing waits for the lock's release.
constinit struct sk_buff *defer_head = nullptr;
constinit struct sk_buff *defer_tail = nullptr;

} // namespace

extern "C" {

constinit DEFINE_MUTEX(rtnl_mutex);

void rtnl_lock(void)
{
	mutex_lock(&rtnl_mutex);
}
EXPORT_SYMBOL(rtnl_lock);

// The devices unregistered under the lock are finished after it is given
// back: the wait for their last holders holds up no other configuration.
void rtnl_unlock(void)
{
	struct sk_buff *head = defer_head;
	defer_head = defer_tail = nullptr;
	LIST_HEAD(todo);
	netdev_take_todo(&todo);
	mutex_unlock(&rtnl_mutex);
	while (head) {
		struct sk_buff *next = head->next;
		kfree_skb(head);
		head = next;
	}
	netdev_run_todo(&todo);
}

void rtnl_kfree_skbs(struct sk_buff *head, struct sk_buff *tail)
{
	if (!head || !tail)
		return;
	if (defer_tail)
		defer_tail->next = head;
	else
		defer_head = head;
	defer_tail = tail;
	tail->next = nullptr;
}
EXPORT_SYMBOL(rtnl_unlock);

int rtnl_trylock(void)
{
	return mutex_trylock(&rtnl_mutex);
}

int rtnl_is_locked(void)
{
	return mutex_is_locked(&rtnl_mutex);
}

bool lockdep_rtnl_is_held(void)
{
	return __mutex_owner(&rtnl_mutex) == current;
}

bool refcount_dec_and_rtnl_lock(refcount_t *r)
{
	if (refcount_dec_not_one(r))
		return false;
	rtnl_lock();
	if (!refcount_dec_and_test(r)) {
		rtnl_unlock();
		return false;
	}
	return true;
}

void rtnl_assert_failed(const char *file, int line)
{
	WARN_ONCE(true, "RTNL: assertion failed at %s (%d)\n", file, line);
}

} // extern "C"
