// The caller's rights narrowed for a test of a refusal: no capability at
// all, or every capability but only inside a user namespace below the
// initial one.
#pragma once

#include <ovrin/cred.h>
#include <ovrin/user_namespace.h>

namespace credtest {

// The caller as root of a user namespace below the initial one: every
// right there, none over a network namespace the initial one owns.
struct root_of_child_userns {
	struct user_namespace child = init_user_ns;
	struct cred *cred = const_cast<struct cred *>(current_cred());
	struct user_namespace *saved = cred->user_ns;
	root_of_child_userns()
	{
		child.level = 1;
		child.parent = &init_user_ns;
		child.owner = GLOBAL_ROOT_UID;
		refcount_set(&child.ns.count, 1 << 20);
		cred->user_ns = &child;
	}
	~root_of_child_userns() { cred->user_ns = saved; }
	root_of_child_userns(const root_of_child_userns &) = delete;
};

// No capability at all, as an unprivileged user has.
struct nobody {
	struct cred *cred = const_cast<struct cred *>(current_cred());
	kernel_cap_t saved = cred->cap_effective;
	nobody() { cred->cap_effective.val = 0; }
	~nobody() { cred->cap_effective = saved; }
	nobody(const nobody &) = delete;
};

} // namespace credtest
