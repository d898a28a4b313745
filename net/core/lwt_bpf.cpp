// Routes that run BPF programs ("encap bpf"): up to three programs a
// route's lightweight-tunnel state holds, run on input (received packets
// routed locally or forwarded), on output (locally made packets) and on
// transmit (before the neighbour output, where they may push headers,
// redirect or route the packet again); and the IP headers the push
// helpers of input and transmit programs add.
#include <ovrin/bpf.h>
#include <ovrin/byteorder.h>
#include <ovrin/dst.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/flow.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/ip.h>
#include <ovrin/ipv6.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/neighbour.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/route.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <uapi/ovrin/bpf_tunnel.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/lwtunnel.h>

namespace {

using ovrin::pol;

struct bpf_lwt_prog {
	struct bpf_prog *prog;
	char *name;
};

struct bpf_lwt {
	struct bpf_lwt_prog in;
	struct bpf_lwt_prog out;
	struct bpf_lwt_prog xmit;
	int family;
};

constexpr int MAX_PROG_NAME = 256;

constexpr struct nla_policy bpf_prog_policy[LWT_BPF_PROG_MAX + 1] = {
	pol(NLA_UNSPEC),
	pol(NLA_U32),			    // LWT_BPF_PROG_FD
	pol(NLA_NUL_STRING, MAX_PROG_NAME), // LWT_BPF_PROG_NAME
};

constexpr struct nla_policy bpf_nl_policy[LWT_BPF_MAX + 1] = {
	pol(NLA_UNSPEC),
	pol(NLA_NESTED), // LWT_BPF_IN
	pol(NLA_NESTED), // LWT_BPF_OUT
	pol(NLA_NESTED), // LWT_BPF_XMIT
	pol(NLA_U32),	 // LWT_BPF_XMIT_HEADROOM
};

struct bpf_lwt *bpf_lwt_lwtunnel(struct lwtunnel_state *lws)
{
	return reinterpret_cast<struct bpf_lwt *>(lws->data);
}

// The room a device's link-layer header takes, aligned.
unsigned int ll_reserved_space(const struct net_device *dev)
{
	return (dev->hard_header_len & ~(HH_DATA_MOD - 1)) + HH_DATA_MOD;
}

int run_lwt_bpf(struct sk_buff *skb, struct bpf_lwt_prog *lwt, bool can_redirect)
{
	local_bh_disable();
	rcu_read_lock();
	bpf_compute_data_pointers(skb);
	unsigned char *cb = qdisc_skb_cb(skb)->data;
	unsigned char saved[sizeof qdisc_skb_cb(skb)->data];
	const bool uses_cb = lwt->prog->cb_access;
	if (uses_cb) {
		memcpy(saved, cb, sizeof saved);
		memset(cb, 0, sizeof saved);
	}
	int ret = int(bpf_prog_run(lwt->prog, skb));
	if (uses_cb)
		memcpy(cb, saved, sizeof saved);
	switch (ret) {
	case BPF_OK:
	case BPF_LWT_REROUTE:
		break;
	case BPF_REDIRECT:
		if (!can_redirect) {
			pr_warn_once("Illegal redirect return code in prog %s\n", lwt->name ? lwt->name : "<unknown>");
			ret = BPF_OK;
		} else {
			skb_reset_mac_header(skb);
			ret = skb_do_redirect(skb);
			if (!ret)
				ret = BPF_REDIRECT;
		}
		break;
	case BPF_DROP:
		kfree_skb(skb);
		ret = -EPERM;
		break;
	default:
		pr_warn_once("bpf-lwt: Illegal return value %u, expect packet loss\n", unsigned(ret));
		kfree_skb(skb);
		ret = -EINVAL;
		break;
	}
	rcu_read_unlock();
	local_bh_enable();
	return ret;
}

int input_reroute(struct sk_buff *skb)
{
	int err;
	if (skb->protocol == htons(ETH_P_IP)) {
		struct net_device *dev = skb_dst(skb)->dev;
		const struct iphdr *iph = ip_hdr(skb);
		dev_hold(dev);
		skb_dst_drop(skb);
		err = ip_route_input_noref(skb, iph->daddr, iph->saddr, iph->tos, dev);
		dev_put(dev);
	} else if (skb->protocol == htons(ETH_P_IPV6)) {
		skb_dst_drop(skb);
		err = ipv6_stub->ipv6_route_input ? ipv6_stub->ipv6_route_input(skb) : -EAFNOSUPPORT;
	} else {
		err = -EAFNOSUPPORT;
	}
	if (err) {
		kfree_skb(skb);
		return err;
	}
	return skb_dst(skb)->input(skb);
}

int bpf_input(struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);
	struct lwtunnel_state *lws = dst->lwtstate;
	struct bpf_lwt *bpf = bpf_lwt_lwtunnel(lws);
	if (bpf->in.prog) {
		int ret = run_lwt_bpf(skb, &bpf->in, false);
		if (ret < 0)
			return ret;
		if (ret == BPF_LWT_REROUTE)
			return input_reroute(skb);
	}
	if (!lws->orig_input) {
		kfree_skb(skb);
		return -EINVAL;
	}
	return lws->orig_input(skb);
}

