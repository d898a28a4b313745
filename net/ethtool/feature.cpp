// The bit-set requests: the driver's message level, Wake-on-LAN, the
// device's offload features and the driver's private flags, each read and
// changed.
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include "common.h"
#include "netlink.h"

namespace {

using ovrin::pol;

template <typename T>
const T *as(const struct ethnl_reply_data *d)
{
	return reinterpret_cast<const T *>(d);
}

// ---- Message level ----

struct debug_reply_data {
	struct ethnl_reply_data base;
	u32 msg_mask;
};

int debug_prepare_data(const struct ethnl_req_info *, struct ethnl_reply_data *d, struct genl_info *)
{
	struct net_device *dev = d->dev;
	if (!dev->ethtool_ops->get_msglevel)
		return -EOPNOTSUPP;
	int ret = ethnl_ops_begin(dev);
	if (ret < 0)
		return ret;
	reinterpret_cast<debug_reply_data *>(d)->msg_mask = dev->ethtool_ops->get_msglevel(dev);
	ethnl_ops_complete(dev);
	return 0;
}

int debug_reply_size(const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	return ethnl_bitset32_size(&as<debug_reply_data>(d)->msg_mask, nullptr, NETIF_MSG_CLASS_COUNT,
				   netif_msg_class_names, ethnl_compact(req));
}

int debug_fill_reply(struct sk_buff *skb, const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	return ethnl_put_bitset32(skb, ETHTOOL_A_DEBUG_MSGMASK, &as<debug_reply_data>(d)->msg_mask, nullptr,
				  NETIF_MSG_CLASS_COUNT, netif_msg_class_names, ethnl_compact(req));
}

// ---- Wake-on-LAN ----

struct wol_reply_data {
	struct ethnl_reply_data base;
	struct ethtool_wolinfo wol;
	bool show_sopass;
};

int wol_prepare_data(const struct ethnl_req_info *, struct ethnl_reply_data *d, struct genl_info *info)
{
	auto *data = reinterpret_cast<wol_reply_data *>(d);
	struct net_device *dev = d->dev;
	if (!dev->ethtool_ops->get_wol)
		return -EOPNOTSUPP;
	int ret = ethnl_ops_begin(dev);
	if (ret < 0)
		return ret;
	dev->ethtool_ops->get_wol(dev, &data->wol);
	ethnl_ops_complete(dev);
	// The password only to one who asked for this device (and holds the
	// right), never in dumps or notifications.
	data->show_sopass = info && (data->wol.supported & WAKE_MAGICSECURE);
	return 0;
}

int wol_reply_size(const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	const wol_reply_data *data = as<wol_reply_data>(d);
	int len = ethnl_bitset32_size(&data->wol.wolopts, &data->wol.supported, WOL_MODE_COUNT, wol_mode_names,
				      ethnl_compact(req));
	if (len < 0)
		return len;
	return data->show_sopass ? len + nla_total_size(SOPASS_MAX) : len;
}

int wol_fill_reply(struct sk_buff *skb, const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	const wol_reply_data *data = as<wol_reply_data>(d);
	int ret = ethnl_put_bitset32(skb, ETHTOOL_A_WOL_MODES, &data->wol.wolopts, &data->wol.supported, WOL_MODE_COUNT,
				     wol_mode_names, ethnl_compact(req));
	if (ret < 0)
		return ret;
	if (data->show_sopass && nla_put(skb, ETHTOOL_A_WOL_SOPASS, SOPASS_MAX, data->wol.sopass))
		return -EMSGSIZE;
	return 0;
}

// ---- Features ----

struct features_reply_data {
	struct ethnl_reply_data base;
	u32 hw[2], wanted[2], active[2], nochange[2], all[2];
};

void features_to_words(u32 *dst, netdev_features_t val)
{
	dst[0] = u32(val);
	dst[1] = u32(val >> 32);
}

netdev_features_t words_to_features(const unsigned long *src)
{
	return netdev_features_t(src[0]) | netdev_features_t(src[1]) << 32;
}

constexpr netdev_features_t ALL_FEATURES = (netdev_features_t(1) << NETDEV_FEATURE_STRINGS) - 1;

int features_prepare_data(const struct ethnl_req_info *, struct ethnl_reply_data *d, struct genl_info *)
{
	auto *data = reinterpret_cast<features_reply_data *>(d);
	struct net_device *dev = d->dev;
	features_to_words(data->hw, dev->hw_features);
	features_to_words(data->wanted, dev->wanted_features);
	features_to_words(data->active, dev->features);
	features_to_words(data->nochange, ETHTOOL_NEVER_CHANGE);
	features_to_words(data->all, ALL_FEATURES);
	return 0;
}

int features_reply_size(const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	const features_reply_data *data = as<features_reply_data>(d);
	bool compact = ethnl_compact(req);
	const u32 *lists[] = {data->wanted, data->active, data->nochange};
	int len = ethnl_bitset32_size(data->hw, data->all, NETDEV_FEATURE_STRINGS, netdev_features_strings, compact);
	for (const u32 *l : lists) {
		if (len < 0)
			return len;
		int one = ethnl_bitset32_size(l, nullptr, NETDEV_FEATURE_STRINGS, netdev_features_strings, compact);
		len = one < 0 ? one : len + one;
	}
	return len;
}

int features_fill_reply(struct sk_buff *skb, const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	const features_reply_data *data = as<features_reply_data>(d);
	bool compact = ethnl_compact(req);
	int ret = ethnl_put_bitset32(skb, ETHTOOL_A_FEATURES_HW, data->hw, data->all, NETDEV_FEATURE_STRINGS,
				     netdev_features_strings, compact);
	const u32 *lists[] = {data->wanted, data->active, data->nochange};
	int attr = ETHTOOL_A_FEATURES_WANTED;
	for (const u32 *l : lists)
		if (ret >= 0)
			ret = ethnl_put_bitset32(skb, attr++, l, nullptr, NETDEV_FEATURE_STRINGS,
						 netdev_features_strings, compact);
	return ret < 0 ? ret : 0;
}

// The answer to a feature write: what was asked and is not active, and
// what changed.
int features_send_reply(struct net_device *dev, struct genl_info *info, netdev_features_t wanted_val,
			netdev_features_t wanted_mask, netdev_features_t active_val, netdev_features_t active_mask,
			bool compact)
{
	u32 wv[2], wm[2], av[2], am[2];
	features_to_words(wv, wanted_val);
	features_to_words(wm, wanted_mask);
	features_to_words(av, active_val);
	features_to_words(am, active_mask);
	int size = ethnl_bitset32_size(wv, wm, NETDEV_FEATURE_STRINGS, netdev_features_strings, compact);
	int more = ethnl_bitset32_size(av, am, NETDEV_FEATURE_STRINGS, netdev_features_strings, compact);
	if (size < 0 || more < 0)
		return size < 0 ? size : more;
	size += more + ETHNL_REPLY_HEADER_SIZE;
	void *ehdr = nullptr;
	struct sk_buff *skb = ethnl_reply_init(unsigned(size), dev, ETHTOOL_MSG_FEATURES_SET_REPLY,
					       ETHTOOL_A_FEATURES_HEADER, info, &ehdr);
	if (!skb) {
		NL_SET_ERR_MSG(info->extack, "failed to send reply message");
		return -ENOMEM;
	}
	int ret = ethnl_put_bitset32(skb, ETHTOOL_A_FEATURES_WANTED, wv, wm, NETDEV_FEATURE_STRINGS,
				     netdev_features_strings, compact);
	if (ret >= 0)
		ret = ethnl_put_bitset32(skb, ETHTOOL_A_FEATURES_ACTIVE, av, am, NETDEV_FEATURE_STRINGS,
					 netdev_features_strings, compact);
	if (ret < 0) {
		WARN_ONCE(ret == -EMSGSIZE, "calculated message payload length (%d) not sufficient\n", size);
		NL_SET_ERR_MSG(info->extack, "failed to send reply message");
		nlmsg_free(skb);
		return ret;
	}
	genlmsg_end(skb, ehdr);
	return genlmsg_reply(skb, info);
}

// ---- Private flags ----

struct privflags_reply_data {
	struct ethnl_reply_data base;
	const char (*priv_flag_names)[ETH_GSTRING_LEN];
	u32 n_priv_flags;
	u32 priv_flags;
};

bool has_privflags_ops(const struct ethtool_ops *ops)
{
	return ops->get_priv_flags && ops->get_sset_count && ops->get_strings;
}

int privflags_prepare_data(const struct ethnl_req_info *, struct ethnl_reply_data *d, struct genl_info *)
{
	auto *data = reinterpret_cast<privflags_reply_data *>(d);
	struct net_device *dev = d->dev;
	if (!has_privflags_ops(dev->ethtool_ops))
		return -EOPNOTSUPP;
	int ret = ethnl_ops_begin(dev);
	if (ret < 0)
		return ret;
	ret = ethnl_get_priv_flags_info(dev, &data->n_priv_flags, &data->priv_flag_names);
	if (ret >= 0)
		data->priv_flags = dev->ethtool_ops->get_priv_flags(dev);
	ethnl_ops_complete(dev);
	return ret < 0 ? ret : 0;
}

u32 low_bits(u32 n)
{
	return n >= 32 ? ~0u : (1u << n) - 1;
}

int privflags_reply_size(const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	const privflags_reply_data *data = as<privflags_reply_data>(d);
	u32 all = low_bits(data->n_priv_flags);
	return ethnl_bitset32_size(&data->priv_flags, &all, data->n_priv_flags, data->priv_flag_names,
				   ethnl_compact(req));
}

int privflags_fill_reply(struct sk_buff *skb, const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	const privflags_reply_data *data = as<privflags_reply_data>(d);
	u32 all = low_bits(data->n_priv_flags);
	return ethnl_put_bitset32(skb, ETHTOOL_A_PRIVFLAGS_FLAGS, &data->priv_flags, &all, data->n_priv_flags,
				  data->priv_flag_names, ethnl_compact(req));
}

void privflags_cleanup_data(struct ethnl_reply_data *d)
{
	auto *data = reinterpret_cast<privflags_reply_data *>(d);
	kfree(data->priv_flag_names);
	data->priv_flag_names = nullptr;
}

} // namespace

