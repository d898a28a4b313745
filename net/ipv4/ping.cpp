// Ping sockets: datagram sockets of protocol ICMP through which users
// without the right to raw sockets send echo requests and read the
// replies and errors.  The kernel owns the echo identifier (the socket's
// number); replies are found by it in one table shared by all
// namespaces, whose members may open such sockets when one of their
// groups lies in "ping_group_range".
#include <ovrin/export.h>
#include <ovrin/ping.h>

#include <ovrin/bug.h>
#include <ovrin/checksum.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/icmp.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/ip_fib.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/proc_net.h>
#include <ovrin/route.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/icmp.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/socket.h>

#include "ip_output_internal.h"

extern "C" {
constinit struct ping_table ping_table = {.lock = __SPIN_LOCK_UNLOCKED(ping_table.lock)};
EXPORT_SYMBOL_GPL(ping_table);
}

namespace {

constexpr int ICMP_HDR_LEN = 8;
constexpr u8 ROUTE_TOS_MASK = 0x1E;

// One send: the ICMP header to write in front, the message the payload
// comes from and the running sum of that payload.
struct pingfakehdr {
	struct icmphdr icmph;
	struct msghdr *msg;
	sa_family_t family;
	__wsum wcheck;
};

struct hlist_head *ping_hashslot(const struct net *net, unsigned int num)
{
	return &ping_table.hash[ping_hashfn(net, num)];
}

bool gid_in_range(kgid_t gid, kgid_t low, kgid_t high)
{
	return gid.val >= low.val && gid.val <= high.val;
}

bool ping_supported(int family, int type, int code)
{
	return family == AF_INET && type == ICMP_ECHO && code == 0;
}

// The socket of identifier ident that takes an IPv4 packet to daddr
// arriving through dif (or its L3 slave sdif), with a reference.
struct sock *ping_lookup(struct net *net, struct sk_buff *skb, u16 ident)
{
	if (skb->protocol != htons(ETH_P_IP))
		return nullptr;
	const struct rtable *rt = skb_rtable(skb);
	const int dif = rt && rt->rt_iif ? rt->rt_iif : skb->skb_iif;
	const int sdif = (IPCB(skb)->flags & IPCB_L3SLAVE) ? IPCB(skb)->iif : 0;
	const __be32 daddr = ip_hdr(skb)->daddr;
	pr_debug("try to find: num = %d, daddr = %pI4, dif = %d\n", int(ident), &daddr, dif);
	ovrin::spin_lock_bh_guard lock(ping_table.lock);
	struct sock *sk;
	hlist_for_each_entry(sk, ping_hashslot(net, ident), sk_node) {
		pr_debug("iterate\n");
		const struct inet_sock *isk = inet_sk(sk);
		if (!net_eq(sock_net(sk), net) || isk->inet_num != ident || sk->sk_family != AF_INET)
			continue;
		pr_debug("found: %p: num=%d, daddr=%pI4, dif=%d\n", sk, int(isk->inet_num), &isk->inet_rcv_saddr,
			 sk->sk_bound_dev_if);
		if (isk->inet_rcv_saddr && isk->inet_rcv_saddr != daddr)
			continue;
		if (sk->sk_bound_dev_if && sk->sk_bound_dev_if != dif && sk->sk_bound_dev_if != sdif)
			continue;
		sock_hold(sk);
		return sk;
	}
	return nullptr;
}

int ping_check_bind_addr(struct sock *sk, const struct sockaddr_in *addr, int addr_len)
{
	struct net *net = sock_net(sk);
	if (addr_len < int(sizeof(*addr)))
		return -EINVAL;
	if (addr->sin_family != AF_INET &&
	    !(addr->sin_family == AF_UNSPEC && addr->sin_addr.s_addr == htonl(INADDR_ANY)))
		return -EAFNOSUPPORT;
	if (addr->sin_addr.s_addr == htonl(INADDR_ANY))
		return 0;
	u32 tb_id = l3mdev_fib_table_by_index(net, sk->sk_bound_dev_if);
	if (!tb_id)
		tb_id = RT_TABLE_LOCAL;
	const unsigned int type = inet_addr_type_table(net, addr->sin_addr.s_addr, tb_id);
	const struct inet_sock *isk = inet_sk(sk);
	if (type == RTN_MULTICAST || type == RTN_BROADCAST ||
	    (type != RTN_LOCAL && !READ_ONCE(net->ipv4.sysctl_ip_nonlocal_bind) && !isk->freebind && !isk->transparent))
		return -EADDRNOTAVAIL;
	return 0;
}

int ping_v4_push_pending_frames(struct sock *sk, struct pingfakehdr *pfh, struct flowi4 *fl4)
{
	struct sk_buff *skb = skb_peek(&sk->sk_write_queue);
	if (!skb)
		return 0;
	pfh->wcheck = csum_partial(&pfh->icmph, ICMP_HDR_LEN, pfh->wcheck);
	pfh->icmph.checksum = csum_fold(pfh->wcheck);
	memcpy(icmp_hdr(skb), &pfh->icmph, ICMP_HDR_LEN);
	skb->ip_summed = CHECKSUM_NONE;
	return ip_push_pending_frames(sk, fl4);
}

int ping_v4_sendmsg(struct sock *sk, struct msghdr *msg, size_t len)
{
	struct net *net = sock_net(sk);
	struct inet_sock *inet = inet_sk(sk);
	struct icmphdr user_icmph;
	struct ipcm_cookie ipc;
	struct ip_options_data opt_copy;
	struct flowi4 fl4;
	struct rtable *rt = nullptr;
	bool free_opt = false;
	__be32 daddr, saddr, faddr;
	u8 tos;
	pr_debug("ping_v4_sendmsg(sk=%p,sk->num=%u)\n", sk, unsigned(inet->inet_num));
	int err = ping_common_sendmsg(AF_INET, msg, len, &user_icmph, sizeof(user_icmph));
	if (err)
		return err;
	if (msg->msg_name) {
		auto *usin = static_cast<struct sockaddr_in *>(msg->msg_name);
		if (msg->msg_namelen < int(sizeof(*usin)))
			return -EINVAL;
		if (usin->sin_family != AF_INET)
			return -EAFNOSUPPORT;
		daddr = usin->sin_addr.s_addr;
	} else {
		if (sk->sk_state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		daddr = inet->inet_daddr;
	}
	ip_sock_ipcm_init(&ipc, inet);
	if (msg->msg_controllen) {
		err = ip_cmsg_send(sk, msg, &ipc, false);
		if (unlikely(err)) {
			kfree(ipc.opt);
			return err;
		}
		if (ipc.opt)
			free_opt = true;
	}
	if (!ipc.opt)
		ipc.opt = ip_sock_opt_copy(inet, &opt_copy);
	saddr = ipc.addr;
	ipc.addr = faddr = daddr;
	if (ipc.opt && ipc.opt->opt.srr) {
		if (!daddr) {
			err = -EINVAL;
			goto out_free;
		}
		faddr = ipc.opt->opt.faddr;
	}
	tos = u8((ipc.tos != -1 ? u8(ipc.tos) : inet->tos) & ROUTE_TOS_MASK);
	if (sock_flag(sk, SOCK_LOCALROUTE) || (msg->msg_flags & MSG_DONTROUTE) ||
	    (ipc.opt && ipc.opt->opt.is_strictroute))
		tos |= RTO_ONLINK;
	if (ipv4_is_multicast(daddr)) {
		if (!ipc.oif || l3mdev_index_is_master(net, ipc.oif))
			ipc.oif = inet->mc_index;
		if (!saddr)
			saddr = inet->mc_addr;
	} else if (!ipc.oif) {
		ipc.oif = inet->uc_index;
	}
	fl4 = {};
	fl4.flowi4_oif = ipc.oif;
	fl4.flowi4_mark = ipc.sockc.mark;
	fl4.flowi4_tos = tos;
	fl4.flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4.flowi4_proto = u8(sk->sk_protocol);
	fl4.flowi4_flags = inet_sk_flowi_flags(sk);
	fl4.daddr = faddr;
	fl4.saddr = saddr;
	fl4.fl4_icmp_type = user_icmph.type;
	fl4.fl4_icmp_code = user_icmph.code;
	fl4.flowi4_uid = sk->sk_uid.val;
	security_sk_classify_flow(sk, &fl4.__fl_common);
	rt = ip_route_output_flow(net, &fl4, sk);
	if (IS_ERR(rt)) {
		err = int(PTR_ERR(rt));
		rt = nullptr;
		if (err == -ENETUNREACH)
			IP_INC_STATS(net, IPSTATS_MIB_OUTNOROUTES);
		goto out_free;
	}
	if ((rt->rt_flags & RTFLAG_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST)) {
		err = -EACCES;
		goto out_free;
	}
	if (msg->msg_flags & MSG_CONFIRM) {
		if ((msg->msg_flags & MSG_PROBE) && rt->dst.ops->confirm_neigh)
			rt->dst.ops->confirm_neigh(&rt->dst, &fl4.daddr);
		if ((msg->msg_flags & MSG_PROBE) && !len) {
			err = 0;
			goto out_free;
		}
	}
	if (!ipc.addr)
		ipc.addr = fl4.daddr;
	{
		lock_sock(sk);
		struct pingfakehdr pfh = {};
		pfh.icmph.type = user_icmph.type;
		pfh.icmph.code = user_icmph.code;
		pfh.icmph.checksum = 0;
		// The identifier is the socket's, whatever the user wrote.
		pfh.icmph.un.echo.id = inet->inet_sport;
		pfh.icmph.un.echo.sequence = user_icmph.un.echo.sequence;
		pfh.msg = msg;
		pfh.wcheck = 0;
		pfh.family = AF_INET;
		err = ip_append_data(sk, &fl4, ping_getfrag, &pfh, int(len), 0, &ipc, &rt, msg->msg_flags);
		if (err)
			ip_flush_pending_frames(sk);
		else
			err = ping_v4_push_pending_frames(sk, &pfh, &fl4);
		release_sock(sk);
	}
out_free:
	if (rt)
		ip_rt_put(rt);
	if (free_opt)
		kfree(ipc.opt);
	// The request was counted in the ICMP output statistics when the IP
	// layer built it; counting it here too would count it twice.
	return err ? err : int(len);
}

// /proc/net/icmp.
struct ping_iter_state {
	struct seq_net_private p;
	int bucket;
	sa_family_t family;
};

struct ping_iter_state *iter_state(struct seq_file *seq)
{
	return static_cast<struct ping_iter_state *>(seq->private_);
}

struct sock *ping_get_first(struct seq_file *seq, int start)
{
	struct ping_iter_state *state = iter_state(seq);
	struct net *net = seq_file_net(seq);
	for (state->bucket = start; state->bucket < PING_HTABLE_SIZE; ++state->bucket) {
		struct sock *sk;
		hlist_for_each_entry(sk, &ping_table.hash[state->bucket], sk_node) {
			if (net_eq(sock_net(sk), net) && sk->sk_family == state->family)
				return sk;
		}
	}
	return nullptr;
}

struct sock *ping_get_next(struct seq_file *seq, struct sock *sk)
{
	struct net *net = seq_file_net(seq);
	do {
		sk = sk_next(sk);
	} while (sk && !net_eq(sock_net(sk), net));
	if (sk)
		return sk;
	return ping_get_first(seq, iter_state(seq)->bucket + 1);
}

struct sock *ping_get_idx(struct seq_file *seq, loff_t pos)
{
	struct sock *sk = ping_get_first(seq, 0);
	while (sk && pos && (sk = ping_get_next(seq, sk)) != nullptr)
		--pos;
	return pos ? nullptr : sk;
}

void *ping_v4_seq_start(struct seq_file *seq, loff_t *pos)
{
	return ping_seq_start(seq, pos, AF_INET);
}

int ping_v4_seq_show(struct seq_file *seq, void *v)
{
	seq->pad_until = seq->count + 127;
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
			      "timeout inode ref pointer drops");
	} else {
		auto *sp = static_cast<struct sock *>(v);
		const struct inet_sock *inet = inet_sk(sp);
		seq_printf(seq, "%5d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5u %8d %lu %d %pK %u",
			   iter_state(seq)->bucket, inet->inet_rcv_saddr, unsigned(inet->inet_num), inet->inet_daddr,
			   unsigned(ntohs(inet->inet_dport)), sp->sk_state, sk_wmem_alloc_get(sp),
			   sk_rmem_alloc_get(sp), 0, 0UL, 0,
			   from_kuid_munged(seq->file->f_cred->user_ns, sock_i_uid(sp)), 0, sock_i_ino(sp),
			   refcount_read(&sp->sk_refcnt), sp, unsigned(atomic_read(&sp->sk_drops)));
	}
	seq_pad(seq, '\n');
	return 0;
}

