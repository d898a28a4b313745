// The IPv4 socket family: the protocol switch that maps a socket type and
// protocol number to a transport, creating, releasing and destroying
// IPv4 sockets, the family's start-up in its fixed order, the
// per-namespace settings the family owns, and kernel control sockets.
#include <ovrin/arp.h>
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
#include <ovrin/igmp.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/ip_tunnels.h>
#include <ovrin/kmod.h>
#include <ovrin/mroute.h>
#include <ovrin/panic.h>
#include <ovrin/ping.h>
#include <ovrin/printk.h>
#include <ovrin/raw.h>
#include <ovrin/rculist.h>
#include <ovrin/route.h>
#include <ovrin/sched.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <ovrin/udp.h>
#include <uapi/ovrin/if_ether.h>

namespace {

// One list per socket type number (SOCK_PACKET is the last); each holds
// its permanent entries first.  Readers walk under RCU; writers hold the
// lock with bottom halves off.
constexpr int SOCK_TYPES = SOCK_PACKET + 1;
constinit struct list_head inetsw[SOCK_TYPES];
constinit spinlock_t inetsw_lock = __SPIN_LOCK_UNLOCKED(inetsw_lock);

constinit struct inet_protosw inetsw_array[] = {
	{
		.type = SOCK_STREAM,
		.protocol = IPPROTO_TCP,
		.prot = &tcp_prot,
		.ops = &inet_stream_ops,
		.flags = INET_PROTOSW_PERMANENT | INET_PROTOSW_ICSK,
	},
	{
		.type = SOCK_DGRAM,
		.protocol = IPPROTO_UDP,
		.prot = &udp_prot,
		.ops = &inet_dgram_ops,
		.flags = INET_PROTOSW_PERMANENT,
	},
	{
		.type = SOCK_DGRAM,
		.protocol = IPPROTO_ICMP,
		.prot = &ping_prot,
		.ops = &inet_sockraw_ops,
		.flags = INET_PROTOSW_REUSE,
	},
	{
		.type = SOCK_RAW,
		.protocol = IPPROTO_IP,
		.prot = &raw_prot,
		.ops = &inet_sockraw_ops,
		.flags = INET_PROTOSW_REUSE,
	},
};

void inetsw_init(void)
{
	for (auto &head : inetsw)
		INIT_LIST_HEAD(&head);
}

// The first entry of the socket's type that serves protocol (0: the
// type's first entry, whose protocol the socket then takes), or null with
// *err saying why: no entry at all, or none that matched.
struct inet_protosw *inetsw_find(int type, int *protocol, int *err)
{
	*err = -ESOCKTNOSUPPORT;
	struct inet_protosw *answer;
	list_for_each_entry_rcu(answer, &inetsw[type], list) {
		if (*protocol == answer->protocol) {
			if (*protocol != IPPROTO_IP)
				return answer;
		} else {
			if (*protocol == IPPROTO_IP) {
				*protocol = answer->protocol;
				return answer;
			}
			if (answer->protocol == IPPROTO_IP)
				return answer;
		}
		*err = -EPROTONOSUPPORT;
	}
	return nullptr;
}

int inet_create(struct net *net, struct socket *sock, int protocol, int kern)
{
	if (protocol < 0 || protocol >= IPPROTO_MAX)
		return -EINVAL;
	sock->state = SS_UNCONNECTED;
	if (sock->type < 0 || sock->type >= SOCK_TYPES)
		return -ESOCKTNOSUPPORT;

	struct inet_protosw *answer;
	int err;
	int requested = protocol;
	for (int try_loading = 0;; try_loading++) {
		protocol = requested;
		rcu_read_lock();
		answer = inetsw_find(sock->type, &protocol, &err);
		if (answer)
			break;
		rcu_read_unlock();
		if (try_loading == 0)
			request_module("net-pf-%d-proto-%d-type-%d", PF_INET, protocol, sock->type);
		else if (try_loading == 1)
			request_module("net-pf-%d-proto-%d", PF_INET, protocol);
		else
			return err;
	}
	if (sock->type == SOCK_RAW && !kern && !ns_capable(net->user_ns, CAP_NET_RAW)) {
		rcu_read_unlock();
		return -EPERM;
	}
	sock->ops = answer->ops;
	struct proto *answer_prot = answer->prot;
	unsigned char answer_flags = answer->flags;
	rcu_read_unlock();

	WARN_ON(!answer_prot->slab);
	struct sock *sk = sk_alloc(net, PF_INET, GFP_KERNEL, answer_prot, kern);
	if (!sk)
		return -ENOBUFS;

	struct inet_sock *inet = inet_sk(sk);
	if (answer_flags & INET_PROTOSW_REUSE)
		sk->sk_reuse = SK_CAN_REUSE;
	inet->is_icsk = (answer_flags & INET_PROTOSW_ICSK) != 0;
	inet->nodefrag = 0;
	if (sock->type == SOCK_RAW) {
		inet->inet_num = u16(protocol);
		if (protocol == IPPROTO_RAW)
			inet->hdrincl = 1;
	}
	inet->pmtudisc = READ_ONCE(net->ipv4.sysctl_ip_no_pmtu_disc) ? IP_PMTUDISC_DONT : IP_PMTUDISC_WANT;
	inet->inet_id = 0;

	sock_init_data(sock, sk);
	sk->sk_destruct = inet_sock_destruct;
	sk->sk_protocol = u16(protocol);
	sk->sk_backlog_rcv = sk->sk_prot->backlog_rcv;
	inet->uc_ttl = -1;
	inet->mc_loop = 1;
	inet->mc_ttl = 1;
	inet->mc_all = 1;
	inet->mc_index = 0;
	inet->mc_list = nullptr;
	inet->rcv_tos = 0;

	if (inet->inet_num) {
		// Raw sockets are entered in their protocol's table at once.
		inet->inet_sport = htons(inet->inet_num);
		err = sk->sk_prot->hash(sk);
		if (err)
			goto out_release;
	}
	if (sk->sk_prot->init) {
		err = sk->sk_prot->init(sk);
		if (err)
			goto out_release;
	}
	return 0;

out_release:
	sk_common_release(sk);
	sock->sk = nullptr;
	return err;
}

constinit const struct net_proto_family inet_family_ops = {
	.family = PF_INET,
	.create = inet_create,
};

int inet_init_net(struct net *net)
{
	struct netns_ipv4 *ip = &net->ipv4;
	spin_lock_init(&ip->ip_local_ports.lock);
	write_seqcount_begin(&ip->ip_local_ports.seq);
	ip->ip_local_ports.range[0] = 32768;
	ip->ip_local_ports.range[1] = 60999;
	write_seqcount_end(&ip->ip_local_ports.seq);

	// Groups 1..0: an empty range, no group may open ping sockets.
	spin_lock_init(&ip->ping_group_range.lock);
	write_seqcount_begin(&ip->ping_group_range.seq);
	ip->ping_group_range.range[0] = make_kgid(&init_user_ns, 1);
	ip->ping_group_range.range[1] = make_kgid(&init_user_ns, 0);
	write_seqcount_end(&ip->ping_group_range.seq);

	mutex_init(&ip->ra_mutex);
	ip->sysctl_ip_default_ttl = IPDEFTTL;
	ip->sysctl_ip_prot_sock = PROT_SOCK;
	ip->sysctl_ip_fwd_update_priority = 1;
	ip->sysctl_ip_dynaddr = 0;
	ip->sysctl_ip_early_demux = 1;
	ip->sysctl_tcp_early_demux = 1;
	ip->sysctl_udp_early_demux = 1;
	ip->sysctl_nexthop_compat_mode = 1;
	ip->sysctl_igmp_max_memberships = 20;
	ip->sysctl_igmp_max_msf = 10;
	ip->sysctl_igmp_llm_reports = 1;
	ip->sysctl_igmp_qrv = 2;
	return 0;
}

constinit struct pernet_operations af_inet_ops = {
	.init = inet_init_net,
};

constinit struct pernet_operations ipv4_mib_ops = {
	.init = ipv4_mib_init_net,
	.exit = ipv4_mib_exit_net,
};

// The receive handlers of the transports and IGMP.
constinit const struct net_protocol icmp_protocol = {
	.handler = icmp_rcv,
	.err_handler = icmp_err,
	.no_policy = 1,
	.netns_ok = 1,
};

constinit const struct net_protocol udp_protocol = {
	.handler = udp_rcv,
	.err_handler = udp_err,
	.no_policy = 1,
	.netns_ok = 1,
};

constinit const struct net_protocol tcp_protocol = {
	.handler = tcp_v4_rcv,
	.err_handler = tcp_v4_err,
	.no_policy = 1,
	.netns_ok = 1,
	.icmp_strict_tag_validation = 1,
};

constinit const struct net_protocol igmp_protocol = {
	.handler = igmp_rcv,
	.netns_ok = 1,
};

// The transports in registration order.
struct proto *const transports[] = {&tcp_prot, &udp_prot, &raw_prot, &ping_prot};

int register_transports(void)
{
	for (unsigned i = 0; i < ARRAY_SIZE(transports); i++) {
		int err = proto_register(transports[i], 1);
		if (err) {
			while (i--)
				proto_unregister(transports[i]);
			return err;
		}
	}
	return 0;
}

void add_protocols(void)
{
	if (inet_add_protocol(&icmp_protocol, IPPROTO_ICMP) < 0)
		pr_crit("IPv4: %s: Cannot add ICMP protocol\n", "inet_init");
	if (inet_add_protocol(&udp_protocol, IPPROTO_UDP) < 0)
		pr_crit("IPv4: %s: Cannot add UDP protocol\n", "inet_init");
	if (inet_add_protocol(&tcp_protocol, IPPROTO_TCP) < 0)
		pr_crit("IPv4: %s: Cannot add TCP protocol\n", "inet_init");
	if (inet_add_protocol(&igmp_protocol, IPPROTO_IGMP) < 0)
		pr_crit("IPv4: %s: Cannot add IGMP protocol\n", "inet_init");
}

void proc_init(void)
{
	if (raw_proc_init())
		return;
	if (tcp4_proc_init())
		goto out_raw;
	if (udp4_proc_init())
		goto out_tcp;
	if (ping_proc_init())
		goto out_udp;
	if (ip_misc_proc_init())
		goto out_ping;
	return;
out_ping:
	ping_proc_exit();
out_udp:
	udp4_proc_exit();
out_tcp:
	tcp4_proc_exit();
out_raw:
	raw_proc_exit();
}

constinit bool inet_started = false;

} // namespace

