// The UDP socket table: every bound socket sits in a primary chain keyed
// by its port and a secondary chain keyed by its bound address and port.
// Binding (choosing or checking a port), unhashing, moving a socket when
// its bound address changes, the scored receive look-up with reuseport
// groups, and early demultiplexing of connected sockets.
#include <ovrin/bitmap.h>
#include <ovrin/bitops.h>
#include <ovrin/cmdline.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/filter.h>
#include <ovrin/init.h>
#include <ovrin/inet_common.h>
#include <ovrin/jhash.h>
#include <ovrin/kstrtox.h>
#include <ovrin/lock_held.h>
#include <ovrin/mm.h>
#include <ovrin/prandom.h>
#include <ovrin/random.h>
#include <asm/cmpxchg.h>
#include <ovrin/rculist.h>
#include <ovrin/route.h>
#include <ovrin/sched.h>
#include <ovrin/sock_reuseport.h>
#include <ovrin/udp.h>

#include "udp_internal.h"

constinit struct udp_table udp_table;
EXPORT_SYMBOL_GPL(udp_table);

namespace {

constexpr unsigned int UDP_HTABLE_SIZE_MIN = 256;
constexpr unsigned int UDP_HTABLE_SIZE_MAX = 65536;
// Ports one chain can hold at the smallest table: one bitmap bit each.
constexpr unsigned int PORTS_PER_CHAIN = 65536 / UDP_HTABLE_SIZE_MIN;
// A chain longer than this is checked through the secondary table.
constexpr int UDP_CHAIN_SCAN_MAX = 10;

constinit unsigned long uhash_entries;

int set_uhash_entries(char *str)
{
	if (!str)
		return 0;
	unsigned long n;
	if (kstrtoul(str, 0, &n) || !n)
		return 0;
	uhash_entries = n < UDP_HTABLE_SIZE_MIN ? UDP_HTABLE_SIZE_MIN : n;
	return 1;
}

struct udp_hslot *hashslot(struct udp_table *table, const struct net *net, unsigned int num)
{
	return &table->hash[udp_hashfn(net, num, table->mask)];
}

struct udp_hslot *hashslot2(struct udp_table *table, unsigned int hash)
{
	return &table->hash2[hash & table->mask];
}

// Whether the bound receive addresses of two IPv4 sockets clash; with
// wildcard, an unbound one clashes with every address.
bool rcv_saddr_equal(const struct sock *sk, const struct sock *sk2, bool wildcard)
{
	if (sk->sk_rcv_saddr == sk2->sk_rcv_saddr)
		return true;
	return wildcard && (!sk->sk_rcv_saddr || !sk2->sk_rcv_saddr);
}

// Whether sk2, already in the table, stops sk from taking a port: with
// a bitmap every port of the chain is marked, else sk2 must hold num.
bool port_conflict(const struct net *net, unsigned int num, struct sock *sk2, struct sock *sk, kuid_t uid,
		   bool any_port)
{
	if (!net_eq(sock_net(sk2), net) || sk2 == sk || (!any_port && udp_sk(sk2)->udp_port_hash != num))
		return false;
	if (sk2->sk_reuse && sk->sk_reuse)
		return false;
	if (sk2->sk_bound_dev_if && sk->sk_bound_dev_if && sk2->sk_bound_dev_if != sk->sk_bound_dev_if)
		return false;
	if (!rcv_saddr_equal(sk, sk2, true))
		return false;
	// Members of one owner's reuseport group share the port, until sk
	// has a group of its own.
	return !(sk2->sk_reuseport && sk->sk_reuseport && !READ_ONCE(sk->sk_reuseport_cb) &&
		 uid_eq(uid, sock_i_uid(sk2)));
}

// Walks a primary chain: with bitmap, marks the port of every
// conflicting socket and answers false; without, whether one holds num.
bool lport_inuse(const struct net *net, unsigned int num, struct udp_hslot *hslot, unsigned long *bitmap,
		 struct sock *sk, unsigned int log)
{
	lock_held(&hslot->lock);
	kuid_t uid = sock_i_uid(sk);
	struct sock *sk2;
	hlist_for_each_entry(sk2, &hslot->head, sk_node) {
		if (!port_conflict(net, num, sk2, sk, uid, bitmap != nullptr))
			continue;
		if (!bitmap)
			return true;
		__set_bit(udp_sk(sk2)->udp_port_hash >> log, bitmap);
	}
	return false;
}

// The same check over a secondary chain.
bool lport_inuse2(const struct net *net, unsigned int num, struct udp_hslot *hslot2, struct sock *sk)
{
	kuid_t uid = sock_i_uid(sk);
	ovrin::spin_lock_guard lock(hslot2->lock);
	struct sock *sk2;
	hlist_for_each_entry(sk2, &hslot2->head, __sk_common.skc_portaddr_node) {
		if (port_conflict(net, num, sk2, sk, uid, false))
			return true;
	}
	return false;
}

// sk (with the port-reuse option) joins the group of the first owner's
// socket of the chain bound exactly like it, or starts one.
int reuseport_join(struct sock *sk, struct udp_hslot *hslot)
{
	const struct net *net = sock_net(sk);
	kuid_t uid = sock_i_uid(sk);
	bool inany = !sk->sk_rcv_saddr;
	struct sock *sk2;
	hlist_for_each_entry(sk2, &hslot->head, sk_node) {
		if (net_eq(sock_net(sk2), net) && sk2 != sk && sk2->sk_family == sk->sk_family &&
		    sk2->sk_ipv6only == sk->sk_ipv6only && udp_sk(sk2)->udp_port_hash == udp_sk(sk)->udp_port_hash &&
		    sk2->sk_bound_dev_if == sk->sk_bound_dev_if && sk2->sk_reuseport && uid_eq(uid, sock_i_uid(sk2)) &&
		    rcv_saddr_equal(sk, sk2, false))
			return reuseport_add_sock(sk, sk2, inany);
	}
	return reuseport_alloc(sk, inany);
}

// Takes num for sk, under hslot's lock, entering it in both chains when
// it is not in the table yet: false when its reuseport group refused it.
bool take_port(struct sock *sk, struct udp_table *table, struct udp_hslot *hslot, unsigned int num)
{
	lock_held(&hslot->lock);
	struct udp_sock *up = udp_sk(sk);
	inet_sk(sk)->inet_num = u16(num);
	up->udp_port_hash = u16(num);
	up->udp_portaddr_hash ^= u16(num);
	if (!sk_unhashed(sk))
		return true;
	if (sk->sk_reuseport && reuseport_join(sk, hslot)) {
		inet_sk(sk)->inet_num = 0;
		up->udp_port_hash = 0;
		up->udp_portaddr_hash ^= u16(num);
		return false;
	}
	sock_set_flag(sk, SOCK_RCU_FREE);
	sock_hold(sk);
	hlist_add_head_rcu(&sk->sk_node, &hslot->head);
	hslot->count++;
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, 1);
	struct udp_hslot *hslot2 = hashslot2(table, up->udp_portaddr_hash);
	ovrin::spin_lock_guard lock2(hslot2->lock);
	hlist_add_head_rcu(&sk->__sk_common.skc_portaddr_node, &hslot2->head);
	hslot2->count++;
	return true;
}