constinit const struct seq_operations ping_v4_seq_ops = {
	.start = ping_v4_seq_start,
	.stop = ping_seq_stop,
	.next = ping_seq_next,
	.show = ping_v4_seq_show,
};

int ping_v4_proc_init_net(struct net *net)
{
	if (!proc_create_net_data("icmp", 0444, net->proc_net, &ping_v4_seq_ops, sizeof(struct ping_iter_state),
				  nullptr))
		return -ENOMEM;
	return 0;
}

void ping_v4_proc_exit_net(struct net *net)
{
	remove_proc_entry("icmp", net->proc_net);
}

constinit struct pernet_operations ping_v4_net_ops = {
	.init = ping_v4_proc_init_net,
	.exit = ping_v4_proc_exit_net,
};

} // namespace

extern "C" {

constinit u16 ping_port_rover;

unsigned int ping_hashfn(const struct net *net, unsigned int num)
{
	unsigned int res = (num + net->hash_mix) & (PING_HTABLE_SIZE - 1);
	pr_debug("hash(%u) = %u\n", num, res);
	return res;
}

int ping_init_sock(struct sock *sk)
{
	struct net *net = sock_net(sk);
	auto &pgr = net->ipv4.ping_group_range;
	kgid_t low, high;
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&pgr.seq);
		low = pgr.range[0];
		high = pgr.range[1];
	} while (read_seqcount_retry(&pgr.seq, seq));
	const struct cred *cred = current_cred();
	if (gid_in_range(cred->egid, low, high))
		return 0;
	struct group_info *groups = get_group_info(cred->group_info);
	int ret = -EACCES;
	for (int i = 0; i < groups->ngroups; i++) {
		if (gid_in_range(groups->gid[i], low, high)) {
			ret = 0;
			break;
		}
	}
	put_group_info(groups);
	return ret;
}

