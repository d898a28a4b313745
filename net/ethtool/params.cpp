// The numeric parameter requests: ring sizes, channel counts, interrupt
// coalescing, pause (with its counters), energy-efficient Ethernet, read
// and changed; timestamping capabilities, read.
#include <ovrin/errno.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/string.h>
#include "netlink.h"

namespace {

using ovrin::pol;

template <typename T>
const T *as(const struct ethnl_reply_data *d)
{
	return reinterpret_cast<const T *>(d);
}

// Rings and channels are records of four maxima and four current values
// (after the command word): attribute 2 + i is word i.
struct pairs_reply_data {
	struct ethnl_reply_data base;
	u32 v[8];
};
static_assert(sizeof(struct ethtool_ringparam) == 36 && sizeof(struct ethtool_channels) == 36);

int pairs_reply_size(const struct ethnl_req_info *, const struct ethnl_reply_data *)
{
	return 8 * nla_total_size(sizeof(u32));
}

// A pair is written, both halves, only when its maximum is not 0.
int pairs_fill_reply(struct sk_buff *skb, const struct ethnl_req_info *, const struct ethnl_reply_data *d)
{
	const u32 *v = as<pairs_reply_data>(d)->v;
	for (int i = 0; i < 4; i++)
		if (v[i] && (nla_put_u32(skb, 2 + i, v[i]) || nla_put_u32(skb, 6 + i, v[4 + i])))
			return -EMSGSIZE;
	return 0;
}

#define rings_reply_size pairs_reply_size
#define rings_fill_reply pairs_fill_reply
#define channels_reply_size pairs_reply_size
#define channels_fill_reply pairs_fill_reply

int rings_prepare_data(const struct ethnl_req_info *, struct ethnl_reply_data *d, struct genl_info *)
{
	struct net_device *dev = d->dev;
	if (!dev->ethtool_ops->get_ringparam)
		return -EOPNOTSUPP;
	int ret = ethnl_ops_begin(dev);
	if (ret < 0)
		return ret;
	struct ethtool_ringparam rp = {};
	dev->ethtool_ops->get_ringparam(dev, &rp);
	ethnl_ops_complete(dev);
	memcpy(reinterpret_cast<pairs_reply_data *>(d)->v, &rp.rx_max_pending, 32);
	return 0;
}

int channels_prepare_data(const struct ethnl_req_info *, struct ethnl_reply_data *d, struct genl_info *)
{
	struct net_device *dev = d->dev;
	if (!dev->ethtool_ops->get_channels)
		return -EOPNOTSUPP;
	int ret = ethnl_ops_begin(dev);
	if (ret < 0)
		return ret;
	struct ethtool_channels ch = {};
	dev->ethtool_ops->get_channels(dev, &ch);
	ethnl_ops_complete(dev);
	memcpy(reinterpret_cast<pairs_reply_data *>(d)->v, &ch.max_rx, 32);
	return 0;
}

// Applies the four current-value attributes to v[4..7]: whether one
// changed.
bool update_pairs(u32 *v, struct nlattr **tb)
{
	bool mod = false;
	for (int i = 0; i < 4; i++)
		ethnl_update_u32(&v[4 + i], tb[6 + i], &mod);
	return mod;
}

// The first value above its maximum, or -1.
int first_above_max(const u32 *v)
{
	for (int i = 0; i < 4; i++)
		if (v[4 + i] > v[i])
			return i;
	return -1;
}

// ---- Coalescing: attribute a is word a - 2 after the command, and bit
// a - 2 of the driver's supported parameters ----

constexpr int COALESCE_WORDS = ETHTOOL_A_COALESCE_MAX - 1;

struct coalesce_reply_data {
	struct ethnl_reply_data base;
	u32 v[COALESCE_WORDS];
	u32 supported;
};
static_assert(sizeof(struct ethtool_coalesce) == 4 * (COALESCE_WORDS + 1));

bool coalesce_bool(int attr)
{
	return attr == ETHTOOL_A_COALESCE_USE_ADAPTIVE_RX || attr == ETHTOOL_A_COALESCE_USE_ADAPTIVE_TX;
}

int coalesce_prepare_data(const struct ethnl_req_info *, struct ethnl_reply_data *d, struct genl_info *)
{
	auto *data = reinterpret_cast<coalesce_reply_data *>(d);
	struct net_device *dev = d->dev;
	if (!dev->ethtool_ops->get_coalesce)
		return -EOPNOTSUPP;
	data->supported = dev->ethtool_ops->supported_coalesce_params;
	int ret = ethnl_ops_begin(dev);
	if (ret < 0)
		return ret;
	struct ethtool_coalesce co = {};
	ret = dev->ethtool_ops->get_coalesce(dev, &co);
	ethnl_ops_complete(dev);
	memcpy(data->v, &co.rx_coalesce_usecs, sizeof data->v);
	return ret < 0 ? ret : 0;
}

int coalesce_reply_size(const struct ethnl_req_info *, const struct ethnl_reply_data *)
{
	return (COALESCE_WORDS - 2) * nla_total_size(sizeof(u32)) + 2 * nla_total_size(sizeof(u8));
}

int coalesce_put_u32(struct sk_buff *skb, int attr, u32 val, u32 supported)
{
	if (!val && !(supported & (1u << (attr - 2))))
		return 0;
	return coalesce_bool(attr) ? nla_put_u8(skb, attr, val ? 1 : 0) : nla_put_u32(skb, attr, val);
}

int coalesce_fill_reply(struct sk_buff *skb, const struct ethnl_req_info *, const struct ethnl_reply_data *d)
{
	const coalesce_reply_data *data = as<coalesce_reply_data>(d);
	for (int a = ETHTOOL_A_COALESCE_RX_USECS; a <= ETHTOOL_A_COALESCE_MAX; a++)
		if (coalesce_put_u32(skb, a, data->v[a - 2], data->supported))
			return -EMSGSIZE;
	return 0;
}

// ---- Pause ----

struct pause_reply_data {
	struct ethnl_reply_data base;
	struct ethtool_pauseparam pauseparam;
	struct ethtool_pause_stats pausestat;
};

int pause_prepare_data(const struct ethnl_req_info *req, struct ethnl_reply_data *d, struct genl_info *)
{
	auto *data = reinterpret_cast<pause_reply_data *>(d);
	struct net_device *dev = d->dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_pauseparam)
		return -EOPNOTSUPP;
	memset(&data->pausestat, 0xff, sizeof data->pausestat);
	int ret = ethnl_ops_begin(dev);
	if (ret < 0)
		return ret;
	ops->get_pauseparam(dev, &data->pauseparam);
	if ((req->flags & ETHTOOL_FLAG_STATS) && ops->get_pause_stats)
		ops->get_pause_stats(dev, &data->pausestat);
	ethnl_ops_complete(dev);
	return 0;
}

