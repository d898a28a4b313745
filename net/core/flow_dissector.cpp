// The flow dissector: walks a packet's headers from its network protocol
// (through VLAN tags, IPv4 and IPv6, GRE and IP-in-IP encapsulation) to
// its transport ports, filling the key records the caller's dissector
// names; the flow hash over the result; the namespace's flow-dissector
// program hook.
#include <ovrin/bpf.h>
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/bug.h>
#include <ovrin/jhash.h>
#include <ovrin/math.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/random.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/bpf_ctx.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/in.h>

namespace {

constexpr u16 IP_MF = 0x2000;
constexpr u16 IP_OFFSET = 0x1FFF;
constexpr u16 GRE_CSUM = 0x8000;
constexpr u16 GRE_ROUTING = 0x4000;
constexpr u16 GRE_KEY = 0x2000;
constexpr u16 GRE_SEQ = 0x1000;
constexpr u16 GRE_VERSION = 0x0007;

constexpr struct flow_dissector_key flow_keys_dissector_keys[] = {
	{FLOW_DISSECTOR_KEY_CONTROL, offsetof(struct flow_keys, control)},
	{FLOW_DISSECTOR_KEY_BASIC, offsetof(struct flow_keys, basic)},
	{FLOW_DISSECTOR_KEY_IPV4_ADDRS, offsetof(struct flow_keys, addrs.v4addrs)},
	{FLOW_DISSECTOR_KEY_IPV6_ADDRS, offsetof(struct flow_keys, addrs.v6addrs)},
	{FLOW_DISSECTOR_KEY_PORTS, offsetof(struct flow_keys, ports)},
	{FLOW_DISSECTOR_KEY_ICMP, offsetof(struct flow_keys, icmp)},
	{FLOW_DISSECTOR_KEY_VLAN, offsetof(struct flow_keys, vlan)},
	{FLOW_DISSECTOR_KEY_CVLAN, offsetof(struct flow_keys, cvlan)},
	{FLOW_DISSECTOR_KEY_FLOW_LABEL, offsetof(struct flow_keys, tags)},
	{FLOW_DISSECTOR_KEY_GRE_KEYID, offsetof(struct flow_keys, keyid)},
};

constexpr struct flow_dissector_key flow_keys_basic_dissector_keys[] = {
	{FLOW_DISSECTOR_KEY_CONTROL, offsetof(struct flow_keys, control)},
	{FLOW_DISSECTOR_KEY_BASIC, offsetof(struct flow_keys, basic)},
};

constinit u32 hashrnd = 0;

// A header of len bytes at off, if the data holds it.
const u8 *header_at(const u8 *data, int hlen, int off, int len)
{
	if (off < 0 || off + len > hlen)
		return nullptr;
	return data + off;
}

u16 get16(const u8 *p)
{
	return u16(p[0] << 8 | p[1]);
}

template <class T>
T *target(struct flow_dissector *d, enum flow_dissector_key_id id, void *container)
{
	return static_cast<T *>(skb_flow_dissector_target(d, id, container));
}

// The same flow both ways: the lower address (and its port) first.
void flow_hash_consistentify(struct flow_keys *keys)
{
	if (keys->control.addr_type == FLOW_DISSECTOR_KEY_IPV4_ADDRS) {
		__be32 s = keys->addrs.v4addrs.src, d = keys->addrs.v4addrs.dst;
		if (ntohl(d) < ntohl(s) || (s == d && ntohs(keys->ports.dst) < ntohs(keys->ports.src))) {
			keys->addrs.v4addrs.src = d;
			keys->addrs.v4addrs.dst = s;
			__be16 p = keys->ports.src;
			keys->ports.src = keys->ports.dst;
			keys->ports.dst = p;
		}
	} else if (keys->control.addr_type == FLOW_DISSECTOR_KEY_IPV6_ADDRS) {
		int diff = memcmp(keys->addrs.v6addrs.dst, keys->addrs.v6addrs.src, 16);
		if (diff < 0 || (diff == 0 && ntohs(keys->ports.dst) < ntohs(keys->ports.src))) {
			u8 tmp[16];
			memcpy(tmp, keys->addrs.v6addrs.src, 16);
			memcpy(keys->addrs.v6addrs.src, keys->addrs.v6addrs.dst, 16);
			memcpy(keys->addrs.v6addrs.dst, tmp, 16);
			__be16 p = keys->ports.src;
			keys->ports.src = keys->ports.dst;
			keys->ports.dst = p;
		}
	}
}

// Hashed words: from tags to the end of the addresses in use.
size_t flow_keys_hash_length(const struct flow_keys *keys)
{
	size_t len = offsetof(struct flow_keys, addrs) - offsetof(struct flow_keys, tags);
	if (keys->control.addr_type == FLOW_DISSECTOR_KEY_IPV4_ADDRS)
		len += sizeof keys->addrs.v4addrs;
	else if (keys->control.addr_type == FLOW_DISSECTOR_KEY_IPV6_ADDRS)
		len += sizeof keys->addrs.v6addrs;
	return len / sizeof(u32);
}

// A flow-dissector program's answer: BPF_OK (0) means it dissected.
constexpr u32 bpf_ok = 0;

// What a program found, moved into the caller's keys.
void flow_keys_from_bpf(const struct bpf_flow_keys *keys, struct flow_dissector *d, void *container)
{
	auto *control = target<struct flow_dissector_key_control>(d, FLOW_DISSECTOR_KEY_CONTROL, container);
	auto *basic = target<struct flow_dissector_key_basic>(d, FLOW_DISSECTOR_KEY_BASIC, container);
	control->thoff = keys->thoff;
	if (keys->is_frag)
		control->flags |= FLOW_DIS_IS_FRAGMENT;
	if (keys->is_first_frag)
		control->flags |= FLOW_DIS_FIRST_FRAG;
	if (keys->is_encap)
		control->flags |= FLOW_DIS_ENCAPSULATION;
	basic->n_proto = keys->n_proto;
	basic->ip_proto = keys->ip_proto;
	if (keys->addr_proto == ETH_P_IP && dissector_uses_key(d, FLOW_DISSECTOR_KEY_IPV4_ADDRS)) {
		auto *a = target<struct flow_dissector_key_ipv4_addrs>(d, FLOW_DISSECTOR_KEY_IPV4_ADDRS, container);
		a->src = keys->ipv4_src;
		a->dst = keys->ipv4_dst;
		control->addr_type = FLOW_DISSECTOR_KEY_IPV4_ADDRS;
	} else if (keys->addr_proto == ETH_P_IPV6 && dissector_uses_key(d, FLOW_DISSECTOR_KEY_IPV6_ADDRS)) {
		auto *a = target<struct flow_dissector_key_ipv6_addrs>(d, FLOW_DISSECTOR_KEY_IPV6_ADDRS, container);
		memcpy(a->src, keys->ipv6_src, sizeof a->src);
		memcpy(a->dst, keys->ipv6_dst, sizeof a->dst);
		control->addr_type = FLOW_DISSECTOR_KEY_IPV6_ADDRS;
	}
	if (dissector_uses_key(d, FLOW_DISSECTOR_KEY_PORTS)) {
		auto *ports = target<struct flow_dissector_key_ports>(d, FLOW_DISSECTOR_KEY_PORTS, container);
		ports->src = keys->sport;
		ports->dst = keys->dport;
	}
	if (keys->flow_label && dissector_uses_key(d, FLOW_DISSECTOR_KEY_FLOW_LABEL))
		target<struct flow_dissector_key_tags>(d, FLOW_DISSECTOR_KEY_FLOW_LABEL, container)->flow_label =
			ntohl(keys->flow_label);
}

// The namespace's program: the initial namespace's, when it has one,
// stands for every namespace.
struct bpf_prog *flow_dissector_prog(const struct net *net, const struct sk_buff *skb)
{
	if (!net)
		net = skb->dev ? dev_net(skb->dev) : skb->sk ? sock_net(skb->sk) : nullptr;
	if (!net)
		return nullptr;
	struct bpf_prog_array *run_array = READ_ONCE(init_net.bpf.run_array[NETNS_BPF_FLOW_DISSECTOR]);
	if (!run_array)
		run_array = READ_ONCE(net->bpf.run_array[NETNS_BPF_FLOW_DISSECTOR]);
	return run_array ? READ_ONCE(run_array->items[0].prog) : nullptr;
}

// The built-in dissectors, laid out when the image is built.
template <size_t N>
constexpr struct flow_dissector make_dissector(const struct flow_dissector_key (&keys)[N])
{
	struct flow_dissector d = {};
	for (const struct flow_dissector_key &key : keys) {
		d.used_keys |= 1u << key.key_id;
		d.offset[key.key_id] = u16(key.offset);
	}
	return d;
}

} // namespace

