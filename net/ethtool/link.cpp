// The link requests: port and transceiver information, link modes (ours,
// the partner's, speed, duplex, master/slave) read and changed, and the
// link state.
#include <ovrin/errno.h>
#include <ovrin/mutex.h>
#include <ovrin/phy.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/string.h>
#include "netlink.h"

namespace {

struct link_reply_data {
	struct ethnl_reply_data base;
	struct ethtool_link_ksettings ksettings;
	bool peer_empty;
};

const link_reply_data *link_of(const struct ethnl_reply_data *d)
{
	return reinterpret_cast<const link_reply_data *>(d);
}

int link_prepare_data(const struct ethnl_req_info *, struct ethnl_reply_data *d, struct genl_info *info)
{
	auto *data = reinterpret_cast<link_reply_data *>(d);
	struct net_device *dev = d->dev;
	int ret = ethnl_ops_begin(dev);
	if (ret < 0)
		return ret;
	ret = __ethtool_get_link_ksettings(dev, &data->ksettings);
	if (ret < 0 && info)
		NL_SET_ERR_MSG(info->extack, "failed to retrieve link settings");
	data->peer_empty = true;
	for (unsigned long w : data->ksettings.link_modes.lp_advertising)
		data->peer_empty &= !w;
	ethnl_ops_complete(dev);
	return ret < 0 ? ret : 0;
}

int linkinfo_reply_size(const struct ethnl_req_info *, const struct ethnl_reply_data *)
{
	return 5 * nla_total_size(sizeof(u8));
}

int linkinfo_fill_reply(struct sk_buff *skb, const struct ethnl_req_info *, const struct ethnl_reply_data *d)
{
	const struct ethtool_link_settings &l = link_of(d)->ksettings.base;
	if (nla_put_u8(skb, ETHTOOL_A_LINKINFO_PORT, l.port) ||
	    nla_put_u8(skb, ETHTOOL_A_LINKINFO_PHYADDR, l.phy_address) ||
	    nla_put_u8(skb, ETHTOOL_A_LINKINFO_TP_MDIX, l.eth_tp_mdix) ||
	    nla_put_u8(skb, ETHTOOL_A_LINKINFO_TP_MDIX_CTRL, l.eth_tp_mdix_ctrl) ||
	    nla_put_u8(skb, ETHTOOL_A_LINKINFO_TRANSCEIVER, l.transceiver))
		return -EMSGSIZE;
	return 0;
}

int linkmodes_reply_size(const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	const link_reply_data *data = link_of(d);
	const struct ethtool_link_ksettings &ks = data->ksettings;
	bool compact = ethnl_compact(req);
	int len = ethnl_bitset_size(ks.link_modes.advertising, ks.link_modes.supported, __ETHTOOL_LINK_MODE_MASK_NBITS,
				    link_mode_names, compact);
	if (len < 0)
		return len;
	len += 3 * nla_total_size(sizeof(u32));
	if (!data->peer_empty) {
		int peer = ethnl_bitset_size(ks.link_modes.lp_advertising, nullptr, __ETHTOOL_LINK_MODE_MASK_NBITS,
					     link_mode_names, compact);
		if (peer < 0)
			return peer;
		len += peer;
	}
	if (ks.base.master_slave_cfg)
		len += nla_total_size(sizeof(u8));
	if (ks.base.master_slave_state)
		len += nla_total_size(sizeof(u8));
	return len;
}

int linkmodes_fill_reply(struct sk_buff *skb, const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	const link_reply_data *data = link_of(d);
	const struct ethtool_link_ksettings &ks = data->ksettings;
	bool compact = ethnl_compact(req);
	if (nla_put_u8(skb, ETHTOOL_A_LINKMODES_AUTONEG, ks.base.autoneg))
		return -EMSGSIZE;
	int ret = ethnl_put_bitset(skb, ETHTOOL_A_LINKMODES_OURS, ks.link_modes.advertising, ks.link_modes.supported,
				   __ETHTOOL_LINK_MODE_MASK_NBITS, link_mode_names, compact);
	if (ret < 0)
		return -EMSGSIZE;
	if (!data->peer_empty && ethnl_put_bitset(skb, ETHTOOL_A_LINKMODES_PEER, ks.link_modes.lp_advertising, nullptr,
						  __ETHTOOL_LINK_MODE_MASK_NBITS, link_mode_names, compact) < 0)
		return -EMSGSIZE;
	if (nla_put_u32(skb, ETHTOOL_A_LINKMODES_SPEED, ks.base.speed) ||
	    nla_put_u8(skb, ETHTOOL_A_LINKMODES_DUPLEX, ks.base.duplex))
		return -EMSGSIZE;
	if (ks.base.master_slave_cfg && nla_put_u8(skb, ETHTOOL_A_LINKMODES_MASTER_SLAVE_CFG, ks.base.master_slave_cfg))
		return -EMSGSIZE;
	if (ks.base.master_slave_state &&
	    nla_put_u8(skb, ETHTOOL_A_LINKMODES_MASTER_SLAVE_STATE, ks.base.master_slave_state))
		return -EMSGSIZE;
	return 0;
}

struct linkstate_reply_data {
	struct ethnl_reply_data base;
	int link;
	int sqi;
	int sqi_max;
	bool link_ext_state_provided;
	struct ethtool_link_ext_state_info ethtool_link_ext_state_info;
};

const linkstate_reply_data *state_of(const struct ethnl_reply_data *d)
{
	return reinterpret_cast<const linkstate_reply_data *>(d);
}

// The PHY's signal quality index (or its largest value), under the PHY's
// lock: -EOPNOTSUPP without a PHY measuring it, -ENETDOWN without a link.
int phy_sqi(struct phy_device *phydev, bool max)
{
	if (!phydev)
		return -EOPNOTSUPP;
	ovrin::mutex_guard lock(phydev->lock);
	const struct phy_driver *drv = phydev->drv;
	auto op = !drv ? nullptr : max ? drv->get_sqi_max : drv->get_sqi;
	if (!op)
		return -EOPNOTSUPP;
	if (!phydev->link)
		return -ENETDOWN;
	return op(phydev);
}

int linkstate_prepare_data(const struct ethnl_req_info *, struct ethnl_reply_data *d, struct genl_info *)
{
	auto *data = reinterpret_cast<linkstate_reply_data *>(d);
	struct net_device *dev = d->dev;
	int ret = ethnl_ops_begin(dev);
	if (ret < 0)
		return ret;
	data->link = __ethtool_get_link(dev);
	data->sqi = phy_sqi(dev->phydev, false);
	data->sqi_max = phy_sqi(dev->phydev, true);
	if ((data->sqi < 0 && data->sqi != -EOPNOTSUPP && data->sqi != -ENETDOWN) ||
	    (data->sqi_max < 0 && data->sqi_max != -EOPNOTSUPP && data->sqi_max != -ENETDOWN)) {
		ethnl_ops_complete(dev);
		return data->sqi < 0 && data->sqi != -EOPNOTSUPP && data->sqi != -ENETDOWN ? data->sqi : data->sqi_max;
	}
	if (dev->flags & IFF_UP) {
		ret = dev->ethtool_ops->get_link_ext_state
			      ? dev->ethtool_ops->get_link_ext_state(dev, &data->ethtool_link_ext_state_info)
			      : -EOPNOTSUPP;
		if (ret < 0 && ret != -EOPNOTSUPP && ret != -ENODATA) {
			ethnl_ops_complete(dev);
			return ret;
		}
		data->link_ext_state_provided = !ret;
	}
	ethnl_ops_complete(dev);
	return 0;
}

bool sqi_valid(const linkstate_reply_data *data)
{
	return data->sqi >= 0 && data->sqi_max >= 0 && data->sqi <= data->sqi_max;
}

int linkstate_reply_size(const struct ethnl_req_info *, const struct ethnl_reply_data *d)
{
	const linkstate_reply_data *data = state_of(d);
	int len = nla_total_size(sizeof(u8));
	if (sqi_valid(data))
		len += 2 * nla_total_size(sizeof(u32));
	if (data->link_ext_state_provided)
		len += nla_total_size(sizeof(u8));
	if (data->ethtool_link_ext_state_info.link_ext_substate)
		len += nla_total_size(sizeof(u8));
	return len;
}

int linkstate_fill_reply(struct sk_buff *skb, const struct ethnl_req_info *, const struct ethnl_reply_data *d)
{
	const linkstate_reply_data *data = state_of(d);
	if (data->link >= 0 && nla_put_u8(skb, ETHTOOL_A_LINKSTATE_LINK, data->link ? 1 : 0))
		return -EMSGSIZE;
	if (sqi_valid(data) && (nla_put_u32(skb, ETHTOOL_A_LINKSTATE_SQI, u32(data->sqi)) ||
				nla_put_u32(skb, ETHTOOL_A_LINKSTATE_SQI_MAX, u32(data->sqi_max))))
		return -EMSGSIZE;
	if (data->link_ext_state_provided) {
		const struct ethtool_link_ext_state_info &e = data->ethtool_link_ext_state_info;
		if (nla_put_u8(skb, ETHTOOL_A_LINKSTATE_EXT_STATE, u8(e.link_ext_state)) ||
		    (e.link_ext_substate && nla_put_u8(skb, ETHTOOL_A_LINKSTATE_EXT_SUBSTATE, e.link_ext_substate)))
			return -EMSGSIZE;
	}
	return 0;
}

// What both link writes share: the driver's operations, the lock, the
// bracket, the current settings.
int link_write_begin(ethnl::set_request &r, struct ethtool_link_ksettings *ks)
{
	if (r.err < 0)
		return r.err;
	const struct ethtool_ops *ops = r.dev()->ethtool_ops;
	if (!ops->get_link_ksettings || !ops->set_link_ksettings)
		return -EOPNOTSUPP;
	int ret = r.begin();
	if (ret < 0)
		return ret;
	ret = __ethtool_get_link_ksettings(r.dev(), ks);
	if (ret < 0)
		NL_SET_ERR_MSG(r.extack(), "failed to retrieve link settings");
	return ret;
}

int link_write_end(ethnl::set_request &r, const struct ethtool_link_ksettings *ks, unsigned int ntf)
{
	int ret = r.dev()->ethtool_ops->set_link_ksettings(r.dev(), ks);
	if (ret < 0) {
		NL_SET_ERR_MSG(r.extack(), "link settings update failed");
		return ret;
	}
	ethtool_notify(r.dev(), ntf, nullptr);
	return ret;
}

// With autonegotiation on and a speed or duplex asked for but no modes:
// advertise exactly the supported modes of that speed and duplex.
bool auto_linkmodes(struct ethtool_link_ksettings *ks, bool req_speed, bool req_duplex)
{
	bool mod = false;
	for (unsigned int bit = 0; bit < __ETHTOOL_LINK_MODE_MASK_NBITS; bit++) {
		struct link_mode_info info = ethtool_link_mode_info(bit);
		if (info.speed == SPEED_UNKNOWN)
			continue;
		unsigned long m = 1ul << (bit % 32);
		unsigned long &word = ks->link_modes.advertising[bit / 32];
		bool on = (ks->link_modes.supported[bit / 32] & m) &&
			  (!req_speed || u32(info.speed) == ks->base.speed) &&
			  (!req_duplex || info.duplex == ks->base.duplex);
		if (on != bool(word & m)) {
			word ^= m;
			mod = true;
		}
	}
	return mod;
}

} // namespace

