// The receive side of the policies: the flow key of a packet, the check
// that the transforms a received packet went through are the ones its
// inbound or forward policy requires, and the replacement of a forwarded
// packet's route by its bundle.
#include "xfrm_internal.h"

#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/ip.h>
#include <ovrin/netdevice.h>
#include <ovrin/route.h>
#include <ovrin/security.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/in.h>

namespace {

constexpr u8 PROTO_SCTP = 132, PROTO_DCCP = 33, PROTO_UDPLITE = 136, PROTO_GRE = 47;
constexpr u8 PROTO_ESP = 50, PROTO_AH = 51, PROTO_COMP = 108;
constexpr u16 GRE_CSUM = 0x8000, GRE_KEY = 0x2000;

// Makes n bytes behind the IPv4 header readable: the first of them, or
// null.
const u8 *transport_bytes(struct sk_buff *skb, unsigned int n)
{
	const unsigned int ihl = ip_hdr(skb)->ihl * 4u;
	const u8 *th = skb_network_header(skb) + ihl;
	if (!pskb_may_pull(skb, unsigned(th + n - skb->data)))
		return nullptr;
	return skb_network_header(skb) + ihl;
}

// A 16-bit field of a header as it lies there (no alignment assumed).
inline __be16 load_be16(const u8 *p)
{
	__be16 v;
	auto *d = reinterpret_cast<u8 *>(&v);
	d[0] = p[0];
	d[1] = p[1];
	return v;
}

void decode4(struct sk_buff *skb, struct flowi *fl, bool reverse)
{
	struct flowi4 *fl4 = &fl->u.ip4;
	const struct iphdr *iph = ip_hdr(skb);
	// Cleared word by word: a handful of stores instead of a call.
	static_assert(sizeof(*fl4) % sizeof(u32) == 0 && alignof(struct flowi4) >= alignof(u32), "flow key words");
	u32 *words = reinterpret_cast<u32 *>(fl4);
#pragma GCC unroll 32
	for (unsigned int i = 0; i < sizeof(*fl4) / sizeof(u32); i++)
		words[i] = 0;
	fl4->flowi4_mark = skb->mark;
	if (reverse) {
		fl4->flowi4_oif = skb->skb_iif;
	} else {
		const struct dst_entry *dst = skb_dst(skb);
		fl4->flowi4_oif = dst && dst->dev ? dst->dev->ifindex : 0;
	}
	const u8 proto = iph->protocol;
	fl4->flowi4_proto = proto;
	fl4->daddr = reverse ? iph->saddr : iph->daddr;
	fl4->saddr = reverse ? iph->daddr : iph->saddr;
	fl4->flowi4_tos = u8(iph->tos & ~3u);
	if (iph->frag_off & htons(IP_MF | IP_OFFSET))
		return;
	const u8 *p;
	switch (proto) {
	case IPPROTO_UDP:
	case PROTO_UDPLITE:
	case IPPROTO_TCP:
	case PROTO_SCTP:
	case PROTO_DCCP:
		if ((p = transport_bytes(skb, 4)) != nullptr) {
			const __be16 sport = load_be16(p), dport = load_be16(p + 2);
			fl4->fl4_sport = reverse ? dport : sport;
			fl4->fl4_dport = reverse ? sport : dport;
		}
		break;
	case IPPROTO_ICMP:
		if ((p = transport_bytes(skb, 2)) != nullptr) {
			fl4->fl4_icmp_type = p[0];
			fl4->fl4_icmp_code = p[1];
		}
		break;
	case PROTO_ESP:
		if ((p = transport_bytes(skb, 4)) != nullptr)
			__builtin_memcpy(&fl4->uli.spi, p, 4);
		break;
	case PROTO_AH:
		if ((p = transport_bytes(skb, 8)) != nullptr)
			__builtin_memcpy(&fl4->uli.spi, p + 4, 4);
		break;
	case PROTO_COMP:
		if ((p = transport_bytes(skb, 4)) != nullptr)
			fl4->uli.spi = htonl(u32(p[2]) << 8 | p[3]);
		break;
	case PROTO_GRE:
		if ((p = transport_bytes(skb, 12)) != nullptr) {
			const u16 flags = u16(p[0] << 8 | p[1]);
			if (flags & GRE_KEY)
				__builtin_memcpy(&fl4->uli.gre_key, p + ((flags & GRE_CSUM) ? 8 : 4), 4);
		}
		break;
	default:
		fl4->uli.spi = 0;
		break;
	}
}

constexpr u8 PROTO_ICMPV6 = 58, PROTO_MH = 135;
constexpr u8 EXT_HOPOPTS = 0, EXT_ROUTING = 43, EXT_FRAGMENT = 44, EXT_DSTOPTS = 60;
constexpr unsigned int IPV6_HLEN = 40;

// Whether n bytes at offset off from the network header can be read.
bool net_bytes(struct sk_buff *skb, unsigned int off, unsigned int n)
{
	const u8 *want = skb_network_header(skb) + off + n;
	return want <= skb->data || pskb_may_pull(skb, unsigned(want - skb->data));
}

void decode6(struct sk_buff *skb, struct flowi *fl, bool reverse)
{
	struct flowi6 *fl6 = &fl->u.ip6;
	*fl6 = {};
	fl6->__fl_common.flowic_mark = skb->mark;
	if (reverse) {
		fl6->__fl_common.flowic_oif = skb->skb_iif;
	} else {
		const struct dst_entry *dst = skb_dst(skb);
		fl6->__fl_common.flowic_oif = dst && dst->dev ? dst->dev->ifindex : 0;
	}
	if (!net_bytes(skb, 0, IPV6_HLEN))
		return;
	{
		// Version and flow label, lengths, next header, hop limit, then
		// source and destination.
		const u8 *nh = skb_network_header(skb);
		__builtin_memcpy(reverse ? fl6->saddr : fl6->daddr, nh + 24, 16);
		__builtin_memcpy(reverse ? fl6->daddr : fl6->saddr, nh + 8, 16);
	}
	u8 nexthdr = skb_network_header(skb)[6];
	unsigned int off = IPV6_HLEN;
	bool fragment = false;
	while (net_bytes(skb, off, 2)) {
		const u8 *p = skb_network_header(skb) + off;
		switch (nexthdr) {
		case EXT_FRAGMENT:
			fragment = true;
			[[fallthrough]];
		case EXT_HOPOPTS:
		case EXT_ROUTING:
		case EXT_DSTOPTS:
			nexthdr = p[0];
			off += (unsigned(p[1]) + 1) * 8;
			continue;
		case IPPROTO_UDP:
		case PROTO_UDPLITE:
		case IPPROTO_TCP:
		case PROTO_SCTP:
		case PROTO_DCCP:
			if (!fragment && net_bytes(skb, off, 4)) {
				const u8 *q = skb_network_header(skb) + off;
				const __be16 sport = load_be16(q), dport = load_be16(q + 2);
				fl6->uli.ports.sport = reverse ? dport : sport;
				fl6->uli.ports.dport = reverse ? sport : dport;
			}
			break;
		case PROTO_ICMPV6:
			if (!fragment) {
				fl6->uli.icmpt.type = p[0];
				fl6->uli.icmpt.code = p[1];
			}
			break;
		case PROTO_MH:
			if (!fragment && net_bytes(skb, off, 3))
				fl6->uli.mht.type = skb_network_header(skb)[off + 2];
			break;
		case PROTO_GRE:
			if (!fragment && net_bytes(skb, off, 12)) {
				p = skb_network_header(skb) + off;
				const u16 flags = u16(p[0] << 8 | p[1]);
				if (flags & GRE_KEY)
					__builtin_memcpy(&fl6->uli.gre_key, p + ((flags & GRE_CSUM) ? 8 : 4), 4);
			}
			break;
		default:
			// AH, ESP, IPComp and the rest: no ports.
			fl6->uli.spi = 0;
			break;
		}
		fl6->__fl_common.flowic_proto = nexthdr;
		return;
	}
	// The chain runs past what the packet holds.
	fl6->__fl_common.flowic_proto = 0;
}

bool state_addr_match(const struct xfrm_tmpl *t, const struct xfrm_state *x)
{
	switch (t->encap_family) {
	case AF_INET:
		return !t->saddr.a4 || t->saddr.a4 == x->props.saddr.a4;
	case AF_INET6: {
		static constexpr u32 zero[4] = {};
		return !memcmp(t->saddr.a6, zero, sizeof zero) ||
		       !memcmp(t->saddr.a6, x->props.saddr.a6, sizeof t->saddr.a6);
	}
	default:
		return false;
	}
}

// Whether state x satisfies template t of a check for interface if_id.
bool state_ok(const struct xfrm_tmpl *t, const struct xfrm_state *x, u32 if_id)
{
	if (atomic_read(&x->tunnel_users))
		return t->optional && state_addr_match(t, x);
	return x->id.proto == t->id.proto && (!t->id.spi || x->id.spi == t->id.spi) &&
	       (!t->reqid || x->props.reqid == t->reqid) && x->props.mode == t->mode &&
	       (t->allalgs || ((t->aalgos >> x->props.aalgo) & 1) ||
		!(t->id.proto == PROTO_AH || t->id.proto == PROTO_ESP || t->id.proto == PROTO_COMP ||
		  t->id.proto == IPSEC_PROTO_ANY)) &&
	       (x->props.mode == XFRM_MODE_TRANSPORT || state_addr_match(t, x)) && (!if_id || x->if_id == if_id);
}

// Template t against the path from start: the index after the state that
// satisfies it, start for an optional transport template, or -1 with
// *idxp set to a failing state's index (or -1).
int policy_ok(const struct xfrm_tmpl *t, const struct sec_path *sp, int start, u32 if_id, int *idxp)
{
	if (t->optional && t->mode == XFRM_MODE_TRANSPORT)
		return start;
	*idxp = -1;
	for (int idx = start; idx < sp->len; idx++) {
		if (state_ok(t, sp->xvec[idx], if_id))
			return idx + 1;
		if (sp->xvec[idx]->props.mode != XFRM_MODE_TRANSPORT) {
			if (idx < sp->verified_cnt)
				continue;
			if (!t->optional)
				*idxp = idx;
			return -1;
		}
	}
	return -1;
}

void secpath_reject(int idx, struct sk_buff *skb, const struct flowi *fl)
{
	const struct sec_path *sp = skb_sec_path(skb);
	if (!sp || idx < 0 || idx >= sp->len)
		return;
	struct xfrm_state *x = sp->xvec[idx];
	if (x->type && x->type->reject)
		x->type->reject(x, skb, fl);
}

} // namespace

