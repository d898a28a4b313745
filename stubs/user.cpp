// Stand-in for the per-user records and user namespaces until they are
// built: root is the only user (its record is never freed), and no user
// namespace can be created.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>

extern "C" {

constinit struct user_struct root_user = {
	.__count = REFCOUNT_INIT(1),
	.processes = ATOMIC_INIT(1),
	.sigpending = ATOMIC_INIT(0),
	.uid = {0},
};

struct user_struct *get_uid(struct user_struct *u)
{
	refcount_inc(&u->__count);
	return u;
}

void free_uid(struct user_struct *u)
{
	if (u && refcount_dec_and_test(&u->__count) && u != &root_user)
		kfree(u);
}

int create_user_ns(struct cred *)
{
	return -EINVAL;
}
}

extern "C" {
int unprivileged_userns_clone;
}