namespace ethnl {

int set_request::begin()
{
	rtnl_lock();
	locked = true;
	int ret = ethnl_ops_begin(req.dev);
	begun = ret >= 0;
	return ret;
}

set_request::~set_request()
{
	if (begun)
		ethnl_ops_complete(req.dev);
	if (locked)
		rtnl_unlock();
	if (req.dev)
		dev_put(req.dev);
}

} // namespace ethnl

using ovrin::pol;

extern "C" int ethnl_set_linkinfo(struct sk_buff *, struct genl_info *info)
{
	ethnl::set_request r(info, ETHTOOL_A_LINKINFO_HEADER);
	struct ethtool_link_ksettings ks = {};
	int ret = link_write_begin(r, &ks);
	if (ret < 0)
		return ret;
	struct nlattr **tb = info->attrs;
	bool mod = false;
	ethnl_update_u8(&ks.base.port, tb[ETHTOOL_A_LINKINFO_PORT], &mod);
	ethnl_update_u8(&ks.base.phy_address, tb[ETHTOOL_A_LINKINFO_PHYADDR], &mod);
	ethnl_update_u8(&ks.base.eth_tp_mdix_ctrl, tb[ETHTOOL_A_LINKINFO_TP_MDIX_CTRL], &mod);
	return mod ? link_write_end(r, &ks, ETHTOOL_MSG_LINKINFO_NTF) : 0;
}

