// Stand-in for user namespaces until they are built: none can be created.
#include <ovrin/cred.h>
#include <ovrin/errno.h>

extern "C" {

int create_user_ns(struct cred *)
{
	return -EINVAL;
}

int unprivileged_userns_clone;
}