// Whether a bound socket takes packets that came in on dif (sdif: the
// L3 slave interface, 0 when none).
bool bound_dev_match(const struct net *net, int bound_dev_if, int dif, int sdif)
{
	if (!bound_dev_if)
		return !sdif || net->ipv4.sysctl_udp_l3mdev_accept;
	return bound_dev_if == dif || bound_dev_if == sdif;
}

int compute_score(struct sock *sk, const struct net *net, __be32 saddr, __be16 sport, __be32 daddr, unsigned short hnum,
		  int dif, int sdif)
{
	if (!net_eq(sock_net(sk), net) || udp_sk(sk)->udp_port_hash != hnum || sk->sk_ipv6only)
		return -1;
	if (sk->sk_rcv_saddr != daddr)
		return -1;
	int score = sk->sk_family == AF_INET ? 2 : 1;
	if (sk->sk_daddr) {
		if (sk->sk_daddr != saddr)
			return -1;
		score += 4;
	}
	if (sk->sk_dport) {
		if (sk->sk_dport != sport)
			return -1;
		score += 4;
	}
	if (!bound_dev_match(net, sk->sk_bound_dev_if, dif, sdif))
		return -1;
	if (sk->sk_bound_dev_if)
		score += 4;
	// One processor: the incoming-CPU mark matches when it is 0.
	if (READ_ONCE(sk->sk_incoming_cpu) == 0)
		score++;
	return score;
}

struct sock *lookup_reuseport(const struct net *net, struct sock *sk, struct sk_buff *skb, __be32 saddr, __be16 sport,
			      __be32 daddr, unsigned short hnum)
{
	if (!sk->sk_reuseport || sk->sk_state == TCP_ESTABLISHED)
		return nullptr;
	u32 hash = udp_ehashfn(net, daddr, hnum, saddr, sport);
	return reuseport_select_sock(sk, hash, skb, sizeof(struct udphdr));
}