int bpf_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	struct lwtunnel_state *lws = skb_dst(skb)->lwtstate;
	struct bpf_lwt *bpf = bpf_lwt_lwtunnel(lws);
	if (bpf->out.prog) {
		int ret = run_lwt_bpf(skb, &bpf->out, false);
		if (ret < 0)
			return ret;
	}
	if (!lws->orig_output) {
		pr_warn_once("orig_output not set on dst for prog %s\n", bpf->out.name ? bpf->out.name : "<unknown>");
		kfree_skb(skb);
		return -EINVAL;
	}
	return lws->orig_output(net, sk, skb);
}

// Routes the packet again by its (new) network header and sends it
// through the new route.
int xmit_reroute(struct sk_buff *skb)
{
	struct net_device *l3mdev = skb_dst(skb)->dev;
	int oif = l3mdev_master_ifindex_rcu(l3mdev);
	int err = -EAFNOSUPPORT;
	struct dst_entry *dst;
	if (skb->protocol != htons(ETH_P_IP) && skb->protocol != htons(ETH_P_IPV6))
		goto drop;
	{
		struct sock *sk = sk_to_full_sk(skb->sk);
		struct net *net;
		u32 uid = 0;
		if (sk) {
			if (sk->sk_bound_dev_if)
				oif = sk->sk_bound_dev_if;
			net = sock_net(sk);
			uid = sk->sk_uid.val;
		} else {
			net = dev_net(l3mdev);
		}
		if (skb->protocol == htons(ETH_P_IP)) {
			const struct iphdr *iph = ip_hdr(skb);
			struct flowi4 fl4 = {};
			fl4.flowi4_oif = oif;
			fl4.flowi4_mark = skb->mark;
			fl4.flowi4_uid = uid;
			fl4.flowi4_tos = iph->tos & 0x1e;
			fl4.flowi4_flags = FLOWF_ANY_SOURCE;
			fl4.flowi4_proto = iph->protocol;
			fl4.daddr = iph->daddr;
			fl4.saddr = iph->saddr;
			struct rtable *rt = ip_route_output_key(net, &fl4);
			if (IS_ERR(rt)) {
				err = int(PTR_ERR(rt));
				goto drop;
			}
			dst = &rt->dst;
		} else {
			const struct ipv6hdr *ip6h = reinterpret_cast<const struct ipv6hdr *>(skb_network_header(skb));
			struct flowi6 fl6 = {};
			fl6.__fl_common.flowic_oif = oif;
			fl6.__fl_common.flowic_mark = skb->mark;
			fl6.__fl_common.flowic_uid = uid;
			fl6.__fl_common.flowic_proto = ip6h->nexthdr;
			fl6.flowlabel = *reinterpret_cast<const __be32 *>(ip6h) & htonl(0x0fffffff);
			memcpy(fl6.daddr, &ip6h->daddr, 16);
			memcpy(fl6.saddr, &ip6h->saddr, 16);
			if (!ipv6_stub->ipv6_dst_lookup_flow)
				goto drop;
			dst = ipv6_stub->ipv6_dst_lookup_flow(net, skb->sk, &fl6, nullptr);
			if (IS_ERR(dst)) {
				err = int(PTR_ERR(dst));
				goto drop;
			}
		}
	}
	if (dst->error) {
		err = dst->error;
		dst_release(dst);
		goto drop;
	}
	err = skb_cow_head(skb, ll_reserved_space(dst->dev));
	if (err) {
		dst_release(dst);
		goto drop;
	}
	skb_dst_drop(skb);
	skb_dst_set(skb, dst);
	err = dst_output(dev_net(dst->dev), skb->sk, skb);
	return err == 0 || err == NET_XMIT_CN ? LWTUNNEL_XMIT_DONE : -ENOBUFS;
drop:
	kfree_skb(skb);
	return err;
}

