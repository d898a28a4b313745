// Stand-in for the security modules until they are built: no module is
// loaded, so the kernel is never locked down and every hook allows what the
// capability checks allowed.
#include <ovrin/security.h>

extern "C" int security_locked_down(enum lockdown_reason)
{
	return 0;
}

extern "C" int security_syslog(int)
{
	return 0;
}