// The namespace's socket-lookup programs: the socket they select (or its
// reuseport group's choice), a refusal, or none.
struct sock *lookup_run_bpf(struct net *net, struct sk_buff *skb, __be32 saddr, __be16 sport, __be32 daddr,
			    unsigned short hnum)
{
	struct sock *sk;
	bool no_reuseport = bpf_sk_lookup_run_v4(net, IPPROTO_UDP, saddr, sport, daddr, hnum, &sk);
	if (no_reuseport || IS_ERR_OR_NULL(sk))
		return sk;
	struct sock *member = lookup_reuseport(net, sk, skb, saddr, sport, daddr, hnum);
	return member ? member : sk;
}

// One pass over a secondary chain: the best-scoring socket (the earliest
// of equal scores), a connected one at once.
struct sock *lookup2(const struct net *net, __be32 saddr, __be16 sport, __be32 daddr, unsigned short hnum, int dif,
		     int sdif, struct udp_hslot *hslot2, struct sk_buff *skb)
{
	struct sock *result = nullptr;
	int badness = 0;
	struct sock *sk;
	hlist_for_each_entry_rcu(sk, &hslot2->head, __sk_common.skc_portaddr_node) {
		int score = compute_score(sk, net, saddr, sport, daddr, hnum, dif, sdif);
		if (score <= badness)
			continue;
		badness = score;
		if (sk->sk_state == TCP_ESTABLISHED) {
			result = sk;
			continue;
		}
		struct sock *member = lookup_reuseport(net, sk, skb, saddr, sport, daddr, hnum);
		if (!member) {
			result = sk;
			continue;
		}
		if (IS_ERR(member)) {
			result = member;
			continue;
		}
		if (!reuseport_has_conns(sk, false))
			return member;
		// A group with connected members: the member chosen must win on
		// its own score.
		result = member;
		badness = compute_score(member, net, saddr, sport, daddr, hnum, dif, sdif);
	}
	return result;
}

int skb_sdif(const struct sk_buff *skb)
{
	return (IPCB(skb)->flags & IPCB_L3SLAVE) ? IPCB(skb)->iif : 0;
}

} // namespace

__setup("uhash_entries=", set_uhash_entries);

