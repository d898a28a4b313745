// The tunnel information request: the UDP port tables a device's offload
// engine describes, each with its size, its tunnel kinds and the ports in
// it (when a port manager is loaded), for one device or a dump of all.
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/net_namespace.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sock.h>
#include <ovrin/udp_tunnel.h>
#include "netlink.h"

const struct udp_tunnel_nic_ops *udp_tunnel_nic_ops;
EXPORT_SYMBOL_GPL(udp_tunnel_nic_ops);

namespace {

// The tables a description lists: up to the first empty one.
unsigned int table_count(const struct udp_tunnel_nic_info *info)
{
	unsigned int n = 0;
	while (n < UDP_TUNNEL_NIC_MAX_TABLES && info->tables[n].n_entries)
		n++;
	return n;
}

int tunnel_info_reply_size(const struct ethnl_req_info *req, struct netlink_ext_ack *extack)
{
	const struct udp_tunnel_nic_info *info = req->dev->udp_tunnel_nic_info;
	if (!info) {
		NL_SET_ERR_MSG(extack, "device does not report tunnel offload info");
		return -EOPNOTSUPP;
	}
	bool compact = ethnl_compact(req);
	// The ports nest; per table its nest, its size and its kinds.
	int size = nla_total_size(0);
	for (unsigned int i = 0, n = table_count(info); i < n; i++) {
		int ret = ethnl_bitset32_size(&info->tables[i].tunnel_types, nullptr, ETHTOOL_UDP_TUNNEL_TYPE_COUNT,
					      udp_tunnel_type_names, compact);
		if (ret < 0)
			return ret;
		size += ret + nla_total_size(0) + nla_total_size(sizeof(u32));
		if (udp_tunnel_nic_ops)
			size += int(udp_tunnel_nic_ops->dump_size(req->dev, i));
	}
	if (info->flags & UDP_TUNNEL_NIC_INFO_STATIC_IANA_VXLAN) {
		const u32 none = 0;
		int ret = ethnl_bitset32_size(&none, nullptr, ETHTOOL_UDP_TUNNEL_TYPE_COUNT, udp_tunnel_type_names,
					      compact);
		if (ret < 0)
			return ret;
		// The table's nest and size; one entry: its nest, port and kind.
		size += ret + nla_total_size(0) + nla_total_size(sizeof(u32)) + nla_total_size(0) +
			nla_total_size(sizeof(__be16)) + nla_total_size(sizeof(u32));
	}
	return size;
}

// Opens a table nest with its size and kinds.
struct nlattr *put_table(struct sk_buff *skb, u32 entries, const u32 *types, bool compact)
{
	struct nlattr *table = nla_nest_start(skb, ETHTOOL_A_TUNNEL_UDP_TABLE);
	if (table && !nla_put_u32(skb, ETHTOOL_A_TUNNEL_UDP_TABLE_SIZE, entries) &&
	    !ethnl_put_bitset32(skb, ETHTOOL_A_TUNNEL_UDP_TABLE_TYPES, types, nullptr, ETHTOOL_UDP_TUNNEL_TYPE_COUNT,
				udp_tunnel_type_names, compact))
		return table;
	return nullptr;
}

// Where a dump stands, in the callback's scratch space.
struct tunnel_dump_ctx {
	struct ethnl_req_info req_info;
	int pos_hash;
	int pos_idx;
};
static_assert(sizeof(struct tunnel_dump_ctx) <= sizeof(static_cast<struct netlink_callback *>(nullptr)->ctx));

struct tunnel_dump_ctx *tunnel_ctx(struct netlink_callback *cb)
{
	return reinterpret_cast<struct tunnel_dump_ctx *>(cb->ctx);
}

} // namespace