int ping_get_port(struct sock *sk, unsigned short ident)
{
	struct net *net = sock_net(sk);
	struct inet_sock *isk = inet_sk(sk);
	ovrin::spin_lock_bh_guard lock(ping_table.lock);
	if (!ident) {
		u16 candidate = u16(ping_port_rover + 1);
		bool found = false;
		for (u32 tries = 0; tries < 65536; tries++, candidate++) {
			if (!candidate)
				candidate = 1;
			bool taken = false;
			struct sock *sk2;
			hlist_for_each_entry(sk2, ping_hashslot(net, candidate), sk_node) {
				if (inet_sk(sk2)->inet_num == candidate) {
					taken = true;
					break;
				}
			}
			if (!taken) {
				found = true;
				break;
			}
		}
		if (!found)
			return 1;
		ping_port_rover = ident = candidate;
	} else {
		struct sock *sk2;
		hlist_for_each_entry(sk2, ping_hashslot(net, ident), sk_node) {
			if (sk2 != sk && inet_sk(sk2)->inet_num == ident && (!sk2->sk_reuse || !sk->sk_reuse))
				return 1;
		}
	}
	pr_debug("found port/ident = %d\n", ident);
	isk->inet_num = ident;
	if (sk_unhashed(sk)) {
		pr_debug("was not hashed\n");
		sock_hold(sk);
		hlist_add_head(&sk->sk_node, ping_hashslot(net, ident));
		sock_prot_inuse_add(net, sk->sk_prot, 1);
	}
	return 0;
}

