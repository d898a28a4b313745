// ICMP for IPv4: receiving and dispatching messages by type, answering
// echo and time stamp requests, handing errors to the protocols (and raw
// sockets) whose packets they quote, and sending errors for the whole
// IPv4 layer.  What goes out is limited twice: a system-wide token
// bucket and a per-host bucket in the peer cache.  Every message leaves
// from the namespace's control socket, through datagram assembly.
#include <ovrin/export.h>
#include <ovrin/icmp.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inetdevice.h>
#include <ovrin/inetpeer.h>
#include <ovrin/ip.h>
#include <ovrin/ip_fib.h>
#include <ovrin/jiffies.h>
#include <ovrin/net.h>
#include <ovrin/ping.h>
#include <ovrin/prandom.h>
#include <ovrin/printk.h>
#include <ovrin/raw.h>
#include <ovrin/route.h>
#include <ovrin/security.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/errqueue.h>
#include <uapi/ovrin/if.h>
#include <uapi/ovrin/rtnetlink.h>
#include <uapi/ovrin/socket.h>

namespace {

// Internetwork-control precedence, the TOS of every error.
constexpr u8 PREC_INTERNETCONTROL = 0xc0;
constexpr u8 TOS_MASK = 0x1e;

bool icmp_discard(struct sk_buff *)
{
	return true;
}

bool icmp_unreach(struct sk_buff *skb);
bool icmp_redirect(struct sk_buff *skb);
bool icmp_echo(struct sk_buff *skb);
bool icmp_timestamp(struct sk_buff *skb);

constexpr struct icmp_control icmp_pointers[NR_ICMP_TYPES + 1] = {
	[ICMP_ECHOREPLY] = {.handler = ping_rcv},
	[1] = {.handler = icmp_discard, .error = 1},
	[2] = {.handler = icmp_discard, .error = 1},
	[ICMP_DEST_UNREACH] = {.handler = icmp_unreach, .error = 1},
	[ICMP_SOURCE_QUENCH] = {.handler = icmp_unreach, .error = 1},
	[ICMP_REDIRECT] = {.handler = icmp_redirect, .error = 1},
	[6] = {.handler = icmp_discard, .error = 1},
	[7] = {.handler = icmp_discard, .error = 1},
	[ICMP_ECHO] = {.handler = icmp_echo},
	[9] = {.handler = icmp_discard, .error = 1},
	[10] = {.handler = icmp_discard, .error = 1},
	[ICMP_TIME_EXCEEDED] = {.handler = icmp_unreach, .error = 1},
	[ICMP_PARAMETERPROB] = {.handler = icmp_unreach, .error = 1},
	[ICMP_TIMESTAMP] = {.handler = icmp_timestamp},
	[ICMP_TIMESTAMPREPLY] = {.handler = icmp_discard},
	[ICMP_INFO_REQUEST] = {.handler = icmp_discard},
	[ICMP_INFO_REPLY] = {.handler = icmp_discard},
	[ICMP_ADDRESS] = {.handler = icmp_discard},
	[ICMP_ADDRESSREPLY] = {.handler = icmp_discard},
};

u32 min_u32(u32 a, u32 b)
{
	return a < b ? a : b;
}

bool is_error_type(int type)
{
	return type >= 0 && type <= NR_ICMP_TYPES && icmp_pointers[type].error;
}

// What a reply or an error is built from: the packet answered or quoted
// (copied from offset, data_len bytes), the message head (8 bytes, or 20
// for a time stamp reply) and the reply's options.
struct icmp_bxm {
	struct sk_buff *skb;
	int offset;
	int data_len;
	struct {
		struct icmphdr icmph;
		__be32 times[3];
	} data;
	int head_len;
	struct ip_options_data replyopts;
};

// The system-wide bucket: tokens left and the jiffies of the last refill.
struct icmp_global_state {
	spinlock_t lock;
	u32 credit;
	u32 stamp;
};
constinit struct icmp_global_state icmp_global = {.lock = __SPIN_LOCK_UNLOCKED(icmp_global.lock)};

void icmpmsg_count(struct net *net, int index)
{
	auto *mib = static_cast<struct icmpmsg_mib *>(net->mib.icmpmsg_statistics);
	if (mib)
		atomic_long_inc(&mib->mibs[index]);
}

u32 reply_mark(struct net *net, u32 mark)
{
	return READ_ONCE(net->ipv4.sysctl_fwmark_reflect) ? mark : 0;
}

u32 root_uid(struct net *net)
{
	// The initial user namespace maps every id to itself.
	if (net->user_ns == &init_user_ns)
		return 0;
	return make_kuid(net->user_ns, 0).val;
}

// Types outside the mask, later types and path-MTU discovery's
// "fragmentation needed" are never limited.
bool icmpv4_mask_allow(struct net *net, int type, int code)
{
	if (type > NR_ICMP_TYPES)
		return true;
	if (type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED)
		return true;
	return !((1 << type) & READ_ONCE(net->ipv4.sysctl_icmp_ratemask));
}

bool icmpv4_global_allow(struct net *net, int type, int code)
{
	return icmpv4_mask_allow(net, type, code) || icmp_global_allow();
}

bool icmpv4_xrlim_allow(struct net *net, struct rtable *rt, struct flowi4 *fl4, int type, int code)
{
	struct dst_entry *dst = &rt->dst;
	if (icmpv4_mask_allow(net, type, code))
		return true;
	if (dst->dev && (dst->dev->flags & IFF_LOOPBACK))
		return true;
	rcu_read_lock();
	int vif = l3mdev_master_ifindex_rcu(dst->dev);
	rcu_read_unlock();
	struct inet_peer *peer = inet_getpeer_v4(net->ipv4.peers, fl4->daddr, vif, 1);
	bool rc = inet_peer_xrlim_allow(peer, READ_ONCE(net->ipv4.sysctl_icmp_ratelimit));
	if (peer)
		inet_putpeer(peer);
	return rc;
}

// The control socket, held for one message (bottom halves are off).
struct sock *icmp_xmit_lock(struct net *net)
{
	struct sock *sk = net->ipv4.icmp_sk;
	if (!sk)
		return nullptr;
	if (!spin_trylock(&sk->sk_lock.slock))
		return nullptr; // this processor is already sending one
	return sk;
}

void icmp_xmit_unlock(struct sock *sk)
{
	spin_unlock(&sk->sk_lock.slock);
}

// Copies len bytes and sums them from zero, as receivers do: the copying
// sum starts from all ones and so writes a zero sum as 0xffffffff, which
// would make a message of nothing but zeros carry checksum 0, not 0xffff.
__wsum copied_sum(const void *from, void *to, int len)
{
	__wsum csum = csum_partial_copy_nocheck(from, to, len);
	if (unlikely(csum == ~0U))
		csum = csum_partial(to, len, 0);
	return csum;
}

// Copies len bytes of the answered packet into a buffer being built,
// adding their sum to the buffer's.
int icmp_glue_bits(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb)
{
	auto *param = static_cast<struct icmp_bxm *>(from);
	int start = param->offset + offset;
	__wsum csum;
	// Bytes in the linear part are copied and summed in one pass.
	if (start >= 0 && start + len <= int(skb_headlen(param->skb)))
		csum = copied_sum(param->skb->data + start, to, len);
	else
		csum = skb_copy_and_csum_bits(param->skb, start, reinterpret_cast<u8 *>(to), len);
	skb->csum = csum_block_add(skb->csum, csum, odd);
	return 0;
}

void icmp_push_reply(struct sock *sk, struct icmp_bxm *param, struct flowi4 *fl4, struct ipcm_cookie *ipc,
		     struct rtable **rt)
{
	if (ip_append_data(sk, fl4, icmp_glue_bits, param, param->data_len + param->head_len, param->head_len, ipc, rt,
			   MSG_DONTWAIT) < 0) {
		__ICMP_INC_STATS(sock_net(sk), ICMP_MIB_OUTERRORS);
		ip_flush_pending_frames(sk);
		return;
	}
	struct sk_buff *skb = skb_peek(&sk->sk_write_queue);
	if (!skb)
		return;
	// The head went unfilled into the first buffer: write it, and fold
	// every buffer's sum into the message's checksum.
	struct icmphdr *icmph = icmp_hdr(skb);
	__wsum csum = copied_sum(&param->data, icmph, param->head_len);
	struct sk_buff *skb1;
	skb_queue_walk(&sk->sk_write_queue, skb1)
	{
		csum = csum_add(csum, skb1->csum);
	}
	icmph->checksum = csum_fold(csum);
	skb->ip_summed = CHECKSUM_NONE;
	ip_push_pending_frames(sk, fl4);
}

// Answers skb (an echo or time stamp request) with the message in param.
void icmp_reply(struct icmp_bxm *param, struct sk_buff *skb)
{
	struct rtable *rt = skb_rtable(skb);
	struct net *net = dev_net(rt->dst.dev);
	int type = param->data.icmph.type;
	int code = param->data.icmph.code;
	u32 mark = reply_mark(net, skb->mark);

	if (ip_options_echo(net, &param->replyopts.opt.opt, skb))
		return;

	local_bh_disable();
	if (icmpv4_global_allow(net, type, code)) {
		struct sock *sk = icmp_xmit_lock(net);
		if (sk) {
			param->data.icmph.checksum = 0;
			struct ipcm_cookie ipc = {};
			ipc.tos = -1;
			inet_sk(sk)->tos = ip_hdr(skb)->tos;
			ipc.sockc.mark = mark;
			__be32 daddr = ipc.addr = ip_hdr(skb)->saddr;
			__be32 saddr = fib_compute_spec_dst(skb);
			if (param->replyopts.opt.opt.optlen) {
				ipc.opt = &param->replyopts.opt;
				if (ipc.opt->opt.srr)
					daddr = param->replyopts.opt.opt.faddr;
			}
			struct flowi4 fl4 = {};
			fl4.daddr = daddr;
			fl4.saddr = saddr;
			fl4.flowi4_mark = mark;
			fl4.flowi4_uid = root_uid(net);
			fl4.flowi4_tos = ip_hdr(skb)->tos & TOS_MASK;
			fl4.flowi4_proto = IPPROTO_ICMP;
			fl4.fl4_icmp_type = u8(type);
			fl4.fl4_icmp_code = u8(code);
			rcu_read_lock();
			fl4.flowi4_oif = l3mdev_master_ifindex_rcu(skb->dev);
			rcu_read_unlock();
			security_skb_classify_flow(skb, &fl4.__fl_common);
			rt = ip_route_output_key(net, &fl4);
			if (!IS_ERR(rt)) {
				if (icmpv4_xrlim_allow(net, rt, &fl4, type, code))
					icmp_push_reply(sk, param, &fl4, &ipc, &rt);
				ip_rt_put(rt);
			}
			icmp_xmit_unlock(sk);
		}
	}
	local_bh_enable();
}

// The route an error about skb_in goes back on: the plain route, or a
// bundle when a policy protects the error's own flow; failing that, the
// bundle the quoted packet's reverse flow would take (so an error about
// protected traffic travels protected), when its policy allows ICMP.
struct rtable *icmp_route_lookup(struct net *net, struct flowi4 *fl4, struct sk_buff *skb_in, const struct iphdr *iph,
				 __be32 saddr, u8 tos, u32 mark, int type, int code, struct icmp_bxm *param)
{
	*fl4 = {};
	fl4->daddr = param->replyopts.opt.opt.srr ? param->replyopts.opt.opt.faddr : iph->saddr;
	fl4->saddr = saddr;
	fl4->flowi4_mark = mark;
	fl4->flowi4_uid = root_uid(net);
	fl4->flowi4_tos = tos & TOS_MASK;
	fl4->flowi4_proto = IPPROTO_ICMP;
	fl4->fl4_icmp_type = u8(type);
	fl4->fl4_icmp_code = u8(code);
	struct net_device *dev = skb_in->dev ? skb_in->dev : skb_rtable(skb_in)->dst.dev;
	rcu_read_lock();
	fl4->flowi4_oif = l3mdev_master_ifindex_rcu(dev);
	rcu_read_unlock();
	security_skb_classify_flow(skb_in, &fl4->__fl_common);
	struct rtable *rt = ip_route_output_key_hash(net, fl4, skb_in);
	if (IS_ERR(rt))
		return rt;
	struct rtable *rt2 = rt;
	rt = reinterpret_cast<struct rtable *>(
		xfrm_lookup(net, &rt->dst, reinterpret_cast<struct flowi *>(fl4), nullptr, 0));
	if (!IS_ERR(rt)) {
		if (rt != rt2)
			return rt;
	} else if (PTR_ERR(rt) == -EPERM) {
		rt = nullptr;
	} else {
		return rt;
	}

	struct flowi4 fl4_dec;
	int err = __xfrm_decode_session(skb_in, reinterpret_cast<struct flowi *>(&fl4_dec), AF_INET, 1);
	if (err)
		goto relookup_failed;
	if (inet_addr_type_dev_table(net, dev, fl4_dec.saddr) == RTN_LOCAL) {
		rt2 = ip_route_output_key_hash(net, &fl4_dec, nullptr);
		if (IS_ERR(rt2))
			err = int(PTR_ERR(rt2));
	} else {
		struct flowi4 fl4_2 = {};
		fl4_2.daddr = fl4_dec.saddr;
		rt2 = ip_route_output_key_hash(net, &fl4_2, nullptr);
		if (IS_ERR(rt2)) {
			err = int(PTR_ERR(rt2));
			goto relookup_failed;
		}
		// The quoted packet routed as if it came in from where the
		// answer goes: the input route of the reverse flow.
		const unsigned long orefdst = skb_in->_skb_refdst;
		skb_in->_skb_refdst = 0;
		err = ip_route_input_noref(skb_in, fl4_dec.daddr, fl4_dec.saddr, tos, rt2->dst.dev);
		dst_release(&rt2->dst);
		rt2 = skb_rtable(skb_in);
		if (!err && rt2)
			dst_hold(&rt2->dst);
		skb_dst_drop(skb_in);
		skb_in->_skb_refdst = orefdst;
	}
	if (err)
		goto relookup_failed;
	rt2 = reinterpret_cast<struct rtable *>(
		xfrm_lookup(net, &rt2->dst, reinterpret_cast<struct flowi *>(&fl4_dec), nullptr, XFRM_LOOKUP_ICMP));
	if (!IS_ERR(rt2)) {
		if (rt)
			dst_release(&rt->dst);
		*fl4 = fl4_dec;
		return rt2;
	}
	if (PTR_ERR(rt2) == -EPERM) {
		if (rt)
			dst_release(&rt->dst);
		return rt2;
	}
	err = int(PTR_ERR(rt2));
relookup_failed:
	return rt ? rt : static_cast<struct rtable *>(ERR_PTR(err));
}

// Passes an error to the raw sockets and the protocol of the quoted
// packet (skb's data at the quoted IP header).
void icmp_socket_deliver(struct sk_buff *skb, u32 info)
{
	const struct iphdr *iph = reinterpret_cast<const struct iphdr *>(skb->data);
	int protocol = iph->protocol;
	if (!pskb_may_pull(skb, iph->ihl * 4u + 8)) {
		__ICMP_INC_STATS(dev_net(skb->dev), ICMP_MIB_INERRORS);
		return;
	}
	raw_icmp_error(skb, protocol, info);
	const struct net_protocol *ipprot = READ_ONCE(inet_protos[protocol]);
	if (ipprot && ipprot->err_handler)
		ipprot->err_handler(skb, info);
}

bool icmp_tag_validation(int proto)
{
	const struct net_protocol *ipprot = READ_ONCE(inet_protos[proto]);
	return ipprot && ipprot->icmp_strict_tag_validation;
}

bool icmp_unreach(struct sk_buff *skb)
{
	struct net *net = dev_net(skb_dst(skb)->dev);
	u32 info = 0;

	if (!pskb_may_pull(skb, sizeof(struct iphdr)))
		goto out_err;
	{
		struct icmphdr *icmph = icmp_hdr(skb);
		const struct iphdr *iph = reinterpret_cast<const struct iphdr *>(skb->data);
		if (iph->ihl < 5)
			goto out_err;

		switch (icmph->type) {
		case ICMP_DEST_UNREACH:
			switch (icmph->code & 15) {
			case ICMP_FRAG_NEEDED:
				switch (READ_ONCE(net->ipv4.sysctl_ip_no_pmtu_disc)) {
				case 0:
					info = ntohs(icmph->un.frag.mtu);
					break;
				case 2:
					return true;
				case 3:
					if (!icmp_tag_validation(iph->protocol))
						return true;
					info = ntohs(icmph->un.frag.mtu);
					break;
				default:
					if (net_ratelimit())
						pr_debug("icmp: %pI4: fragmentation needed and DF set\n", &iph->daddr);
					break;
				}
				break;
			case ICMP_SR_FAILED:
				if (net_ratelimit())
					pr_debug("icmp: %pI4: Source Route Failed\n", &iph->daddr);
				break;
			default:
				break;
			}
			if (icmph->code > NR_ICMP_UNREACH)
				return true;
			break;
		case ICMP_PARAMETERPROB:
			info = ntohl(icmph->un.gateway) >> 24;
			break;
		case ICMP_TIME_EXCEEDED:
			__ICMP_INC_STATS(net, ICMP_MIB_INTIMEEXCDS);
			if (icmph->code == ICMP_EXC_FRAGTIME)
				return true;
			break;
		}

		// An error about a packet sent to a broadcast answers something
		// no host of ours sent (RFC 1122).
		if (!READ_ONCE(net->ipv4.sysctl_icmp_ignore_bogus_error_responses) &&
		    inet_addr_type_dev_table(net, skb->dev, iph->daddr) == RTN_BROADCAST) {
			if (net_ratelimit())
				pr_warn("icmp: %pI4 sent an invalid ICMP type %u, code %u error to a broadcast: %pI4 "
					"on %s\n",
					&ip_hdr(skb)->saddr, icmph->type, icmph->code, &iph->daddr,
					skb->dev ? skb->dev->name : "");
			return true;
		}
	}
	icmp_socket_deliver(skb, info);
	return true;

out_err:
	__ICMP_INC_STATS(net, ICMP_MIB_INERRORS);
	return false;
}

bool icmp_redirect(struct sk_buff *skb)
{
	if (skb->len < sizeof(struct iphdr)) {
		__ICMP_INC_STATS(dev_net(skb->dev), ICMP_MIB_INERRORS);
		return false;
	}
	if (!pskb_may_pull(skb, sizeof(struct iphdr)))
		return false;
	icmp_socket_deliver(skb, ntohl(icmp_hdr(skb)->un.gateway));
	return true;
}

bool icmp_echo(struct sk_buff *skb)
{
	struct net *net = dev_net(skb_dst(skb)->dev);
	if (READ_ONCE(net->ipv4.sysctl_icmp_echo_ignore_all))
		return true;
	struct icmp_bxm param;
	param.data.icmph = *icmp_hdr(skb);
	param.data.icmph.type = ICMP_ECHOREPLY;
	param.skb = skb;
	param.offset = 0;
	param.data_len = int(skb->len);
	param.head_len = sizeof(struct icmphdr);
	icmp_reply(&param, skb);
	return true;
}

bool icmp_timestamp(struct sk_buff *skb)
{
	if (skb->len < 4) {
		__ICMP_INC_STATS(dev_net(skb_dst(skb)->dev), ICMP_MIB_INERRORS);
		return false;
	}
	struct icmp_bxm param;
	param.data.times[1] = inet_current_timestamp();
	param.data.times[2] = param.data.times[1];
	if (skb_copy_bits(skb, 0, &param.data.times[0], 4))
		return false;
	param.data.icmph = *icmp_hdr(skb);
	param.data.icmph.type = ICMP_TIMESTAMPREPLY;
	param.data.icmph.code = 0;
	param.skb = skb;
	param.offset = 0;
	param.data_len = 0;
	param.head_len = sizeof(struct icmphdr) + 12;
	icmp_reply(&param, skb);
	return true;
}

// The checksum of the whole message (hardware-checked, hardware-summed
// or summed here): whether it holds.
bool icmp_checksum_ok(struct sk_buff *skb)
{
	if (skb->ip_summed == CHECKSUM_UNNECESSARY)
		return true;
	if (skb->ip_summed == CHECKSUM_COMPLETE && !csum_fold(skb->csum))
		return true;
	skb->csum = 0;
	skb->ip_summed = CHECKSUM_NONE;
	return __skb_checksum_complete(skb) == 0;
}

int icmp_net_init(struct net *net)
{
	return icmp_sk_init(net);
}

void icmp_net_exit(struct net *net)
{
	icmp_sk_exit(net);
}

constinit struct pernet_operations icmp_sk_ops = {
	.init = icmp_net_init,
	.exit = icmp_net_exit,
};

} // namespace