int bpf_xmit(struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);
	struct bpf_lwt *bpf = bpf_lwt_lwtunnel(dst->lwtstate);
	if (!bpf->xmit.prog)
		return LWTUNNEL_XMIT_CONTINUE;
	const unsigned int hh_len = dst->dev->hard_header_len;
	const __be16 proto = skb->protocol;
	int ret = run_lwt_bpf(skb, &bpf->xmit, true);
	switch (ret) {
	case BPF_OK:
		// A program that changes the family must route again.
		if (skb->protocol != proto) {
			kfree_skb(skb);
			return -EINVAL;
		}
		if (skb_headroom(skb) < hh_len) {
			const unsigned int grow = (hh_len - skb_headroom(skb) + 15) & ~15U;
			if (pskb_expand_head(skb, int(grow), 0, GFP_ATOMIC)) {
				kfree_skb(skb);
				return -ENOMEM;
			}
		}
		return LWTUNNEL_XMIT_CONTINUE;
	case BPF_REDIRECT:
		return LWTUNNEL_XMIT_DONE;
	case BPF_LWT_REROUTE:
		return xmit_reroute(skb);
	default:
		return ret;
	}
}

void bpf_lwt_prog_destroy(struct bpf_lwt_prog *p)
{
	if (p->prog)
		bpf_prog_put(p->prog);
	kfree(p->name);
}

void bpf_destroy_state(struct lwtunnel_state *lws)
{
	struct bpf_lwt *bpf = bpf_lwt_lwtunnel(lws);
	bpf_lwt_prog_destroy(&bpf->in);
	bpf_lwt_prog_destroy(&bpf->out);
	bpf_lwt_prog_destroy(&bpf->xmit);
}

int bpf_parse_prog(struct nlattr *attr, struct bpf_lwt_prog *prog, enum bpf_prog_type type)
{
	struct nlattr *tb[LWT_BPF_PROG_MAX + 1];
	int err = nla_parse_nested_deprecated(tb, LWT_BPF_PROG_MAX, attr, bpf_prog_policy, nullptr);
	if (err < 0)
		return err;
	if (!tb[LWT_BPF_PROG_FD] || !tb[LWT_BPF_PROG_NAME])
		return -EINVAL;
	prog->name = nla_strdup(tb[LWT_BPF_PROG_NAME], GFP_ATOMIC);
	if (!prog->name)
		return -ENOMEM;
	struct bpf_prog *p = bpf_prog_get_type_dev(nla_get_u32(tb[LWT_BPF_PROG_FD]), type, false);
	if (IS_ERR(p))
		return int(PTR_ERR(p));
	prog->prog = p;
	return 0;
}