int ping_bind(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	struct inet_sock *isk = inet_sk(sk);
	if (sk->sk_family != AF_INET)
		return -EAFNOSUPPORT;
	auto *addr = reinterpret_cast<struct sockaddr_in *>(uaddr);
	int err = ping_check_bind_addr(sk, addr, addr_len);
	if (err)
		return err;
	lock_sock(sk);
	err = -EINVAL;
	if (isk->inet_num)
		goto out;
	{
		const unsigned short snum = ntohs(addr->sin_port);
		err = -EADDRINUSE;
		if (ping_get_port(sk, snum))
			goto out;
		isk->inet_rcv_saddr = isk->inet_saddr = addr->sin_addr.s_addr;
		pr_debug("after bind(): num = %hu, dif = %d\n", isk->inet_num, sk->sk_bound_dev_if);
		err = 0;
		if (addr->sin_addr.s_addr != htonl(INADDR_ANY))
			sk->sk_userlocks |= SOCK_BINDADDR_LOCK;
		if (snum)
			sk->sk_userlocks |= SOCK_BINDPORT_LOCK;
		isk->inet_sport = htons(isk->inet_num);
		isk->inet_daddr = 0;
		isk->inet_dport = 0;
		sk_dst_reset(sk);
	}
out:
	release_sock(sk);
	pr_debug("ping_v4_bind -> %d\n", err);
	return err;
}

