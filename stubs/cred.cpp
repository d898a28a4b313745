// Stand-in for user namespaces until they are built: the initial
// namespace is the only one.
#include <ovrin/cred.h>

extern "C" {
constinit struct user_namespace init_user_ns = {};
}

// The initial namespace maps every id.
extern "C" {
int overflowuid = 65534;
int overflowgid = 65534;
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

// The initial namespace never forbids setting groups.
extern "C" bool userns_may_setgroups(const struct user_namespace *)
{
	return true;
}