int pause_reply_size(const struct ethnl_req_info *req, const struct ethnl_reply_data *)
{
	int len = 3 * nla_total_size(sizeof(u8));
	if (req->flags & ETHTOOL_FLAG_STATS)
		len += nla_total_size(0) + 2 * nla_total_size_64bit(sizeof(u64));
	return len;
}

int pause_fill_reply(struct sk_buff *skb, const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	const pause_reply_data *data = as<pause_reply_data>(d);
	const struct ethtool_pauseparam &p = data->pauseparam;
	if (nla_put_u8(skb, ETHTOOL_A_PAUSE_AUTONEG, !!p.autoneg) ||
	    nla_put_u8(skb, ETHTOOL_A_PAUSE_RX, !!p.rx_pause) || nla_put_u8(skb, ETHTOOL_A_PAUSE_TX, !!p.tx_pause))
		return -EMSGSIZE;
	if (!(req->flags & ETHTOOL_FLAG_STATS))
		return 0;
	struct nlattr *nest = nla_nest_start(skb, ETHTOOL_A_PAUSE_STATS);
	if (!nest)
		return -EMSGSIZE;
	const struct {
		int attr;
		u64 val;
	} stats[] = {{ETHTOOL_A_PAUSE_STAT_TX_FRAMES, data->pausestat.tx_pause_frames},
		     {ETHTOOL_A_PAUSE_STAT_RX_FRAMES, data->pausestat.rx_pause_frames}};
	for (auto &s : stats)
		if (s.val != ~0ull && nla_put_u64_64bit(skb, s.attr, s.val, ETHTOOL_A_PAUSE_STAT_PAD)) {
			nla_nest_cancel(skb, nest);
			return -EMSGSIZE;
		}
	nla_nest_end(skb, nest);
	return 0;
}