extern "C" {

constinit struct packet_type ip_packet_type = {
	.type = 0,
	.func = ip_rcv,
	.list_func = ip_list_rcv,
};

void inet_register_protosw(struct inet_protosw *p)
{
	ovrin::spin_lock_bh_guard lock(inetsw_lock);
	if (p->type >= SOCK_TYPES) {
		pr_err("IPv4: Ignoring attempt to register invalid socket type %d\n", p->type);
		return;
	}
	// After the last permanent entry, ahead of the others: the newest
	// registration of a protocol shadows the older ones.
	struct list_head *last_perm = &inetsw[p->type];
	struct inet_protosw *answer;
	list_for_each_entry(answer, &inetsw[p->type], list) {
		if (!(answer->flags & INET_PROTOSW_PERMANENT))
			break;
		if (answer->protocol == p->protocol) {
			pr_err("IPv4: Attempt to override permanent protocol %d\n", p->protocol);
			return;
		}
		last_perm = &answer->list;
	}
	list_add_rcu(&p->list, last_perm);
}

void inet_unregister_protosw(struct inet_protosw *p)
{
	if (p->flags & INET_PROTOSW_PERMANENT) {
		pr_err("IPv4: Attempt to unregister permanent protocol %d\n", p->protocol);
		return;
	}
	{
		ovrin::spin_lock_bh_guard lock(inetsw_lock);
		list_del_rcu(&p->list);
	}
	synchronize_net();
}

int inet_release(struct socket *sock)
{
	struct sock *sk = sock->sk;
	if (sk) {
		ip_mc_drop_socket(sk);
		long timeout = 0;
		if (sock_flag(sk, SOCK_LINGER) && !(current->flags & PF_EXITING))
			timeout = long(sk->sk_lingertime);
		sk->sk_prot->close(sk, timeout);
		sock->sk = nullptr;
	}
	return 0;
}

void inet_sock_destruct(struct sock *sk)
{
	struct inet_sock *inet = inet_sk(sk);
	__skb_queue_purge(&sk->sk_receive_queue);
	__skb_queue_purge(&sk->sk_error_queue);
	sk_mem_reclaim(sk);

	if (sk->sk_type == SOCK_STREAM && sk->sk_state != TCP_CLOSE) {
		pr_err("IPv4: Attempt to release TCP socket in state %d %p\n", sk->sk_state, sk);
		return;
	}
	if (!sock_flag(sk, SOCK_DEAD)) {
		pr_err("IPv4: Attempt to release alive inet socket %p\n", sk);
		return;
	}
	WARN_ON(atomic_read(&sk->sk_rmem_alloc));
	WARN_ON(refcount_read(&sk->sk_wmem_alloc));
	WARN_ON(sk->sk_wmem_queued);
	WARN_ON(sk->sk_forward_alloc);

	struct ip_options_rcu *opt = inet->inet_opt;
	inet->inet_opt = nullptr;
	if (opt)
		kfree(opt);
	dst_release(sk->sk_dst_cache);
	sk->sk_dst_cache = nullptr;
	dst_release(sk->sk_rx_dst);
	sk->sk_rx_dst = nullptr;
}

unsigned long snmp_get_cpu_field(void __percpu *mib, int cpu, int offt)
{
	return static_cast<unsigned long *>(mib)[offt];
}

u64 snmp_get_cpu_field64(void __percpu *mib, int cpu, int offt, size_t syncp_offset)
{
	// Read with interrupts off: a 64-bit counter is two words here.
	ovrin::irq_save_guard irqs;
	return static_cast<u64 *>(mib)[offt];
}

void inet_get_local_port_range(struct net *net, int *low, int *high)
{
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&net->ipv4.ip_local_ports.seq);
		*low = net->ipv4.ip_local_ports.range[0];
		*high = net->ipv4.ip_local_ports.range[1];
	} while (read_seqcount_retry(&net->ipv4.ip_local_ports.seq, seq));
}

