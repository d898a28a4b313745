// Quota owner ids (kernel uids, gids and project ids by type) and the
// "VFS_DQUOT" generic-netlink family that tells user space when an owner
// crosses a limit or falls back below one.  Warnings are best effort: a
// message that cannot be built is dropped with a line in the log.
#include <ovrin/atomic.h>
#include <ovrin/cred.h>
#include <ovrin/export.h>
#include <ovrin/genetlink.h>
#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/net_namespace.h>
#include <ovrin/printk.h>
#include <ovrin/quota.h>
#include <ovrin/user_namespace.h>

extern "C" bool qid_eq(struct kqid left, struct kqid right)
{
	return left.type == right.type && left.id == right.id;
}
EXPORT_SYMBOL(qid_eq);

extern "C" bool qid_lt(struct kqid left, struct kqid right)
{
	if (left.type != right.type)
		return left.type < right.type;
	return left.id < right.id;
}
EXPORT_SYMBOL(qid_lt);

extern "C" bool qid_valid(struct kqid qid)
{
	return qid.id != 0xffffffffU;
}
EXPORT_SYMBOL(qid_valid);

extern "C" u32 from_kqid(struct user_namespace *ns, struct kqid qid)
{
	switch (qid.type) {
	case USRQUOTA:
		return from_kuid(ns, kuid_t{qid.id});
	case GRPQUOTA:
		return from_kgid(ns, kgid_t{qid.id});
	default:
		return from_kprojid(ns, kprojid_t{qid.id});
	}
}
EXPORT_SYMBOL(from_kqid);

extern "C" u32 from_kqid_munged(struct user_namespace *ns, struct kqid qid)
{
	switch (qid.type) {
	case USRQUOTA:
		return from_kuid_munged(ns, kuid_t{qid.id});
	case GRPQUOTA:
		return from_kgid_munged(ns, kgid_t{qid.id});
	default:
		return from_kprojid_munged(ns, kprojid_t{qid.id});
	}
}
EXPORT_SYMBOL(from_kqid_munged);

extern "C" struct kqid make_kqid(struct user_namespace *ns, int type, u32 id)
{
	switch (type) {
	case USRQUOTA:
		return kqid{make_kuid(ns, id).val, type};
	case GRPQUOTA:
		return kqid{make_kgid(ns, id).val, type};
	default:
		return kqid{make_kprojid(ns, id).val, type};
	}
}
EXPORT_SYMBOL(make_kqid);

extern "C" bool qid_has_mapping(struct user_namespace *ns, struct kqid qid)
{
	return from_kqid(ns, qid) != 0xffffffffU;
}
EXPORT_SYMBOL(qid_has_mapping);

namespace {

constexpr struct genl_multicast_group quota_mcgrps[] = {{.name = "events"}};

// Filled at start-up: the family is written to at registration.
constinit struct genl_family quota_genl_family = {};
constinit atomic_t quota_nl_seq = ATOMIC_INIT(0);

// Headers, four 32-bit attributes and two 64-bit ones, each of those
// with room for a padding attribute in front.
constexpr int QUOTA_NL_MSG_SIZE = (GENL_HDRLEN + NLMSG_HDRLEN + 4 * 8 + 2 * 16 + 3) & ~3;

} // namespace

extern "C" __cold void quota_send_warning(struct kqid qid, dev_t dev, char warntype)
{
	struct sk_buff *skb = genlmsg_new(QUOTA_NL_MSG_SIZE - GENL_HDRLEN - NLMSG_HDRLEN, GFP_NOFS);
	if (!skb) {
		pr_err("VFS: Not enough memory to send quota warning.\n");
		return;
	}
	void *hdr = genlmsg_put(skb, 0, u32(atomic_add_return(1, &quota_nl_seq)), &quota_genl_family, 0,
				QUOTA_NL_C_WARNING);
	if (!hdr) {
		pr_err("VFS: Cannot store netlink header in quota warning.\n");
		kfree_skb(skb);
		return;
	}
	if (nla_put_u32(skb, QUOTA_NL_A_QTYPE, u32(qid.type)) ||
	    nla_put_u64_64bit(skb, QUOTA_NL_A_EXCESS_ID, from_kqid_munged(&init_user_ns, qid), QUOTA_NL_A_PAD) ||
	    nla_put_u32(skb, QUOTA_NL_A_WARNING, u32(u8(warntype))) ||
	    nla_put_u32(skb, QUOTA_NL_A_DEV_MAJOR, MAJOR(dev)) || nla_put_u32(skb, QUOTA_NL_A_DEV_MINOR, MINOR(dev)) ||
	    nla_put_u64_64bit(skb, QUOTA_NL_A_CAUSED_ID, from_kuid_munged(&init_user_ns, current_uid()),
			      QUOTA_NL_A_PAD)) {
		pr_err("VFS: Not enough space to compose quota message!\n");
		kfree_skb(skb);
		return;
	}
	genlmsg_end(skb, hdr);
	genlmsg_multicast(&quota_genl_family, skb, 0, 0, GFP_NOFS);
}
EXPORT_SYMBOL(quota_send_warning);

extern "C" __cold int __init quota_init(void)
{
	if (quota_genl_family.id)
		return 0;
	quota_genl_family.name = "VFS_DQUOT";
	quota_genl_family.version = 1;
	quota_genl_family.maxattr = QUOTA_NL_A_MAX;
	quota_genl_family.mcgrps = quota_mcgrps;
	quota_genl_family.n_mcgrps = 1;
	if (genl_register_family(&quota_genl_family))
		pr_err("VFS: Failed to create quota netlink interface.\n");
	return 0;
}
fs_initcall(quota_init);