// ---- Energy-efficient Ethernet: the first 32 link modes ----

struct eee_reply_data {
	struct ethnl_reply_data base;
	struct ethtool_eee eee;
};

int eee_prepare_data(const struct ethnl_req_info *, struct ethnl_reply_data *d, struct genl_info *)
{
	struct net_device *dev = d->dev;
	if (!dev->ethtool_ops->get_eee)
		return -EOPNOTSUPP;
	int ret = ethnl_ops_begin(dev);
	if (ret < 0)
		return ret;
	ret = dev->ethtool_ops->get_eee(dev, &reinterpret_cast<eee_reply_data *>(d)->eee);
	ethnl_ops_complete(dev);
	return ret < 0 ? ret : 0;
}

int eee_reply_size(const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	const struct ethtool_eee &e = as<eee_reply_data>(d)->eee;
	bool compact = ethnl_compact(req);
	int ours = ethnl_bitset32_size(&e.advertised, &e.supported, 32, link_mode_names, compact);
	int peer = ethnl_bitset32_size(&e.lp_advertised, nullptr, 32, link_mode_names, compact);
	if (ours < 0 || peer < 0)
		return ours < 0 ? ours : peer;
	return ours + peer + 3 * nla_total_size(sizeof(u8)) + nla_total_size(sizeof(u32));
}

int eee_fill_reply(struct sk_buff *skb, const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	const struct ethtool_eee &e = as<eee_reply_data>(d)->eee;
	bool compact = ethnl_compact(req);
	int ret = ethnl_put_bitset32(skb, ETHTOOL_A_EEE_MODES_OURS, &e.advertised, &e.supported, 32, link_mode_names,
				     compact);
	if (ret >= 0)
		ret = ethnl_put_bitset32(skb, ETHTOOL_A_EEE_MODES_PEER, &e.lp_advertised, nullptr, 32, link_mode_names,
					 compact);
	if (ret < 0)
		return ret;
	if (nla_put_u8(skb, ETHTOOL_A_EEE_ACTIVE, !!e.eee_active) ||
	    nla_put_u8(skb, ETHTOOL_A_EEE_ENABLED, !!e.eee_enabled) ||
	    nla_put_u8(skb, ETHTOOL_A_EEE_TX_LPI_ENABLED, !!e.tx_lpi_enabled) ||
	    nla_put_u32(skb, ETHTOOL_A_EEE_TX_LPI_TIMER, e.tx_lpi_timer))
		return -EMSGSIZE;
	return 0;
}

// ---- Timestamping ----

struct tsinfo_reply_data {
	struct ethnl_reply_data base;
	struct ethtool_ts_info ts_info;
};

int tsinfo_prepare_data(const struct ethnl_req_info *, struct ethnl_reply_data *d, struct genl_info *)
{
	struct net_device *dev = d->dev;
	int ret = ethnl_ops_begin(dev);
	if (ret < 0)
		return ret;
	ret = __ethtool_get_ts_info(dev, &reinterpret_cast<tsinfo_reply_data *>(d)->ts_info);
	ethnl_ops_complete(dev);
	return ret;
}

struct ts_set {
	int attr;
	const u32 *word;
	unsigned int nbits;
	ethnl_string_array_t names;
};

void ts_sets(const struct ethtool_ts_info &t, ts_set (&sets)[3])
{
	sets[0] = {ETHTOOL_A_TSINFO_TIMESTAMPING, &t.so_timestamping, SOF_TIMESTAMPING_COUNT, sof_timestamping_names};
	sets[1] = {ETHTOOL_A_TSINFO_TX_TYPES, &t.tx_types, HWTSTAMP_TX_COUNT, ts_tx_type_names};
	sets[2] = {ETHTOOL_A_TSINFO_RX_FILTERS, &t.rx_filters, HWTSTAMP_FILTER_COUNT, ts_rx_filter_names};
}