int bpf_build_state(struct net *, struct nlattr *nla, unsigned int family, const void *, struct lwtunnel_state **ts,
		    struct netlink_ext_ack *extack)
{
	if (family != AF_INET && family != AF_INET6)
		return -EAFNOSUPPORT;
	struct nlattr *tb[LWT_BPF_MAX + 1];
	int err = nla_parse_nested_deprecated(tb, LWT_BPF_MAX, nla, bpf_nl_policy, extack);
	if (err < 0)
		return err;
	if (!tb[LWT_BPF_IN] && !tb[LWT_BPF_OUT] && !tb[LWT_BPF_XMIT])
		return -EINVAL;
	struct lwtunnel_state *lws = lwtunnel_state_alloc(int(sizeof(struct bpf_lwt)));
	if (!lws)
		return -ENOMEM;
	lws->type = LWTUNNEL_ENCAP_BPF;
	struct bpf_lwt *bpf = bpf_lwt_lwtunnel(lws);
	const struct {
		int attr;
		u16 flag;
		struct bpf_lwt_prog *slot;
		enum bpf_prog_type type;
	} progs[] = {
		{LWT_BPF_IN, LWTUNNEL_STATE_INPUT_REDIRECT, &bpf->in, BPF_PROG_TYPE_LWT_IN},
		{LWT_BPF_OUT, LWTUNNEL_STATE_OUTPUT_REDIRECT, &bpf->out, BPF_PROG_TYPE_LWT_OUT},
		{LWT_BPF_XMIT, LWTUNNEL_STATE_XMIT_REDIRECT, &bpf->xmit, BPF_PROG_TYPE_LWT_XMIT},
	};
	for (const auto &p : progs) {
		if (!tb[p.attr])
			continue;
		lws->flags |= p.flag;
		err = bpf_parse_prog(tb[p.attr], p.slot, p.type);
		if (err)
			goto fail;
	}
	if (tb[LWT_BPF_XMIT_HEADROOM]) {
		const u32 headroom = nla_get_u32(tb[LWT_BPF_XMIT_HEADROOM]);
		if (headroom > LWT_BPF_MAX_HEADROOM) {
			err = -ERANGE;
			goto fail;
		}
		lws->headroom = u16(headroom);
	}
	bpf->family = int(family);
	*ts = lws;
	return 0;
fail:
	bpf_destroy_state(lws);
	kfree(lws);
	return err;
}

int bpf_fill_encap_info(struct sk_buff *skb, struct lwtunnel_state *lws)
{
	struct bpf_lwt *bpf = bpf_lwt_lwtunnel(lws);
	const struct bpf_lwt_prog *progs[] = {&bpf->in, &bpf->out, &bpf->xmit};
	for (int i = 0; i < 3; i++) {
		const struct bpf_lwt_prog *p = progs[i];
		if (!p->prog)
			continue;
		struct nlattr *nest = nla_nest_start(skb, LWT_BPF_IN + i);
		if (!nest)
			return -EMSGSIZE;
		if (p->name && nla_put_string(skb, LWT_BPF_PROG_NAME, p->name))
			return -EMSGSIZE;
		nla_nest_end(skb, nest);
	}
	return 0;
}

// A nest header and a full-length name for each of the three programs.
int bpf_encap_nlsize(struct lwtunnel_state *)
{
	return 3 * (8 + 4 + MAX_PROG_NAME);
}

bool prog_names_differ(const struct bpf_lwt_prog *a, const struct bpf_lwt_prog *b)
{
	if (!a->name || !b->name)
		return a->name != b->name;
	return strcmp(a->name, b->name) != 0;
}

// Programs compare by name: a request to delete a route builds its state
// again with new instances of the programs.
int bpf_encap_cmp(struct lwtunnel_state *a, struct lwtunnel_state *b)
{
	const struct bpf_lwt *x = bpf_lwt_lwtunnel(a), *y = bpf_lwt_lwtunnel(b);
	return prog_names_differ(&x->in, &y->in) || prog_names_differ(&x->out, &y->out) ||
	       prog_names_differ(&x->xmit, &y->xmit);
}

constexpr struct lwtunnel_encap_ops bpf_encap_ops = {
	.build_state = bpf_build_state,
	.destroy_state = bpf_destroy_state,
	.output = bpf_output,
	.input = bpf_input,
	.fill_encap = bpf_fill_encap_info,
	.get_encap_size = bpf_encap_nlsize,
	.cmp_encap = bpf_encap_cmp,
	.xmit = bpf_xmit,
};