extern "C" {

void udp_table_init(struct udp_table *table, const char *name)
{
	table->hash = static_cast<struct udp_hslot *>(
		alloc_large_system_hash(name, 2 * sizeof(struct udp_hslot), uhash_entries, 21, 0, &table->log,
					&table->mask, UDP_HTABLE_SIZE_MIN, UDP_HTABLE_SIZE_MAX));
	table->hash2 = table->hash + (table->mask + 1);
	for (unsigned int i = 0; i <= table->mask; i++) {
		INIT_HLIST_HEAD(&table->hash[i].head);
		table->hash[i].count = 0;
		spin_lock_init(&table->hash[i].lock);
		INIT_HLIST_HEAD(&table->hash2[i].head);
		table->hash2[i].count = 0;
		spin_lock_init(&table->hash2[i].lock);
	}
}

u32 udp_ehashfn(const struct net *net, __be32 laddr, u16 lport, __be32 faddr, __be16 fport)
{
	static constinit u32 udp_ehash_secret;
	static constinit bool drawn;
	if (unlikely(!drawn)) {
		udp_ehash_secret = get_random_u32();
		drawn = true;
	}
	const u32 words[3] = {laddr, faddr, u32(lport) << 16 | ntohs(fport)};
	return jhash2(words, 3, udp_ehash_secret + net_hash_mix(net));
}

int udp_lib_get_port(struct sock *sk, unsigned short snum, unsigned int hash2_nulladdr)
{
	struct udp_table *table = udp_table_of(sk);
	struct net *net = sock_net(sk);
	if (!snum) {
		int low, high;
		inet_get_local_port_range(net, &low, &high);
		unsigned int remaining = unsigned(high - low) + 1;
		u32 rand = prandom_u32();
		unsigned short first = u16(u32((u64(rand) * remaining) >> 32) + unsigned(low));
		// An odd multiple of the table size: every port of a chain is
		// visited once before the walk comes round.
		rand = (rand | 1) * (table->mask + 1);
		unsigned short last = u16(first + table->mask + 1);
		DECLARE_BITMAP(bitmap, PORTS_PER_CHAIN);
		do {
			struct udp_hslot *hslot = hashslot(table, net, first);
			bitmap_zero(bitmap, PORTS_PER_CHAIN);
			{
				ovrin::spin_lock_bh_guard lock(hslot->lock);
				lport_inuse(net, snum, hslot, bitmap, sk, table->log);
				unsigned short port = first;
				do {
					// No port is reserved on this build.
					if (low <= port && port <= high && !test_bit(port >> table->log, bitmap))
						return take_port(sk, table, hslot, port) ? 0 : 1;
					port = u16(port + rand);
				} while (port != first);
			}
			cond_resched();
		} while (++first != last);
		return 1;
	}
	struct udp_hslot *hslot = hashslot(table, net, snum);
	ovrin::spin_lock_bh_guard lock(hslot->lock);
	if (hslot->count > UDP_CHAIN_SCAN_MAX) {
		unsigned int slot2 = (udp_sk(sk)->udp_portaddr_hash ^ snum) & table->mask;
		struct udp_hslot *hslot2 = table->hash2 + slot2;
		hash2_nulladdr &= table->mask;
		if (hslot->count >= hslot2->count) {
			bool exist = lport_inuse2(net, snum, hslot2, sk);
			if (!exist && hash2_nulladdr != slot2)
				exist = lport_inuse2(net, snum, table->hash2 + hash2_nulladdr, sk);
			if (exist)
				return 1;
			return take_port(sk, table, hslot, snum) ? 0 : 1;
		}
	}
	if (lport_inuse(net, snum, hslot, nullptr, sk, 0))
		return 1;
	return take_port(sk, table, hslot, snum) ? 0 : 1;
}

int udp_v4_get_port(struct sock *sk, unsigned short snum)
{
	struct net *net = sock_net(sk);
	unsigned int hash2_nulladdr = ipv4_portaddr_hash(net, 0, snum);
	// The partial key: the port is mixed in when one is taken.
	udp_sk(sk)->udp_portaddr_hash = u16(ipv4_portaddr_hash(net, sk->sk_rcv_saddr, 0));
	return udp_lib_get_port(sk, snum, hash2_nulladdr);
}

int udp_lib_hash(struct sock *)
{
	// Sockets enter the table through get_port only.
	BUG();
	return 0;
}

void udp_lib_unhash(struct sock *sk)
{
	if (!sk_hashed(sk))
		return;
	struct udp_table *table = udp_table_of(sk);
	struct udp_hslot *hslot = hashslot(table, sock_net(sk), udp_sk(sk)->udp_port_hash);
	struct udp_hslot *hslot2 = hashslot2(table, udp_sk(sk)->udp_portaddr_hash);
	ovrin::spin_lock_bh_guard lock(hslot->lock);
	if (READ_ONCE(sk->sk_reuseport_cb))
		reuseport_detach_sock(sk);
	if (sk_unhashed(sk))
		return;
	hlist_del_init_rcu(&sk->sk_node);
	hslot->count--;
	inet_sk(sk)->inet_num = 0;
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
	{
		ovrin::spin_lock_guard lock2(hslot2->lock);
		hlist_del_init_rcu(&sk->__sk_common.skc_portaddr_node);
		hslot2->count--;
	}
	// The chain's reference; the caller holds its own.
	__sock_put(sk);
}

void udp_lib_rehash(struct sock *sk, u16 newhash)
{
	if (!sk_hashed(sk))
		return;
	struct udp_table *table = udp_table_of(sk);
	struct udp_hslot *hslot2 = hashslot2(table, udp_sk(sk)->udp_portaddr_hash);
	struct udp_hslot *nhslot2 = hashslot2(table, newhash);
	udp_sk(sk)->udp_portaddr_hash = newhash;
	if (hslot2 == nhslot2 && !READ_ONCE(sk->sk_reuseport_cb))
		return;
	struct udp_hslot *hslot = hashslot(table, sock_net(sk), udp_sk(sk)->udp_port_hash);
	ovrin::spin_lock_bh_guard lock(hslot->lock);
	if (READ_ONCE(sk->sk_reuseport_cb))
		reuseport_detach_sock(sk);
	if (hslot2 == nhslot2)
		return;
	{
		ovrin::spin_lock_guard lock2(hslot2->lock);
		hlist_del_init_rcu(&sk->__sk_common.skc_portaddr_node);
		hslot2->count--;
	}
	ovrin::spin_lock_guard lock2(nhslot2->lock);
	hlist_add_head_rcu(&sk->__sk_common.skc_portaddr_node, &nhslot2->head);
	nhslot2->count++;
}

void udp_v4_rehash(struct sock *sk)
{
	u16 new_hash = u16(ipv4_portaddr_hash(sock_net(sk), sk->sk_rcv_saddr, sk->sk_num));
	udp_lib_rehash(sk, new_hash);
}

struct sock *__udp4_lib_lookup(struct net *net, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif,
			       int sdif, struct udp_table *tbl, struct sk_buff *skb)
{
	unsigned short hnum = ntohs(dport);
	struct udp_hslot *hslot2 = hashslot2(tbl, ipv4_portaddr_hash(net, daddr, hnum));
	struct sock *result = lookup2(net, saddr, sport, daddr, hnum, dif, sdif, hslot2, skb);
	// A connected socket wins over the namespace's programs; a socket
	// (or a refusal) of the bound address over the wildcard's.
	if (!IS_ERR_OR_NULL(result) && result->sk_state == TCP_ESTABLISHED)
		return result;
	if (static_branch_unlikely(&bpf_sk_lookup_enabled) && tbl == &udp_table) {
		struct sock *sk = lookup_run_bpf(net, skb, saddr, sport, daddr, hnum);
		if (sk)
			return IS_ERR(sk) ? nullptr : sk;
	}
	if (!result) {
		hslot2 = hashslot2(tbl, ipv4_portaddr_hash(net, 0, hnum));
		result = lookup2(net, saddr, sport, 0, hnum, dif, sdif, hslot2, skb);
	}
	return IS_ERR(result) ? nullptr : result;
}

struct sock *udp4_lib_lookup(struct net *net, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif)
{
	rcu_read_lock();
	struct sock *sk = __udp4_lib_lookup(net, saddr, sport, daddr, dport, dif, 0, &udp_table, nullptr);
	if (sk && !refcount_inc_not_zero(&sk->sk_refcnt))
		sk = nullptr;
	rcu_read_unlock();
	return sk;
}

struct sock *udp4_lib_lookup_skb(const struct sk_buff *skb, __be16 sport, __be16 dport)
{
	const struct iphdr *iph = ip_hdr(skb);
	return __udp4_lib_lookup(dev_net(skb->dev), iph->saddr, sport, iph->daddr, dport, udp_skb_iif(skb),
				 skb_sdif(skb), &udp_table, nullptr);
}

bool udp_sk_rx_dst_set(struct sock *sk, struct dst_entry *dst)
{
	if (!dst_hold_safe(dst))
		return false;
	struct dst_entry *old = xchg(&sk->sk_rx_dst, dst);
	dst_release(old);
	return old != dst;
}

int udp_v4_early_demux(struct sk_buff *skb)
{
	if (!pskb_may_pull(skb, skb_transport_offset(skb) + int(sizeof(struct udphdr))))
		return 0;
	// No device joins a multicast group on this build, so a multicast
	// packet never has a member socket to be steered to early.
	if (skb->pkt_type != PACKET_HOST)
		return 0;
	struct net *net = dev_net(skb->dev);
	const struct iphdr *iph = ip_hdr(skb);
	const struct udphdr *uh = udp_hdr(skb);
	int dif = skb->dev->ifindex;
	int sdif = skb_sdif(skb);
	unsigned short hnum = ntohs(uh->dest);
	struct udp_hslot *hslot2 = hashslot2(&udp_table, ipv4_portaddr_hash(net, iph->daddr, hnum));
	// Only the chain's first socket, and only a fully connected one.
	struct hlist_node *first = READ_ONCE(hslot2->head.first);
	if (!first)
		return 0;
	struct sock *sk = hlist_entry(first, struct sock, __sk_common.skc_portaddr_node);
	if (!net_eq(sock_net(sk), net) || sk->sk_num != hnum || sk->sk_dport != uh->source ||
	    sk->sk_daddr != iph->saddr || sk->sk_rcv_saddr != iph->daddr)
		return 0;
	// Unbound sockets take slave-device packets only with TCP's
	// l3mdev switch, which this build lacks (off).
	if (sk->sk_bound_dev_if ? (sk->sk_bound_dev_if != dif && sk->sk_bound_dev_if != sdif) : sdif != 0)
		return 0;
	if (!refcount_inc_not_zero(&sk->sk_refcnt))
		return 0;
	skb->sk = sk;
	skb->destructor = sock_efree;
	struct dst_entry *dst = READ_ONCE(sk->sk_rx_dst);
	if (dst)
		dst = dst_check(dst, 0);
	// The socket's reference keeps the route; the packet takes none.
	if (dst)
		skb_dst_set_noref(skb, dst);
	return 0;
}

} // extern "C"