int ping_hash(struct sock *sk)
{
	// Ping sockets enter the table only through get_port.
	pr_debug("ping_hash(sk->port=%u)\n", inet_sk(sk)->inet_num);
	BUG();
}

void ping_unhash(struct sock *sk)
{
	struct inet_sock *isk = inet_sk(sk);
	ovrin::spin_lock_bh_guard lock(ping_table.lock);
	if (sk_unhashed(sk))
		return;
	hlist_del_init(&sk->sk_node);
	isk->inet_num = 0;
	isk->inet_sport = 0;
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
	__sock_put(sk);
}

void ping_close(struct sock *sk, long timeout)
{
	sk_common_release(sk);
}

int ping_common_sendmsg(int family, struct msghdr *msg, size_t len, void *icmph, size_t icmph_len)
{
	if (len > 0xFFFF)
		return -EMSGSIZE;
	if (len < icmph_len)
		return -EINVAL;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (!copy_from_iter_full(icmph, icmph_len, &msg->msg_iter))
		return -EFAULT;
	auto *hdr = static_cast<const struct icmphdr *>(icmph);
	if (!ping_supported(family, hdr->type, hdr->code))
		return -EINVAL;
	return 0;
}

int ping_getfrag(void *from, char *to, int offset, int fraglen, int odd, struct sk_buff *skb)
{
	auto *pfh = static_cast<struct pingfakehdr *>(from);
	// The header's 8 bytes are written at push time; the payload's
	// position decides how its partial sum joins the running one.
	int pos;
	if (offset == 0) {
		fraglen -= ICMP_HDR_LEN;
		BUG_ON(fraglen < 0);
		to += ICMP_HDR_LEN;
		pos = 0;
	} else {
		BUG_ON(offset < ICMP_HDR_LEN);
		pos = offset - ICMP_HDR_LEN;
	}
	u32 sum = 0;
	if (!csum_and_copy_from_iter_full(to, size_t(fraglen), &sum, &pfh->msg->msg_iter))
		return -EFAULT;
	pfh->wcheck = csum_block_add(pfh->wcheck, sum, pos);
	return 0;
}

