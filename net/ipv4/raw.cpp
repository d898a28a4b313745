// Raw IPv4 sockets: the table of raw sockets by protocol, a copy of every
// datagram delivered locally (header included) for each matching socket,
// ICMP errors about their protocol, sends with a header the IP layer
// builds or one the user wrote, reads, the ICMP type filter, bind, and
// the /proc/net/raw listing.
#include <ovrin/raw.h>

#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/igmp.h>
#include <ovrin/icmp.h>
#include <ovrin/inet_common.h>
#include <ovrin/interrupt.h>
#include <ovrin/ip.h>
#include <ovrin/mroute.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip_fib.h>
#include <ovrin/neighbour.h>
#include <ovrin/netfilter.h>
#include <ovrin/netdevice.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/proc_net.h>
#include <ovrin/route.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/ioctl.h>
#include <uapi/ovrin/socket.h>

#include "ip_output_internal.h"

constinit struct raw_hashinfo raw_v4_hashinfo = {.lock = __SPIN_LOCK_UNLOCKED(raw_v4_hashinfo.lock)};
EXPORT_SYMBOL_GPL(raw_v4_hashinfo);

namespace {

constexpr u8 ROUTE_TOS_MASK = 0x1E;

// The input interface: the route's when it has one, else the arrival's.
int input_ifindex(const struct sk_buff *skb)
{
	const struct rtable *rt = skb_rtable(skb);
	if (rt && rt->rt_iif)
		return rt->rt_iif;
	return skb->skb_iif;
}

int slave_ifindex(const struct sk_buff *skb)
{
	return (IPCB(skb)->flags & IPCB_L3SLAVE) ? IPCB(skb)->iif : 0;
}

bool device_matches(const struct net *net, const struct sock *sk, int dif, int sdif)
{
	int bound = sk->sk_bound_dev_if;
	if (!bound)
		return !sdif || net->ipv4.sysctl_raw_l3mdev_accept;
	return bound == dif || bound == sdif;
}

struct sock *bucket_first(unsigned int hash)
{
	struct hlist_node *first = READ_ONCE(raw_v4_hashinfo.ht[hash].first);
	return first ? hlist_entry(first, struct sock, sk_node) : nullptr;
}

// Whether the ICMP filter drops the message (one that cannot be read is
// dropped; types 32 and above always pass).
bool icmp_filter_rejects(const struct sock *sk, const struct sk_buff *skb)
{
	struct icmphdr buf;
	auto *hdr = static_cast<const struct icmphdr *>(
		skb_header_pointer(skb, skb_transport_offset(skb), sizeof(buf), &buf));
	if (!hdr)
		return true;
	unsigned int type = hdr->type;
	if (type < 32)
		return (raw_sk(sk)->filter.data >> type) & 1;
	return false;
}

int raw_v4_input(struct sk_buff *skb, const struct iphdr *iph, unsigned int hash)
{
	struct net *net = dev_net(skb->dev);
	const int dif = input_ifindex(skb);
	const int sdif = slave_ifindex(skb);
	int delivered = 0;
	struct sock *sk = __raw_v4_lookup(net, bucket_first(hash), iph->protocol, iph->saddr, iph->daddr, dif, sdif);
	while (sk) {
		delivered = 1;
		if ((iph->protocol != IPPROTO_ICMP || !icmp_filter_rejects(sk, skb)) &&
		    ip_mc_sf_allow(sk, iph->daddr, iph->saddr, skb->dev->ifindex, sdif)) {
			struct sk_buff *clone = skb_clone(skb, GFP_ATOMIC);
			if (clone)
				raw_rcv(sk, clone);
		}
		sk = __raw_v4_lookup(net, sk_next(sk), iph->protocol, iph->saddr, iph->daddr, dif, sdif);
	}
	return delivered;
}

void raw_err(struct sock *sk, struct sk_buff *skb, u32 info)
{
	struct inet_sock *inet = inet_sk(sk);
	const int type = icmp_hdr(skb)->type;
	const int code = icmp_hdr(skb)->code;
	int err = 0;
	bool harderr = false;
	if (type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED)
		ipv4_sk_update_pmtu(skb, sk, info);
	else if (type == ICMP_REDIRECT) {
		ipv4_sk_redirect(skb, sk);
		return;
	}
	if (!inet->recverr && sk->sk_state != TCP_ESTABLISHED)
		return;
	switch (type) {
	default:
	case ICMP_TIME_EXCEEDED:
		err = EHOSTUNREACH;
		break;
	case ICMP_SOURCE_QUENCH:
		return;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		harderr = true;
		break;
	case ICMP_DEST_UNREACH:
		err = EHOSTUNREACH;
		if (code > NR_ICMP_UNREACH)
			break;
		if (code == ICMP_FRAG_NEEDED) {
			harderr = inet->pmtudisc != IP_PMTUDISC_DONT;
			err = EMSGSIZE;
		} else {
			err = icmp_err_convert[code].errno_;
			harderr = icmp_err_convert[code].fatal;
		}
	}
	if (inet->recverr) {
		auto *iph = reinterpret_cast<const struct iphdr *>(skb->data);
		u8 *payload = skb->data + iph->ihl * 4;
		if (inet->hdrincl)
			payload = skb->data;
		ip_icmp_error(sk, skb, err, 0, info, payload);
	}
	if (inet->recverr || harderr) {
		sk->sk_err = err;
		sk->sk_error_report(sk);
	}
}

// A send without a user header: the message, with the first hlen bytes
// of the payload taken out of it into hdr.
struct raw_frag_vec {
	struct msghdr *msg;
	union {
		struct icmphdr icmph;
		char c[1];
	} hdr;
	int hlen;
};

int raw_probe_proto_opt(struct raw_frag_vec *rfv, struct flowi4 *fl4)
{
	if (fl4->flowi4_proto != IPPROTO_ICMP)
		return 0;
	// The type and code go into the flow key; they are still sent.
	rfv->hlen = 2;
	if (!copy_from_iter_full(rfv->hdr.c, size_t(rfv->hlen), &rfv->msg->msg_iter))
		return -EFAULT;
	fl4->fl4_icmp_type = rfv->hdr.icmph.type;
	fl4->fl4_icmp_code = rfv->hdr.icmph.code;
	return 0;
}

int raw_getfrag(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb)
{
	auto *rfv = static_cast<struct raw_frag_vec *>(from);
	if (offset < rfv->hlen) {
		int copy = rfv->hlen - offset;
		if (copy > len)
			copy = len;
		if (skb->ip_summed == CHECKSUM_PARTIAL)
			memcpy(to, rfv->hdr.c + offset, size_t(copy));
		else
			skb->csum = csum_block_add(skb->csum, csum_partial_copy_nocheck(rfv->hdr.c + offset, to, copy),
						   odd);
		odd = 0;
		offset += copy;
		to += copy;
		len -= copy;
		if (!len)
			return 0;
	}
	offset -= rfv->hlen;
	return ip_generic_getfrag(rfv->msg, to, offset, len, odd, skb);
}

int raw_send_hdrinc(struct sock *sk, struct flowi4 *fl4, struct msghdr *msg, size_t length, struct rtable **rtp,
		    unsigned int flags, const struct sockcm_cookie *sockc)
{
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	struct rtable *rt = *rtp;
	struct net_device *dev = rt->dst.dev;
	int err;
	if (length > rt->dst.dev->mtu) {
		ip_local_error(sk, EMSGSIZE, fl4->daddr, inet->inet_dport, rt->dst.dev->mtu);
		return -EMSGSIZE;
	}
	if (length < sizeof(struct iphdr))
		return -EINVAL;
	if (flags & MSG_PROBE)
		goto out;
	{
		const unsigned int hlen = (dev->hard_header_len & ~(HH_DATA_MOD - 1)) + HH_DATA_MOD;
		struct sk_buff *skb = sock_alloc_send_skb(sk, length + hlen + 15, flags & MSG_DONTWAIT, &err);
		if (!skb)
			goto error;
		skb_reserve(skb, int(hlen));
		skb->priority = sk->sk_priority;
		skb->mark = sockc->mark;
		skb->tstamp = ktime_t(sockc->transmit_time);
		skb_dst_set(skb, &rt->dst);
		*rtp = nullptr;
		skb_reset_network_header(skb);
		struct iphdr *iph = ip_hdr(skb);
		skb_put(skb, unsigned(length));
		skb->ip_summed = CHECKSUM_NONE;
		sock_tx_timestamp(sk, sockc->tsflags, &skb_shinfo(skb)->tx_flags);
		if (flags & MSG_CONFIRM)
			skb->dst_pending_confirm = 1;
		skb->transport_header = skb->network_header;
		if (!copy_from_iter_full(iph, length, &msg->msg_iter)) {
			kfree_skb(skb);
			err = -EFAULT;
			goto error;
		}
		const unsigned int iphlen = iph->ihl * 4u;
		if (iphlen > length) {
			kfree_skb(skb);
			err = -EINVAL;
			goto error;
		}
		// A header shorter than the minimum goes out as written.
		if (iphlen >= sizeof(*iph)) {
			if (!iph->saddr)
				iph->saddr = fl4->saddr;
			iph->check = 0;
			iph->tot_len = htons(u16(length));
			if (!iph->id && (!(iph->frag_off & htons(IP_DF)) || skb->ignore_df))
				__ip_select_ident(net, iph, 1);
			iph->check = ip_fast_csum(iph, iph->ihl);
			skb->transport_header += iphlen;
			if (iph->protocol == IPPROTO_ICMP && length >= iphlen + sizeof(struct icmphdr))
				icmp_out_count(net,
					       reinterpret_cast<struct icmphdr *>(skb_transport_header(skb))->type);
		}
		err = NF_HOOK(NFPROTO_IPV4, NF_INET_LOCAL_OUT, net, sk, skb, nullptr, dev, dst_output);
		if (err > 0)
			err = err == NET_XMIT_CN ? 0 : -ENOBUFS;
		if (err)
			goto error;
	}
out:
	return 0;
error:
	IP_INC_STATS(net, IPSTATS_MIB_OUTDISCARDS);
	if (err == -ENOBUFS && !inet->recverr)
		err = 0;
	return err;
}

int raw_sendmsg(struct sock *sk, struct msghdr *msg, size_t len)
{
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	struct ipcm_cookie ipc;
	struct rtable *rt = nullptr;
	struct flowi4 fl4;
	struct raw_frag_vec rfv;
	struct ip_options_data opt_copy;
	bool free_opt = false;
	__be32 daddr, saddr;
	u8 tos;
	int err;
	// Read once: a concurrent change of the option must not split the
	// decisions below.
	const bool hdrincl = inet->hdrincl;
	if (len > 0xFFFF)
		return -EMSGSIZE;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (msg->msg_namelen) {
		auto *usin = static_cast<struct sockaddr_in *>(msg->msg_name);
		if (msg->msg_namelen < int(sizeof(*usin)))
			return -EINVAL;
		if (usin->sin_family != AF_INET) {
			pr_info_once("%s: %s forgot to set AF_INET. Fix it!\n", "raw_sendmsg", current->comm);
			if (usin->sin_family)
				return -EAFNOSUPPORT;
		}
		daddr = usin->sin_addr.s_addr;
	} else {
		if (sk->sk_state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		daddr = inet->inet_daddr;
	}
	ip_sock_ipcm_init(&ipc, inet);
	if (hdrincl)
		ipc.protocol = IPPROTO_RAW;
	if (msg->msg_controllen) {
		err = ip_cmsg_send(sk, msg, &ipc, false);
		if (unlikely(err)) {
			kfree(ipc.opt);
			return err;
		}
		if (ipc.opt)
			free_opt = true;
	}
	saddr = ipc.addr;
	ipc.addr = daddr;
	if (!ipc.opt)
		ipc.opt = ip_sock_opt_copy(inet, &opt_copy);
	if (ipc.opt) {
		err = -EINVAL;
		// A header of the user's own cannot carry the kernel's options.
		if (hdrincl)
			goto done;
		if (ipc.opt->opt.srr) {
			if (!daddr)
				goto done;
			daddr = ipc.opt->opt.faddr;
		}
	}
	tos = u8((ipc.tos != -1 ? u8(ipc.tos) : inet->tos) & ROUTE_TOS_MASK);
	if (sock_flag(sk, SOCK_LOCALROUTE) || (msg->msg_flags & MSG_DONTROUTE))
		tos |= RTO_ONLINK;
	if (ipv4_is_multicast(daddr)) {
		if (!ipc.oif || l3mdev_index_is_master(net, ipc.oif))
			ipc.oif = inet->mc_index;
		if (!saddr)
			saddr = inet->mc_addr;
	} else if (!ipc.oif) {
		ipc.oif = inet->uc_index;
	} else if (ipv4_is_lbcast(daddr) && inet->uc_index) {
		// A limited broadcast out of an L3 master goes through the
		// socket's own device when that is one of its slaves.
		if (ipc.oif != inet->uc_index && ipc.oif == l3mdev_master_ifindex_by_index(net, inet->uc_index))
			ipc.oif = inet->uc_index;
	}
	fl4 = {};
	fl4.flowi4_oif = ipc.oif;
	fl4.flowi4_mark = ipc.sockc.mark;
	fl4.flowi4_tos = tos;
	fl4.flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4.flowi4_proto = hdrincl ? ipc.protocol : u8(sk->sk_protocol);
	fl4.flowi4_flags = inet_sk_flowi_flags(sk) | (hdrincl ? FLOWF_KNOWN_NEXTHOP : 0);
	fl4.daddr = daddr;
	fl4.saddr = saddr;
	fl4.flowi4_uid = sk->sk_uid.val;
	rfv.msg = msg;
	rfv.hlen = 0;
	if (!hdrincl) {
		err = raw_probe_proto_opt(&rfv, &fl4);
		if (err)
			goto done;
	}
	security_sk_classify_flow(sk, &fl4.__fl_common);
	rt = ip_route_output_flow(net, &fl4, sk);
	if (IS_ERR(rt)) {
		err = int(PTR_ERR(rt));
		rt = nullptr;
		goto done;
	}
	err = -EACCES;
	if ((rt->rt_flags & RTFLAG_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST))
		goto done;
	if (msg->msg_flags & MSG_CONFIRM) {
		if ((msg->msg_flags & MSG_PROBE) && rt->dst.ops->confirm_neigh)
			rt->dst.ops->confirm_neigh(&rt->dst, &fl4.daddr);
		if ((msg->msg_flags & MSG_PROBE) && !len) {
			err = 0;
			goto done;
		}
	}
	if (hdrincl) {
		err = raw_send_hdrinc(sk, &fl4, msg, len, &rt, msg->msg_flags, &ipc.sockc);
	} else {
		if (!ipc.addr)
			ipc.addr = fl4.daddr;
		lock_sock(sk);
		err = ip_append_data(sk, &fl4, raw_getfrag, &rfv, int(len), 0, &ipc, &rt, msg->msg_flags);
		if (err)
			ip_flush_pending_frames(sk);
		else if (!(msg->msg_flags & MSG_MORE)) {
			err = ip_push_pending_frames(sk, &fl4);
			if (err == -ENOBUFS && !inet->recverr)
				err = 0;
		}
		release_sock(sk);
	}
done:
	if (free_opt)
		kfree(ipc.opt);
	if (rt)
		ip_rt_put(rt);
	return err < 0 ? err : int(len);
}

int raw_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags, int *addr_len)
{
	struct inet_sock *inet = inet_sk(sk);
	auto *sin = static_cast<struct sockaddr_in *>(msg->msg_name);
	int err;
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (flags & MSG_ERRQUEUE)
		return ip_recv_error(sk, msg, int(len), addr_len);
	struct sk_buff *skb = skb_recv_datagram(sk, unsigned(flags), noblock, &err);
	if (!skb)
		return err;
	size_t copied = skb->len;
	if (len < copied) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	err = skb_copy_datagram_msg(skb, 0, msg, int(copied));
	if (!err) {
		sock_recv_ts_and_drops(msg, sk, skb);
		if (sin) {
			sin->sin_family = AF_INET;
			sin->sin_addr.s_addr = ip_hdr(skb)->saddr;
			sin->sin_port = 0;
			memset(sin->__pad, 0, sizeof(sin->__pad));
			*addr_len = sizeof(*sin);
		}
		if (inet->cmsg_flags)
			ip_cmsg_recv_offset(msg, sk, skb, 0, 0);
		err = int((flags & MSG_TRUNC) ? skb->len : copied);
	}
	skb_free_datagram(sk, skb);
	return err;
}

int raw_bind(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	struct inet_sock *inet = inet_sk(sk);
	auto *addr = reinterpret_cast<struct sockaddr_in *>(uaddr);
	struct net *net = sock_net(sk);
	lock_sock(sk);
	int ret = -EINVAL;
	if (sk->sk_state != TCP_CLOSE || addr_len < int(sizeof(struct sockaddr_in))) {
		release_sock(sk);
		return ret;
	}
	u32 tb_id = l3mdev_fib_table_by_index(net, sk->sk_bound_dev_if);
	if (!tb_id)
		tb_id = RT_TABLE_LOCAL;
	const unsigned int chk_addr_ret = inet_addr_type_table(net, addr->sin_addr.s_addr, tb_id);
	ret = -EADDRNOTAVAIL;
	if (addr->sin_addr.s_addr && chk_addr_ret != RTN_LOCAL && chk_addr_ret != RTN_MULTICAST &&
	    chk_addr_ret != RTN_BROADCAST) {
		release_sock(sk);
		return ret;
	}
	inet->inet_rcv_saddr = inet->inet_saddr = addr->sin_addr.s_addr;
	// The device picks the source of a broadcast or multicast.
	if (chk_addr_ret == RTN_MULTICAST || chk_addr_ret == RTN_BROADCAST)
		inet->inet_saddr = 0;
	sk_dst_reset(sk);
	release_sock(sk);
	return 0;
}

int raw_seticmpfilter(struct sock *sk, sockptr_t optval, unsigned int optlen)
{
	if (optlen > sizeof(struct icmp_filter))
		optlen = sizeof(struct icmp_filter);
	if (copy_from_sockptr(&raw_sk(sk)->filter, optval, optlen))
		return -EFAULT;
	return 0;
}

int raw_geticmpfilter(struct sock *sk, user_ptr<char> optval, user_ptr<int> optlen)
{
	int len;
	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (len > int(sizeof(struct icmp_filter)))
		len = sizeof(struct icmp_filter);
	if (put_user(len, optlen))
		return -EFAULT;
	if (copy_to_user(optval, &raw_sk(sk)->filter, size_t(len)))
		return -EFAULT;
	return 0;
}

int raw_setsockopt(struct sock *sk, int level, int optname, sockptr_t optval, unsigned int optlen)
{
	if (level != SOL_RAW)
		return ip_setsockopt(sk, level, optname, optval, optlen);
	if (optname != ICMP_FILTER)
		return -ENOPROTOOPT;
	if (inet_sk(sk)->inet_num != IPPROTO_ICMP)
		return -EOPNOTSUPP;
	return raw_seticmpfilter(sk, optval, optlen);
}

int raw_getsockopt(struct sock *sk, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen)
{
	if (level != SOL_RAW)
		return ip_getsockopt(sk, level, optname, optval, optlen);
	if (optname != ICMP_FILTER)
		return -ENOPROTOOPT;
	if (inet_sk(sk)->inet_num != IPPROTO_ICMP)
		return -EOPNOTSUPP;
	return raw_geticmpfilter(sk, optval, optlen);
}

int raw_ioctl(struct sock *sk, int cmd, unsigned long arg)
{
	user_ptr<int> p(arg);
	switch (cmd) {
	case TIOCOUTQ: {
		int amount = sk_wmem_alloc_get(sk);
		return put_user(amount, p);
	}
	case TIOCINQ: {
		int amount = 0;
		{
			spin_lock_bh(&sk->sk_receive_queue.lock);
			struct sk_buff *skb = skb_peek(&sk->sk_receive_queue);
			if (skb)
				amount = int(skb->len);
			spin_unlock_bh(&sk->sk_receive_queue.lock);
		}
		return put_user(amount, p);
	}
	default:
		return ipmr_ioctl(sk, cmd, user_ptr<void>(arg));
	}
}

void raw_close(struct sock *sk, long)
{
	// A socket that asked for router-alert packets leaves the chain
	// before it goes.
	ip_ra_control(sk, 0, nullptr);
	sk_common_release(sk);
}

void raw_destroy(struct sock *sk)
{
	lock_sock(sk);
	ip_flush_pending_frames(sk);
	release_sock(sk);
}

int raw_sk_init(struct sock *sk)
{
	if (inet_sk(sk)->inet_num == IPPROTO_ICMP)
		raw_sk(sk)->filter = {};
	return 0;
}

// /proc/net/raw: the whole table under its lock from start to stop.
struct raw_iter_state {
	struct seq_net_private p;
	int bucket;
};

struct raw_iter_state *raw_seq_private(struct seq_file *seq)
{
	return static_cast<struct raw_iter_state *>(seq->private_);
}

struct sock *raw_get_first(struct seq_file *seq, int start)
{
	struct raw_iter_state *state = raw_seq_private(seq);
	struct net *net = seq_file_net(seq);
	for (state->bucket = start; state->bucket < RAW_HTABLE_SIZE; ++state->bucket) {
		struct sock *sk;
		hlist_for_each_entry(sk, &raw_v4_hashinfo.ht[state->bucket], sk_node) {
			if (net_eq(sock_net(sk), net))
				return sk;
		}
	}
	return nullptr;
}

struct sock *raw_get_next(struct seq_file *seq, struct sock *sk)
{
	struct net *net = seq_file_net(seq);
	do {
		sk = sk_next(sk);
	} while (sk && !net_eq(sock_net(sk), net));
	if (sk)
		return sk;
	return raw_get_first(seq, raw_seq_private(seq)->bucket + 1);
}

struct sock *raw_get_idx(struct seq_file *seq, loff_t pos)
{
	struct sock *sk = raw_get_first(seq, 0);
	while (sk && pos && (sk = raw_get_next(seq, sk)) != nullptr)
		--pos;
	return pos ? nullptr : sk;
}

int raw_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
			      "timeout inode ref pointer drops\n");
		return 0;
	}
	auto *sp = static_cast<struct sock *>(v);
	const struct inet_sock *inet = inet_sk(sp);
	seq_printf(seq, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5u %8d %lu %d %pK %u\n",
		   raw_seq_private(seq)->bucket, inet->inet_rcv_saddr, inet->inet_num, inet->inet_daddr, 0,
		   sp->sk_state, sk_wmem_alloc_get(sp), sk_rmem_alloc_get(sp), 0, 0UL, 0,
		   from_kuid_munged(seq->file->f_cred->user_ns, sock_i_uid(sp)), 0, sock_i_ino(sp),
		   refcount_read(&sp->sk_refcnt), sp, unsigned(atomic_read(&sp->sk_drops)));
	return 0;
}

