// Tunnel metadata: the IP and IP6 lightweight-tunnel encapsulations that
// let a route attach a tunnel key with its options (Geneve, VXLAN or
// ERSPAN) to packets for a tunnel device, the metadata reply to a
// received key, and the small helpers tunnel devices share.
#include <ovrin/checksum.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/ipv6.h>
#include <ovrin/ip_tunnels.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/netdevice.h>
#include <ovrin/percpu.h>
#include <ovrin/route.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/netlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <uapi/ovrin/icmp.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/lwtunnel.h>

constinit atomic_t ip_tunnel_metadata_cnt = ATOMIC_INIT(0);
const struct ip_tunnel_encap_ops *iptun_encaps[MAX_IPTUN_ENCAP_OPS];
const struct ip6_tnl_encap_ops *ip6tun_encaps[MAX_IPTUN_ENCAP_OPS];

namespace {

struct ip_tunnel_info *lwt_tun_info(struct lwtunnel_state *lws)
{
	return reinterpret_cast<struct ip_tunnel_info *>(lws->data);
}

// The nested attributes of a, split by type (at most max): 0 or -EINVAL.
int split(struct nlattr **tb, int max, const struct nlattr *a, struct netlink_ext_ack *extack)
{
	return nla_parse_nested(tb, max, a, nullptr, extack);
}

// Whether a is there with exactly len bytes (or at least len when
// at_least): a malformed one refuses the request.
bool sized(const struct nlattr *a, int len, bool at_least = false)
{
	return a && (at_least ? nla_len(a) >= len : nla_len(a) == len);
}

int parse_geneve(const struct nlattr *a, struct ip_tunnel_info *info, int opts_len, struct netlink_ext_ack *extack)
{
	struct nlattr *tb[LWTUNNEL_IP_OPT_GENEVE_MAX + 1];
	int err = split(tb, LWTUNNEL_IP_OPT_GENEVE_MAX, a, extack);
	if (err)
		return err;
	struct nlattr *cls = tb[LWTUNNEL_IP_OPT_GENEVE_CLASS], *type = tb[LWTUNNEL_IP_OPT_GENEVE_TYPE],
		      *data = tb[LWTUNNEL_IP_OPT_GENEVE_DATA];
	if (!sized(cls, 2) || !sized(type, 1) || !data)
		return -EINVAL;
	const int len = nla_len(data);
	if (len > 127 || len % 4)
		return -EINVAL;
	if (opts_len + int(sizeof(struct geneve_opt)) + len > IP_TUNNEL_OPTS_MAX)
		return -EINVAL;
	if (info) {
		auto *opt =
			reinterpret_cast<struct geneve_opt *>(static_cast<u8 *>(ip_tunnel_info_opts(info)) + opts_len);
		opt->opt_class = static_cast<__be16>(nla_get_u16(cls));
		opt->type = nla_get_u8(type);
		opt->length = u8(len / 4);
		memcpy(opt->opt_data, nla_data(data), size_t(len));
		info->key.tun_flags |= TUNNEL_GENEVE_OPT;
	}
	return int(sizeof(struct geneve_opt)) + len;
}

int parse_vxlan(const struct nlattr *a, struct ip_tunnel_info *info, struct netlink_ext_ack *extack)
{
	struct nlattr *tb[LWTUNNEL_IP_OPT_VXLAN_MAX + 1];
	int err = split(tb, LWTUNNEL_IP_OPT_VXLAN_MAX, a, extack);
	if (err)
		return err;
	if (!sized(tb[LWTUNNEL_IP_OPT_VXLAN_GBP], 4))
		return -EINVAL;
	if (info) {
		auto *md = static_cast<struct vxlan_metadata *>(ip_tunnel_info_opts(info));
		md->gbp = nla_get_u32(tb[LWTUNNEL_IP_OPT_VXLAN_GBP]) & VXLAN_GBP_MASK;
		info->key.tun_flags |= TUNNEL_VXLAN_OPT;
	}
	return int(sizeof(struct vxlan_metadata));
}

int parse_erspan(const struct nlattr *a, struct ip_tunnel_info *info, struct netlink_ext_ack *extack)
{
	struct nlattr *tb[LWTUNNEL_IP_OPT_ERSPAN_MAX + 1];
	int err = split(tb, LWTUNNEL_IP_OPT_ERSPAN_MAX, a, extack);
	if (err)
		return err;
	struct nlattr *ver = tb[LWTUNNEL_IP_OPT_ERSPAN_VER];
	if (!sized(ver, 1))
		return -EINVAL;
	const int v = nla_get_u8(ver);
	struct nlattr *index = tb[LWTUNNEL_IP_OPT_ERSPAN_INDEX], *dir = tb[LWTUNNEL_IP_OPT_ERSPAN_DIR],
		      *hwid = tb[LWTUNNEL_IP_OPT_ERSPAN_HWID];
	if (v == 1 ? !sized(index, 4) : v == 2 ? !sized(dir, 1) || !sized(hwid, 1) : true)
		return -EINVAL;
	if (info) {
		auto *md = static_cast<struct erspan_metadata *>(ip_tunnel_info_opts(info));
		md->version = v;
		if (v == 1) {
			md->u.index = static_cast<__be32>(nla_get_u32(index));
		} else {
			const u8 id = nla_get_u8(hwid);
			md->u.md2.dir = nla_get_u8(dir) & 1;
			md->u.md2.hwid = id & 0xf;
			md->u.md2.hwid_upper = (id >> 4) & 3;
		}
		info->key.tun_flags |= TUNNEL_ERSPAN_OPT;
	}
	return int(sizeof(struct erspan_metadata));
}

// The options of LWTUNNEL_IP_OPTS: their total length, written into info
// when given (else a dry run that sizes them), or -EINVAL.
int ip_tun_parse_opts(const struct nlattr *attr, struct ip_tunnel_info *info, struct netlink_ext_ack *extack)
{
	if (!attr)
		return 0;
	if (!(attr->nla_type & NLA_F_NESTED)) {
		NL_SET_ERR_MSG_ATTR(extack, attr, "NLA_F_NESTED is missing");
		return -EINVAL;
	}
	int opts_len = 0, kind = 0;
	const struct nlattr *nla;
	int rem;
	nla_for_each_nested(nla, attr, rem) {
		const int type = nla_type(nla);
		int len;
		// Geneve options may follow one another; the other kinds stand
		// alone.
		if (type == LWTUNNEL_IP_OPTS_GENEVE && (!kind || kind == type))
			len = parse_geneve(nla, info, opts_len, extack);
		else if (type == LWTUNNEL_IP_OPTS_VXLAN && !kind)
			len = parse_vxlan(nla, info, extack);
		else if (type == LWTUNNEL_IP_OPTS_ERSPAN && !kind)
			len = parse_erspan(nla, info, extack);
		else
			return -EINVAL;
		if (len < 0)
			return len;
		kind = type;
		opts_len += len;
	}
	return opts_len;
}

struct tun_attrs {
	int id, dst, src, ttl, tos, flags, opts, addr_len;
};
constexpr tun_attrs ip_attrs = {LWTUNNEL_IP_ID,	 LWTUNNEL_IP_DST,   LWTUNNEL_IP_SRC,  LWTUNNEL_IP_TTL,
				LWTUNNEL_IP_TOS, LWTUNNEL_IP_FLAGS, LWTUNNEL_IP_OPTS, 4};
constexpr tun_attrs ip6_attrs = {LWTUNNEL_IP6_ID, LWTUNNEL_IP6_DST,   LWTUNNEL_IP6_SRC,	 LWTUNNEL_IP6_HOPLIMIT,
				 LWTUNNEL_IP6_TC, LWTUNNEL_IP6_FLAGS, LWTUNNEL_IP6_OPTS, 16};

int build_state(const tun_attrs &at, u16 type, struct nlattr *attr, struct lwtunnel_state **ts,
		struct netlink_ext_ack *extack)
{
	struct nlattr *tb[LWTUNNEL_IP_MAX + 1];
	int err = nla_parse_nested_deprecated(tb, LWTUNNEL_IP_MAX, attr, nullptr, extack);
	if (err < 0)
		return err;
	const struct {
		int attr, len;
		bool at_least;
	} sizes[] = {{at.id, 8, false},
		     {at.dst, at.addr_len, at.addr_len == 16},
		     {at.src, at.addr_len, at.addr_len == 16},
		     {at.ttl, 1, false},
		     {at.tos, 1, false},
		     {at.flags, 2, false}};
	for (const auto &s : sizes)
		if (tb[s.attr] && !sized(tb[s.attr], s.len, s.at_least))
			return -EINVAL;
	const int opts_len = ip_tun_parse_opts(tb[at.opts], nullptr, extack);
	if (opts_len < 0)
		return opts_len;
	struct lwtunnel_state *lws = lwtunnel_state_alloc(int(sizeof(struct ip_tunnel_info)) + opts_len);
	if (!lws)
		return -ENOMEM;
	lws->type = type;
	struct ip_tunnel_info *info = lwt_tun_info(lws);
	err = ip_tun_parse_opts(tb[at.opts], info, extack);
	if (err < 0) {
		lwtstate_free(lws);
		return err;
	}
	if (at.addr_len == 4) {
		err = dst_cache_init(&info->dst_cache, GFP_KERNEL);
		if (err) {
			lwtstate_free(lws);
			return err;
		}
	}
	if (tb[at.id])
		memcpy(&info->key.tun_id, nla_data(tb[at.id]), 8);
	// The key's addresses: the source, then the destination.
	u8 *addrs = reinterpret_cast<u8 *>(&info->key.u);
	if (tb[at.src])
		memcpy(addrs, nla_data(tb[at.src]), size_t(at.addr_len));
	if (tb[at.dst])
		memcpy(addrs + at.addr_len, nla_data(tb[at.dst]), size_t(at.addr_len));
	if (tb[at.ttl])
		info->key.ttl = nla_get_u8(tb[at.ttl]);
	if (tb[at.tos])
		info->key.tos = nla_get_u8(tb[at.tos]);
	// The options-present bits come from the options alone.
	if (tb[at.flags])
		info->key.tun_flags |= static_cast<__be16>(nla_get_u16(tb[at.flags]) & ~TUNNEL_OPTIONS_PRESENT);
	info->mode = at.addr_len == 4 ? IP_TUNNEL_INFO_TX : IP_TUNNEL_INFO_TX | IP_TUNNEL_INFO_IPV6;
	info->options_len = u8(opts_len);
	*ts = lws;
	return 0;
}

int ip_tun_build_state(struct net *net, struct nlattr *attr, unsigned int family, const void *cfg,
		       struct lwtunnel_state **ts, struct netlink_ext_ack *extack)
{
	return build_state(ip_attrs, LWTUNNEL_ENCAP_IP, attr, ts, extack);
}

int ip6_tun_build_state(struct net *net, struct nlattr *attr, unsigned int family, const void *cfg,
			struct lwtunnel_state **ts, struct netlink_ext_ack *extack)
{
	return build_state(ip6_attrs, LWTUNNEL_ENCAP_IP6, attr, ts, extack);
}

void ip_tun_destroy_state(struct lwtunnel_state *lws)
{
	dst_cache_destroy(&lwt_tun_info(lws)->dst_cache);
}

int fill_opts(struct sk_buff *skb, struct ip_tunnel_info *info)
{
	if (!(info->key.tun_flags & TUNNEL_OPTIONS_PRESENT))
		return 0;
	struct nlattr *nest = nla_nest_start(skb, LWTUNNEL_IP_OPTS);
	if (!nest)
		return -ENOMEM;
	u8 *opts = static_cast<u8 *>(ip_tunnel_info_opts(info));
	int err = 0;
	struct nlattr *kind = nullptr;
	if (info->key.tun_flags & TUNNEL_GENEVE_OPT) {
		kind = nla_nest_start(skb, LWTUNNEL_IP_OPTS_GENEVE);
		for (int off = 0; kind && !err && off < info->options_len;) {
			auto *opt = reinterpret_cast<struct geneve_opt *>(opts + off);
			const int len = (opt->length & 0x1f) * 4;
			err = nla_put_u16(skb, LWTUNNEL_IP_OPT_GENEVE_CLASS, static_cast<u16>(opt->opt_class)) ||
			      nla_put_u8(skb, LWTUNNEL_IP_OPT_GENEVE_TYPE, opt->type) ||
			      nla_put(skb, LWTUNNEL_IP_OPT_GENEVE_DATA, len, opt->opt_data);
			off += int(sizeof(*opt)) + len;
		}
	} else if (info->key.tun_flags & TUNNEL_VXLAN_OPT) {
		kind = nla_nest_start(skb, LWTUNNEL_IP_OPTS_VXLAN);
		err = kind &&
		      nla_put_u32(skb, LWTUNNEL_IP_OPT_VXLAN_GBP, reinterpret_cast<struct vxlan_metadata *>(opts)->gbp);
	} else {
		kind = nla_nest_start(skb, LWTUNNEL_IP_OPTS_ERSPAN);
		auto *md = reinterpret_cast<struct erspan_metadata *>(opts);
		err = kind && nla_put_u8(skb, LWTUNNEL_IP_OPT_ERSPAN_VER, u8(md->version));
		if (kind && !err && md->version == 1)
			err = nla_put_u32(skb, LWTUNNEL_IP_OPT_ERSPAN_INDEX, static_cast<u32>(md->u.index));
		else if (kind && !err)
			err = nla_put_u8(skb, LWTUNNEL_IP_OPT_ERSPAN_DIR, md->u.md2.dir) ||
			      nla_put_u8(skb, LWTUNNEL_IP_OPT_ERSPAN_HWID,
					 u8(md->u.md2.hwid_upper << 4 | md->u.md2.hwid));
	}
	if (!kind || err) {
		nla_nest_cancel(skb, nest);
		return -ENOMEM;
	}
	nla_nest_end(skb, kind);
	nla_nest_end(skb, nest);
	return 0;
}

int fill_encap(const tun_attrs &at, struct sk_buff *skb, struct lwtunnel_state *lws)
{
	struct ip_tunnel_info *info = lwt_tun_info(lws);
	const u8 *addrs = reinterpret_cast<const u8 *>(&info->key.u);
	if (nla_put_64bit(skb, at.id, 8, &info->key.tun_id, LWTUNNEL_IP_PAD) ||
	    nla_put(skb, at.dst, at.addr_len, addrs + at.addr_len) || nla_put(skb, at.src, at.addr_len, addrs) ||
	    nla_put_u8(skb, at.tos, info->key.tos) || nla_put_u8(skb, at.ttl, info->key.ttl) ||
	    nla_put_u16(skb, at.flags, static_cast<u16>(info->key.tun_flags)) || fill_opts(skb, info))
		return -ENOMEM;
	return 0;
}

int ip_tun_fill_encap_info(struct sk_buff *skb, struct lwtunnel_state *lws)
{
	return fill_encap(ip_attrs, skb, lws);
}

int ip6_tun_fill_encap_info(struct sk_buff *skb, struct lwtunnel_state *lws)
{
	return fill_encap(ip6_attrs, skb, lws);
}

int opts_nlsize(struct ip_tunnel_info *info)
{
	if (!(info->key.tun_flags & TUNNEL_OPTIONS_PRESENT))
		return 0;
	int size = nla_total_size(0);
	if (info->key.tun_flags & TUNNEL_GENEVE_OPT) {
		size += nla_total_size(0);
		const u8 *opts = static_cast<u8 *>(ip_tunnel_info_opts(info));
		for (int off = 0; off < info->options_len;) {
			const int len = (reinterpret_cast<const struct geneve_opt *>(opts + off)->length & 0x1f) * 4;
			size += nla_total_size(2) + nla_total_size(1) + nla_total_size(len);
			off += int(sizeof(struct geneve_opt)) + len;
		}
	} else if (info->key.tun_flags & TUNNEL_VXLAN_OPT) {
		size += nla_total_size(0) + nla_total_size(4);
	} else {
		auto *md = static_cast<struct erspan_metadata *>(ip_tunnel_info_opts(info));
		size += nla_total_size(0) + nla_total_size(1) +
			(md->version == 1 ? nla_total_size(4) : nla_total_size(1) + nla_total_size(1));
	}
	return size;
}

int ip_tun_encap_nlsize(struct lwtunnel_state *lws)
{
	return nla_total_size_64bit(8) + 2 * nla_total_size(4) + 2 * nla_total_size(1) + nla_total_size(2) +
	       opts_nlsize(lwt_tun_info(lws));
}

int ip6_tun_encap_nlsize(struct lwtunnel_state *lws)
{
	return nla_total_size_64bit(8) + 2 * nla_total_size(16) + 2 * nla_total_size(1) + nla_total_size(2) +
	       opts_nlsize(lwt_tun_info(lws));
}

int ip_tun_cmp_encap(struct lwtunnel_state *a, struct lwtunnel_state *b)
{
	struct ip_tunnel_info *ia = lwt_tun_info(a), *ib = lwt_tun_info(b);
	return memcmp(&ia->key, &ib->key, sizeof ia->key) || ia->options_len != ib->options_len ||
	       ia->mode != ib->mode || memcmp(ip_tunnel_info_opts(ia), ip_tunnel_info_opts(ib), ia->options_len);
}

constexpr struct lwtunnel_encap_ops ip_tun_lwt_ops = {
	.build_state = ip_tun_build_state,
	.destroy_state = ip_tun_destroy_state,
	.fill_encap = ip_tun_fill_encap_info,
	.get_encap_size = ip_tun_encap_nlsize,
	.cmp_encap = ip_tun_cmp_encap,
};

constexpr struct lwtunnel_encap_ops ip6_tun_lwt_ops = {
	.build_state = ip6_tun_build_state,
	.fill_encap = ip6_tun_fill_encap_info,
	.get_encap_size = ip6_tun_encap_nlsize,
	.cmp_encap = ip_tun_cmp_encap,
};

// The packet, whose inner IPv4 packet is too big for the tunnel path,
// rebuilt in place as the ICMP "fragmentation needed" its sender gets:
// its length, 0 when none is due, or a negative errno.
int check_pmtu_v4(struct sk_buff *skb, unsigned int mtu)
{
	const struct iphdr *iph = ip_hdr(skb);
	if (mtu < 576 || iph->frag_off != htons(IP_DF))
		return 0;
	if (ipv4_is_lbcast(iph->daddr) || ipv4_is_multicast(iph->daddr) || ipv4_is_zeronet(iph->saddr) ||
	    ipv4_is_loopback(iph->saddr) || ipv4_is_lbcast(iph->saddr) || ipv4_is_multicast(iph->saddr))
		return 0;
	if (iph->protocol == IPPROTO_ICMP) {
		const unsigned int off = skb_network_offset(skb) + iph->ihl * 4U;
		if (!pskb_may_pull(skb, off + 1))
			return 0;
		const u8 type = skb->data[off];
		if (type == ICMP_DEST_UNREACH || type == ICMP_SOURCE_QUENCH || type == ICMP_REDIRECT ||
		    type == ICMP_TIME_EXCEEDED || type == ICMP_PARAMETERPROB)
			return 0;
	}
	if (!pskb_may_pull(skb, ETH_HLEN + sizeof(struct iphdr)))
		return -EINVAL;
	struct ethhdr eh;
	memcpy(&eh, skb_mac_header(skb), sizeof eh);
	skb_pull(skb, ETH_HLEN);
	skb_reset_network_header(skb);
	const struct iphdr inner = *ip_hdr(skb);
	int err = pskb_trim(skb, 576 - sizeof(struct iphdr) - sizeof(struct icmphdr));
	if (err)
		return err;
	const unsigned int extra = ETH_HLEN + sizeof(struct iphdr) + sizeof(struct icmphdr);
	err = skb_cow_head(skb, extra);
	if (err)
		return err;
	auto *icmph = static_cast<struct icmphdr *>(skb_push(skb, sizeof(struct icmphdr)));
	*icmph = {};
	icmph->type = ICMP_DEST_UNREACH;
	icmph->code = ICMP_FRAG_NEEDED;
	icmph->un.frag.mtu = htons(u16(mtu));
	icmph->checksum = csum_fold(csum_partial(icmph, int(skb->len), 0));
	skb_reset_transport_header(skb);
	auto *niph = static_cast<struct iphdr *>(skb_push(skb, sizeof(struct iphdr)));
	*niph = {};
	niph->version = 4;
	niph->ihl = 5;
	niph->tot_len = htons(u16(skb->len));
	niph->frag_off = htons(IP_DF);
	niph->ttl = inner.ttl;
	niph->protocol = IPPROTO_ICMP;
	niph->saddr = inner.daddr;
	niph->daddr = inner.saddr;
	ip_send_check(niph);
	skb_reset_network_header(skb);
	skb->ip_summed = CHECKSUM_NONE;
	auto *neh = static_cast<struct ethhdr *>(skb_push(skb, ETH_HLEN));
	skb_reset_mac_header(skb);
	neh->h_proto = eh.h_proto;
	memcpy(neh->h_dest, eh.h_source, ETH_ALEN);
	memcpy(neh->h_source, eh.h_dest, ETH_ALEN);
	return int(skb->len);
}

// The same for an inner IPv6 packet: an ICMPv6 "packet too big".
int check_pmtu_v6(struct sk_buff *skb, unsigned int mtu)
{
	const struct ipv6hdr *ip6h = ipv6_hdr(skb);
	if (mtu < 1280)
		return 0;
	const int t = __ipv6_addr_type(&ip6h->saddr);
	if ((t & 0xffff) == IPV6_ADDR_ANY || (t & (IPV6_ADDR_MULTICAST | IPV6_ADDR_LOOPBACK)))
		return 0;
	u8 nexthdr = ip6h->nexthdr;
	__be16 frag_off = 0;
	const int off =
		ipv6_skip_exthdr(skb, skb_network_offset(skb) + int(sizeof(struct ipv6hdr)), &nexthdr, &frag_off);
	if (off < 0 || (frag_off & htons(~0x7)))
		return 0;
	if (nexthdr == IPPROTO_ICMPV6) {
		if (!pskb_may_pull(skb, unsigned(off) + 1))
			return 0;
		const u8 type = skb->data[off];
		if ((type >= 1 && type <= 4) || type == 137)
			return 0;
	}
	if (!pskb_may_pull(skb, ETH_HLEN + sizeof(struct ipv6hdr)))
		return -EINVAL;
	struct ethhdr eh;
	memcpy(&eh, skb_mac_header(skb), sizeof eh);
	skb_pull(skb, ETH_HLEN);
	skb_reset_network_header(skb);
	const struct ipv6hdr inner = *ipv6_hdr(skb);
	int err = pskb_trim(skb, 1280 - sizeof(struct ipv6hdr) - 8);
	if (err)
		return err;
	err = skb_cow_head(skb, ETH_HLEN + sizeof(struct ipv6hdr) + 8);
	if (err)
		return err;
	// Type 2, code 0, the MTU in 32 bits.
	auto *icmp6 = static_cast<u8 *>(skb_push(skb, 8));
	memset(icmp6, 0, 8);
	icmp6[0] = 2;
	const __be32 be_mtu = htonl(mtu);
	memcpy(icmp6 + 4, &be_mtu, 4);
	const __sum16 sum = csum_fold(__csum_ipv6_magic(&inner.daddr, &inner.saddr, htonl(skb->len),
							htonl(IPPROTO_ICMPV6), csum_partial(icmp6, int(skb->len), 0)));
	memcpy(icmp6 + 2, &sum, 2);
	skb_reset_transport_header(skb);
	auto *nip6 = static_cast<struct ipv6hdr *>(skb_push(skb, sizeof(struct ipv6hdr)));
	memset(nip6, 0, sizeof *nip6);
	nip6->version = 6;
	nip6->payload_len = htons(u16(skb->len - sizeof(struct ipv6hdr)));
	nip6->nexthdr = IPPROTO_ICMPV6;
	nip6->hop_limit = inner.hop_limit;
	nip6->saddr = inner.daddr;
	nip6->daddr = inner.saddr;
	skb_reset_network_header(skb);
	skb->ip_summed = CHECKSUM_NONE;
	auto *neh = static_cast<struct ethhdr *>(skb_push(skb, ETH_HLEN));
	skb_reset_mac_header(skb);
	neh->h_proto = eh.h_proto;
	memcpy(neh->h_dest, eh.h_source, ETH_ALEN);
	memcpy(neh->h_source, eh.h_dest, ETH_ALEN);
	return int(skb->len);
}

void clear_hash_unless_l4(struct sk_buff *skb)
{
	if (!skb->l4_hash) {
		skb->hash = 0;
		skb->sw_hash = 0;
	}
}

} // namespace