int tsinfo_reply_size(const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	const struct ethtool_ts_info &t = as<tsinfo_reply_data>(d)->ts_info;
	ts_set sets[3];
	ts_sets(t, sets);
	int len = t.phc_index >= 0 ? nla_total_size(sizeof(u32)) : 0;
	for (auto &s : sets) {
		if (!*s.word)
			continue;
		int one = ethnl_bitset32_size(s.word, nullptr, s.nbits, s.names, ethnl_compact(req));
		if (one < 0)
			return one;
		len += one;
	}
	return len;
}

int tsinfo_fill_reply(struct sk_buff *skb, const struct ethnl_req_info *req, const struct ethnl_reply_data *d)
{
	const struct ethtool_ts_info &t = as<tsinfo_reply_data>(d)->ts_info;
	ts_set sets[3];
	ts_sets(t, sets);
	for (auto &s : sets)
		if (*s.word) {
			int ret =
				ethnl_put_bitset32(skb, s.attr, s.word, nullptr, s.nbits, s.names, ethnl_compact(req));
			if (ret < 0)
				return ret;
		}
	if (t.phc_index >= 0 && nla_put_u32(skb, ETHTOOL_A_TSINFO_PHC_INDEX, u32(t.phc_index)))
		return -EMSGSIZE;
	return 0;
}

// Opens a parameter write: the header, the driver's pair of operations,
// the lock and the bracket.
int param_write_begin(ethnl::set_request &r, bool has_ops)
{
	if (r.err < 0)
		return r.err;
	if (!has_ops)
		return -EOPNOTSUPP;
	return r.begin();
}

int notify_if_accepted(struct net_device *dev, int ret, unsigned int ntf)
{
	if (ret >= 0)
		ethtool_notify(dev, ntf, nullptr);
	return ret;
}

} // namespace

extern "C" int ethnl_set_rings(struct sk_buff *, struct genl_info *info)
{
	ethnl::set_request r(info, ETHTOOL_A_RINGS_HEADER);
	const struct ethtool_ops *ops = r.dev() ? r.dev()->ethtool_ops : nullptr;
	int ret = param_write_begin(r, ops && ops->get_ringparam && ops->set_ringparam);
	if (ret < 0)
		return ret;
	struct ethtool_ringparam rp = {};
	ops->get_ringparam(r.dev(), &rp);
	u32 v[8];
	memcpy(v, &rp.rx_max_pending, sizeof v);
	if (!update_pairs(v, info->attrs))
		return 0;
	int over = first_above_max(v);
	if (over >= 0 && info->attrs[6 + over]) {
		NL_SET_ERR_MSG_ATTR(r.extack(), info->attrs[6 + over], "requested ring size exceeds maximum");
		return -EINVAL;
	}
	memcpy(&rp.rx_max_pending, v, sizeof v);
	return notify_if_accepted(r.dev(), ops->set_ringparam(r.dev(), &rp), ETHTOOL_MSG_RINGS_NTF);
}

extern "C" int ethnl_set_channels(struct sk_buff *, struct genl_info *info)
{
	ethnl::set_request r(info, ETHTOOL_A_CHANNELS_HEADER);
	const struct ethtool_ops *ops = r.dev() ? r.dev()->ethtool_ops : nullptr;
	int ret = param_write_begin(r, ops && ops->get_channels && ops->set_channels);
	if (ret < 0)
		return ret;
	struct ethtool_channels ch = {};
	ops->get_channels(r.dev(), &ch);
	u32 v[8];
	memcpy(v, &ch.max_rx, sizeof v);
	struct nlattr **tb = info->attrs;
	bool mod_combined = false;
	ethnl_update_u32(&v[7], tb[ETHTOOL_A_CHANNELS_COMBINED_COUNT], &mod_combined);
	bool mod = update_pairs(v, tb) || mod_combined;
	if (!mod)
		return 0;
	int over = first_above_max(v);
	if (over >= 0) {
		NL_SET_ERR_MSG_ATTR(r.extack(), tb[6 + over], "requested channel count exceeds maximum");
		return -EINVAL;
	}
	u32 rx = v[4], tx = v[5], combined = v[7];
	if (!combined && (!rx || !tx)) {
		int attr = mod_combined ? ETHTOOL_A_CHANNELS_COMBINED_COUNT
			   : !rx	? ETHTOOL_A_CHANNELS_RX_COUNT
					: ETHTOOL_A_CHANNELS_TX_COUNT;
		NL_SET_ERR_MSG_ATTR(r.extack(), tb[attr],
				    "requested channel counts would result in no RX or TX channel being configured");
		return -EINVAL;
	}
	u32 max_rxfh;
	if ((r.dev()->priv_flags & IFF_RXFH_CONFIGURED) && !ethtool_get_max_rxfh_channel(r.dev(), &max_rxfh) &&
	    rx + combined <= max_rxfh) {
		NL_SET_ERR_MSG(r.extack(),
			       "requested channel counts are too low for existing indirection table settings");
		return -EINVAL;
	}
	memcpy(&ch.max_rx, v, sizeof v);
	return notify_if_accepted(r.dev(), ops->set_channels(r.dev(), &ch), ETHTOOL_MSG_CHANNELS_NTF);
}

