// The security modules' hooks that other subsystems call.
#pragma once

#include <ovrin/compiler.h>

struct cred;
struct file;
struct user_namespace;

// Options of a capability check: CAP_OPT_NOAUDIT leaves no audit record.
#define CAP_OPT_NONE 0x0
#define CAP_OPT_NOAUDIT 0x2

__BEGIN_DECLS
// The answer on a capability held in a user namespace: 0 when allowed.
int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts);
// 0 when the modules allow mapping the file (null: anonymous memory) with
// the protection and flags, else a negative errno.
int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags);
__END_DECLS