extern "C" {
constinit int sysctl_icmp_msgs_per_sec = 1000;
constinit int sysctl_icmp_msgs_burst = 50;

constexpr struct icmp_err icmp_err_convert[NR_ICMP_UNREACH + 1] = {
	{ENETUNREACH, 0},  {EHOSTUNREACH, 0}, {ENOPROTOOPT, 1},	 {ECONNREFUSED, 1}, {EMSGSIZE, 0},     {EOPNOTSUPP, 0},
	{ENETUNREACH, 1},  {EHOSTDOWN, 1},    {ENONET, 1},	 {ENETUNREACH, 1},  {EHOSTUNREACH, 1}, {ENETUNREACH, 0},
	{EHOSTUNREACH, 0}, {EHOSTUNREACH, 1}, {EHOSTUNREACH, 1}, {EHOSTUNREACH, 1},
};
}

extern "C" bool icmp_global_allow(void)
{
	u32 now = u32(jiffies);
	u32 delta;
	if (!READ_ONCE(icmp_global.credit)) {
		delta = min_u32(now - READ_ONCE(icmp_global.stamp), u32(HZ));
		if (delta < HZ / 50)
			return false;
	}
	ovrin::spin_lock_guard lock(icmp_global.lock);
	u32 incr = 0;
	delta = min_u32(now - icmp_global.stamp, u32(HZ));
	if (delta >= HZ / 50) {
		incr = u32(READ_ONCE(sysctl_icmp_msgs_per_sec)) * delta / HZ;
		if (incr)
			WRITE_ONCE(icmp_global.stamp, now);
	}
	u32 credit = min_u32(icmp_global.credit + incr, u32(READ_ONCE(sysctl_icmp_msgs_burst)));
	bool rc = false;
	if (credit) {
		u32 take = prandom_u32_max(3);
		credit = credit > take ? credit - take : 0;
		rc = true;
	}
	WRITE_ONCE(icmp_global.credit, credit);
	return rc;
}

