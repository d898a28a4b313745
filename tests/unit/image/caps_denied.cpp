// The test images' way of taking a capability from the task under test:
// a hook ahead of every security module that refuses the capabilities in
// stub_caps_denied to the current task's credentials, whichever check
// asks (capable, ns_capable, has_capability of the current task...).
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/qfx_hooks.h>
#include <ovrin/sched.h>

#include "image.h"

extern "C" {
unsigned long long stub_caps_denied;
}

namespace {

int deny_taken_caps(const struct cred *cred, struct user_namespace *, int cap, unsigned int)
{
	if (static_cast<unsigned int>(cap) > CAP_LAST_CAP || !(stub_caps_denied >> cap & 1))
		return 0;
	return cred == current_cred() || cred == current->real_cred ? -EPERM : 0;
}

constinit struct security_hook_list caps_denied_hook = QFX_HOOK_INIT(capable, deny_taken_caps);

} // namespace

extern "C" void unit_caps_denied_init(void)
{
	caps_denied_hook.qfx = "unit";
	hlist_add_head(&caps_denied_hook.list, caps_denied_hook.head);
}