constinit const struct seq_operations raw_seq_ops = {
	.start = raw_seq_start,
	.stop = raw_seq_stop,
	.next = raw_seq_next,
	.show = raw_seq_show,
};

int raw_init_net(struct net *net)
{
	if (!proc_create_net_data("raw", 0444, net->proc_net, &raw_seq_ops, sizeof(struct raw_iter_state),
				  &raw_v4_hashinfo))
		return -ENOMEM;
	return 0;
}

void raw_exit_net(struct net *net)
{
	remove_proc_entry("raw", net->proc_net);
}

constinit struct pernet_operations raw_net_ops = {
	.init = raw_init_net,
	.exit = raw_exit_net,
};

int raw_sysctl_init(struct net *net)
{
	net->ipv4.sysctl_raw_l3mdev_accept = 1;
	return 0;
}

constinit struct pernet_operations raw_sysctl_ops = {
	.init = raw_sysctl_init,
};

} // namespace

extern "C" {

constinit struct proto raw_prot = {
	.close = raw_close,
	.connect = ip4_datagram_connect,
	.disconnect = __udp_disconnect,
	.ioctl = raw_ioctl,
	.init = raw_sk_init,
	.destroy = raw_destroy,
	.setsockopt = raw_setsockopt,
	.getsockopt = raw_getsockopt,
	.sendmsg = raw_sendmsg,
	.recvmsg = raw_recvmsg,
	.bind = raw_bind,
	.backlog_rcv = raw_rcv_skb,
	.release_cb = ip4_datagram_release_cb,
	.hash = raw_hash_sk,
	.unhash = raw_unhash_sk,
	.diag_destroy = raw_abort,
	.obj_size = sizeof(struct raw_sock),
	.useroffset = offsetof(struct raw_sock, filter),
	.usersize = sizeof(struct icmp_filter),
	.name = "RAW",
};

int raw_hash_sk(struct sock *sk)
{
	struct hlist_head *head = &raw_v4_hashinfo.ht[inet_sk(sk)->inet_num & (RAW_HTABLE_SIZE - 1)];
	ovrin::spin_lock_bh_guard lock(raw_v4_hashinfo.lock);
	sock_hold(sk);
	hlist_add_head(&sk->sk_node, head);
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, 1);
	return 0;
}

