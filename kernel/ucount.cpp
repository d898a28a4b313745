// User counts: how many namespaces and notification objects of each kind
// a user made in a user namespace, checked against the limits of that
// namespace and of every one above it, so that a user cannot escape a
// limit by nesting namespaces.  Records are found through a hash by
// (namespace, uid); the lock keeps interrupts off, as records are released
// from any context.
#include <ovrin/bug.h>
#include <ovrin/limits.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/ucount.h>

namespace {

constexpr unsigned int UCOUNTS_HASHTABLE_BITS = 10;

constinit struct hlist_head ucounts_hashtable[1U << UCOUNTS_HASHTABLE_BITS];
constinit DEFINE_SPINLOCK(ucounts_lock);

struct hlist_head *ucounts_hashentry(struct user_namespace *ns, kuid_t uid)
{
	u32 key = u32(reinterpret_cast<unsigned long>(ns) + uid.val);
	return &ucounts_hashtable[u32(key * 0x61C88647U) >> (32 - UCOUNTS_HASHTABLE_BITS)];
}

// With the lock held.
struct ucounts *find_ucounts(struct user_namespace *ns, kuid_t uid, struct hlist_head *hashent)
{
	struct ucounts *ucounts;
	hlist_for_each_entry(ucounts, hashent, node)
		if (ucounts->ns == ns && uid_eq(ucounts->uid, uid))
			return ucounts;
	return nullptr;
}

// The record of (ns, uid), made if need be, with a holder taken.
struct ucounts *get_ucounts(struct user_namespace *ns, kuid_t uid)
{
	struct hlist_head *hashent = ucounts_hashentry(ns, uid);
	struct ucounts *ucounts, *nw = nullptr;
	{
		ovrin::spin_lock_irqsave_guard lock(ucounts_lock);
		ucounts = find_ucounts(ns, uid, hashent);
	}
	if (!ucounts) {
		// The allocation may sleep; another task may add the pair meanwhile.
		nw = static_cast<struct ucounts *>(kzalloc(sizeof(struct ucounts), GFP_KERNEL));
		if (!nw)
			return nullptr;
		nw->ns = ns;
		nw->uid = uid;
	}
	struct ucounts *extra = nullptr;
	{
		ovrin::spin_lock_irqsave_guard lock(ucounts_lock);
		if (nw) {
			ucounts = find_ucounts(ns, uid, hashent);
			if (ucounts) {
				extra = nw;
			} else {
				hlist_add_head(&nw->node, hashent);
				ucounts = nw;
			}
		}
		if (ucounts->count == INT_MAX)
			ucounts = nullptr;
		else
			ucounts->count++;
	}
	kfree(extra);
	return ucounts;
}

// One more object, unless that would pass max: the check and the
// increment are one step.
bool inc_ucount_below(atomic_t *v, int max)
{
	int c = atomic_read(v);
	do {
		if (c >= max)
			return false;
	} while (!atomic_try_cmpxchg(v, &c, c + 1));
	return true;
}

} // namespace

extern "C" {

void put_ucounts(struct ucounts *ucounts)
{
	bool last;
	{
		ovrin::spin_lock_irqsave_guard lock(ucounts_lock);
		last = --ucounts->count == 0;
		if (last)
			hlist_del_init(&ucounts->node);
	}
	if (last)
		kfree(ucounts);
}

struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type)
{
	struct ucounts *ucounts = get_ucounts(ns, uid);
	if (!ucounts)
		return nullptr;
	struct ucounts *iter;
	for (iter = ucounts; iter; iter = iter->ns->ucounts)
		if (!inc_ucount_below(&iter->ucount[type], READ_ONCE(iter->ns->ucount_max[type])))
			break;
	if (!iter)
		return ucounts;
	// A level refused: give back what the levels below it took.
	for (struct ucounts *undo = ucounts; undo != iter; undo = undo->ns->ucounts)
		atomic_dec(&undo->ucount[type]);
	put_ucounts(ucounts);
	return nullptr;
}

void dec_ucount(struct ucounts *ucounts, enum ucount_type type)
{
	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		// A count never wraps below zero: that would be a counting bug.
		int dec = atomic_dec_if_positive(&iter->ucount[type]);
		WARN_ON_ONCE(dec < 0);
	}
	put_ucounts(ucounts);
}

} // extern "C"
