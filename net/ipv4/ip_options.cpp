// IPv4 header options: parsing and checking of the options of received
// packets and of the options sockets give, their rewriting on receive
// (record route, time stamps, source routes), on forwarding and in
// fragments, the options of a reply, and writing them into headers being
// built.  Offsets kept in `ip_options` count from the start of the IP
// header; an option's pointer byte counts from 1 at its kind byte.
#include <ovrin/cred.h>
#include <ovrin/icmp.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/ip_fib.h>
#include <ovrin/net.h>
#include <ovrin/printk.h>
#include <ovrin/route.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <uapi/ovrin/rtnetlink.h>

namespace {

constexpr unsigned int IPHDR = sizeof(struct iphdr);

// Whether the namespace's owner granted raw-network rights: the
// privileged option kinds of sockets need it.
bool may_use_raw(struct net *net)
{
	return ns_capable(net->user_ns, CAP_NET_RAW);
}

void put_be32(unsigned char *p, __be32 v)
{
	memcpy(p, &v, 4);
}

__be32 get_be32(const unsigned char *p)
{
	__be32 v;
	memcpy(&v, p, 4);
	return v;
}

// The structural check of a security label: where it fails, or null.
unsigned char *cipso_bad_byte(unsigned char *opt)
{
	unsigned int len = opt[1];
	if (len < 8)
		return opt + 1;
	if (get_be32(opt + 2) == 0)
		return opt + 2;
	for (unsigned int tag = 6; tag < len;) {
		if (tag + 1 >= len)
			return opt + tag;
		unsigned int tlen = opt[tag + 1];
		if (tlen == 0 || tag + tlen > len)
			return opt + tag + 1;
		tag += tlen;
	}
	return nullptr;
}

// Parses one time stamp option at opt (length optlen already checked
// against the area): the offending byte, or null.
unsigned char *parse_timestamp(struct net *net, struct ip_options *opt, unsigned char *optptr, unsigned int optlen,
			       struct sk_buff *skb, struct rtable *rt, __be32 *spec_dst, unsigned char *iph)
{
	if (opt->ts)
		return optptr;
	if (optlen < 4)
		return optptr + 1;
	if (optptr[2] < 5)
		return optptr + 2;
	unsigned int ptr = optptr[2];
	if (ptr <= optlen) {
		unsigned char *timeptr = nullptr;
		if (ptr + 3 > optlen)
			return optptr + 2;
		switch (optptr[3] & 0xF) {
		case IPOPT_TS_TSONLY:
			if (skb)
				timeptr = &optptr[ptr - 1];
			opt->ts_needtime = 1;
			optptr[2] = u8(ptr + 4);
			break;
		case IPOPT_TS_TSANDADDR:
			if (ptr + 7 > optlen)
				return optptr + 2;
			if (rt) {
				if (!*spec_dst)
					*spec_dst = fib_compute_spec_dst(skb);
				put_be32(&optptr[ptr - 1], *spec_dst);
				timeptr = &optptr[ptr + 3];
			}
			opt->ts_needaddr = 1;
			opt->ts_needtime = 1;
			optptr[2] = u8(ptr + 8);
			break;
		case IPOPT_TS_PRESPEC:
			if (ptr + 7 > optlen)
				return optptr + 2;
			// The slot names another host: ours to pass on untouched.
			if (inet_addr_type(net, get_be32(&optptr[ptr - 1])) == RTN_UNICAST)
				break;
			if (skb)
				timeptr = &optptr[ptr + 3];
			opt->ts_needtime = 1;
			optptr[2] = u8(ptr + 8);
			break;
		default:
			if (!skb && !may_use_raw(net))
				return optptr + 3;
			break;
		}
		if (timeptr) {
			put_be32(timeptr, inet_current_timestamp());
			opt->is_changed = 1;
		}
	} else if ((optptr[3] & 0xF) != IPOPT_TS_PRESPEC) {
		unsigned int overflow = optptr[3] >> 4;
		if (overflow == 15)
			return optptr + 3;
		if (skb) {
			optptr[3] = u8((optptr[3] & 0xF) | ((overflow + 1) << 4));
			opt->is_changed = 1;
		}
	}
	opt->ts = u8(optptr - iph);
	return nullptr;
}

// Drops the reference a saved route word holds, if it holds one.
void refdst_drop(unsigned long refdst)
{
	if (refdst && !(refdst & SKB_DST_NOREF))
		dst_release(reinterpret_cast<struct dst_entry *>(refdst & SKB_DST_PTRMASK));
}

} // namespace