// Segmentation of a TCP packet now inside the pushed header: the kind of
// tunnel it crosses, by the outer header's protocol.
int handle_gso_encap(struct sk_buff *skb, bool ipv4, u32 encap_len)
{
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	if (!(shinfo->gso_type & (SKB_GSO_TCPV4 | SKB_GSO_TCPV6)))
		return -ENOTSUPP;
	const u8 *nh = skb_network_header(skb);
	u32 off;
	u8 proto;
	if (ipv4) {
		off = u32(nh[0] & 0xf) * 4;
		proto = nh[9];
	} else {
		off = 40;
		proto = nh[6];
	}
	unsigned int type;
	switch (proto) {
	case IPPROTO_GRE:
		if (encap_len < off + 4)
			return -EINVAL;
		type = (nh[off] & 0x80) ? SKB_GSO_GRE_CSUM : SKB_GSO_GRE;
		break;
	case IPPROTO_UDP:
		if (encap_len < off + 8)
			return -EINVAL;
		type = (nh[off + 6] | nh[off + 7]) ? SKB_GSO_UDP_TUNNEL_CSUM : SKB_GSO_UDP_TUNNEL;
		break;
	case IPPROTO_IPIP:
	case IPPROTO_IPV6:
		type = ipv4 ? SKB_GSO_IPXIP4 : SKB_GSO_IPXIP6;
		break;
	default:
		return -EPROTONOSUPPORT;
	}
	shinfo->gso_type |= type | SKB_GSO_DODGY;
	if (shinfo->gso_size == GSO_BY_FRAGS) {
		pr_warn_once("bpf-lwt: segment size of a packet cut by its fragments left alone\n");
	} else {
		shinfo->gso_size = u16(shinfo->gso_size - encap_len);
	}
	shinfo->gso_segs = 0;
	return 0;
}

int push_ip_encap(struct sk_buff *skb, const u8 *hdr, u32 len, bool ingress)
{
	if (len < 20 || len > LWT_BPF_MAX_HEADROOM)
		return -EINVAL;
	bool ipv4;
	switch (hdr[0] >> 4) {
	case 4:
		if (len < u32(hdr[0] & 0xf) * 4)
			return -EINVAL;
		ipv4 = true;
		break;
	case 6:
		if (len < 40)
			return -EINVAL;
		ipv4 = false;
		break;
	default:
		return -EINVAL;
	}
	int err = skb_cow_head(skb, len + (ingress ? skb->mac_len : ll_reserved_space(skb_dst(skb)->dev)));
	if (err)
		return err;
	skb->inner_network_header = skb->network_header;
	skb->inner_transport_header = skb->transport_header;
	skb->inner_mac_header = u16(skb->data - skb->head);
	skb->inner_protocol = skb->protocol;
	skb->encapsulation = 1;
	skb_push(skb, len);
	skb_reset_network_header(skb);
	memcpy(skb->data, hdr, len);
	bpf_compute_data_pointers(skb);
	skb->hash = 0;
	skb->sw_hash = 0;
	skb->l4_hash = 0;
	if (ipv4) {
		skb->protocol = htons(ETH_P_IP);
		struct iphdr *iph = ip_hdr(skb);
		if (!iph->check)
			iph->check = ip_fast_csum(iph, iph->ihl);
	} else {
		skb->protocol = htons(ETH_P_IPV6);
	}
	// A received packet's complete checksum takes in the header as it
	// stays, its own checksum filled in.
	if (ingress)
		skb_postpush_rcsum(skb, skb->data, len);
	return skb_is_gso(skb) ? handle_gso_encap(skb, ipv4, len) : 0;
}

u64 push_encap(u64 skb, u64 type, u64 hdr, u64 len, bool ingress)
{
	if (u32(type) != BPF_LWT_ENCAP_IP)
		return u64(-EINVAL);
	return u64(s64(push_ip_encap(reinterpret_cast<struct sk_buff *>(unsigned(skb)),
				     reinterpret_cast<const u8 *>(unsigned(hdr)), u32(len), ingress)));
}

} // namespace

extern "C" {

int __init bpf_lwt_init(void)
{
	return lwtunnel_encap_add_ops(&bpf_encap_ops, LWTUNNEL_ENCAP_BPF);
}
subsys_initcall(bpf_lwt_init);

u64 bpf_lwt_in_push_encap(u64 skb, u64 type, u64 hdr, u64 len, u64)
{
	return push_encap(skb, type, hdr, len, true);
}

u64 bpf_lwt_xmit_push_encap(u64 skb, u64 type, u64 hdr, u64 len, u64)
{
	return push_encap(skb, type, hdr, len, false);
}

constinit const struct bpf_func_proto bpf_lwt_in_push_encap_proto = {
	.func = bpf_lwt_in_push_encap,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING, ARG_PTR_TO_MEM, ARG_CONST_SIZE},
};

constinit const struct bpf_func_proto bpf_lwt_xmit_push_encap_proto = {
	.func = bpf_lwt_xmit_push_encap,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING, ARG_PTR_TO_MEM, ARG_CONST_SIZE},
};

} // extern "C"
