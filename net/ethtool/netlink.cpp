// The ethtool generic netlink family: the request header that names the
// device, the engine that answers every GET request from its table of
// operations (one device or a dump of them all), the change
// notifications on "monitor", and the family itself.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/net_namespace.h>
#include <ovrin/notifier.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include "netlink.h"

namespace {

constinit bool ethnl_ok = false;
constinit u32 ethnl_bcast_seq = 0;

// The GET requests by request number.
constexpr const struct ethnl_request_ops *ethnl_default_requests[] = {
	nullptr,
	&ethnl_strset_request_ops,
	&ethnl_linkinfo_request_ops,
	nullptr,
	&ethnl_linkmodes_request_ops,
	nullptr,
	&ethnl_linkstate_request_ops,
	&ethnl_debug_request_ops,
	nullptr,
	&ethnl_wol_request_ops,
	nullptr,
	&ethnl_features_request_ops,
	nullptr,
	&ethnl_privflags_request_ops,
	nullptr,
	&ethnl_rings_request_ops,
	nullptr,
	&ethnl_channels_request_ops,
	nullptr,
	&ethnl_coalesce_request_ops,
	nullptr,
	&ethnl_pause_request_ops,
	nullptr,
	&ethnl_eee_request_ops,
	nullptr,
	&ethnl_tsinfo_request_ops,
};

const struct ethnl_request_ops *request_ops(unsigned int cmd)
{
	const struct ethnl_request_ops *ops =
		cmd < ARRAY_SIZE(ethnl_default_requests) ? ethnl_default_requests[cmd] : nullptr;
	WARN_ONCE(!ops, "cmd %u has no ethnl_request_ops\n", cmd);
	return ops;
}

// The request table of each notification that has one.
const struct ethnl_request_ops *notify_ops(unsigned int cmd)
{
	switch (cmd) {
	case ETHTOOL_MSG_LINKINFO_NTF:
		return &ethnl_linkinfo_request_ops;
	case ETHTOOL_MSG_LINKMODES_NTF:
		return &ethnl_linkmodes_request_ops;
	case ETHTOOL_MSG_DEBUG_NTF:
		return &ethnl_debug_request_ops;
	case ETHTOOL_MSG_WOL_NTF:
		return &ethnl_wol_request_ops;
	case ETHTOOL_MSG_FEATURES_NTF:
		return &ethnl_features_request_ops;
	case ETHTOOL_MSG_PRIVFLAGS_NTF:
		return &ethnl_privflags_request_ops;
	case ETHTOOL_MSG_RINGS_NTF:
		return &ethnl_rings_request_ops;
	case ETHTOOL_MSG_CHANNELS_NTF:
		return &ethnl_channels_request_ops;
	case ETHTOOL_MSG_COALESCE_NTF:
		return &ethnl_coalesce_request_ops;
	case ETHTOOL_MSG_PAUSE_NTF:
		return &ethnl_pause_request_ops;
	case ETHTOOL_MSG_EEE_NTF:
		return &ethnl_eee_request_ops;
	default:
		return nullptr;
	}
}

const char *printable_name(const struct net_device *dev)
{
	return dev && dev->name[0] && !strchr(dev->name, '%') ? dev->name : "(unnamed net_device)";
}

// Both records of one request, freed (and the device let go) on leaving.
struct records {
	const struct ethnl_request_ops *ops;
	struct ethnl_req_info *req;
	struct ethnl_reply_data *data;