extern "C" int ethnl_get_priv_flags_info(struct net_device *dev, u32 *count, const char (**names)[ETH_GSTRING_LEN])
{
	const struct ethtool_ops *ops = dev->ethtool_ops;
	int n = ops->get_sset_count(dev, ETH_SS_PRIV_FLAGS);
	if (n < 0)
		return n;
	if (names) {
		void *buf = u32(n) >= 134217728u ? nullptr : kzalloc(size_t(n) * ETH_GSTRING_LEN, GFP_KERNEL);
		if (!buf)
			return -ENOMEM;
		ops->get_strings(dev, ETH_SS_PRIV_FLAGS, static_cast<u8 *>(buf));
		*names = static_cast<const char(*)[ETH_GSTRING_LEN]>(buf);
	}
	if (n > 32) {
		WARN_ONCE(1, "device %s reports more than 32 private flags (%d)\n",
			  dev->name[0] ? dev->name : "(unnamed net_device)", n);
		n = 32;
	}
	*count = u32(n);
	return 0;
}

extern "C" int ethnl_set_debug(struct sk_buff *, struct genl_info *info)
{
	ethnl::set_request r(info, ETHTOOL_A_DEBUG_HEADER);
	if (r.err < 0)
		return r.err;
	const struct ethtool_ops *ops = r.dev()->ethtool_ops;
	if (!ops->get_msglevel || !ops->set_msglevel)
		return -EOPNOTSUPP;
	int ret = r.begin();
	if (ret < 0)
		return ret;
	u32 msg_mask = ops->get_msglevel(r.dev());
	bool mod = false;
	ret = ethnl_update_bitset32(&msg_mask, NETIF_MSG_CLASS_COUNT, info->attrs[ETHTOOL_A_DEBUG_MSGMASK],
				    netif_msg_class_names, r.extack(), &mod);
	if (ret < 0 || !mod)
		return ret < 0 ? ret : 0;
	ops->set_msglevel(r.dev(), msg_mask);
	ethtool_notify(r.dev(), ETHTOOL_MSG_DEBUG_NTF, nullptr);
	return 0;
}

