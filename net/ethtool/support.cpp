// Routines drivers build their ethtool operations from: the default link
// and timestamping answers, the legacy 32-bit link-mode words, the shared
// RSS key, the settings check of virtual devices and receive
// classification rules turned into flow rules.
#include <ovrin/bug.h>
#include <ovrin/byteorder.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/ethtool.h>
#include <ovrin/export.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/flow_offload.h>
#include <ovrin/netdevice.h>
#include <ovrin/random.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// The match a rule made from a classification rule points at.
struct ethtool_rx_flow_key {
	struct flow_dissector_key_basic basic;
	union {
		struct flow_dissector_key_ipv4_addrs ipv4;
		struct flow_dissector_key_ipv6_addrs ipv6;
	};
	struct flow_dissector_key_ports tp;
	struct flow_dissector_key_ip ip;
	struct flow_dissector_key_vlan vlan;
	u8 vlan_spare[4];
	struct flow_dissector_key_eth_addrs eth_addrs;
} __attribute__((aligned(4)));
static_assert(__builtin_offsetof(ethtool_rx_flow_key, tp) == 36 &&
	      __builtin_offsetof(ethtool_rx_flow_key, eth_addrs) == 50 && sizeof(ethtool_rx_flow_key) == 64);

struct ethtool_rx_flow_match {
	struct flow_dissector dissector;
	struct ethtool_rx_flow_key key;
	struct ethtool_rx_flow_key mask;
};

constexpr u8 RSS_KEY_LEN = 52;
u8 netdev_rss_key[RSS_KEY_LEN];
bool netdev_rss_key_filled;

void use_key(struct ethtool_rx_flow_match *m, enum flow_dissector_key_id id, size_t offset)
{
	m->dissector.used_keys |= 1u << id;
	m->dissector.offset[id] = u16(offset);
}

bool nonzero(const void *p, size_t len)
{
	return memchr_inv(p, 0, len) != nullptr;
}

} // namespace