extern "C" int ethnl_set_linkmodes(struct sk_buff *, struct genl_info *info)
{
	ethnl::set_request r(info, ETHTOOL_A_LINKMODES_HEADER);
	struct ethtool_link_ksettings ks = {};
	int ret = link_write_begin(r, &ks);
	if (ret < 0)
		return ret;
	struct nlattr **tb = info->attrs;
	struct nlattr *ms = tb[ETHTOOL_A_LINKMODES_MASTER_SLAVE_CFG];
	if (ms) {
		u8 cfg = nla_get_u8(ms);
		if (!ks.base.master_slave_cfg) {
			NL_SET_ERR_MSG_ATTR(r.extack(), ms, "master/slave configuration not supported by device");
			return -EOPNOTSUPP;
		}
		if (cfg < 2 || cfg > 5) {
			NL_SET_ERR_MSG_ATTR(r.extack(), ms, "master/slave value is invalid");
			return -EOPNOTSUPP;
		}
	}
	bool mod = false;
	ethnl_update_u8(&ks.base.autoneg, tb[ETHTOOL_A_LINKMODES_AUTONEG], &mod);
	ret = ethnl_update_bitset(ks.link_modes.advertising, __ETHTOOL_LINK_MODE_MASK_NBITS,
				  tb[ETHTOOL_A_LINKMODES_OURS], link_mode_names, r.extack(), &mod);
	if (ret < 0)
		return ret;
	ethnl_update_u32(&ks.base.speed, tb[ETHTOOL_A_LINKMODES_SPEED], &mod);
	ethnl_update_u8(&ks.base.duplex, tb[ETHTOOL_A_LINKMODES_DUPLEX], &mod);
	ethnl_update_u8(&ks.base.master_slave_cfg, ms, &mod);
	if (!tb[ETHTOOL_A_LINKMODES_OURS] && ks.base.autoneg &&
	    (tb[ETHTOOL_A_LINKMODES_SPEED] || tb[ETHTOOL_A_LINKMODES_DUPLEX]) &&
	    auto_linkmodes(&ks, tb[ETHTOOL_A_LINKMODES_SPEED], tb[ETHTOOL_A_LINKMODES_DUPLEX]))
		mod = true;
	return mod ? link_write_end(r, &ks, ETHTOOL_MSG_LINKMODES_NTF) : 0;
}

