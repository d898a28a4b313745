// Test hooks of the audit stand-in: the records it was handed.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The text of the last record ended and the count of records ended.
extern char stub_audit_last[8192];
extern int stub_audit_type;
extern unsigned int stub_audit_records;
extern unsigned int stub_audit_lost;
__END_DECLS