extern "C" int __ip_options_compile(struct net *net, struct ip_options *opt, struct sk_buff *skb, __be32 *info)
{
	struct rtable *rt = skb ? skb_rtable(skb) : nullptr;
	unsigned char *optptr = skb ? skb_network_header(skb) + IPHDR : opt->__data;
	unsigned char *iph = optptr - IPHDR;
	unsigned char *bad = nullptr;
	__be32 spec_dst = 0;

	for (int l = opt->optlen; l > 0;) {
		if (*optptr == IPOPT_END) {
			for (optptr++, l--; l > 0; optptr++, l--) {
				if (*optptr != IPOPT_END) {
					*optptr = IPOPT_END;
					opt->is_changed = 1;
				}
			}
			break;
		}
		if (*optptr == IPOPT_NOOP) {
			l--;
			optptr++;
			continue;
		}
		if (l < 2) {
			bad = optptr;
			break;
		}
		unsigned int optlen = optptr[1];
		if (optlen < 2 || int(optlen) > l) {
			bad = optptr;
			break;
		}
		switch (*optptr) {
		case IPOPT_SSRR:
		case IPOPT_LSRR:
			if (optlen < 3) {
				bad = optptr + 1;
				break;
			}
			if (optptr[2] < 4) {
				bad = optptr + 2;
				break;
			}
			if (opt->srr) {
				bad = optptr;
				break;
			}
			if (!skb) {
				// A socket's route starts with the first hop, which the
				// header's destination carries: keep it aside.
				if (optptr[2] != 4 || optlen < 7 || ((optlen - 3) & 3)) {
					bad = optptr + 1;
					break;
				}
				opt->faddr = get_be32(&optptr[3]);
				if (optlen > 7)
					memmove(&optptr[3], &optptr[7], optlen - 7);
			}
			opt->is_strictroute = (optptr[0] == IPOPT_SSRR);
			opt->srr = u8(optptr - iph);
			break;
		case IPOPT_RR:
			if (opt->rr) {
				bad = optptr;
				break;
			}
			if (optlen < 3) {
				bad = optptr + 1;
				break;
			}
			if (optptr[2] < 4) {
				bad = optptr + 2;
				break;
			}
			if (optptr[2] <= optlen) {
				if (optptr[2] + 3u > optlen) {
					bad = optptr + 2;
					break;
				}
				if (rt) {
					if (!spec_dst)
						spec_dst = fib_compute_spec_dst(skb);
					put_be32(&optptr[optptr[2] - 1], spec_dst);
					opt->is_changed = 1;
				}
				optptr[2] += 4;
				opt->rr_needaddr = 1;
			}
			opt->rr = u8(optptr - iph);
			break;
		case IPOPT_TIMESTAMP:
			bad = parse_timestamp(net, opt, optptr, optlen, skb, rt, &spec_dst, iph);
			break;
		case IPOPT_RA:
			if (optlen < 4) {
				bad = optptr + 1;
				break;
			}
			if (optptr[2] == 0 && optptr[3] == 0)
				opt->router_alert = u8(optptr - iph);
			break;
		case IPOPT_CIPSO:
			if ((!skb && !may_use_raw(net)) || opt->cipso) {
				bad = optptr;
				break;
			}
			opt->cipso = u8(optptr - iph);
			bad = cipso_bad_byte(optptr);
			break;
		default:
			if (!skb && !may_use_raw(net))
				bad = optptr;
			break;
		}
		if (bad)
			break;
		l -= int(optlen);
		optptr += optlen;
	}
	if (!bad)
		return 0;
	if (info)
		*info = htonl(u32(bad - iph) << 24);
	return -EINVAL;
}