extern "C" int ethnl_set_wol(struct sk_buff *, struct genl_info *info)
{
	ethnl::set_request r(info, ETHTOOL_A_WOL_HEADER);
	if (r.err < 0)
		return r.err;
	const struct ethtool_ops *ops = r.dev()->ethtool_ops;
	if (!ops->get_wol || !ops->set_wol)
		return -EOPNOTSUPP;
	int ret = r.begin();
	if (ret < 0)
		return ret;
	struct ethtool_wolinfo wol = {};
	wol.cmd = ETHTOOL_CMD_GET_WOL;
	ops->get_wol(r.dev(), &wol);
	struct nlattr **tb = info->attrs;
	bool mod = false;
	ret = ethnl_update_bitset32(&wol.wolopts, WOL_MODE_COUNT, tb[ETHTOOL_A_WOL_MODES], wol_mode_names, r.extack(),
				    &mod);
	if (ret < 0)
		return ret;
	if (wol.wolopts & ~wol.supported) {
		NL_SET_ERR_MSG_ATTR(r.extack(), tb[ETHTOOL_A_WOL_MODES], "cannot enable unsupported WoL mode");
		return -EINVAL;
	}
	if (tb[ETHTOOL_A_WOL_SOPASS]) {
		if (!(wol.supported & WAKE_MAGICSECURE)) {
			NL_SET_ERR_MSG_ATTR(r.extack(), tb[ETHTOOL_A_WOL_SOPASS],
					    "magicsecure not supported, cannot set password");
			return -EINVAL;
		}
		ethnl_update_binary(wol.sopass, SOPASS_MAX, tb[ETHTOOL_A_WOL_SOPASS], &mod);
	}
	if (!mod)
		return 0;
	ret = ops->set_wol(r.dev(), &wol);
	if (ret)
		return ret;
	r.dev()->wol_enabled = wol.wolopts != 0;
	ethtool_notify(r.dev(), ETHTOOL_MSG_WOL_NTF, nullptr);
	return 0;
}

