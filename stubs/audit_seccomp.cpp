// Stand-in for the audit records of secure computing until per-call
// auditing is built: nothing is written; each record is counted with its
// values for tests.
#include <ovrin/audit.h>
#include <ovrin/string.h>

#include "audit_seccomp.h"

extern "C" {
constinit struct stub_audit_seccomp_state stub_audit_seccomp = {};

void audit_seccomp(unsigned long syscall, long signr, int code)
{
	stub_audit_seccomp.records++;
	stub_audit_seccomp.syscall = syscall;
	stub_audit_seccomp.signr = signr;
	stub_audit_seccomp.code = code;
}

void audit_seccomp_actions_logged(const char *names, const char *old_names, int res)
{
	stub_audit_seccomp.logged_writes++;
	strscpy(stub_audit_seccomp.names, names, sizeof stub_audit_seccomp.names);
	strscpy(stub_audit_seccomp.old_names, old_names, sizeof stub_audit_seccomp.old_names);
	stub_audit_seccomp.res = res;
}
}
