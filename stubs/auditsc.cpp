// Stand-in for the per-system-call audit contexts until they are built:
// no task has a context unless a test gives the current one, and the
// capability change of an exec is only counted.
#include <ovrin/audit.h>

#include "auditsc.h"

extern "C" {
constinit struct stub_auditsc_record stub_auditsc = {};

bool audit_dummy_context(void)
{
	return !stub_auditsc.context_active;
}

int __audit_log_bprm_fcaps(struct ovrin_binprm *, const struct cred *, const struct cred *)
{
	stub_auditsc.fcaps_records++;
	return stub_auditsc.fcaps_error;
}
}