	explicit records(const struct ethnl_request_ops *o)
	    : ops(o), req(static_cast<struct ethnl_req_info *>(kzalloc(o->req_info_size, GFP_KERNEL))),
	      data(static_cast<struct ethnl_reply_data *>(kzalloc(o->reply_data_size, GFP_KERNEL)))
	{
	}
	~records()
	{
		if (req && req->dev)
			dev_put(req->dev);
		kfree(req);
		kfree(data);
	}
	bool ok() const { return req && data; }
	int parse(struct nlattr **tb, struct net *net, struct netlink_ext_ack *extack, bool require_dev)
	{
		int ret = ethnl_parse_header_dev_get(req, tb[ops->hdr_attr], net, extack, require_dev);
		if (ret < 0 || !ops->parse_request)
			return ret;
		return ops->parse_request(req, tb, extack);
	}
	void reset(struct net_device *dev)
	{
		memset(data, 0, ops->reply_data_size);
		data->dev = dev;
	}
	void cleanup()
	{
		if (ops->cleanup_data)
			ops->cleanup_data(data);
	}
	int size()
	{
		int len = ops->reply_size(req, data);
		return len < 0 ? len : len + ETHNL_REPLY_HEADER_SIZE;
	}
	int fill(struct sk_buff *skb, int size)
	{
		int ret = ops->fill_reply(skb, req, data);
		WARN_ONCE(ret == -EMSGSIZE, "calculated message payload length (%d) not sufficient\n", size);
		return ret;
	}
};

// Where a dump stands, in the callback's scratch space.
struct ethnl_dump_ctx {
	const struct ethnl_request_ops *ops;
	struct ethnl_req_info *req_info;
	struct ethnl_reply_data *reply_data;
	int pos_hash;
	int pos_idx;
};
static_assert(sizeof(struct ethnl_dump_ctx) <= sizeof(static_cast<struct netlink_callback *>(nullptr)->ctx));

struct ethnl_dump_ctx *dump_ctx(struct netlink_callback *cb)
{
	return reinterpret_cast<struct ethnl_dump_ctx *>(cb->ctx);
}

int dump_one(struct sk_buff *skb, struct net_device *dev, struct ethnl_dump_ctx *ctx, struct netlink_callback *cb)
{
	void *ehdr = ethnl_dump_put(skb, cb, ctx->ops->reply_cmd);
	if (!ehdr)
		return -EMSGSIZE;
	memset(ctx->reply_data, 0, ctx->ops->reply_data_size);
	ctx->reply_data->dev = dev;
	int ret;
	{
		ovrin::rtnl_guard rtnl;
		ret = ctx->ops->prepare_data(ctx->req_info, ctx->reply_data, nullptr);
	}
	if (ret >= 0)
		ret = ethnl_fill_reply_header(skb, dev, ctx->ops->hdr_attr);
	if (ret >= 0)
		ret = ctx->ops->fill_reply(skb, ctx->req_info, ctx->reply_data);
	if (ctx->ops->cleanup_data)
		ctx->ops->cleanup_data(ctx->reply_data);
	ctx->reply_data->dev = nullptr;
	if (ret < 0)
		genlmsg_cancel(skb, ehdr);
	else
		genlmsg_end(skb, ehdr);
	return ret;
}

void ethnl_default_notify(struct net_device *dev, unsigned int cmd, const void *)
{
	const struct ethnl_request_ops *ops = cmd <= ETHTOOL_MSG_KERNEL_MAX ? notify_ops(cmd) : nullptr;
	if (!ops) {
		WARN_ONCE(1, "unexpected notification type %u\n", cmd);
		return;
	}
	records r(ops);
	if (!r.ok())
		return;
	// Notifications always carry compact bit sets.
	r.req->flags = ETHTOOL_FLAG_COMPACT_BITSETS;
	r.data->dev = dev;
	if (ops->prepare_data(r.req, r.data, nullptr) < 0)
		return;
	int size = r.size();
	struct sk_buff *skb = size < 0 ? nullptr : genlmsg_new(unsigned(size), GFP_KERNEL);
	void *ehdr = skb ? ethnl_bcastmsg_put(skb, u8(cmd)) : nullptr;
	if (!ehdr || ethnl_fill_reply_header(skb, dev, ops->hdr_attr) < 0 || r.fill(skb, size) < 0) {
		r.cleanup();
		nlmsg_free(skb);
		return;
	}
	r.cleanup();
	genlmsg_end(skb, ehdr);
	ethnl_multicast(skb, dev);
}

int ethnl_netdev_event(struct notifier_block *, unsigned long event, void *ptr)
{
	if (event == NETDEV_FEAT_CHANGE)
		ethtool_notify(netdev_notifier_info_to_dev(ptr), ETHTOOL_MSG_FEATURES_NTF, nullptr);
	return NOTIFY_DONE;
}

constinit struct notifier_block ethnl_netdev_notifier = {
	.notifier_call = ethnl_netdev_event, .next = nullptr, .priority = 0};

using ovrin::pol;

// Header policies: flags 0 to 3, or 0 to 7 where statistics may be asked.
constexpr struct nla_policy header_policy(u32 mask)
{
	struct nla_policy p = pol(NLA_U32);
	p.validation_type = NLA_VALIDATE_MASK;
	p.mask = mask;
	return p;
}

} // namespace

