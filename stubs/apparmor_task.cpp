// Stands in for AppArmor's task contexts (not built yet): every task is
// confined by the root namespace's unconfined label, so policy is seen
// and managed from the root namespace.
#include "../security/apparmor/policy.h"
#include "../security/apparmor/policy_ns.h"

extern "C" struct aa_ns *aa_get_current_ns(void)
{
	return aa_get_ns(root_ns);
}