extern "C" void icmp_out_count(struct net *net, unsigned char type)
{
	icmpmsg_count(net, type | 0x100);
	__ICMP_INC_STATS(net, ICMP_MIB_OUTMSGS);
}

extern "C" void __icmp_send(struct sk_buff *skb_in, int type, int code, __be32 info, const struct ip_options *opt)
{
	struct rtable *rt = skb_rtable(skb_in);
	struct net *net;

	if (!rt)
		return;
	if (rt->dst.dev)
		net = dev_net(rt->dst.dev);
	else if (skb_in->dev)
		net = dev_net(skb_in->dev);
	else
		return;

	// The quoted header must be whole in the linear part.
	struct iphdr *iph = ip_hdr(skb_in);
	if (reinterpret_cast<u8 *>(iph) < skb_in->head ||
	    skb_network_header(skb_in) + sizeof(struct iphdr) > skb_tail_pointer(skb_in))
		return;
	// Only packets meant for this host at link level, never about a
	// broadcast or multicast, never about a later fragment.
	if (skb_in->pkt_type != PACKET_HOST)
		return;
	if (rt->rt_flags & (RTFLAG_BROADCAST | RTFLAG_MULTICAST))
		return;
	if (iph->frag_off & htons(IP_OFFSET))
		return;
	// Never an error about an error (unknown types count as errors).
	if (is_error_type(type) && iph->protocol == IPPROTO_ICMP) {
		u8 inner, *itp = static_cast<u8 *>(skb_header_pointer(
				  skb_in, int(skb_network_header(skb_in) + iph->ihl * 4 - skb_in->data), 1, &inner));
		if (!itp || *itp > NR_ICMP_TYPES || icmp_pointers[*itp].error)
			return;
	}

	local_bh_disable();
	do {
		if (!(skb_in->dev && (skb_in->dev->flags & IFF_LOOPBACK)) && !icmpv4_global_allow(net, type, code))
			break;
		struct sock *sk = icmp_xmit_lock(net);
		if (!sk)
			break;

		__be32 saddr = iph->daddr;
		if (!(rt->rt_flags & RTFLAG_LOCAL)) {
			struct net_device *dev = nullptr;
			rcu_read_lock();
			if (rt_is_input_route(rt) && READ_ONCE(net->ipv4.sysctl_icmp_errors_use_inbound_ifaddr))
				dev = dev_get_by_index_rcu(net, rt->rt_iif ? rt->rt_iif : skb_in->skb_iif);
			saddr = dev ? inet_select_addr(dev, iph->saddr, RT_SCOPE_LINK) : 0;
			rcu_read_unlock();
		}
		u8 tos = is_error_type(type) ? u8((iph->tos & TOS_MASK) | PREC_INTERNETCONTROL) : iph->tos;
		u32 mark = reply_mark(net, skb_in->mark);

		struct icmp_bxm param;
		if (__ip_options_echo(net, &param.replyopts.opt.opt, skb_in, opt)) {
			icmp_xmit_unlock(sk);
			break;
		}
		param.data.icmph = {};
		param.data.icmph.type = u8(type);
		param.data.icmph.code = u8(code);
		param.data.icmph.un.gateway = info;
		param.skb = skb_in;
		param.offset = skb_network_offset(skb_in);
		inet_sk(sk)->tos = tos;
		struct ipcm_cookie ipc = {};
		ipc.tos = -1;
		ipc.addr = iph->saddr;
		ipc.opt = &param.replyopts.opt;
		ipc.sockc.mark = mark;

		struct flowi4 fl4;
		struct rtable *ort = icmp_route_lookup(net, &fl4, skb_in, iph, saddr, tos, mark, type, code, &param);
		if (IS_ERR(ort)) {
			icmp_xmit_unlock(sk);
			break;
		}
		if (icmpv4_xrlim_allow(net, ort, &fl4, type, code)) {
			// As much of the offending datagram as fits in 576 bytes.
			int room = int(dst_mtu(&ort->dst));
			if (room > 576)
				room = 576;
			room -= int(sizeof(struct iphdr)) + param.replyopts.opt.opt.optlen;
			room -= int(sizeof(struct icmphdr));
			if (room > int(sizeof(struct iphdr))) {
				param.data_len = int(skb_in->len) - param.offset;
				if (param.data_len > room)
					param.data_len = room;
				param.head_len = sizeof(struct icmphdr);
				if (!fl4.saddr)
					fl4.saddr = htonl(INADDR_DUMMY);
				icmp_push_reply(sk, &param, &fl4, &ipc, &ort);
			}
		}
		ip_rt_put(ort);
		icmp_xmit_unlock(sk);
	} while (false);
	local_bh_enable();
}