void raw_unhash_sk(struct sock *sk)
{
	ovrin::spin_lock_bh_guard lock(raw_v4_hashinfo.lock);
	if (sk_unhashed(sk))
		return;
	hlist_del_init(&sk->sk_node);
	// The caller holds a reference of its own.
	WARN_ON(refcount_read(&sk->sk_refcnt) == 1);
	__sock_put(sk);
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
}

struct sock *__raw_v4_lookup(struct net *net, struct sock *sk, unsigned short num, __be32 raddr, __be32 laddr, int dif,
			     int sdif)
{
	for (; sk; sk = sk_next(sk)) {
		const struct inet_sock *inet = inet_sk(sk);
		if (net_eq(sock_net(sk), net) && inet->inet_num == num &&
		    (!inet->inet_daddr || inet->inet_daddr == raddr) &&
		    (!inet->inet_rcv_saddr || inet->inet_rcv_saddr == laddr) && device_matches(net, sk, dif, sdif))
			return sk;
	}
	return nullptr;
}

int raw_local_deliver(struct sk_buff *skb, int protocol)
{
	const unsigned int hash = unsigned(protocol) & (RAW_HTABLE_SIZE - 1);
	if (hlist_empty(&raw_v4_hashinfo.ht[hash]))
		return 0;
	return raw_v4_input(skb, ip_hdr(skb), hash);
}