extern "C" {

constinit struct flow_dissector flow_keys_dissector = make_dissector(flow_keys_dissector_keys);
constinit struct flow_dissector flow_keys_basic_dissector = make_dissector(flow_keys_basic_dissector_keys);

__cold void skb_flow_dissector_init(struct flow_dissector *flow_dissector, const struct flow_dissector_key *key,
				    unsigned int key_count)
{
	memset(flow_dissector, 0, sizeof *flow_dissector);
	for (unsigned int i = 0; i < key_count; i++, key++) {
		// Each key once, and control and basic always.
		BUG_ON(dissector_uses_key(flow_dissector, key->key_id));
		flow_dissector->used_keys |= 1u << key->key_id;
		flow_dissector->offset[key->key_id] = u16(key->offset);
	}
	BUG_ON(!dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_CONTROL));
	BUG_ON(!dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_BASIC));
}

bool __skb_flow_dissect(const struct net *net, const struct sk_buff *skb, struct flow_dissector *flow_dissector,
			void *target_container, const void *data_in, __be16 proto, int nhoff, int hlen,
			unsigned int flags)
{
	const u8 *data = static_cast<const u8 *>(data_in);
	if (!data) {
		data = skb->data;
		proto = skb->protocol;
		nhoff = skb_network_offset(skb);
		hlen = int(skb_headlen(skb));
	}
	auto *key_control =
		target<struct flow_dissector_key_control>(flow_dissector, FLOW_DISSECTOR_KEY_CONTROL, target_container);
	auto *key_basic =
		target<struct flow_dissector_key_basic>(flow_dissector, FLOW_DISSECTOR_KEY_BASIC, target_container);
	// A flow-dissector program of the namespace decides for itself.
	if (skb) {
		rcu_read_lock();
		struct bpf_prog *prog = flow_dissector_prog(net, skb);
		if (prog) {
			struct bpf_flow_keys keys;
			struct bpf_flow_dissector ctx = {&keys, skb, data, data + hlen};
			bool ok = bpf_flow_dissect(prog, &ctx, proto, nhoff, hlen, flags);
			rcu_read_unlock();
			flow_keys_from_bpf(&keys, flow_dissector, target_container);
			return ok;
		}
		rcu_read_unlock();
	}
	if (skb && dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_ETH_ADDRS) && skb_mac_header_was_set(skb)) {
		auto *eth = target<struct flow_dissector_key_eth_addrs>(flow_dissector, FLOW_DISSECTOR_KEY_ETH_ADDRS,
									target_container);
		memcpy(eth, skb_mac_header(skb), sizeof *eth);
	}
	bool ret = false;
	u8 ip_proto = 0;
	int vlans = 0;
	bool later_fragment = false;
	for (;;) {
		// The network layer.
		u16 p = ntohs(proto);
		if (p == ETH_P_IP) {
			const u8 *iph = header_at(data, hlen, nhoff, 20);
			int ihl = iph ? (iph[0] & 0x0f) * 4 : 0;
			if (!iph || ihl < 20)
				goto out;
			ip_proto = iph[9];
			if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_IPV4_ADDRS)) {
				auto *addrs = target<struct flow_dissector_key_ipv4_addrs>(
					flow_dissector, FLOW_DISSECTOR_KEY_IPV4_ADDRS, target_container);
				memcpy(&addrs->src, iph + 12, 4);
				memcpy(&addrs->dst, iph + 16, 4);
				key_control->addr_type = FLOW_DISSECTOR_KEY_IPV4_ADDRS;
			}
			if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_IP)) {
				auto *ip = target<struct flow_dissector_key_ip>(flow_dissector, FLOW_DISSECTOR_KEY_IP,
										target_container);
				ip->tos = iph[1];
				ip->ttl = iph[8];
			}
			u16 frag_off = get16(iph + 6);
			nhoff += ihl;
			if (frag_off & (IP_MF | IP_OFFSET)) {
				key_control->flags |= FLOW_DIS_IS_FRAGMENT;
				if (frag_off & IP_OFFSET) {
					later_fragment = true;
				} else {
					key_control->flags |= FLOW_DIS_FIRST_FRAG;
					if (!(flags & FLOW_DISSECTOR_F_PARSE_1ST_FRAG))
						later_fragment = true;
				}
			}
		} else if (p == ETH_P_IPV6) {
			const u8 *ip6 = header_at(data, hlen, nhoff, 40);
			if (!ip6)
				goto out;
			ip_proto = ip6[6];
			if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_IPV6_ADDRS)) {
				auto *addrs = target<struct flow_dissector_key_ipv6_addrs>(
					flow_dissector, FLOW_DISSECTOR_KEY_IPV6_ADDRS, target_container);
				memcpy(addrs->src, ip6 + 8, 16);
				memcpy(addrs->dst, ip6 + 24, 16);
				key_control->addr_type = FLOW_DISSECTOR_KEY_IPV6_ADDRS;
			}
			u32 label = (u32(ip6[1] & 0x0f) << 16) | u32(ip6[2]) << 8 | ip6[3];
			if (label && dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_FLOW_LABEL)) {
				target<struct flow_dissector_key_tags>(flow_dissector, FLOW_DISSECTOR_KEY_FLOW_LABEL,
								       target_container)
					->flow_label = label;
				if (flags & FLOW_DISSECTOR_F_STOP_AT_FLOW_LABEL) {
					nhoff += 40;
					ret = true;
					goto out;
				}
			}
			nhoff += 40;
			if (ip_proto == 44) { // a fragment header
				const u8 *fh = header_at(data, hlen, nhoff, 8);
				if (!fh)
					goto out;
				u16 frag_off = get16(fh + 2);
				ip_proto = fh[0];
				nhoff += 8;
				key_control->flags |= FLOW_DIS_IS_FRAGMENT;
				if (frag_off & 0xfff8)
					later_fragment = true;
				else if (!(flags & FLOW_DISSECTOR_F_PARSE_1ST_FRAG))
					later_fragment = true, key_control->flags |= FLOW_DIS_FIRST_FRAG;
				else
					key_control->flags |= FLOW_DIS_FIRST_FRAG;
			}
		} else if (p == ETH_P_8021Q || p == ETH_P_8021AD) {
			const u8 *vh = header_at(data, hlen, nhoff, 4);
			if (!vh || vlans >= 2)
				goto out;
			enum flow_dissector_key_id id = vlans == 0 ? FLOW_DISSECTOR_KEY_VLAN : FLOW_DISSECTOR_KEY_CVLAN;
			if (dissector_uses_key(flow_dissector, id)) {
				auto *vlan =
					target<struct flow_dissector_key_vlan>(flow_dissector, id, target_container);
				u16 tci = get16(vh);
				vlan->vlan_id = tci & 0x0fff;
				vlan->vlan_dei = (tci >> 12) & 1;
				vlan->vlan_priority = tci >> 13;
				vlan->vlan_tpid = proto;
			}
			vlans++;
			proto = *reinterpret_cast<const __be16 *>(vh + 2);
			nhoff += 4;
			continue;
		} else if (p == ETH_P_MPLS_UC) {
			const u8 *lse = header_at(data, hlen, nhoff, 4);
			if (!lse)
				goto out;
			if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_MPLS)) {
				auto *mpls = target<struct flow_dissector_key_mpls>(
					flow_dissector, FLOW_DISSECTOR_KEY_MPLS, target_container);
				u32 entry = u32(get16(lse)) << 16 | get16(lse + 2);
				mpls->mpls_label = entry >> 12;
				mpls->mpls_tc = (entry >> 9) & 7;
				mpls->mpls_bos = (entry >> 8) & 1;
				mpls->mpls_ttl = entry & 0xff;
			}
			ret = true;
			goto out;
		} else if (p == ETH_P_ARP) {
			ret = true;
			goto out;
		} else {
			goto out;
		}
		if (later_fragment) {
			ret = true;
			goto out;
		}
		// The transport layer, or an encapsulation.
		if (ip_proto == IPPROTO_IPIP || ip_proto == IPPROTO_IPV6) {
			key_control->flags |= FLOW_DIS_ENCAPSULATION;
			if (flags & FLOW_DISSECTOR_F_STOP_AT_ENCAP) {
				ret = true;
				goto out;
			}
			proto = htons(ip_proto == IPPROTO_IPIP ? ETH_P_IP : ETH_P_IPV6);
			continue;
		}
		if (ip_proto == IPPROTO_GRE) {
			const u8 *gre = header_at(data, hlen, nhoff, 4);
			if (!gre)
				goto out;
			u16 gflags = get16(gre);
			// Version 0 without routing only.
			if (gflags & (GRE_VERSION | GRE_ROUTING)) {
				ret = true;
				goto out;
			}
			key_control->flags |= FLOW_DIS_ENCAPSULATION;
			if (flags & FLOW_DISSECTOR_F_STOP_AT_ENCAP) {
				ret = true;
				goto out;
			}
			proto = *reinterpret_cast<const __be16 *>(gre + 2);
			int off = 4;
			if (gflags & GRE_CSUM)
				off += 4;
			if (gflags & GRE_KEY) {
				const u8 *key = header_at(data, hlen, nhoff + off, 4);
				if (!key)
					goto out;
				if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_GRE_KEYID))
					memcpy(&target<struct flow_dissector_key_keyid>(
							flow_dissector, FLOW_DISSECTOR_KEY_GRE_KEYID, target_container)
							->keyid,
					       key, 4);
				off += 4;
			}
			if (gflags & GRE_SEQ)
				off += 4;
			nhoff += off;
			if (proto == htons(ETH_P_TEB)) {
				const u8 *eth = header_at(data, hlen, nhoff, ETH_HLEN);
				if (!eth)
					goto out;
				proto = *reinterpret_cast<const __be16 *>(eth + 12);
				nhoff += ETH_HLEN;
			}
			continue;
		}
		break;
	}
	if (ip_proto == IPPROTO_TCP && dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_TCP)) {
		const u8 *th = header_at(data, hlen, nhoff, 20);
		if (th)
			target<struct flow_dissector_key_tcp>(flow_dissector, FLOW_DISSECTOR_KEY_TCP, target_container)
				->flags = htons(get16(th + 12) & 0x0FFF);
	}
	if ((ip_proto == IPPROTO_ICMP || ip_proto == IPPROTO_ICMPV6) &&
	    dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_ICMP)) {
		const u8 *ih = header_at(data, hlen, nhoff, 2);
		if (ih) {
			auto *icmp = target<struct flow_dissector_key_icmp>(flow_dissector, FLOW_DISSECTOR_KEY_ICMP,
									    target_container);
			icmp->type = ih[0];
			icmp->code = ih[1];
		}
	}
	if (dissector_uses_key(flow_dissector, FLOW_DISSECTOR_KEY_PORTS) &&
	    (ip_proto == IPPROTO_TCP || ip_proto == IPPROTO_UDP || ip_proto == IPPROTO_UDPLITE ||
	     ip_proto == IPPROTO_SCTP)) {
		const u8 *ports = header_at(data, hlen, nhoff, 4);
		if (ports)
			memcpy(&target<struct flow_dissector_key_ports>(flow_dissector, FLOW_DISSECTOR_KEY_PORTS,
									target_container)
					->ports,
			       ports, 4);
	}
	ret = true;