extern "C" int ip_options_compile(struct net *net, struct ip_options *opt, struct sk_buff *skb)
{
	__be32 info = 0;
	int err = __ip_options_compile(net, opt, skb, &info);
	if (err && skb)
		__icmp_send(skb, ICMP_PARAMETERPROB, 0, info, &IPCB(skb)->opt);
	return err;
}

extern "C" void ip_options_build(struct sk_buff *skb, struct ip_options *opt, __be32 daddr, struct rtable *rt,
				 int is_frag)
{
	unsigned char *iph = skb_network_header(skb);
	memcpy(&IPCB(skb)->opt, opt, sizeof(struct ip_options));
	memcpy(iph + IPHDR, opt->__data, opt->optlen);
	opt = &IPCB(skb)->opt;

	// The header carries the first hop; the route's last slot the end.
	if (opt->srr)
		put_be32(iph + opt->srr + iph[opt->srr + 1] - 4, daddr);

	if (!is_frag) {
		if (opt->rr_needaddr)
			ip_rt_get_source(iph + opt->rr + iph[opt->rr + 2] - 5, skb, rt);
		if (opt->ts_needaddr)
			ip_rt_get_source(iph + opt->ts + iph[opt->ts + 2] - 9, skb, rt);
		if (opt->ts_needtime)
			put_be32(iph + opt->ts + iph[opt->ts + 2] - 5, inet_current_timestamp());
		return;
	}
	if (opt->rr) {
		memset(iph + opt->rr, IPOPT_NOOP, iph[opt->rr + 1]);
		opt->rr = 0;
		opt->rr_needaddr = 0;
	}
	if (opt->ts) {
		memset(iph + opt->ts, IPOPT_NOOP, iph[opt->ts + 1]);
		opt->ts = 0;
		opt->ts_needaddr = opt->ts_needtime = 0;
	}
}

extern "C" int __ip_options_echo(struct net *net, struct ip_options *dopt, struct sk_buff *skb,
				 const struct ip_options *sopt)
{
	// Cleared in line: sixteen bytes are not worth a call.
	*dopt = {};
	if (sopt->optlen == 0)
		return 0;
	unsigned char *sptr = skb_network_header(skb);
	unsigned char *dptr = dopt->__data;

	if (sopt->rr) {
		unsigned int optlen = sptr[sopt->rr + 1];
		unsigned int ptr = sptr[sopt->rr + 2];
		dopt->rr = u8(dopt->optlen + IPHDR);
		memcpy(dptr, sptr + sopt->rr, optlen);
		if (sopt->rr_needaddr && ptr <= optlen) {
			if (ptr + 3 > optlen)
				return -EINVAL;
			dptr[2] = u8(ptr + 4);
			dopt->rr_needaddr = 1;
		}
		dptr += optlen;
		dopt->optlen = u8(dopt->optlen + optlen);
	}
	if (sopt->ts) {
		unsigned int optlen = sptr[sopt->ts + 1];
		unsigned int ptr = sptr[sopt->ts + 2];
		dopt->ts = u8(dopt->optlen + IPHDR);
		memcpy(dptr, sptr + sopt->ts, optlen);
		if (ptr <= optlen) {
			if (sopt->ts_needaddr) {
				if (ptr + 3 > optlen)
					return -EINVAL;
				dopt->ts_needaddr = 1;
				ptr += 4;
			}
			if (sopt->ts_needtime) {
				if (ptr + 3 > optlen)
					return -EINVAL;
				if ((dptr[3] & 0xF) != IPOPT_TS_PRESPEC) {
					dopt->ts_needtime = 1;
					ptr += 4;
				} else if (ptr + 7 <= optlen &&
					   inet_addr_type(net, get_be32(dptr + ptr - 1)) != RTN_UNICAST) {
					dopt->ts_needtime = 1;
					ptr += 8;
				}
			}
			dptr[2] = u8(ptr);
		}
		dptr += optlen;
		dopt->optlen = u8(dopt->optlen + optlen);
	}
	if (sopt->srr) {
		const unsigned char *start = sptr + sopt->srr;
		unsigned int optlen = start[1];
		int from = start[2];
		int to = 0;
		__be32 faddr = 0;
		if (from > int(optlen))
			from = int(optlen) + 1;
		from -= 4;
		// from - 1 is the byte offset of the last address used; it
		// becomes the reply's first hop, and the earlier ones follow in
		// reverse order.
		if (from > 3) {
			faddr = get_be32(&start[from - 1]);
			for (from -= 4, to = 4; from > 3; from -= 4, to += 4)
				memcpy(&dptr[to - 1], &start[from - 1], 4);
			// A route whose first slot names the sender itself
			// would send the reply back to it through itself.
			if (memcmp(&ip_hdr(skb)->saddr, &start[from + 3], 4) == 0)
				to -= 4;
		}
		if (to > 3) {
			dopt->faddr = faddr;
			dptr[0] = start[0];
			dptr[1] = u8(to + 3);
			dptr[2] = 4;
			dptr += to + 3;
			dopt->srr = u8(dopt->optlen + IPHDR);
			dopt->optlen = u8(dopt->optlen + to + 3);
			dopt->is_strictroute = sopt->is_strictroute;
		}
	}
	if (sopt->cipso) {
		unsigned int optlen = sptr[sopt->cipso + 1];
		dopt->cipso = u8(dopt->optlen + IPHDR);
		memcpy(dptr, sptr + sopt->cipso, optlen);
		dptr += optlen;
		dopt->optlen = u8(dopt->optlen + optlen);
	}
	while (dopt->optlen & 3) {
		*dptr++ = IPOPT_END;
		dopt->optlen++;
	}
	return 0;
}

