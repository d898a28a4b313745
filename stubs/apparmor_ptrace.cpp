// Stand-in for AppArmor's ptrace rules until they exist (weak): each
// confining profile of the tracer may trace only its own label, or any
// label when it grants the ptrace capability; nothing is recorded.
#include <ovrin/errno.h>

#include "../security/apparmor/domain.h"
#include "../security/apparmor/policy.h"

extern "C" __attribute__((weak)) int aa_may_ptrace(struct aa_label *tracer, struct aa_label *tracee, u32)
{
	for (int i = 0; i < tracer->size; i++) {
		struct aa_profile *p = tracer->vec[i];
		if (p->mode == APPARMOR_UNCONFINED || (p->label.flags & FLAG_UNCONFINED))
			continue;
		if (tracee != &p->label && !(p->caps.allow & (1ULL << 19)))
			return -EACCES;
	}
	return 0;
}