int ping_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags, int *addr_len)
{
	struct inet_sock *isk = inet_sk(sk);
	int err;
	pr_debug("ping_recvmsg(sk=%p,sk->num=%u)\n", sk, isk->inet_num);
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (flags & MSG_ERRQUEUE)
		return inet_recv_error(sk, msg, int(len), addr_len);
	struct sk_buff *skb = skb_recv_datagram(sk, unsigned(flags), noblock, &err);
	if (!skb)
		return err;
	size_t copied = skb->len;
	if (copied > len) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	err = skb_copy_datagram_msg(skb, 0, msg, int(copied));
	if (!err) {
		sock_recv_ts_and_drops(msg, sk, skb);
		if (auto *sin = static_cast<struct sockaddr_in *>(msg->msg_name)) {
			sin->sin_family = AF_INET;
			sin->sin_port = 0;
			sin->sin_addr.s_addr = ip_hdr(skb)->saddr;
			memset(sin->__pad, 0, sizeof(sin->__pad));
			*addr_len = sizeof(*sin);
		}
		if (isk->cmsg_flags)
			ip_cmsg_recv_offset(msg, sk, skb, 0, 0);
		err = int(copied);
	}
	skb_free_datagram(sk, skb);
	pr_debug("ping_recvmsg -> %d\n", err);
	return err;
}

int ping_queue_rcv_skb(struct sock *sk, struct sk_buff *skb)
{
	pr_debug("ping_queue_rcv_skb(sk=%p,sk->num=%d,skb=%p)\n", sk, inet_sk(sk)->inet_num, skb);
	if (sock_queue_rcv_skb(sk, skb) < 0) {
		kfree_skb(skb);
		pr_debug("ping_queue_rcv_skb -> failed\n");
		return -1;
	}
	return 0;
}

bool ping_rcv(struct sk_buff *skb)
{
	struct net *net = dev_net(skb->dev);
	const struct icmphdr *icmph = icmp_hdr(skb);
	pr_debug("ping_rcv(skb=%p,id=%04x,seq=%04x)\n", skb, ntohs(icmph->un.echo.id), ntohs(icmph->un.echo.sequence));
	skb_push(skb, ICMP_HDR_LEN);
	struct sock *sk = ping_lookup(net, skb, ntohs(icmph->un.echo.id));
	bool taken = false;
	if (sk) {
		pr_debug("rcv on socket %p\n", sk);
		struct sk_buff *clone = skb_clone(skb, GFP_ATOMIC);
		if (clone && !ping_queue_rcv_skb(sk, clone))
			taken = true;
		sock_put(sk);
	} else {
		pr_debug("no socket, dropping\n");
	}
	return taken;
}