out:
	key_control->thoff = u16(ovrin::min(nhoff, skb ? int(skb->len) : hlen));
	key_basic->n_proto = proto;
	key_basic->ip_proto = ip_proto;
	return ret;
}

bool skb_flow_dissect_flow_keys(const struct sk_buff *skb, struct flow_keys *flow, unsigned int flags)
{
	memset(flow, 0, sizeof *flow);
	return __skb_flow_dissect(nullptr, skb, &flow_keys_dissector, flow, nullptr, 0, 0, 0, flags);
}

u32 flow_hash_from_keys(struct flow_keys *keys)
{
	if (!hashrnd) {
		u32 r;
		do
			get_random_bytes(&r, sizeof r);
		while (!r);
		hashrnd = r;
	}
	flow_hash_consistentify(keys);
	u32 hash = jhash2(reinterpret_cast<const u32 *>(&keys->tags), u32(flow_keys_hash_length(keys)), hashrnd);
	return hash ? hash : 1;
}

void __skb_get_hash(struct sk_buff *skb)
{
	struct flow_keys keys;
	skb_flow_dissect_flow_keys(skb, &keys, FLOW_DISSECTOR_F_STOP_AT_FLOW_LABEL);
	skb->hash = flow_hash_from_keys(&keys);
	skb->l4_hash = keys.ports.ports != 0;
	skb->sw_hash = 1;
}

