// Stand-in for capability checks until they are built: start-up code is
// privileged.
#include <ovrin/cred.h>
#include <ovrin/fs.h>
#include <ovrin/security.h>

#include "cred.h"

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

// The security modules decide, unless a test took the capability away.
extern "C" bool capable(int cap)
{
	if (stub_caps_denied >> cap & 1)
		return false;
	return security_capable(current_cred(), &init_user_ns, cap, CAP_OPT_NONE) == 0;
}

extern "C" bool ns_capable(struct user_namespace *ns, int cap)
{
	return security_capable(current_cred(), ns, cap, CAP_OPT_NONE) == 0;
}

extern "C" bool ns_capable_setid(struct user_namespace *ns, int cap)
{
	return ns_capable(ns, cap);
}

extern "C" bool capable_wrt_inode_uidgid(const struct inode *inode, int cap)
{
	struct user_namespace *ns = current_cred()->user_ns ? current_cred()->user_ns : &init_user_ns;
	return ns_capable(ns, cap) && kuid_has_mapping(ns, inode->i_uid) && kgid_has_mapping(ns, inode->i_gid);
}