int inet_ctl_sock_create(struct sock **sk, unsigned short family, unsigned short type, unsigned char protocol,
			 struct net *net)
{
	struct socket *sock;
	int rc = sock_create_kern(net, family, type, protocol, &sock);
	if (rc == 0) {
		*sk = sock->sk;
		(*sk)->sk_allocation = GFP_ATOMIC;
		// Never a receiver: out of the transport's tables.
		(*sk)->sk_prot->unhash(*sk);
	}
	return rc;
}

int inet_init(void)
{
	if (inet_started)
		return 0;
	inet_started = true;

	int rc = register_transports();
	if (rc)
		return rc;
	(void)sock_register(&inet_family_ops);
	ip_static_sysctl_init();
	add_protocols();

	inetsw_init();
	for (auto &q : inetsw_array)
		inet_register_protosw(&q);

	arp_init();
	ip_init();
	if (register_pernet_subsys(&ipv4_mib_ops))
		panic("%s: Cannot init ipv4 mibs\n", "inet_init");

	tcp_init();
	udp_init();
	udplite4_register();
	raw_init();
	ping_init();
	if (icmp_init() < 0)
		panic("Failed to create the ICMP control socket.\n");
	if (ip_mr_init())
		pr_crit("IPv4: %s: Cannot init ipv4 mroute\n", "inet_init");
	if (register_pernet_subsys(&af_inet_ops))
		pr_crit("IPv4: %s: Cannot init ipv4 inet pernet ops\n", "inet_init");
	proc_init();

	ipfrag_init();
	ip_packet_type.type = htons(ETH_P_IP);
	dev_add_pack(&ip_packet_type);
	ip_tunnel_core_init();
	return 0;
}
fs_initcall(inet_init);

} // extern "C"