extern "C" int ethnl_set_features(struct sk_buff *, struct genl_info *info)
{
	struct nlattr **tb = info->attrs;
	if (!tb[ETHTOOL_A_FEATURES_WANTED])
		return -EINVAL;
	ethnl::set_request r(info, ETHTOOL_A_FEATURES_HEADER);
	if (r.err < 0)
		return r.err;
	int ret = r.begin();
	if (ret < 0)
		return ret;
	struct net_device *dev = r.dev();
	netdev_features_t old_active = dev->features, old_wanted = dev->wanted_features;
	unsigned long val[2] = {}, mask[2] = {};
	ret = ethnl_parse_bitset(val, mask, NETDEV_FEATURE_STRINGS, tb[ETHTOOL_A_FEATURES_WANTED],
				 netdev_features_strings, r.extack());
	if (ret < 0)
		return ret;
	netdev_features_t req_mask = words_to_features(mask);
	if (req_mask & ETHTOOL_NEVER_CHANGE) {
		NL_SET_ERR_MSG(r.extack(), "attempt to change non-ethtool features");
		return -EINVAL;
	}
	netdev_features_t new_wanted = (old_wanted & ~req_mask) | (words_to_features(val) & req_mask);
	if (new_wanted != old_wanted) {
		dev->wanted_features = (dev->wanted_features & ~dev->hw_features) | (new_wanted & dev->hw_features);
		__netdev_update_features(dev);
	}
	netdev_features_t new_active = dev->features;
	ret = 0;
	if (!(r.req.flags & ETHTOOL_FLAG_OMIT_REPLY)) {
		netdev_features_t wanted_diff = req_mask & (new_wanted ^ new_active);
		ret = features_send_reply(dev, info, new_wanted & wanted_diff, wanted_diff, new_active,
					  old_active ^ new_active, ethnl_compact(&r.req));
	}
	if (new_active != old_active)
		netdev_features_change(dev);
	return ret;
}