void ping_err(struct sk_buff *skb, int offset, u32 info)
{
	struct net *net = dev_net(skb->dev);
	BUG_ON(skb->protocol != htons(ETH_P_IP));
	const int type = icmp_hdr(skb)->type;
	const int code = icmp_hdr(skb)->code;
	auto *icmph = reinterpret_cast<const struct icmphdr *>(skb->data + offset);
	if (!ping_supported(AF_INET, icmph->type, icmph->code))
		return;
	pr_debug("ping_err(proto=0x%x,type=%d,code=%d,id=%04x,seq=%04x)\n", ntohs(skb->protocol), type, code,
		 ntohs(icmph->un.echo.id), ntohs(icmph->un.echo.sequence));
	struct sock *sk = ping_lookup(net, skb, ntohs(icmph->un.echo.id));
	if (!sk) {
		pr_debug("no socket, dropping\n");
		return;
	}
	pr_debug("err on socket %p\n", sk);
	struct inet_sock *inet = inet_sk(sk);
	int err = 0;
	bool harderr = false;
	switch (type) {
	default:
	case ICMP_TIME_EXCEEDED:
		err = EHOSTUNREACH;
		break;
	case ICMP_SOURCE_QUENCH:
		err = EREMOTEIO;
		break;
	case ICMP_DEST_UNREACH:
		if (code == ICMP_FRAG_NEEDED) {
			ipv4_sk_update_pmtu(skb, sk, info);
			if (inet->pmtudisc != IP_PMTUDISC_DONT) {
				err = EMSGSIZE;
				harderr = true;
			} else {
				goto out;
			}
		} else {
			err = EHOSTUNREACH;
			if (code <= NR_ICMP_UNREACH) {
				harderr = icmp_err_convert[code].fatal;
				err = icmp_err_convert[code].errno_;
			}
		}
		break;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		harderr = true;
		break;
	case ICMP_REDIRECT:
		ipv4_sk_redirect(skb, sk);
		err = EREMOTEIO;
		break;
	}
	if (!inet->recverr) {
		if (!harderr || sk->sk_state != TCP_ESTABLISHED)
			goto out;
	} else {
		ip_icmp_error(sk, skb, err, 0, info, reinterpret_cast<u8 *>(const_cast<struct icmphdr *>(icmph)));
	}
	sk->sk_err = err;
	sk->sk_error_report(sk);
out:
	sock_put(sk);
}

void *ping_seq_start(struct seq_file *seq, loff_t *pos, unsigned short family)
{
	struct ping_iter_state *state = iter_state(seq);
	state->bucket = 0;
	state->family = family;
	spin_lock_bh(&ping_table.lock);
	return *pos ? ping_get_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}

void *ping_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct sock *sk =
		v == SEQ_START_TOKEN ? ping_get_first(seq, 0) : ping_get_next(seq, static_cast<struct sock *>(v));
	++*pos;
	return sk;
}

void ping_seq_stop(struct seq_file *seq, void *v)
{
	spin_unlock_bh(&ping_table.lock);
}

void ping_init(void)
{
	for (struct hlist_head &head : ping_table.hash)
		INIT_HLIST_HEAD(&head);
}

int ping_proc_init(void)
{
	return register_pernet_subsys(&ping_v4_net_ops);
}

void ping_proc_exit(void)
{
	unregister_pernet_subsys(&ping_v4_net_ops);
}

constinit struct proto ping_prot = {
	.close = ping_close,
	.connect = ip4_datagram_connect,
	.disconnect = __udp_disconnect,
	.init = ping_init_sock,
	.setsockopt = ip_setsockopt,
	.getsockopt = ip_getsockopt,
	.sendmsg = ping_v4_sendmsg,
	.recvmsg = ping_recvmsg,
	.bind = ping_bind,
	.backlog_rcv = ping_queue_rcv_skb,
	.release_cb = ip4_datagram_release_cb,
	.hash = ping_hash,
	.unhash = ping_unhash,
	.get_port = ping_get_port,
	.obj_size = sizeof(struct inet_sock),
	.name = "PING",
};

} // extern "C"

EXPORT_SYMBOL_GPL(ping_bind);
EXPORT_SYMBOL_GPL(ping_close);
EXPORT_SYMBOL_GPL(ping_common_sendmsg);
EXPORT_SYMBOL_GPL(ping_err);
EXPORT_SYMBOL_GPL(ping_get_port);
EXPORT_SYMBOL_GPL(ping_getfrag);
EXPORT_SYMBOL_GPL(ping_hash);
EXPORT_SYMBOL_GPL(ping_init_sock);
EXPORT_SYMBOL(ping_prot);
EXPORT_SYMBOL_GPL(ping_queue_rcv_skb);
EXPORT_SYMBOL_GPL(ping_rcv);
EXPORT_SYMBOL_GPL(ping_recvmsg);
EXPORT_SYMBOL_GPL(ping_seq_next);
EXPORT_SYMBOL_GPL(ping_seq_start);
EXPORT_SYMBOL_GPL(ping_seq_stop);
EXPORT_SYMBOL_GPL(ping_unhash);
