// Stand-in for the per-user records until they are built: root's record
// is never freed, the other users' records are kept on one short list
// while referenced.
#include <ovrin/cred.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>

extern "C" {

constinit struct user_struct root_user = {
	.__count = REFCOUNT_INIT(1),
	.processes = ATOMIC_INIT(1),
	.sigpending = ATOMIC_INIT(0),
	.uid = {0},
};

}

namespace {

struct listed_user {
	struct user_struct u;
	struct listed_user *next;
};

constinit DEFINE_SPINLOCK(users_lock);
constinit struct listed_user *users;

} // namespace

extern "C" {

struct user_struct *get_uid(struct user_struct *u)
{
	refcount_inc(&u->__count);
	return u;
}

void free_uid(struct user_struct *u)
{
	if (!u)
		return;
	// Root's record is static: its count only tells how many hold it.
	if (u == &root_user) {
		[[maybe_unused]] bool last = refcount_dec_and_test(&u->__count);
		return;
	}
	struct listed_user *gone = nullptr;
	{
		ovrin::spin_lock_irqsave_guard lock(users_lock);
		if (!refcount_dec_and_test(&u->__count))
			return;
		for (struct listed_user **p = &users; *p; p = &(*p)->next) {
			if (&(*p)->u == u) {
				gone = *p;
				*p = gone->next;
				break;
			}
		}
	}
	kfree(gone);
}

struct user_struct *alloc_uid(kuid_t uid)
{
	if (uid_eq(uid, GLOBAL_ROOT_UID))
		return get_uid(&root_user);
	auto *fresh = static_cast<struct listed_user *>(kzalloc(sizeof(struct listed_user), GFP_KERNEL));
	struct user_struct *found = nullptr;
	{
		ovrin::spin_lock_irqsave_guard lock(users_lock);
		for (struct listed_user *l = users; l && !found; l = l->next)
			if (uid_eq(l->u.uid, uid))
				found = get_uid(&l->u);
		if (!found && fresh) {
			refcount_set(&fresh->u.__count, 1);
			fresh->u.uid = uid;
			fresh->next = users;
			users = fresh;
			return &fresh->u;
		}
	}
	kfree(fresh);
	return found;
}
}
