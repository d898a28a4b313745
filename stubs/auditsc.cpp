// Stand-in for the per-system-call audit contexts and the audit rules
// until they are built: no task has a context unless a test gives the
// current one, the capability change of an exec, a module's name and the
// message-queue calls' arguments are only counted, no call
// stamps records, and no rule excludes a record type.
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

void __audit_log_kern_module(const char *)
{
	stub_auditsc.kern_module_records++;
}

void __audit_mq_open(int, umode_t, const struct mq_attr *)
{
	stub_auditsc.mq_records++;
}

void __audit_mq_sendrecv(int, size_t, unsigned int, const struct timespec64 *)
{
	stub_auditsc.mq_records++;
}

void __audit_mq_notify(int, const struct sigevent *)
{
	stub_auditsc.mq_records++;
}

void __audit_mq_getsetattr(int, const struct mq_attr *)
{
	stub_auditsc.mq_records++;
}

bool auditsc_get_stamp(struct audit_context *, struct timespec64 *, unsigned int *)
{
	return false;
}

bool audit_filter_type(int msgtype, int listtype)
{
	return !(listtype == AUDIT_FILTER_EXCLUDE && msgtype == stub_auditsc.excluded_type);
}
}