const struct nla_policy ethnl_linkinfo_set_policy[ETHTOOL_A_LINKINFO_TP_MDIX_CTRL + 1] = {
	{}, ethnl_header_nest(), pol(NLA_U8), pol(NLA_U8), pol(NLA_REJECT), pol(NLA_U8)};
const struct nla_policy ethnl_linkmodes_set_policy[ETHTOOL_A_LINKMODES_MASTER_SLAVE_CFG + 1] = {
	{}, ethnl_header_nest(), pol(NLA_U8), pol(NLA_NESTED), pol(NLA_REJECT), pol(NLA_U32), pol(NLA_U8), pol(NLA_U8)};

constexpr struct ethnl_request_ops ethnl_linkinfo_request_ops = {
	.request_cmd = ETHTOOL_MSG_LINKINFO_GET,
	.reply_cmd = ETHTOOL_MSG_LINKINFO_GET_REPLY,
	.hdr_attr = ETHTOOL_A_LINKINFO_HEADER,
	.req_info_size = sizeof(struct ethnl_req_info),
	.reply_data_size = sizeof(link_reply_data),
	.allow_nodev_do = false,
	.parse_request = nullptr,
	.prepare_data = link_prepare_data,
	.reply_size = linkinfo_reply_size,
	.fill_reply = linkinfo_fill_reply,
	.cleanup_data = nullptr,
};

constexpr struct ethnl_request_ops ethnl_linkmodes_request_ops = {
	.request_cmd = ETHTOOL_MSG_LINKMODES_GET,
	.reply_cmd = ETHTOOL_MSG_LINKMODES_GET_REPLY,
	.hdr_attr = ETHTOOL_A_LINKMODES_HEADER,
	.req_info_size = sizeof(struct ethnl_req_info),
	.reply_data_size = sizeof(link_reply_data),
	.allow_nodev_do = false,
	.parse_request = nullptr,
	.prepare_data = link_prepare_data,
	.reply_size = linkmodes_reply_size,
	.fill_reply = linkmodes_fill_reply,
	.cleanup_data = nullptr,
};

constexpr struct ethnl_request_ops ethnl_linkstate_request_ops = {
	.request_cmd = ETHTOOL_MSG_LINKSTATE_GET,
	.reply_cmd = ETHTOOL_MSG_LINKSTATE_GET_REPLY,
	.hdr_attr = ETHTOOL_A_LINKSTATE_HEADER,
	.req_info_size = sizeof(struct ethnl_req_info),
	.reply_data_size = sizeof(linkstate_reply_data),
	.allow_nodev_do = false,
	.parse_request = nullptr,
	.prepare_data = linkstate_prepare_data,
	.reply_size = linkstate_reply_size,
	.fill_reply = linkstate_fill_reply,
	.cleanup_data = nullptr,
};