int raw_rcv_skb(struct sock *sk, struct sk_buff *skb)
{
	ipv4_pktinfo_prepare(sk, skb);
	if (sock_queue_rcv_skb(sk, skb) < 0) {
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	return NET_RX_SUCCESS;
}

int raw_rcv(struct sock *sk, struct sk_buff *skb)
{
	if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb)) {
		atomic_inc(&sk->sk_drops);
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	skb_push(skb, unsigned(skb->data - skb_network_header(skb)));
	raw_rcv_skb(sk, skb);
	return 0;
}

void raw_icmp_error(struct sk_buff *skb, int protocol, u32 info)
{
	const unsigned int hash = unsigned(protocol) & (RAW_HTABLE_SIZE - 1);
	if (hlist_empty(&raw_v4_hashinfo.ht[hash]))
		return;
	struct net *net = dev_net(skb->dev);
	const int dif = skb->dev->ifindex;
	const int sdif = slave_ifindex(skb);
	auto *iph = reinterpret_cast<const struct iphdr *>(skb->data);
	const __be32 raddr = iph->daddr, laddr = iph->saddr;
	struct sock *sk = __raw_v4_lookup(net, bucket_first(hash), u16(protocol), raddr, laddr, dif, sdif);
	while (sk) {
		raw_err(sk, skb, info);
		sk = __raw_v4_lookup(net, sk_next(sk), u16(protocol), raddr, laddr, dif, sdif);
	}
}

int raw_abort(struct sock *sk, int err)
{
	lock_sock(sk);
	sk->sk_err = err;
	sk->sk_error_report(sk);
	__udp_disconnect(sk, 0);
	release_sock(sk);
	return 0;
}

void *raw_seq_start(struct seq_file *seq, loff_t *pos)
{
	spin_lock_bh(&raw_v4_hashinfo.lock);
	return *pos ? raw_get_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}

void *raw_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct sock *sk =
		v == SEQ_START_TOKEN ? raw_get_first(seq, 0) : raw_get_next(seq, static_cast<struct sock *>(v));
	++*pos;
	return sk;
}

void raw_seq_stop(struct seq_file *seq, void *v)
{
	spin_unlock_bh(&raw_v4_hashinfo.lock);
}

void raw_init(void)
{
	init_net.ipv4.sysctl_raw_l3mdev_accept = 1;
	if (register_pernet_subsys(&raw_sysctl_ops))
		panic("RAW: failed to init sysctl parameters.\n");
}

int raw_proc_init(void)
{
	return register_pernet_subsys(&raw_net_ops);
}

void raw_proc_exit(void)
{
	unregister_pernet_subsys(&raw_net_ops);
}

} // extern "C"
