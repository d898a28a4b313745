// Stand-in for the security modules until they are built: no module is
// loaded, so the kernel is never locked down and every hook allows what the
// capability checks allowed.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/security.h>

// Without a module the answer is the capability set alone.
extern "C" int security_capable(const struct cred *cred, struct user_namespace *, int cap, unsigned int)
{
	return cap_raised(cred->cap_effective, cap) ? 0 : -EPERM;
}

extern "C" int security_locked_down(enum lockdown_reason)
{
	return 0;
}

extern "C" int security_syslog(int)
{
	return 0;
}

extern "C" int security_kernfs_init_security(struct kernfs_node *, struct kernfs_node *)
{
	return 0;
}
