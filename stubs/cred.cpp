// Stand-in for process management's credentials until tasks exist: the one
// context is privileged start-up code, root with every capability.
#include <ovrin/cred.h>

namespace {
constinit struct cred boot_cred = {};
}

extern "C" const struct cred *current_cred(void)
{
	return &boot_cred;
}

extern "C" bool has_capability_noaudit(struct task_struct *, int)
{
	return true;
}

extern "C" bool capable(int)
{
	return true;
}