u32 skb_get_poff(const struct sk_buff *skb)
{
	struct flow_keys keys;
	memset(&keys, 0, sizeof keys);
	if (!__skb_flow_dissect(nullptr, skb, &flow_keys_basic_dissector, &keys, nullptr, 0, 0, 0, 0))
		return 0;
	u32 poff = keys.control.thoff;
	const u8 *data = skb->data;
	int hlen = int(skb_headlen(skb));
	switch (keys.basic.ip_proto) {
	case IPPROTO_TCP: {
		const u8 *th = header_at(data, hlen, int(poff), 20);
		if (!th)
			return poff;
		return poff + ovrin::max(u32(th[12] >> 4) * 4, 20u);
	}
	case IPPROTO_UDP:
	case IPPROTO_UDPLITE:
		return poff + 8;
	case IPPROTO_SCTP:
		return poff + 12;
	case IPPROTO_ICMP:
	case IPPROTO_ICMPV6:
		return poff + 8;
	case IPPROTO_GRE:
		return poff + 4;
	default:
		return poff;
	}
}

bool bpf_flow_dissect(struct bpf_prog *prog, struct bpf_flow_dissector *ctx, __be16 proto, int nhoff, int hlen,
		      unsigned int flags)
{
	struct bpf_flow_keys *keys = ctx->flow_keys;
	memset(keys, 0, sizeof *keys);
	keys->n_proto = proto;
	keys->nhoff = u16(nhoff);
	keys->thoff = u16(nhoff);
	keys->flags = flags;
	u32 result = bpf_prog_run(prog, ctx);
	// The offsets stay within the data, whatever the program wrote.
	keys->nhoff = u16(ovrin::min(int(keys->nhoff), hlen));
	keys->thoff = u16(ovrin::max(ovrin::min(int(keys->thoff), hlen), int(keys->nhoff)));
	return result == bpf_ok;
}

int flow_dissector_bpf_prog_attach_check(struct net *net, struct bpf_prog *)
{
	if (net == &init_net) {
		// The initial namespace's program would shadow another's.
		struct net *ns;
		for_each_net(ns) {
			if (ns != &init_net && ns->bpf.run_array[NETNS_BPF_FLOW_DISSECTOR])
				return -EEXIST;
		}
	} else if (init_net.bpf.run_array[NETNS_BPF_FLOW_DISSECTOR]) {
		return -EEXIST;
	}
	return 0;
}

} // extern "C"
