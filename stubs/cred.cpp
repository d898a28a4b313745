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

// The security modules decide, unless a test took the capability away.
extern "C" bool capable(int cap)
{
	if (stub_caps_denied >> cap & 1)
		return false;
	return security_capable(current_cred(), &init_user_ns, cap, CAP_OPT_NONE) == 0;
}

// The initial namespace maps every id.
extern "C" {
int overflowuid = 65534;
int overflowgid = 65534;
}

extern "C" bool ns_capable(struct user_namespace *ns, int cap)
{
	return security_capable(current_cred(), ns, cap, CAP_OPT_NONE) == 0;
}

// Every namespace maps ids one to one.
extern "C" kuid_t make_kuid(struct user_namespace *, u32 uid)
{
	return kuid_t{uid};
}

extern "C" u32 from_kuid(struct user_namespace *, kuid_t kuid)
{
	return kuid.val;
}

extern "C" kgid_t make_kgid(struct user_namespace *, u32 gid)
{
	return kgid_t{gid};
}

extern "C" u32 from_kgid(struct user_namespace *, kgid_t kgid)
{
	return kgid.val;
}

extern "C" bool ns_capable_setid(struct user_namespace *ns, int cap)
{
	return ns_capable(ns, cap);
}

extern "C" bool current_in_userns(const struct user_namespace *target)
{
	for (const struct user_namespace *ns = current_cred()->user_ns; ns; ns = ns->parent)
		if (ns == target)
			return true;
	return target == &init_user_ns;
}

extern "C" bool kuid_has_mapping(struct user_namespace *, kuid_t uid)
{
	return uid.val != INVALID_UID.val;
}

extern "C" bool kgid_has_mapping(struct user_namespace *, kgid_t gid)
{
	return gid.val != 0xffffffffU;
}

extern "C" u32 from_kuid_munged(struct user_namespace *ns, kuid_t uid)
{
	return kuid_has_mapping(ns, uid) ? uid.val : u32(overflowuid);
}

extern "C" u32 from_kgid_munged(struct user_namespace *ns, kgid_t gid)
{
	return kgid_has_mapping(ns, gid) ? gid.val : u32(overflowgid);
}

extern "C" bool capable_wrt_inode_uidgid(const struct inode *inode, int cap)
{
	struct user_namespace *ns = current_cred()->user_ns ? current_cred()->user_ns : &init_user_ns;
	return ns_capable(ns, cap) && kuid_has_mapping(ns, inode->i_uid) && kgid_has_mapping(ns, inode->i_gid);
}

// The initial namespace never forbids setting groups.
extern "C" bool userns_may_setgroups(const struct user_namespace *)
{
	return true;
}