const struct nla_policy ethnl_header_policy[ETHTOOL_A_HEADER_MAX + 1] = {
	{},
	pol(NLA_U32),
	pol(NLA_NUL_STRING, 127),
	header_policy(ETHTOOL_FLAG_COMPACT_BITSETS | ETHTOOL_FLAG_OMIT_REPLY)};
const struct nla_policy ethnl_header_policy_stats[ETHTOOL_A_HEADER_MAX + 1] = {
	{}, pol(NLA_U32), pol(NLA_NUL_STRING, 127), header_policy(ETHTOOL_FLAG_ALL)};

extern "C" {

int ethnl_parse_header_dev_get(struct ethnl_req_info *req, const struct nlattr *header, struct net *net,
			       struct netlink_ext_ack *extack, bool require_dev)
{
	if (!header) {
		NL_SET_ERR_MSG(extack, "request header missing");
		return -EINVAL;
	}
	if (!(header->nla_type & NLA_F_NESTED)) {
		NL_SET_ERR_MSG_ATTR(extack, header, "NLA_F_NESTED is missing");
		return -EINVAL;
	}
	struct nlattr *tb[ETHTOOL_A_HEADER_MAX + 1];
	int ret = nla_parse_nested(tb, ETHTOOL_A_HEADER_MAX, header, ethnl_header_policy_stats, extack);
	if (ret < 0)
		return ret;
	u32 flags = tb[ETHTOOL_A_HEADER_FLAGS] ? nla_get_u32(tb[ETHTOOL_A_HEADER_FLAGS]) : 0;
	struct net_device *dev = nullptr;
	if (tb[ETHTOOL_A_HEADER_DEV_INDEX]) {
		dev = dev_get_by_index(net, int(nla_get_u32(tb[ETHTOOL_A_HEADER_DEV_INDEX])));
		if (!dev) {
			NL_SET_ERR_MSG_ATTR(extack, tb[ETHTOOL_A_HEADER_DEV_INDEX], "no device matches ifindex");
			return -ENODEV;
		}
		if (tb[ETHTOOL_A_HEADER_DEV_NAME] && nla_strcmp(tb[ETHTOOL_A_HEADER_DEV_NAME], dev->name)) {
			dev_put(dev);
			NL_SET_ERR_MSG_ATTR(extack, header, "ifindex and name do not match");
			return -ENODEV;
		}
	} else if (tb[ETHTOOL_A_HEADER_DEV_NAME]) {
		char name[IFNAMSIZ];
		nla_strlcpy(name, tb[ETHTOOL_A_HEADER_DEV_NAME], sizeof name);
		dev = nla_len(tb[ETHTOOL_A_HEADER_DEV_NAME]) <= IFNAMSIZ ? dev_get_by_name(net, name) : nullptr;
		if (!dev) {
			NL_SET_ERR_MSG_ATTR(extack, tb[ETHTOOL_A_HEADER_DEV_NAME], "no device matches name");
			return -ENODEV;
		}
	} else if (require_dev) {
		NL_SET_ERR_MSG_ATTR(extack, header, "neither ifindex nor name specified");
		return -EINVAL;
	}
	if (dev && !netif_device_present(dev)) {
		dev_put(dev);
		NL_SET_ERR_MSG(extack, "device not present");
		return -ENODEV;
	}
	req->dev = dev;
	req->flags = flags;
	return 0;
}

int ethnl_fill_reply_header(struct sk_buff *skb, struct net_device *dev, u16 attrtype)
{
	if (!dev)
		return 0;
	struct nlattr *nest = nla_nest_start(skb, attrtype);
	if (!nest)
		return -EMSGSIZE;
	if (nla_put_u32(skb, ETHTOOL_A_HEADER_DEV_INDEX, u32(dev->ifindex)) ||
	    nla_put_string(skb, ETHTOOL_A_HEADER_DEV_NAME, dev->name)) {
		nla_nest_cancel(skb, nest);
		return -EMSGSIZE;
	}
	nla_nest_end(skb, nest);
	return 0;
}

struct sk_buff *ethnl_reply_init(size_t payload, struct net_device *dev, u8 cmd, u16 hdr_attr, struct genl_info *info,
				 void **ehdrp)
{
	struct sk_buff *skb = genlmsg_new(unsigned(payload), GFP_KERNEL);
	void *ehdr = skb ? genlmsg_put(skb, info->snd_portid, info->snd_seq, &ethtool_genl_family, 0, cmd) : nullptr;
	if (!ehdr || ethnl_fill_reply_header(skb, dev, hdr_attr) < 0) {
		NL_SET_ERR_MSG(info->extack, "failed to setup reply message");
		nlmsg_free(skb);
		return nullptr;
	}
	*ehdrp = ehdr;
	return skb;
}

void *ethnl_dump_put(struct sk_buff *skb, struct netlink_callback *cb, u8 cmd)
{
	return genlmsg_put(skb, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq, &ethtool_genl_family, NLM_F_MULTI, cmd);
}

void *ethnl_bcastmsg_put(struct sk_buff *skb, u8 cmd)
{
	return genlmsg_put(skb, 0, ++ethnl_bcast_seq, &ethtool_genl_family, 0, cmd);
}

int ethnl_multicast(struct sk_buff *skb, struct net_device *dev)
{
	return genlmsg_multicast_netns(&ethtool_genl_family, dev_net(dev), skb, 0, 0, GFP_KERNEL);
}

int ethnl_ops_begin(struct net_device *dev)
{
	if (!dev)
		return 0;
	if (dev->reg_state == NETREG_UNREGISTERING)
		return -ENODEV;
	return dev->ethtool_ops->begin ? dev->ethtool_ops->begin(dev) : 0;
}

void ethnl_ops_complete(struct net_device *dev)
{
	if (dev && dev->ethtool_ops->complete)
		dev->ethtool_ops->complete(dev);
}

void ethnl_update_u32(u32 *dst, const struct nlattr *attr, bool *mod)
{
	if (!attr || *dst == nla_get_u32(attr))
		return;
	*dst = nla_get_u32(attr);
	*mod = true;
}

void ethnl_update_u8(u8 *dst, const struct nlattr *attr, bool *mod)
{
	if (!attr || *dst == nla_get_u8(attr))
		return;
	*dst = nla_get_u8(attr);
	*mod = true;
}

void ethnl_update_bool32(u32 *dst, const struct nlattr *attr, bool *mod)
{
	if (!attr)
		return;
	u32 val = nla_get_u8(attr) ? 1 : 0;
	if (*dst == val)
		return;
	*dst = val;
	*mod = true;
}

void ethnl_update_binary(void *dst, unsigned int len, const struct nlattr *attr, bool *mod)
{
	if (!attr)
		return;
	if (unsigned(nla_len(attr)) < len)
		len = unsigned(nla_len(attr));
	if (!memcmp(dst, nla_data(attr), len))
		return;
	memcpy(dst, nla_data(attr), len);
	*mod = true;
}

int ethnl_default_doit(struct sk_buff *, struct genl_info *info)
{
	const struct ethnl_request_ops *ops = request_ops(info->genlhdr->cmd);
	if (!ops)
		return -EOPNOTSUPP;
	records r(ops);
	if (!r.ok())
		return -ENOMEM;
	int ret = r.parse(info->attrs, genl_info_net(info), info->extack, !ops->allow_nodev_do);
	if (ret < 0)
		return ret;
	r.reset(r.req->dev);
	{
		ovrin::rtnl_guard rtnl;
		ret = ops->prepare_data(r.req, r.data, info);
	}
	if (ret < 0)
		return ret;
	int size = r.size();
	void *ehdr = nullptr;
	struct sk_buff *skb =
		size < 0 ? nullptr
			 : ethnl_reply_init(unsigned(size), r.req->dev, ops->reply_cmd, ops->hdr_attr, info, &ehdr);
	ret = skb ? r.fill(skb, size) : size < 0 ? size : -ENOMEM;
	r.cleanup();
	if (ret < 0) {
		nlmsg_free(skb);
		return ret;
	}
	genlmsg_end(skb, ehdr);
	return genlmsg_reply(skb, info);
}

int ethnl_default_start(struct netlink_callback *cb)
{
	const struct genl_dumpit_info *info = genl_dumpit_info(cb);
	const struct ethnl_request_ops *ops = request_ops(info->op->cmd);
	if (!ops)
		return -EOPNOTSUPP;
	records r(ops);
	if (!r.ok())
		return -ENOMEM;
	int ret = r.parse(info->attrs, sock_net(cb->skb->sk), cb->extack, false);
	// A dump walks every device: the one named is let go, the flags kept.
	if (r.req->dev) {
		dev_put(r.req->dev);
		r.req->dev = nullptr;
	}
	if (ret < 0)
		return ret;
	struct ethnl_dump_ctx *ctx = dump_ctx(cb);
	*ctx = {ops, r.req, r.data, 0, 0};
	r.req = nullptr;
	r.data = nullptr;
	return 0;
}

int ethnl_default_dumpit(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct ethnl_dump_ctx *ctx = dump_ctx(cb);
	struct net *net = sock_net(skb->sk);
	int s_idx = ctx->pos_idx;
	int h, idx = 0, ret = 0;
	rtnl_lock();
	for (h = ctx->pos_hash; h < NETDEV_HASHENTRIES; h++, s_idx = 0) {
		struct hlist_head *head = &net->dev_index_head[h];
		unsigned int seq;
restart_chain:
		seq = net->dev_base_seq;
		cb->seq = seq;
		idx = 0;
		struct net_device *dev;
		hlist_for_each_entry(dev, head, index_hlist) {
			if (idx >= s_idx) {
				dev_hold(dev);
				rtnl_unlock();
				ret = dump_one(skb, dev, ctx, cb);
				dev_put(dev);
				if (ret < 0 && ret != -EOPNOTSUPP) {
					if (skb->len)
						ret = int(skb->len);
					goto out;
				}
				ret = 0;
				rtnl_lock();
				if (net->dev_base_seq != seq) {
					s_idx = idx + 1;
					goto restart_chain;
				}
			}
			idx++;
		}
	}
	rtnl_unlock();
out:
	ctx->pos_hash = h;
	ctx->pos_idx = idx;
	if (skb->len)
		nl_dump_check_consistent(cb, nlmsg_hdr(skb));
	return ret;
}

int ethnl_default_done(struct netlink_callback *cb)
{
	struct ethnl_dump_ctx *ctx = dump_ctx(cb);
	kfree(ctx->reply_data);
	kfree(ctx->req_info);
	return 0;
}

void ethtool_notify(struct net_device *dev, unsigned int cmd, const void *data)
{
	if (!ethnl_ok)
		return;
	ASSERT_RTNL();
	if (cmd < ETHTOOL_MSG_CABLE_TEST_NTF && notify_ops(cmd))
		ethnl_default_notify(dev, cmd, data);
	else
		WARN_ONCE(1, "notification %u not implemented (dev=%s)\n", cmd, printable_name(dev));
}
EXPORT_SYMBOL(ethtool_notify);

} // extern "C"

