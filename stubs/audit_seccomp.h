// The secure-computing audit stand-in's test hooks (see audit_seccomp.cpp).
#pragma once

#include <ovrin/compiler.h>

struct stub_audit_seccomp_state {
	// audit_seccomp: how often, and the last values.
	unsigned int records;
	unsigned long syscall;
	long signr;
	int code;
	// audit_seccomp_actions_logged: how often, and the last values.
	unsigned int logged_writes;
	char names[64];
	char old_names[64];
	int res;
};

__BEGIN_DECLS
extern struct stub_audit_seccomp_state stub_audit_seccomp;
__END_DECLS