extern "C" void icmp_ndo_send(struct sk_buff *skb_in, int type, int code, __be32 info)
{
	// No connection tracker is built in, so no address was translated.
	struct ip_options opts = {};
	__icmp_send(skb_in, type, code, info, &opts);
}

extern "C" int icmp_rcv(struct sk_buff *skb)
{
	struct rtable *rt = skb_rtable(skb);
	struct net *net = dev_net(rt->dst.dev);

	__ICMP_INC_STATS(net, ICMP_MIB_INMSGS);
	if (!icmp_checksum_ok(skb)) {
		__ICMP_INC_STATS(net, ICMP_MIB_CSUMERRORS);
		goto error;
	}
	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
		// Errors about protected traffic may come back plain when the
		// state allows it: checked as the packet they quote.
		const struct sec_path *sp = skb_sec_path(skb);
		if (!(sp && (sp->xvec[sp->len - 1]->props.flags & XFRM_STATE_ICMP)))
			goto drop;
		if (!pskb_may_pull(skb, sizeof(struct icmphdr) + sizeof(struct iphdr)))
			goto drop;
		const int nh = skb_network_offset(skb);
		skb_set_network_header(skb, sizeof(struct icmphdr));
		if (!xfrm4_policy_check_reverse(nullptr, XFRM_POLICY_IN, skb))
			goto drop;
		skb_set_network_header(skb, nh);
	}
	if (!pskb_pull(skb, sizeof(struct icmphdr)))
		goto error;
	{
		const struct icmphdr *icmph = icmp_hdr(skb);
		icmpmsg_count(net, icmph->type);
		// Unknown types are silently discarded (RFC 1122).
		if (icmph->type > NR_ICMP_TYPES)
			goto error;
		if (rt->rt_flags & (RTFLAG_BROADCAST | RTFLAG_MULTICAST)) {
			bool request = icmph->type == ICMP_ECHO || icmph->type == ICMP_TIMESTAMP;
			if (request && READ_ONCE(net->ipv4.sysctl_icmp_echo_ignore_broadcasts))
				goto error;
			if (!request && icmph->type != ICMP_ADDRESS && icmph->type != ICMP_ADDRESSREPLY)
				goto error;
		}
		if (icmp_pointers[icmph->type].handler(skb)) {
			consume_skb(skb);
			return NET_RX_SUCCESS;
		}
	}