extern "C" {

u32 ethtool_op_get_link(struct net_device *dev)
{
	return netif_carrier_ok(dev) ? 1 : 0;
}
EXPORT_SYMBOL(ethtool_op_get_link);

int ethtool_op_get_ts_info(struct net_device *, struct ethtool_ts_info *info)
{
	info->so_timestamping = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
	info->phc_index = -1;
	return 0;
}
EXPORT_SYMBOL(ethtool_op_get_ts_info);

void ethtool_convert_legacy_u32_to_link_mode(unsigned long *dst, u32 legacy_u32)
{
	memset(dst, 0, ETHTOOL_LINK_MODE_NWORDS * sizeof(*dst));
	dst[0] = legacy_u32;
}
EXPORT_SYMBOL(ethtool_convert_legacy_u32_to_link_mode);

bool ethtool_convert_link_mode_to_legacy_u32(u32 *legacy_u32, const unsigned long *src)
{
	*legacy_u32 = u32(src[0]);
	// Bits 32 to 91: the two words above, the last one 28 bits wide.
	return !src[1] && !(src[2] & 0x0fffffffu);
}
EXPORT_SYMBOL(ethtool_convert_link_mode_to_legacy_u32);

void ethtool_intersect_link_masks(struct ethtool_link_ksettings *dst, struct ethtool_link_ksettings *src)
{
	for (unsigned int i = 0; i < ETHTOOL_LINK_MODE_NWORDS; i++) {
		dst->link_modes.supported[i] &= src->link_modes.supported[i];
		dst->link_modes.advertising[i] &= src->link_modes.advertising[i];
	}
}
EXPORT_SYMBOL(ethtool_intersect_link_masks);

void netdev_rss_key_fill(void *buffer, size_t len)
{
	BUG_ON(len > RSS_KEY_LEN);
	// Drivers fill their keys while they set up, under the routing-netlink
	// lock.
	if (!READ_ONCE(netdev_rss_key_filled)) {
		get_random_bytes(netdev_rss_key, RSS_KEY_LEN);
		WRITE_ONCE(netdev_rss_key_filled, true);
	}
	memcpy(buffer, netdev_rss_key, len);
}
EXPORT_SYMBOL(netdev_rss_key_fill);

int ethtool_virtdev_set_link_ksettings(struct net_device *, const struct ethtool_link_ksettings *cmd, u32 *dev_speed,
				       u8 *dev_duplex)
{
	u32 speed = cmd->base.speed;
	u8 duplex = cmd->base.duplex;
	if ((speed > 0x7fffffffu && speed != u32(SPEED_UNKNOWN)) ||
	    (duplex != DUPLEX_HALF && duplex != DUPLEX_FULL && duplex != DUPLEX_UNKNOWN))
		return -EINVAL;
	struct ethtool_link_settings only = {};
	only.cmd = cmd->base.cmd;
	only.speed = speed;
	only.duplex = duplex;
	only.port = PORT_OTHER;
	only.link_mode_masks_nwords = cmd->base.link_mode_masks_nwords;
	static constexpr unsigned long none[ETHTOOL_LINK_MODE_NWORDS] = {};
	if (memcmp(&only, &cmd->base, sizeof only) || memcmp(cmd->link_modes.supported, none, sizeof none) ||
	    memcmp(cmd->link_modes.lp_advertising, none, sizeof none))
		return -EINVAL;
	*dev_speed = speed;
	*dev_duplex = duplex;
	return 0;
}
EXPORT_SYMBOL(ethtool_virtdev_set_link_ksettings);

struct ethtool_rx_flow_rule *ethtool_rx_flow_rule_create(const struct ethtool_rx_flow_spec_input *input)
{
	const struct ethtool_rx_flow_spec *fs = input->fs;
	auto *flow = static_cast<struct ethtool_rx_flow_rule *>(
		kzalloc(sizeof(struct ethtool_rx_flow_rule) + sizeof(struct ethtool_rx_flow_match), GFP_KERNEL));
	if (!flow)
		return static_cast<struct ethtool_rx_flow_rule *>(ERR_PTR(-ENOMEM));
	flow->rule = flow_rule_alloc(1);
	if (!flow->rule) {
		kfree(flow);
		return static_cast<struct ethtool_rx_flow_rule *>(ERR_PTR(-ENOMEM));
	}
	auto *match = reinterpret_cast<struct ethtool_rx_flow_match *>(flow->priv);
	flow->rule->match.dissector = &match->dissector;
	flow->rule->match.key = &match->key;
	flow->rule->match.mask = &match->mask;
	struct ethtool_rx_flow_key *key = &match->key, *mask = &match->mask;
	mask->basic.n_proto = 0xffff;

	u32 type = fs->flow_type & ~(FLOW_EXT | FLOW_MAC_EXT | FLOW_RSS);
	switch (type) {
	case ETHER_FLOW: {
		const struct ethtool_ether_spec *v = &fs->h_u.ether_spec, *m = &fs->m_u.ether_spec;
		bool used = false;
		if (nonzero(m->h_source, 6)) {
			memcpy(key->eth_addrs.src, v->h_source, 6);
			memcpy(mask->eth_addrs.src, m->h_source, 6);
			used = true;
		}
		if (nonzero(m->h_dest, 6)) {
			memcpy(key->eth_addrs.dst, v->h_dest, 6);
			memcpy(mask->eth_addrs.dst, m->h_dest, 6);
			used = true;
		}
		if (used)
			use_key(match, FLOW_DISSECTOR_KEY_ETH_ADDRS,
				__builtin_offsetof(ethtool_rx_flow_key, eth_addrs));
		key->basic.n_proto = v->h_proto;
		mask->basic.n_proto = m->h_proto;
		break;
	}
	case TCP_V4_FLOW:
	case UDP_V4_FLOW: {
		const struct ethtool_tcpip4_spec *v = &fs->h_u.tcp_ip4_spec, *m = &fs->m_u.tcp_ip4_spec;
		key->basic.n_proto = htons(0x0800);
		if (m->ip4src || m->ip4dst) {
			if (m->ip4src) {
				key->ipv4.src = v->ip4src;
				mask->ipv4.src = m->ip4src;
			}
			if (m->ip4dst) {
				key->ipv4.dst = v->ip4dst;
				mask->ipv4.dst = m->ip4dst;
			}
			use_key(match, FLOW_DISSECTOR_KEY_IPV4_ADDRS, __builtin_offsetof(ethtool_rx_flow_key, ipv4));
		}
		if (m->psrc || m->pdst) {
			key->tp.src = m->psrc ? v->psrc : 0;
			mask->tp.src = m->psrc;
			key->tp.dst = m->pdst ? v->pdst : 0;
			mask->tp.dst = m->pdst;
			use_key(match, FLOW_DISSECTOR_KEY_PORTS, __builtin_offsetof(ethtool_rx_flow_key, tp));
		}
		if (m->tos) {
			key->ip.tos = v->tos;
			mask->ip.tos = m->tos;
			use_key(match, FLOW_DISSECTOR_KEY_IP, __builtin_offsetof(ethtool_rx_flow_key, ip));
		}
		break;
	}
	case TCP_V6_FLOW:
	case UDP_V6_FLOW: {
		const struct ethtool_tcpip6_spec *v = &fs->h_u.tcp_ip6_spec, *m = &fs->m_u.tcp_ip6_spec;
		key->basic.n_proto = htons(0x86dd);
		bool src = nonzero(m->ip6src, 16), dst = nonzero(m->ip6dst, 16);
		if (src) {
			memcpy(key->ipv6.src, v->ip6src, 16);
			memcpy(mask->ipv6.src, m->ip6src, 16);
		}
		if (dst) {
			memcpy(key->ipv6.dst, v->ip6dst, 16);
			memcpy(mask->ipv6.dst, m->ip6dst, 16);
		}
		if (src || dst)
			use_key(match, FLOW_DISSECTOR_KEY_IPV6_ADDRS, __builtin_offsetof(ethtool_rx_flow_key, ipv6));
		if (m->psrc || m->pdst) {
			key->tp.src = m->psrc ? v->psrc : 0;
			mask->tp.src = m->psrc;
			key->tp.dst = m->pdst ? v->pdst : 0;
			mask->tp.dst = m->pdst;
			use_key(match, FLOW_DISSECTOR_KEY_PORTS, __builtin_offsetof(ethtool_rx_flow_key, tp));
		}
		if (m->tclass) {
			key->ip.tos = v->tclass;
			mask->ip.tos = m->tclass;
			use_key(match, FLOW_DISSECTOR_KEY_IP, __builtin_offsetof(ethtool_rx_flow_key, ip));
		}
		break;
	}
	default:
		ethtool_rx_flow_rule_destroy(flow);
		return static_cast<struct ethtool_rx_flow_rule *>(ERR_PTR(-EINVAL));
	}
	if (type == TCP_V4_FLOW || type == TCP_V6_FLOW)
		key->basic.ip_proto = 6;
	else if (type == UDP_V4_FLOW || type == UDP_V6_FLOW)
		key->basic.ip_proto = 17;
	if (type != ETHER_FLOW)
		mask->basic.ip_proto = 0xff;
	use_key(match, FLOW_DISSECTOR_KEY_BASIC, 0);

	if (fs->flow_type & FLOW_EXT) {
		const struct ethtool_flow_ext *v = &fs->h_ext, *m = &fs->m_ext;
		if (m->vlan_etype) {
			key->vlan.vlan_tpid = v->vlan_etype;
			mask->vlan.vlan_tpid = m->vlan_etype;
		}
		if (m->vlan_tci) {
			u16 tv = ntohs(v->vlan_tci), tm = ntohs(m->vlan_tci);
			key->vlan.vlan_id = tv & 0xfff;
			mask->vlan.vlan_id = tm & 0xfff;
			key->vlan.vlan_dei = !!(tv & 0x1000);
			mask->vlan.vlan_dei = !!(tm & 0x1000);
			key->vlan.vlan_priority = (tv & 0xe000) >> 13;
			mask->vlan.vlan_priority = (tm & 0xe000) >> 13;
		}
		if (m->vlan_etype || m->vlan_tci)
			use_key(match, FLOW_DISSECTOR_KEY_VLAN, __builtin_offsetof(ethtool_rx_flow_key, vlan));
	}
	if (fs->flow_type & FLOW_MAC_EXT) {
		memcpy(key->eth_addrs.dst, fs->h_ext.h_dest, 6);
		memcpy(mask->eth_addrs.dst, fs->m_ext.h_dest, 6);
		use_key(match, FLOW_DISSECTOR_KEY_ETH_ADDRS, __builtin_offsetof(ethtool_rx_flow_key, eth_addrs));
	}

	struct flow_action_entry *act = &flow->rule->action.entries[0];
	if (fs->ring_cookie == RX_CLS_FLOW_DISC) {
		act->id = FLOW_ACTION_DROP;
	} else if (fs->ring_cookie == RX_CLS_FLOW_WAKE) {
		act->id = FLOW_ACTION_WAKE;
	} else {
		act->id = FLOW_ACTION_QUEUE;
		if (fs->flow_type & FLOW_RSS)
			act->queue.ctx = input->rss_ctx;
		act->queue.vf = u8(fs->ring_cookie >> 32);
		act->queue.index = u32(fs->ring_cookie);
	}
	return flow;
}
EXPORT_SYMBOL(ethtool_rx_flow_rule_create);

void ethtool_rx_flow_rule_destroy(struct ethtool_rx_flow_rule *flow)
{
	kfree(flow->rule);
	kfree(flow);
}
EXPORT_SYMBOL(ethtool_rx_flow_rule_destroy);

} // extern "C"
