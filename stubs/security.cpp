// Stand-in for the security modules until they are built: no module is
// loaded, so the kernel is never locked down and every hook allows what the
// capability checks allowed.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/security.h>

#include "security.h"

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

// What a module would answer to mapping a file (a test may refuse).
extern "C" {
int stub_security_mmap_file_error;
}

extern "C" int security_mmap_file(struct file *, unsigned long, unsigned long)
{
	return stub_security_mmap_file_error;
}