drop:
	kfree_skb(skb);
	return NET_RX_DROP;
error:
	__ICMP_INC_STATS(net, ICMP_MIB_INERRORS);
	kfree_skb(skb);
	return NET_RX_DROP;
}

extern "C" int icmp_err(struct sk_buff *skb, u32 info)
{
	const struct iphdr *iph = reinterpret_cast<const struct iphdr *>(skb->data);
	int offset = iph->ihl * 4;
	const struct icmphdr *quoted = reinterpret_cast<const struct icmphdr *>(skb->data + offset);
	int type = icmp_hdr(skb)->type;
	int code = icmp_hdr(skb)->code;
	struct net *net = dev_net(skb->dev);

	if (quoted->type != ICMP_ECHOREPLY) {
		ping_err(skb, offset, info);
		return 0;
	}
	if (type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED)
		ipv4_update_pmtu(skb, net, info, 0, IPPROTO_ICMP);
	else if (type == ICMP_REDIRECT)
		ipv4_redirect(skb, net, 0, IPPROTO_ICMP);
	return 0;
}

extern "C" void ip_icmp_error_rfc4884(const struct sk_buff *skb, struct sock_ee_data_rfc4884 *out, int thlen, int off)
{
	// Bytes between the end of the ICMP header and the payload.
	int hlen = int(skb->data - skb_transport_header(skb)) - thlen;
	if (off < 128 || off < hlen)
		return;
	off -= hlen;
	if (off + 4 > int(skb->len))
		return;
	out->len = u16(off);

	// The extension structure: a version-2 header whose checksum (when
	// set) covers the rest, then objects that end exactly at the end.
	bool invalid = false;
	u8 hdr[4];
	if (skb_copy_bits(skb, off, hdr, 4)) {
		invalid = true;
	} else if ((hdr[0] >> 4) == 2) {
		if ((hdr[2] || hdr[3]) &&
		    csum_fold(skb_checksum(const_cast<struct sk_buff *>(skb), off, int(skb->len) - off, 0)))
			invalid = true;
		for (int o = off + 4; !invalid && o != int(skb->len);) {
			u8 objh[4];
			if (skb_copy_bits(skb, o, objh, 4)) {
				invalid = true;
				break;
			}
			int olen = objh[0] << 8 | objh[1];
			if (olen < 4 || o + olen > int(skb->len)) {
				invalid = true;
				break;
			}
			o += olen;
		}
	}
	if (invalid)
		out->flags |= SO_EE_RFC4884_FLAG_INVALID;
}