extern "C" int ethnl_set_coalesce(struct sk_buff *, struct genl_info *info)
{
	ethnl::set_request r(info, ETHTOOL_A_COALESCE_HEADER);
	if (r.err < 0)
		return r.err;
	const struct ethtool_ops *ops = r.dev()->ethtool_ops;
	if (!ops->get_coalesce || !ops->set_coalesce)
		return -EOPNOTSUPP;
	struct nlattr **tb = info->attrs;
	// Parameters the driver does not have are refused before it is asked.
	for (int a = ETHTOOL_A_COALESCE_RX_USECS; a <= ETHTOOL_A_COALESCE_MAX; a++)
		if (tb[a] && !(ops->supported_coalesce_params & (1u << (a - 2)))) {
			NL_SET_ERR_MSG_ATTR(r.extack(), tb[a], "cannot modify an unsupported parameter");
			return -EINVAL;
		}
	int ret = r.begin();
	if (ret < 0)
		return ret;
	struct ethtool_coalesce co = {};
	ret = ops->get_coalesce(r.dev(), &co);
	if (ret < 0)
		return ret;
	u32 v[COALESCE_WORDS];
	memcpy(v, &co.rx_coalesce_usecs, sizeof v);
	bool mod = false;
	for (int a = ETHTOOL_A_COALESCE_RX_USECS; a <= ETHTOOL_A_COALESCE_MAX; a++) {
		if (coalesce_bool(a))
			ethnl_update_bool32(&v[a - 2], tb[a], &mod);
		else
			ethnl_update_u32(&v[a - 2], tb[a], &mod);
	}
	if (!mod)
		return 0;
	memcpy(&co.rx_coalesce_usecs, v, sizeof v);
	return notify_if_accepted(r.dev(), ops->set_coalesce(r.dev(), &co), ETHTOOL_MSG_COALESCE_NTF);
}

extern "C" int ethnl_set_pause(struct sk_buff *, struct genl_info *info)
{
	ethnl::set_request r(info, ETHTOOL_A_PAUSE_HEADER);
	const struct ethtool_ops *ops = r.dev() ? r.dev()->ethtool_ops : nullptr;
	int ret = param_write_begin(r, ops && ops->get_pauseparam && ops->set_pauseparam);
	if (ret < 0)
		return ret;
	struct ethtool_pauseparam p = {};
	ops->get_pauseparam(r.dev(), &p);
	struct nlattr **tb = info->attrs;
	bool mod = false;
	ethnl_update_bool32(&p.autoneg, tb[ETHTOOL_A_PAUSE_AUTONEG], &mod);
	ethnl_update_bool32(&p.rx_pause, tb[ETHTOOL_A_PAUSE_RX], &mod);
	ethnl_update_bool32(&p.tx_pause, tb[ETHTOOL_A_PAUSE_TX], &mod);
	if (!mod)
		return 0;
	return notify_if_accepted(r.dev(), ops->set_pauseparam(r.dev(), &p), ETHTOOL_MSG_PAUSE_NTF);
}

