// The string-set request: the names that give bit numbers their meaning,
// the global tables or the device's own sets (tests, statistics, private
// flags, PHY statistics).
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include "common.h"
#include "netlink.h"

namespace {

struct strset_info {
	bool per_dev;
	bool free_strings;
	u32 count;
	const char (*strings)[ETH_GSTRING_LEN];
};

struct strset_req_info {
	struct ethnl_req_info base;
	u32 req_ids;
	bool counts_only;
};

struct strset_reply_data {
	struct ethnl_reply_data base;
	struct strset_info sets[ETH_SS_COUNT];
};

// The 16 sets before a reply is filled.
constexpr struct strset_info info_template[ETH_SS_COUNT] = {
	{true, false, 0, nullptr},
	{true, false, 0, nullptr},
	{true, false, 0, nullptr},
	{false, false, 0, nullptr},
	{false, false, NETDEV_FEATURE_STRINGS, netdev_features_strings},
	{false, false, ETH_RSS_HASH_FUNCS_COUNT, rss_hash_func_strings},
	{false, false, __ETHTOOL_TUNABLE_COUNT, tunable_strings},
	{true, false, 0, nullptr},
	{false, false, __ETHTOOL_PHY_TUNABLE_COUNT, phy_tunable_strings},
	{false, false, __ETHTOOL_LINK_MODE_MASK_NBITS, link_mode_names},
	{false, false, NETIF_MSG_CLASS_COUNT, netif_msg_class_names},
	{false, false, WOL_MODE_COUNT, wol_mode_names},
	{false, false, SOF_TIMESTAMPING_COUNT, sof_timestamping_names},
	{false, false, HWTSTAMP_TX_COUNT, ts_tx_type_names},
	{false, false, HWTSTAMP_FILTER_COUNT, ts_rx_filter_names},
	{false, false, ETHTOOL_UDP_TUNNEL_TYPE_COUNT, udp_tunnel_type_names},
};

const struct nla_policy stringset_policy[] = {{}, ovrin::pol(NLA_U32)};
const struct nla_policy stringsets_policy[] = {{}, ovrin::pol(NLA_NESTED)};

const strset_req_info *req_of(const struct ethnl_req_info *r)
{
	return reinterpret_cast<const strset_req_info *>(r);
}

strset_reply_data *data_of(struct ethnl_reply_data *d)
{
	return reinterpret_cast<strset_reply_data *>(d);
}

const strset_reply_data *data_of(const struct ethnl_reply_data *d)
{
	return reinterpret_cast<const strset_reply_data *>(d);
}

bool strset_include(const strset_req_info *req, const strset_reply_data *data, unsigned int id)
{
	if (req->req_ids)
		return req->req_ids & (1u << id);
	const struct strset_info &s = data->sets[id];
	if (!s.per_dev && !s.strings)
		return false;
	return req->base.dev ? s.per_dev : !s.per_dev;
}

int strset_parse_request(struct ethnl_req_info *r, struct nlattr **tb, struct netlink_ext_ack *extack)
{
	auto *req = reinterpret_cast<strset_req_info *>(r);
	struct nlattr *nest = tb[ETHTOOL_A_STRSET_STRINGSETS];
	if (!nest)
		return 0;
	int ret = nla_validate_nested(nest, ETHTOOL_A_STRINGSETS_MAX, stringsets_policy, extack);
	if (ret < 0)
		return ret;
	req->counts_only = tb[ETHTOOL_A_STRSET_COUNTS_ONLY];
	const struct nlattr *attr;
	int rem = nla_len(nest);
	for (attr = static_cast<const struct nlattr *>(nla_data(nest)); nla_ok(attr, rem);
	     attr = nla_next(attr, &rem)) {
		if (nla_type(attr) != ETHTOOL_A_STRINGSETS_STRINGSET) {
			WARN_ONCE(1, "unexpected attrtype %u in ETHTOOL_A_STRSET_STRINGSETS\n", nla_type(attr));
			return -EINVAL;
		}
		if (!(attr->nla_type & NLA_F_NESTED)) {
			NL_SET_ERR_MSG_ATTR(extack, attr, "NLA_F_NESTED is missing");
			return -EINVAL;
		}
		struct nlattr *set[ETHTOOL_A_STRINGSET_ID + 1];
		ret = nla_parse_nested(set, ETHTOOL_A_STRINGSET_ID, attr, stringset_policy, extack);
		if (ret < 0)
			return ret;
		if (!set[ETHTOOL_A_STRINGSET_ID])
			return -EINVAL;
		u32 id = nla_get_u32(set[ETHTOOL_A_STRINGSET_ID]);
		if (id >= ETH_SS_COUNT) {
			NL_SET_ERR_MSG_ATTR(extack, attr, "unknown string set id");
			return -EOPNOTSUPP;
		}
		req->req_ids |= 1u << id;
	}
	return 0;
}

void strset_cleanup_data(struct ethnl_reply_data *d)
{
	for (auto &s : data_of(d)->sets) {
		if (s.free_strings)
			kfree(s.strings);
		s.strings = nullptr;
		s.free_strings = false;
	}
}

int strset_prepare_data(const struct ethnl_req_info *r, struct ethnl_reply_data *d, struct genl_info *info)
{
	const strset_req_info *req = req_of(r);
	strset_reply_data *data = data_of(d);
	struct net_device *dev = r->dev;
	memcpy(data->sets, info_template, sizeof data->sets);
	if (!dev) {
		for (unsigned int i = 0; i < ETH_SS_COUNT; i++)
			if ((req->req_ids & (1u << i)) && data->sets[i].per_dev) {
				NL_SET_ERR_MSG(info ? info->extack : nullptr,
					       "requested per device strings without dev");
				return -EINVAL;
			}
		return 0;
	}
	int ret = ethnl_ops_begin(dev);
	if (ret < 0)
		return ret;
	for (unsigned int i = 0; i < ETH_SS_COUNT; i++) {
		struct strset_info &s = data->sets[i];
		if (!s.per_dev || !strset_include(req, data, i))
			continue;
		int count = __ethtool_get_sset_count(dev, int(i));
		if (count <= 0)
			continue;
		s.count = u32(count);
		if (req->counts_only)
			continue;
		void *strings = s.count > 134217727 ? nullptr : kzalloc(s.count * ETH_GSTRING_LEN, GFP_KERNEL);
		if (!strings) {
			ethnl_ops_complete(dev);
			strset_cleanup_data(d);
			return -ENOMEM;
		}
		if (i == ETH_SS_PHY_STATS && ethtool_phy_stats_from_phy(dev) && ethtool_phy_ops->get_strings)
			ethtool_phy_ops->get_strings(dev->phydev, static_cast<u8 *>(strings));
		else
			dev->ethtool_ops->get_strings(dev, i, static_cast<u8 *>(strings));
		s.strings = static_cast<const char(*)[ETH_GSTRING_LEN]>(strings);
		s.free_strings = true;
	}
	ethnl_ops_complete(dev);
	return 0;
}

int strset_reply_size(const struct ethnl_req_info *r, const struct ethnl_reply_data *d)
{
	const strset_req_info *req = req_of(r);
	const strset_reply_data *data = data_of(d);
	int len = nla_total_size(0);
	for (unsigned int i = 0; i < ETH_SS_COUNT; i++) {
		const struct strset_info &s = data->sets[i];
		if (!strset_include(req, data, i) || !s.count)
			continue;
		if (req->counts_only) {
			len += nla_total_size(2 * nla_total_size(sizeof(u32)));
			continue;
		}
		len += nla_total_size(2 * nla_total_size(sizeof(u32)) + nla_total_size(0));
		for (u32 j = 0; s.strings && j < s.count; j++)
			len += nla_total_size(nla_total_size(sizeof(u32)) +
					      nla_total_size(int(strnlen(s.strings[j], ETH_GSTRING_LEN)) + 1));
	}
	return len;
}

int fill_set(struct sk_buff *skb, const struct strset_info &s, u32 id, bool counts_only)
{
	struct nlattr *set = nla_nest_start(skb, ETHTOOL_A_STRINGSETS_STRINGSET);
	if (!set || nla_put_u32(skb, ETHTOOL_A_STRINGSET_ID, id) ||
	    nla_put_u32(skb, ETHTOOL_A_STRINGSET_COUNT, s.count))
		return -EMSGSIZE;
	if (!counts_only) {
		struct nlattr *strings = nla_nest_start(skb, ETHTOOL_A_STRINGSET_STRINGS);
		if (!strings)
			return -EMSGSIZE;
		for (u32 j = 0; j < s.count; j++) {
			char value[ETH_GSTRING_LEN + 1];
			strscpy(value, s.strings[j], sizeof value);
			struct nlattr *one = nla_nest_start(skb, ETHTOOL_A_STRINGS_STRING);
			if (!one || nla_put_u32(skb, ETHTOOL_A_STRING_INDEX, j) ||
			    nla_put_string(skb, ETHTOOL_A_STRING_VALUE, value))
				return -EMSGSIZE;
			nla_nest_end(skb, one);
		}
		nla_nest_end(skb, strings);
	}
	nla_nest_end(skb, set);
	return 0;
}

int strset_fill_reply(struct sk_buff *skb, const struct ethnl_req_info *r, const struct ethnl_reply_data *d)
{
	const strset_req_info *req = req_of(r);
	const strset_reply_data *data = data_of(d);
	struct nlattr *nest = nla_nest_start(skb, ETHTOOL_A_STRSET_STRINGSETS);
	if (!nest)
		return -EMSGSIZE;
	for (unsigned int i = 0; i < ETH_SS_COUNT; i++) {
		const struct strset_info &s = data->sets[i];
		if (!strset_include(req, data, i))
			continue;
		if (!s.per_dev && !s.strings)
			return -EOPNOTSUPP;
		if (!s.count)
			continue;
		if (fill_set(skb, s, i, req->counts_only) < 0)
			return -EMSGSIZE;
	}
	nla_nest_end(skb, nest);
	return 0;
}

} // namespace

constexpr struct ethnl_request_ops ethnl_strset_request_ops = {
	.request_cmd = ETHTOOL_MSG_STRSET_GET,
	.reply_cmd = ETHTOOL_MSG_STRSET_GET_REPLY,
	.hdr_attr = ETHTOOL_A_STRSET_HEADER,
	.req_info_size = sizeof(strset_req_info),
	.reply_data_size = sizeof(strset_reply_data),
	.allow_nodev_do = true,
	.parse_request = strset_parse_request,
	.prepare_data = strset_prepare_data,
	.reply_size = strset_reply_size,
	.fill_reply = strset_fill_reply,
	.cleanup_data = strset_cleanup_data,
};