extern "C" void ip_options_fragment(struct sk_buff *skb)
{
	unsigned char *optptr = skb_network_header(skb) + IPHDR;
	struct ip_options *opt = &IPCB(skb)->opt;
	int l = opt->optlen;

	while (l > 0) {
		if (*optptr == IPOPT_END)
			return;
		if (*optptr == IPOPT_NOOP) {
			l--;
			optptr++;
			continue;
		}
		int optlen = l > 1 ? optptr[1] : 0;
		if (optlen < 2 || optlen > l)
			return;
		if (!IPOPT_COPIED(*optptr))
			memset(optptr, IPOPT_NOOP, size_t(optlen));
		l -= optlen;
		optptr += optlen;
	}
	opt->ts = 0;
	opt->rr = 0;
	opt->rr_needaddr = 0;
	opt->ts_needaddr = 0;
	opt->ts_needtime = 0;
}

extern "C" void ip_options_undo(struct ip_options *opt)
{
	if (opt->srr) {
		unsigned char *optptr = opt->__data + opt->srr - IPHDR;
		if (optptr[1] >= 7)
			memmove(optptr + 7, optptr + 3, optptr[1] - 7u);
		put_be32(optptr + 3, opt->faddr);
	}
	if (opt->rr_needaddr) {
		unsigned char *optptr = opt->__data + opt->rr - IPHDR;
		optptr[2] -= 4;
		memset(&optptr[optptr[2] - 1], 0, 4);
	}
	if (opt->ts) {
		unsigned char *optptr = opt->__data + opt->ts - IPHDR;
		if (opt->ts_needtime) {
			optptr[2] -= 4;
			memset(&optptr[optptr[2] - 1], 0, 4);
			if ((optptr[3] & 0xF) == IPOPT_TS_PRESPEC)
				optptr[2] -= 4;
		}
		if (opt->ts_needaddr) {
			optptr[2] -= 4;
			memset(&optptr[optptr[2] - 1], 0, 4);
		}
	}
}

extern "C" int ip_options_get(struct net *net, struct ip_options_rcu **optp, sockptr_t data, int optlen)
{
	if (optlen < 0 || optlen > MAX_IPOPTLEN)
		return -EINVAL;
	auto *opt = static_cast<struct ip_options_rcu *>(
		kzalloc(sizeof(struct ip_options_rcu) + ((unsigned(optlen) + 3) & ~3u), GFP_KERNEL));
	if (!opt)
		return -ENOMEM;
	if (optlen && copy_from_sockptr(opt->opt.__data, data, size_t(optlen))) {
		kfree(opt);
		return -EFAULT;
	}
	while (optlen & 3)
		opt->opt.__data[optlen++] = IPOPT_END;
	opt->opt.optlen = u8(optlen);
	if (optlen && ip_options_compile(net, &opt->opt, nullptr)) {
		kfree(opt);
		return -EINVAL;
	}
	kfree(*optp);
	*optp = opt;
	return 0;
}