extern "C" int __xfrm_decode_session(struct sk_buff *skb, struct flowi *fl, unsigned int family, int reverse)
{
	if (family == AF_INET)
		decode4(skb, fl, reverse != 0);
	else if (family == AF_INET6)
		decode6(skb, fl, reverse != 0);
	else
		return -EAFNOSUPPORT;
	return security_xfrm_decode_session(skb, &fl->u.__fl_common.flowic_secid);
}

extern "C" int __xfrm_policy_check(struct sock *sk, int dir, struct sk_buff *skb, unsigned short family)
{
	struct net *net = dev_net(skb->dev);
	struct xfrm_policy *pols[XFRM_POLICY_TYPE_MAX] = {};
	int npols = 0, xfrm_nr = 0, pi;
	const int reverse = dir & ~XFRM_POLICY_MASK;
	u32 if_id = 0;
	struct flowi fl;
	dir &= XFRM_POLICY_MASK;

	const struct xfrm_if_cb *ifcb = xfrm_if_get_cb();
	if (ifcb) {
		struct xfrm_if *xi = ifcb->decode_session(skb, family);
		if (xi) {
			if_id = xi->p.if_id;
			net = xi->net;
		}
	}
	if (__xfrm_decode_session(skb, &fl, family, reverse) < 0) {
		XFRM_INC_STATS(net, OVRIN_MIB_XFRMINHDRERROR);
		return 0;
	}

	struct sec_path *sp = skb_sec_path(skb);
	if (sp) {
		for (int i = sp->len - 1; i >= 0; i--) {
			struct xfrm_state *x = sp->xvec[i];
			if (!xfrm_selector_match(&x->sel, &fl, family)) {
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMINSTATEMISMATCH);
				return 0;
			}
		}
	}

	struct xfrm_policy *pol = nullptr;
	sk = sk_to_full_sk(sk);
	if (sk && sk->sk_policy[XFRM_POLICY_IN]) {
		pol = xfrm_sk_policy_lookup(sk, dir, &fl, family, if_id);
		if (IS_ERR(pol)) {
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMINPOLERROR);
			return 0;
		}
	}
	if (!pol)
		pol = xfrm_policy_lookup(net, &fl, family, u8(dir), if_id);
	if (IS_ERR(pol)) {
		XFRM_INC_STATS(net, OVRIN_MIB_XFRMINPOLERROR);
		return 0;
	}

	if (!pol) {
		if (net->xfrm.policy_default[dir] == XFRM_USERPOLICY_BLOCK) {
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMINNOPOLS);
			return 0;
		}
		if (sp) {
			for (int i = 0; i < sp->len; i++) {
				if (sp->xvec[i]->props.mode != XFRM_MODE_TRANSPORT) {
					secpath_reject(i, skb, &fl);
					XFRM_INC_STATS(net, OVRIN_MIB_XFRMINNOPOLS);
					return 0;
				}
			}
		}
		return 1;
	}

	pol->curlft.use_time = u64(ktime_get_real_seconds());
	pols[0] = pol;
	npols++;
	if (pols[0]->type != XFRM_POLICY_TYPE_MAIN) {
		pols[1] = xfrm_policy_lookup_bytype(net, XFRM_POLICY_TYPE_MAIN, &fl, family, XFRM_POLICY_IN, if_id);
		if (pols[1]) {
			if (IS_ERR(pols[1])) {
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMINPOLERROR);
				xfrm_pol_put(pols[0]);
				return 0;
			}
			pols[1]->curlft.use_time = u64(ktime_get_real_seconds());
			npols++;
		}
	}

	int xerr_idx = -1;
	if (pol->action == XFRM_POLICY_ALLOW) {
		static constinit struct sec_path dummy = {};
		struct xfrm_tmpl *tp[XFRM_MAX_DEPTH];
		struct xfrm_tmpl *stp[XFRM_MAX_DEPTH];
		struct xfrm_tmpl **tpp = tp;
		int ti = 0, i, k;

		sp = skb_sec_path(skb);
		if (!sp)
			sp = &dummy;
		for (pi = 0; pi < npols; pi++) {
			if (pols[pi] != pol && pols[pi]->action != XFRM_POLICY_ALLOW) {
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMINPOLBLOCK);
				goto reject;
			}
			// A policy holds at most XFRM_MAX_DEPTH templates; more
			// than that together cannot be matched.
			if (ti + pols[pi]->xfrm_nr > XFRM_MAX_DEPTH) {
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMINBUFFERERROR);
				goto reject_error;
			}
			for (i = 0; i < pols[pi]->xfrm_nr; i++)
				tpp[ti++] = &pols[pi]->xfrm_vec[i];
		}
		xfrm_nr = ti;
		if (npols > 1) {
			xfrm_tmpl_sort(stp, tpp, xfrm_nr, family);
			tpp = stp;
		}
		// The templates are matched innermost last; k carries through
		// the path, so each state can satisfy only one of them.
		for (i = xfrm_nr - 1, k = 0; i >= 0; i--) {
			int next = policy_ok(tpp[i], sp, k, if_id, &xerr_idx);
			if (next < 0) {
				if (tpp[i]->optional)
					continue;
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMINTMPLMISMATCH);
				goto reject;
			}
			k = next;
		}
		for (i = k; i < sp->len; i++) {
			if (sp->xvec[i]->props.mode != XFRM_MODE_TRANSPORT) {
				xerr_idx = i;
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMINTMPLMISMATCH);
				goto reject;
			}
		}
		xfrm_pols_put(pols, npols);
		if (sp != &dummy)
			sp->verified_cnt = k;
		return 1;
	}
	XFRM_INC_STATS(net, OVRIN_MIB_XFRMINPOLBLOCK);

reject:
	secpath_reject(xerr_idx, skb, &fl);
reject_error:
	xfrm_pols_put(pols, npols);
	return 0;
}

extern "C" int __xfrm_route_forward(struct sk_buff *skb, unsigned short family)
{
	struct net *net = dev_net(skb->dev);
	struct flowi fl;
	if (__xfrm_decode_session(skb, &fl, family, 0) < 0) {
		XFRM_INC_STATS(net, OVRIN_MIB_XFRMFWDHDRERROR);
		return 0;
	}
	skb_dst_force(skb);
	if (!skb_dst(skb)) {
		XFRM_INC_STATS(net, OVRIN_MIB_XFRMFWDHDRERROR);
		return 0;
	}
	struct dst_entry *dst = xfrm_lookup(net, skb_dst(skb), &fl, nullptr, XFRM_LOOKUP_QUEUE);
	if (IS_ERR(dst)) {
		// The lookup let go of the packet's route.
		skb->_skb_refdst = 0;
		return 0;
	}
	skb_dst_set(skb, dst);
	return 1;
}