extern "C" int icmp_sk_init(struct net *net)
{
	struct sock *sk;
	int err = inet_ctl_sock_create(&sk, PF_INET, SOCK_RAW, IPPROTO_ICMP, net);
	if (err < 0) {
		icmp_sk_exit(net);
		return err;
	}
	net->ipv4.icmp_sk = sk;
	// Twice the true size of a 64 KiB buffer, never sent with DF.
	sk->sk_sndbuf = 2 * SKB_TRUESIZE(64 * 1024);
	sock_set_flag(sk, SOCK_USE_WRITE_QUEUE);
	inet_sk(sk)->pmtudisc = IP_PMTUDISC_DONT;

	net->ipv4.sysctl_icmp_echo_ignore_all = 0;
	net->ipv4.sysctl_icmp_echo_ignore_broadcasts = 1;
	net->ipv4.sysctl_icmp_ignore_bogus_error_responses = 1;
	net->ipv4.sysctl_icmp_errors_use_inbound_ifaddr = 0;
	net->ipv4.sysctl_icmp_ratelimit = 1 * HZ;
	net->ipv4.sysctl_icmp_ratemask = ICMP_RATEMASK_DEFAULT;
	return 0;
}

extern "C" void icmp_sk_exit(struct net *net)
{
	struct sock *sk = net->ipv4.icmp_sk;
	net->ipv4.icmp_sk = nullptr;
	if (sk && sk->sk_socket)
		sock_release(sk->sk_socket);
}

extern "C" int icmp_init(void)
{
	return register_pernet_subsys(&icmp_sk_ops);
}

EXPORT_SYMBOL(__icmp_send);
EXPORT_SYMBOL(icmp_global_allow);
EXPORT_SYMBOL(icmp_ndo_send);
EXPORT_SYMBOL(ip_icmp_error_rfc4884);