extern "C" int ethnl_set_privflags(struct sk_buff *, struct genl_info *info)
{
	struct nlattr *flags = info->attrs[ETHTOOL_A_PRIVFLAGS_FLAGS];
	if (!flags)
		return -EINVAL;
	bool compact;
	int ret = ethnl_bitset_is_compact(flags, &compact);
	if (ret < 0)
		return ret;
	ethnl::set_request r(info, ETHTOOL_A_PRIVFLAGS_HEADER);
	if (r.err < 0)
		return r.err;
	const struct ethtool_ops *ops = r.dev()->ethtool_ops;
	if (!has_privflags_ops(ops) || !ops->set_priv_flags)
		return -EOPNOTSUPP;
	ret = r.begin();
	if (ret < 0)
		return ret;
	u32 count;
	const char(*names)[ETH_GSTRING_LEN] = nullptr;
	ret = ethnl_get_priv_flags_info(r.dev(), &count, compact ? nullptr : &names);
	if (ret < 0)
		return ret;
	u32 priv_flags = ops->get_priv_flags(r.dev());
	bool mod = false;
	ret = ethnl_update_bitset32(&priv_flags, count, flags, names, r.extack(), &mod);
	if (ret >= 0 && mod) {
		ret = ops->set_priv_flags(r.dev(), priv_flags);
		if (ret >= 0)
			ethtool_notify(r.dev(), ETHTOOL_MSG_PRIVFLAGS_NTF, nullptr);
	}
	kfree(names);
	return ret;
}

const struct nla_policy ethnl_debug_set_policy[ETHTOOL_A_DEBUG_MSGMASK + 1] = {
	{}, ethnl_header_nest(), pol(NLA_NESTED)};
const struct nla_policy ethnl_wol_set_policy[ETHTOOL_A_WOL_SOPASS + 1] = {
	{}, ethnl_header_nest(), pol(NLA_NESTED), pol(NLA_BINARY, SOPASS_MAX)};
const struct nla_policy ethnl_features_set_policy[ETHTOOL_A_FEATURES_WANTED + 1] = {
	{}, ethnl_header_nest(), pol(NLA_REJECT), pol(NLA_NESTED)};
const struct nla_policy ethnl_privflags_set_policy[ETHTOOL_A_PRIVFLAGS_FLAGS + 1] = {
	{}, ethnl_header_nest(), pol(NLA_NESTED)};

ETHNL_GET(debug, ETHTOOL_MSG_DEBUG_GET, ETHTOOL_MSG_DEBUG_GET_REPLY, debug_reply_data, nullptr);
ETHNL_GET(wol, ETHTOOL_MSG_WOL_GET, ETHTOOL_MSG_WOL_GET_REPLY, wol_reply_data, nullptr);
ETHNL_GET(features, ETHTOOL_MSG_FEATURES_GET, ETHTOOL_MSG_FEATURES_GET_REPLY, features_reply_data, nullptr);
ETHNL_GET(privflags, ETHTOOL_MSG_PRIVFLAGS_GET, ETHTOOL_MSG_PRIVFLAGS_GET_REPLY, privflags_reply_data,
	  privflags_cleanup_data);
