// Stand-in for process management's credentials until tasks exist: the one
// context is privileged start-up code, root with every capability, except
// those a test withholds (bits of stub_caps_withheld).
#include <ovrin/cred.h>

namespace {
constinit struct cred boot_cred = {};
}

extern "C" {
constinit unsigned long long stub_caps_withheld = 0;

const struct cred *current_cred(void)
{
	return &boot_cred;
}

bool has_capability_noaudit(struct task_struct *, int cap)
{
	return !(stub_caps_withheld & (1ULL << cap));
}
}