extern "C" void ip_forward_options(struct sk_buff *skb)
{
	struct ip_options *opt = &IPCB(skb)->opt;
	struct rtable *rt = skb_rtable(skb);
	unsigned char *raw = skb_network_header(skb);

	if (opt->rr_needaddr) {
		unsigned char *optptr = raw + opt->rr;
		ip_rt_get_source(&optptr[optptr[2] - 5], skb, rt);
		opt->is_changed = 1;
	}
	if (opt->srr_is_hit) {
		unsigned char *optptr = raw + opt->srr;
		unsigned int ptr = optptr[2], space = optptr[1];
		for (; ptr <= space; ptr += 4) {
			if (ptr + 3 > space)
				break;
			if (memcmp(&opt->nexthop, &optptr[ptr - 1], 4) == 0)
				break;
		}
		if (ptr + 3 <= space) {
			opt->is_changed = 1;
			ip_hdr(skb)->daddr = opt->nexthop;
			ip_rt_get_source(&optptr[ptr - 1], skb, rt);
			optptr[2] = u8(ptr + 4);
		} else if (net_ratelimit()) {
			pr_crit("IPv4: %s(): Argh! Destination lost!\n", __func__);
		}
		if (opt->ts_needaddr) {
			optptr = raw + opt->ts;
			ip_rt_get_source(&optptr[optptr[2] - 9], skb, rt);
			opt->is_changed = 1;
		}
	}
	if (opt->is_changed) {
		opt->is_changed = 0;
		ip_send_check(ip_hdr(skb));
	}
}

extern "C" int ip_options_rcv_srr(struct sk_buff *skb, struct net_device *dev)
{
	struct ip_options *opt = &IPCB(skb)->opt;
	struct iphdr *iph = ip_hdr(skb);
	unsigned char *optptr = skb_network_header(skb) + opt->srr;
	struct rtable *rt = skb_rtable(skb);

	if (!rt)
		return 0;
	if (skb->pkt_type != PACKET_HOST)
		return -EINVAL;
	if (rt->rt_type == RTN_UNICAST) {
		if (!opt->is_strictroute)
			return 0;
		// A strict route may not pass through a hop it does not name.
		__icmp_send(skb, ICMP_PARAMETERPROB, 0, htonl(16u << 24), opt);
		return -EINVAL;
	}
	if (rt->rt_type != RTN_LOCAL)
		return -EINVAL;

	unsigned int ptr = optptr[2], space = optptr[1];
	__be32 nexthop = 0;
	for (; ptr <= space; ptr += 4) {
		if (ptr + 3 > space) {
			__icmp_send(skb, ICMP_PARAMETERPROB, 0, htonl(u32(opt->srr + 2) << 24), opt);
			return -EINVAL;
		}
		nexthop = get_be32(&optptr[ptr - 1]);
		unsigned long orefdst = skb->_skb_refdst;
		skb->_skb_refdst = 0;
		int err = ip_route_input_noref(skb, nexthop, iph->saddr, iph->tos, dev);
		struct rtable *rt2 = skb_rtable(skb);
		if (err || (rt2->rt_type != RTN_UNICAST && rt2->rt_type != RTN_LOCAL)) {
			skb_dst_drop(skb);
			skb->_skb_refdst = orefdst;
			return -EINVAL;
		}
		refdst_drop(orefdst);
		if (rt2->rt_type != RTN_LOCAL)
			break;
		// This host is the next hop too: take the following one.
		iph->daddr = nexthop;
		opt->is_changed = 1;
	}
	if (ptr <= space) {
		opt->srr_is_hit = 1;
		opt->nexthop = nexthop;
		opt->is_changed = 1;
	}
	return 0;
}
