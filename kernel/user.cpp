// Per-user records: one per kernel uid in use, whatever the namespace,
// found through a hash by uid and counting what all the user's processes
// hold.  Root's record is static and never freed.  Records are released
// from RCU callbacks too, so the hash lock keeps interrupts off.
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/init.h>
#include <ovrin/list.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>

namespace {

constexpr unsigned int UIDHASH_SZ = 128;

// Root's record sits in its bucket from the start, so that a look-up
// before the cache exists still finds it (stored by the entry code with
// the bss, so that the empty buckets take no room in the image).
constinit struct hlist_head uidhash_table[UIDHASH_SZ];
BSS_INIT_FIELD(uidhash_root, uidhash_table[0].first, &root_user.uidhash_node);
constinit DEFINE_SPINLOCK(uidhash_lock);
constinit struct kmem_cache *uid_cachep;

struct hlist_head *uidhashentry(kuid_t uid)
{
	return &uidhash_table[((uid.val >> 7) + uid.val) & (UIDHASH_SZ - 1)];
}

// With the hash lock held.
struct user_struct *uid_hash_find(kuid_t uid, struct hlist_head *hashent)
{
	struct user_struct *user;
	hlist_for_each_entry(user, hashent, uidhash_node) {
		if (uid_eq(user->uid, uid)) {
			refcount_inc(&user->__count);
			return user;
		}
	}
	return nullptr;
}

} // namespace

extern "C" {

constinit struct user_struct root_user = {
	.__count = REFCOUNT_INIT(1),
	.processes = ATOMIC_INIT(1),
	.sigpending = ATOMIC_INIT(0),
	.uidhash_node = {nullptr, &uidhash_table[0].first},
	.uid = GLOBAL_ROOT_UID,
};

struct user_struct *get_uid(struct user_struct *u)
{
	refcount_inc(&u->__count);
	return u;
}

struct user_struct *find_user(kuid_t uid)
{
	ovrin::spin_lock_irqsave_guard lock(uidhash_lock);
	return uid_hash_find(uid, uidhashentry(uid));
}

void free_uid(struct user_struct *up)
{
	if (!up)
		return;
	unsigned long flags;
	if (!refcount_dec_and_lock_irqsave(&up->__count, &uidhash_lock, &flags))
		return;
	if (!hlist_unhashed(&up->uidhash_node))
		hlist_del_init(&up->uidhash_node);
	spin_unlock_irqrestore(&uidhash_lock, flags);
	// Root's record is held by the first credentials for good: a last put
	// is a counting bug, and the static record must not reach the cache.
	if (WARN_ON_ONCE(up == &root_user))
		return;
	kmem_cache_free(uid_cachep, up);
}

struct user_struct *alloc_uid(kuid_t uid)
{
	struct hlist_head *hashent = uidhashentry(uid);
	{
		ovrin::spin_lock_irqsave_guard lock(uidhash_lock);
		if (struct user_struct *up = uid_hash_find(uid, hashent))
			return up;
	}
	// The allocation may sleep, and another task may add the same user
	// meanwhile: look again before linking ours.  (No other user exists
	// before the cache.)
	if (!uid_cachep)
		return nullptr;
	auto *nw = static_cast<struct user_struct *>(kmem_cache_zalloc(uid_cachep, GFP_KERNEL));
	if (!nw)
		return nullptr;
	nw->uid = uid;
	refcount_set(&nw->__count, 1);
	nw->ratelimit = RATELIMIT_STATE_INIT(250, 100);
	struct user_struct *up;
	{
		ovrin::spin_lock_irqsave_guard lock(uidhash_lock);
		up = uid_hash_find(uid, hashent);
		if (!up)
			hlist_add_head(&nw->uidhash_node, hashent);
	}
	if (up) {
		kmem_cache_free(uid_cachep, nw);
		return up;
	}
	return nw;
}

int uid_cache_init(void)
{
	if (!uid_cachep)
		uid_cachep = kmem_cache_create("uid_cache", sizeof(struct user_struct), 0,
					       SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	return 0;
}
subsys_initcall(uid_cache_init);

} // extern "C"