extern "C" {

void iptunnel_xmit(struct sock *sk, struct rtable *rt, struct sk_buff *skb, __be32 src, __be32 dst, u8 proto, u8 tos,
		   u8 ttl, __be16 df, bool xnet)
{
	// What the tunnel carries: from the inner network header on.
	int pkt_len = int(skb->len) - int(skb->head + skb->inner_network_header - skb->data);
	struct net *net = dev_net(rt->dst.dev);
	struct net_device *dev = skb->dev;
	skb_scrub_packet(skb, xnet);
	clear_hash_unless_l4(skb);
	skb_dst_set(skb, &rt->dst);
	memset(IPCB(skb), 0, sizeof(*IPCB(skb)));

	skb_push(skb, sizeof(struct iphdr));
	skb_reset_network_header(skb);
	struct iphdr *iph = ip_hdr(skb);
	iph->version = 4;
	iph->ihl = 5;
	iph->frag_off = rt->rt_mtu_locked || dst_metric_locked(&rt->dst, RTAX_MTU) ? 0 : df;
	iph->protocol = proto;
	iph->tos = tos;
	iph->daddr = dst;
	iph->saddr = src;
	iph->ttl = ttl;
	const int segs = skb_is_gso(skb) ? int(skb_shinfo(skb)->gso_segs) : 1;
	__ip_select_ident(net, iph, segs > 0 ? segs : 1);

	const int err = ip_local_out(net, sk, skb);
	if (!dev)
		return;
	if (err != NET_XMIT_SUCCESS && err != NET_XMIT_CN)
		pkt_len = 0;
	if (pkt_len > 0) {
		struct pcpu_sw_netstats *st = this_cpu_ptr(dev->tstats);
		unsigned long flags;
		local_irq_save(flags);
		st->tx_bytes += unsigned(pkt_len);
		st->tx_packets++;
		local_irq_restore(flags);
	} else if (pkt_len == 0) {
		dev->stats.tx_dropped++;
	} else {
		dev->stats.tx_errors++;
	}
}

int __iptunnel_pull_header(struct sk_buff *skb, int hdr_len, __be16 inner_proto, bool raw_proto, bool xnet)
{
	if (!pskb_may_pull(skb, unsigned(hdr_len)))
		return -ENOMEM;
	skb_pull_rcsum(skb, unsigned(hdr_len));
	if (!raw_proto && inner_proto == htons(ETH_P_TEB)) {
		if (!pskb_may_pull(skb, ETH_HLEN))
			return -ENOMEM;
		const struct ethhdr *eh = reinterpret_cast<const struct ethhdr *>(skb->data);
		skb->protocol = ntohs(eh->h_proto) >= ETH_P_802_3_MIN ? eh->h_proto : htons(ETH_P_802_2);
	} else {
		skb->protocol = inner_proto;
	}
	clear_hash_unless_l4(skb);
	__vlan_hwaccel_clear_tag(skb);
	skb->queue_mapping = 0;
	skb_scrub_packet(skb, xnet);
	if (skb_is_gso(skb)) {
		const int err = skb_unclone(skb, GFP_ATOMIC);
		if (err)
			return err;
		// Bits 6 to 11: the encapsulations this header was.
		skb_shinfo(skb)->gso_type &= ~0x0FC0U;
	}
	skb->encapsulation = 0;
	return 0;
}

int iptunnel_handle_offloads(struct sk_buff *skb, int gso_type_mask)
{
	if (!skb->encapsulation) {
		skb->inner_mac_header = skb->mac_header;
		skb->inner_network_header = skb->network_header;
		skb->inner_transport_header = skb->transport_header;
		skb->encapsulation = 1;
	}
	if (skb_is_gso(skb)) {
		const int err = skb_unclone(skb, GFP_ATOMIC);
		if (err)
			return err;
		skb_shinfo(skb)->gso_type |= unsigned(gso_type_mask);
		return 0;
	}
	if (skb->ip_summed != CHECKSUM_PARTIAL) {
		skb->ip_summed = CHECKSUM_NONE;
		skb->encapsulation = 0;
	}
	return 0;
}

void ip_tunnel_get_stats64(struct net_device *dev, struct rtnl_link_stats64 *tot)
{
	netdev_stats_to_stats64(tot, &dev->stats);
	dev_fetch_sw_netstats(tot, dev->tstats);
}

int skb_tunnel_check_pmtu(struct sk_buff *skb, struct dst_entry *encap_dst, int headroom, bool reply)
{
	const unsigned int mtu = dst_mtu(encap_dst) - unsigned(headroom);
	if (skb_is_gso(skb) ? skb_gso_validate_network_len(skb, mtu)
			    : skb->len - unsigned(skb_network_offset(skb)) <= mtu)
		return 0;
	struct dst_entry *own = skb_dst(skb);
	if (own && own->ops->update_pmtu)
		own->ops->update_pmtu(own, nullptr, skb, mtu, false);
	if (!reply)
		return 0;
	if (skb->protocol == htons(ETH_P_IP))
		return check_pmtu_v4(skb, mtu);
	if (skb->protocol == htons(ETH_P_IPV6))
		return check_pmtu_v6(skb, mtu);
	return 0;
}

struct metadata_dst *iptunnel_metadata_reply(struct metadata_dst *md, gfp_t flags)
{
	if (!md || md->type != METADATA_IP_TUNNEL || (md->u.tun_info.mode & IP_TUNNEL_INFO_TX))
		return nullptr;
	struct ip_tunnel_info *src = &md->u.tun_info;
	struct metadata_dst *res = metadata_dst_alloc(src->options_len, METADATA_IP_TUNNEL, flags);
	if (!res)
		return nullptr;
	struct ip_tunnel_info *dst = &res->u.tun_info;
	dst->key.tun_id = src->key.tun_id;
	if (src->mode & IP_TUNNEL_INFO_IPV6)
		memcpy(dst->key.u.ipv6.dst, src->key.u.ipv6.src, sizeof dst->key.u.ipv6.dst);
	else
		dst->key.u.ipv4.dst = src->key.u.ipv4.src;
	dst->key.tun_flags = src->key.tun_flags;
	dst->mode = src->mode | IP_TUNNEL_INFO_TX;
	dst->options_len = src->options_len;
	memcpy(ip_tunnel_info_opts(dst), ip_tunnel_info_opts(src), src->options_len);
	return res;
}

__be16 ip_tunnel_parse_protocol(const struct sk_buff *skb)
{
	const u8 *nh = skb_network_header(skb);
	const long room = skb_tail_pointer(skb) - nh;
	if (nh >= skb->head && room >= 20 && (nh[0] >> 4) == 4)
		return htons(ETH_P_IP);
	if (nh >= skb->head && room >= 40 && (nh[0] >> 4) == 6)
		return htons(ETH_P_IPV6);
	return 0;
}

constexpr struct header_ops ip_tunnel_header_ops = {
	.create = nullptr,
	.parse = nullptr,
	.parse_protocol = ip_tunnel_parse_protocol,
	.validate = nullptr,
};

extern "C++" {
namespace {

// Slot num of a table of secondary encapsulations, taken by ops or given
// back by it: 0, -ERANGE past the table, -1 when another holds the slot.
template <typename Ops>
int encap_slot_add(const Ops **table, const Ops *ops, unsigned int num)
{
	if (num >= MAX_IPTUN_ENCAP_OPS)
		return -ERANGE;
	return cmpxchg(&table[num], nullptr, ops) ? -1 : 0;
}

template <typename Ops>
int encap_slot_del(const Ops **table, const Ops *ops, unsigned int num)
{
	if (num >= MAX_IPTUN_ENCAP_OPS)
		return -ERANGE;
	if (cmpxchg(&table[num], ops, nullptr) != ops)
		return -1;
	synchronize_net();
	return 0;
}

} // namespace
} // extern "C++"

int ip_tunnel_encap_add_ops(const struct ip_tunnel_encap_ops *ops, unsigned int num)
{
	return encap_slot_add(iptun_encaps, ops, num);
}

int ip_tunnel_encap_del_ops(const struct ip_tunnel_encap_ops *ops, unsigned int num)
{
	return encap_slot_del(iptun_encaps, ops, num);
}

int ip6_tnl_encap_add_ops(const struct ip6_tnl_encap_ops *ops, unsigned int num)
{
	return encap_slot_add(ip6tun_encaps, ops, num);
}

int ip6_tnl_encap_del_ops(const struct ip6_tnl_encap_ops *ops, unsigned int num)
{
	return encap_slot_del(ip6tun_encaps, ops, num);
}

int ip_tunnel_encap_err(struct sk_buff *skb, u32 info)
{
	int ret = -ENOENT;
	rcu_read_lock();
	for (const struct ip_tunnel_encap_ops *&slot : iptun_encaps) {
		const struct ip_tunnel_encap_ops *ops = READ_ONCE(slot);
		if (ops && ops->err_handler && !ops->err_handler(skb, info)) {
			ret = 0;
			break;
		}
	}
	rcu_read_unlock();
	return ret;
}

void ip_tunnel_need_metadata(void)
{
	atomic_inc(&ip_tunnel_metadata_cnt);
}

void ip_tunnel_unneed_metadata(void)
{
	atomic_dec(&ip_tunnel_metadata_cnt);
}

void ip_tunnel_core_init(void)
{
	lwtunnel_encap_add_ops(&ip_tun_lwt_ops, LWTUNNEL_ENCAP_IP);
	lwtunnel_encap_add_ops(&ip6_tun_lwt_ops, LWTUNNEL_ENCAP_IP6);
}

} // extern "C"