extern "C" {

int ethnl_tunnel_info_fill_reply(const struct ethnl_req_info *req, struct sk_buff *skb)
{
	const struct udp_tunnel_nic_info *info = req->dev->udp_tunnel_nic_info;
	if (!info)
		return -EOPNOTSUPP;
	bool compact = ethnl_compact(req);
	struct nlattr *ports = nla_nest_start(skb, ETHTOOL_A_TUNNEL_INFO_UDP_PORTS);
	if (!ports)
		return -EMSGSIZE;
	int ret = -EMSGSIZE;
	for (unsigned int i = 0, n = table_count(info); i < n; i++) {
		struct nlattr *table =
			put_table(skb, info->tables[i].n_entries, &info->tables[i].tunnel_types, compact);
		if (!table)
			goto cancel;
		if (udp_tunnel_nic_ops) {
			ret = udp_tunnel_nic_ops->dump_write(req->dev, i, skb);
			if (ret < 0)
				goto cancel;
			ret = -EMSGSIZE;
		}
		nla_nest_end(skb, table);
	}
	if (info->flags & UDP_TUNNEL_NIC_INFO_STATIC_IANA_VXLAN) {
		const u32 none = 0;
		struct nlattr *table = put_table(skb, 1, &none, compact);
		struct nlattr *entry = table ? nla_nest_start(skb, ETHTOOL_A_TUNNEL_UDP_TABLE_ENTRY) : nullptr;
		if (!entry || nla_put_be16(skb, ETHTOOL_A_TUNNEL_UDP_ENTRY_PORT, htons(IANA_VXLAN_UDP_PORT)) ||
		    nla_put_u32(skb, ETHTOOL_A_TUNNEL_UDP_ENTRY_TYPE, ETHTOOL_UDP_TUNNEL_TYPE_VXLAN))
			goto cancel;
		nla_nest_end(skb, entry);
		nla_nest_end(skb, table);
	}
	nla_nest_end(skb, ports);
	return 0;
cancel:
	nla_nest_cancel(skb, ports);
	return ret;
}

int ethnl_tunnel_info_doit(struct sk_buff *, struct genl_info *info)
{
	struct ethnl_req_info req = {};
	int ret = ethnl_parse_header_dev_get(&req, info->attrs[ETHTOOL_A_TUNNEL_INFO_HEADER], genl_info_net(info),
					     info->extack, true);
	if (ret < 0)
		return ret;
	struct sk_buff *skb = nullptr;
	void *ehdr = nullptr;
	{
		ovrin::rtnl_guard rtnl;
		ret = tunnel_info_reply_size(&req, info->extack);
		if (ret >= 0) {
			skb = ethnl_reply_init(unsigned(ret) + ETHNL_REPLY_HEADER_SIZE, req.dev,
					       ETHTOOL_MSG_TUNNEL_INFO_GET_REPLY, ETHTOOL_A_TUNNEL_INFO_HEADER, info,
					       &ehdr);
			ret = skb ? ethnl_tunnel_info_fill_reply(&req, skb) : -ENOMEM;
		}
	}
	dev_put(req.dev);
	if (ret < 0) {
		nlmsg_free(skb);
		return ret;
	}
	genlmsg_end(skb, ehdr);
	return genlmsg_reply(skb, info);
}

int ethnl_tunnel_info_start(struct netlink_callback *cb)
{
	const struct genl_dumpit_info *info = genl_dumpit_info(cb);
	struct tunnel_dump_ctx *ctx = tunnel_ctx(cb);
	*ctx = {};
	int ret = ethnl_parse_header_dev_get(&ctx->req_info, info->attrs[ETHTOOL_A_TUNNEL_INFO_HEADER],
					     sock_net(cb->skb->sk), cb->extack, false);
	// A dump walks every device: the one named is let go, the flags kept.
	if (ctx->req_info.dev) {
		dev_put(ctx->req_info.dev);
		ctx->req_info.dev = nullptr;
	}
	return ret;
}

int ethnl_tunnel_info_dumpit(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct tunnel_dump_ctx *ctx = tunnel_ctx(cb);
	struct net *net = sock_net(skb->sk);
	int s_idx = ctx->pos_idx;
	int h, idx = 0, ret = 0;
	ovrin::rtnl_guard rtnl;
	cb->seq = net->dev_base_seq;
	for (h = ctx->pos_hash; h < NETDEV_HASHENTRIES; h++, s_idx = 0) {
		idx = 0;
		struct net_device *dev;
		hlist_for_each_entry(dev, &net->dev_index_head[h], index_hlist) {
			if (idx >= s_idx) {
				void *ehdr = ethnl_dump_put(skb, cb, ETHTOOL_MSG_TUNNEL_INFO_GET_REPLY);
				if (!ehdr) {
					ret = -EMSGSIZE;
					goto out;
				}
				ret = ethnl_fill_reply_header(skb, dev, ETHTOOL_A_TUNNEL_INFO_HEADER);
				if (ret >= 0) {
					ctx->req_info.dev = dev;
					ret = ethnl_tunnel_info_fill_reply(&ctx->req_info, skb);
					ctx->req_info.dev = nullptr;
				}
				if (ret < 0) {
					genlmsg_cancel(skb, ehdr);
					// A device without tunnel tables is left out.
					if (ret != -EOPNOTSUPP)
						goto out;
					ret = 0;
				} else {
					genlmsg_end(skb, ehdr);
				}
			}
			idx++;
		}
	}
out:
	ctx->pos_hash = h;
	ctx->pos_idx = idx;
	if (skb->len)
		nl_dump_check_consistent(cb, nlmsg_hdr(skb));
	if (ret == -EMSGSIZE && skb->len)
		return int(skb->len);
	return ret;
}

} // extern "C"
