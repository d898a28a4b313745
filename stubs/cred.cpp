// Stand-in for capability checks and user namespaces until they are built:
// start-up code is privileged, and the initial namespace is the only one.
#include <ovrin/cred.h>
#include <ovrin/fs.h>
#include <ovrin/security.h>

#include "cred.h"

extern "C" {
constinit struct user_namespace init_user_ns = {};
}

extern "C" bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap)
{
	return file->f_cred && security_capable(file->f_cred, ns, cap, CAP_OPT_NONE) == 0;
}

extern "C" bool has_capability_noaudit(struct task_struct *, int)
{
	return true;
}

// Capabilities a test takes away (bit n: capability n).
extern "C" {
unsigned long long stub_caps_denied;
}

extern "C" bool capable(int cap)
{
	return !(stub_caps_denied >> cap & 1);
}
