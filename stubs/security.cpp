// Stand-in for the security modules until they are built: no module is
// loaded, so the kernel is never locked down and every hook allows what the
// capability checks allowed.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/security.h>
#include <ovrin/syslog.h>

extern "C" int security_locked_down(int)
{
	return 0;
}

extern "C" int security_syslog(int)
{
	return 0;
}

// The capability module's own check.
extern "C" int security_settime64(const struct timespec64 *, const struct timezone *)
{
	return has_capability_noaudit(current, CAP_SYS_TIME) ? 0 : -EPERM;
}