namespace {

using ovrin::pol;

constexpr struct nla_policy header_only[] = {{}, ethnl_nest(ethnl_header_policy, ETHTOOL_A_HEADER_MAX)};
constexpr struct nla_policy header_stats_only[] = {{}, ethnl_nest(ethnl_header_policy_stats, ETHTOOL_A_HEADER_MAX)};
constexpr struct nla_policy strset_get_policy[] = {
	{}, ethnl_nest(ethnl_header_policy, ETHTOOL_A_HEADER_MAX), pol(NLA_NESTED), pol(NLA_FLAG)};

constexpr struct genl_ops get_op(u8 cmd, const struct nla_policy *policy, u32 maxattr, u8 flags = 0)
{
	struct genl_ops o = {};
	o.cmd = cmd;
	o.flags = flags;
	o.doit = ethnl_default_doit;
	o.start = ethnl_default_start;
	o.dumpit = ethnl_default_dumpit;
	o.done = ethnl_default_done;
	o.policy = policy;
	o.maxattr = maxattr;
	return o;
}

constexpr struct genl_ops set_op(u8 cmd, int (*doit)(struct sk_buff *, struct genl_info *),
				 const struct nla_policy *policy, u32 maxattr)
{
	struct genl_ops o = {};
	o.cmd = cmd;
	o.flags = GENL_UNS_ADMIN_PERM;
	o.doit = doit;
	o.policy = policy;
	o.maxattr = maxattr;
	return o;
}

constexpr struct genl_ops tunnel_info_op()
{
	struct genl_ops o = {};
	o.cmd = ETHTOOL_MSG_TUNNEL_INFO_GET;
	o.doit = ethnl_tunnel_info_doit;
	o.start = ethnl_tunnel_info_start;
	o.dumpit = ethnl_tunnel_info_dumpit;
	o.policy = header_only;
	o.maxattr = 1;
	return o;
}

#define ETHNL_SET(CMD, name, policy) set_op(CMD, ethnl_set_##name, policy, ARRAY_SIZE(policy) - 1)

constexpr struct genl_ops ethtool_genl_ops[] = {
	get_op(ETHTOOL_MSG_STRSET_GET, strset_get_policy, ETHTOOL_A_STRSET_MAX),
	get_op(ETHTOOL_MSG_LINKINFO_GET, header_only, 1),
	get_op(ETHTOOL_MSG_LINKMODES_GET, header_only, 1),
	get_op(ETHTOOL_MSG_LINKSTATE_GET, header_only, 1),
	get_op(ETHTOOL_MSG_DEBUG_GET, header_only, 1),
	// The reply carries the password of the "magicsecure" mode.
	get_op(ETHTOOL_MSG_WOL_GET, header_only, 1, GENL_UNS_ADMIN_PERM),
	get_op(ETHTOOL_MSG_FEATURES_GET, header_only, 1),
	get_op(ETHTOOL_MSG_PRIVFLAGS_GET, header_only, 1),
	get_op(ETHTOOL_MSG_RINGS_GET, header_only, 1),
	get_op(ETHTOOL_MSG_CHANNELS_GET, header_only, 1),
	get_op(ETHTOOL_MSG_COALESCE_GET, header_only, 1),
	get_op(ETHTOOL_MSG_PAUSE_GET, header_stats_only, 1),
	get_op(ETHTOOL_MSG_EEE_GET, header_only, 1),
	get_op(ETHTOOL_MSG_TSINFO_GET, header_only, 1),
	ETHNL_SET(ETHTOOL_MSG_LINKINFO_SET, linkinfo, ethnl_linkinfo_set_policy),
	ETHNL_SET(ETHTOOL_MSG_LINKMODES_SET, linkmodes, ethnl_linkmodes_set_policy),
	ETHNL_SET(ETHTOOL_MSG_DEBUG_SET, debug, ethnl_debug_set_policy),
	ETHNL_SET(ETHTOOL_MSG_WOL_SET, wol, ethnl_wol_set_policy),
	ETHNL_SET(ETHTOOL_MSG_FEATURES_SET, features, ethnl_features_set_policy),
	ETHNL_SET(ETHTOOL_MSG_PRIVFLAGS_SET, privflags, ethnl_privflags_set_policy),
	ETHNL_SET(ETHTOOL_MSG_RINGS_SET, rings, ethnl_rings_set_policy),
	ETHNL_SET(ETHTOOL_MSG_CHANNELS_SET, channels, ethnl_channels_set_policy),
	ETHNL_SET(ETHTOOL_MSG_COALESCE_SET, coalesce, ethnl_coalesce_set_policy),
	ETHNL_SET(ETHTOOL_MSG_PAUSE_SET, pause, ethnl_pause_set_policy),
	ETHNL_SET(ETHTOOL_MSG_EEE_SET, eee, ethnl_eee_set_policy),
	set_op(ETHTOOL_MSG_CABLE_TEST_ACT, ethnl_act_cable_test, ethnl_cable_test_act_policy, ETHTOOL_A_CABLE_TEST_MAX),
	set_op(ETHTOOL_MSG_CABLE_TEST_TDR_ACT, ethnl_act_cable_test_tdr, ethnl_cable_test_tdr_act_policy,
	       ETHTOOL_A_CABLE_TEST_TDR_MAX),
	tunnel_info_op(),
};

constexpr struct genl_multicast_group ethtool_nl_mcgrps[] = {{.name = ETHTOOL_MCGRP_MONITOR_NAME, .flags = 0}};

} // namespace

constinit struct genl_family ethtool_genl_family = {
	.name = ETHTOOL_GENL_NAME,
	.version = ETHTOOL_GENL_VERSION,
	.hdrsize = 0,
	.maxattr = 0,
	.policy = nullptr,
	.netnsok = true,
	.parallel_ops = true,
	.ops = ethtool_genl_ops,
	.n_ops = ARRAY_SIZE(ethtool_genl_ops),
	.mcgrps = ethtool_nl_mcgrps,
	.n_mcgrps = ARRAY_SIZE(ethtool_nl_mcgrps),
	.pre_doit = nullptr,
	.post_doit = nullptr,
	.module = nullptr,
	.id = 0,
	.mcgrp_offset = 0,
};

extern "C" int __init ethnl_init(void)
{
	int ret = genl_register_family(&ethtool_genl_family);
	if (WARN(ret < 0, "ethtool: genetlink family registration failed"))
		return ret;
	ethnl_ok = true;
	ret = register_netdevice_notifier(&ethnl_netdev_notifier);
	WARN(ret < 0, "ethtool: net device notifier registration failed");
	return ret;
}

subsys_initcall(ethnl_init);