extern "C" int ethnl_set_eee(struct sk_buff *, struct genl_info *info)
{
	ethnl::set_request r(info, ETHTOOL_A_EEE_HEADER);
	const struct ethtool_ops *ops = r.dev() ? r.dev()->ethtool_ops : nullptr;
	int ret = param_write_begin(r, ops && ops->get_eee && ops->set_eee);
	if (ret < 0)
		return ret;
	struct ethtool_eee e = {};
	ret = ops->get_eee(r.dev(), &e);
	if (ret < 0)
		return ret;
	struct nlattr **tb = info->attrs;
	bool mod = false;
	ret = ethnl_update_bitset32(&e.advertised, 32, tb[ETHTOOL_A_EEE_MODES_OURS], link_mode_names, r.extack(), &mod);
	if (ret < 0)
		return ret;
	ethnl_update_bool32(&e.eee_enabled, tb[ETHTOOL_A_EEE_ENABLED], &mod);
	ethnl_update_bool32(&e.tx_lpi_enabled, tb[ETHTOOL_A_EEE_TX_LPI_ENABLED], &mod);
	ethnl_update_u32(&e.tx_lpi_timer, tb[ETHTOOL_A_EEE_TX_LPI_TIMER], &mod);
	if (!mod)
		return 0;
	return notify_if_accepted(r.dev(), ops->set_eee(r.dev(), &e), ETHTOOL_MSG_EEE_NTF);
}

const struct nla_policy ethnl_rings_set_policy[ETHTOOL_A_RINGS_TX + 1] = {
	{},	      ethnl_header_nest(), pol(NLA_REJECT), pol(NLA_REJECT), pol(NLA_REJECT), pol(NLA_REJECT),
	pol(NLA_U32), pol(NLA_U32),	   pol(NLA_U32),    pol(NLA_U32)};
const struct nla_policy ethnl_channels_set_policy[ETHTOOL_A_CHANNELS_COMBINED_COUNT + 1] = {
	{},	      ethnl_header_nest(), pol(NLA_REJECT), pol(NLA_REJECT), pol(NLA_REJECT), pol(NLA_REJECT),
	pol(NLA_U32), pol(NLA_U32),	   pol(NLA_U32),    pol(NLA_U32)};
const struct nla_policy ethnl_coalesce_set_policy[ETHTOOL_A_COALESCE_MAX + 1] = {
	{},	      ethnl_header_nest(), pol(NLA_U32), pol(NLA_U32), pol(NLA_U32), pol(NLA_U32),
	pol(NLA_U32), pol(NLA_U32),	   pol(NLA_U32), pol(NLA_U32), pol(NLA_U32), pol(NLA_U8),
	pol(NLA_U8),  pol(NLA_U32),	   pol(NLA_U32), pol(NLA_U32), pol(NLA_U32), pol(NLA_U32),
	pol(NLA_U32), pol(NLA_U32),	   pol(NLA_U32), pol(NLA_U32), pol(NLA_U32), pol(NLA_U32)};
const struct nla_policy ethnl_pause_set_policy[ETHTOOL_A_PAUSE_TX + 1] = {
	{}, ethnl_header_nest(), pol(NLA_U8), pol(NLA_U8), pol(NLA_U8)};
const struct nla_policy ethnl_eee_set_policy[ETHTOOL_A_EEE_TX_LPI_TIMER + 1] = {
	{},	     ethnl_header_nest(), pol(NLA_NESTED), pol(NLA_REJECT), pol(NLA_REJECT),
	pol(NLA_U8), pol(NLA_U8),	  pol(NLA_U32)};

ETHNL_GET(rings, ETHTOOL_MSG_RINGS_GET, ETHTOOL_MSG_RINGS_GET_REPLY, pairs_reply_data, nullptr);
ETHNL_GET(channels, ETHTOOL_MSG_CHANNELS_GET, ETHTOOL_MSG_CHANNELS_GET_REPLY, pairs_reply_data, nullptr);
ETHNL_GET(coalesce, ETHTOOL_MSG_COALESCE_GET, ETHTOOL_MSG_COALESCE_GET_REPLY, coalesce_reply_data, nullptr);
ETHNL_GET(pause, ETHTOOL_MSG_PAUSE_GET, ETHTOOL_MSG_PAUSE_GET_REPLY, pause_reply_data, nullptr);
ETHNL_GET(eee, ETHTOOL_MSG_EEE_GET, ETHTOOL_MSG_EEE_GET_REPLY, eee_reply_data, nullptr);
ETHNL_GET(tsinfo, ETHTOOL_MSG_TSINFO_GET, ETHTOOL_MSG_TSINFO_GET_REPLY, tsinfo_reply_data, nullptr);
