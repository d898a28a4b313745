// IPv6 sockets in the shared connection tables: the established hash
// (keyed by its own secrets), the established look-up with its restart
// when a socket moved chains under us, the listener look-up (bound
// address first, then the any address; a device-bound listener scores
// above an unbound one), hashing, and connect's port choice with the
// uniqueness check of the 4-tuple.  Nothing on this build makes IPv6
// sockets; an IPv6 module uses these.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/inet6_hashtables.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_timewait_sock.h>
#include <ovrin/ip.h>
#include <ovrin/netdevice.h>
#include <ovrin/random.h>
#include <ovrin/rculist.h>
#include <ovrin/secure_seq.h>
#include <ovrin/smp.h>
#include <ovrin/snmp.h>
#include <ovrin/sock_reuseport.h>

namespace {

// Drawn on the first established hash, each once.
constinit u32 inet6_ehash_secret, ipv6_hash_secret;
constinit bool inet6_ehash_secret_set, ipv6_hash_secret_set;

// An IPv6 socket of the 4-tuple (the packet's source and destination,
// ports as skc_portpair holds them) reachable through dif/sdif.
bool inet6_match(const struct net *net, const struct sock *sk, const struct in6_addr *saddr,
		 const struct in6_addr *daddr, u32 ports, int dif, int sdif)
{
	if (!net_eq(sock_net(sk), net) || sk->sk_family != AF_INET6 || sk->sk_portpair != ports ||
	    !ipv6_addr_equal(&sk->__sk_common.skc_v6_daddr, saddr) ||
	    !ipv6_addr_equal(&sk->__sk_common.skc_v6_rcv_saddr, daddr))
		return false;
	return inet_bound_dev_eq(inet_tcp_l3mdev_accept(net), sk->sk_bound_dev_if, dif, sdif);
}

int compute_score(struct sock *sk, struct net *net, unsigned short hnum, const struct in6_addr *daddr, int dif,
		  int sdif)
{
	if (!net_eq(sock_net(sk), net) || inet_sk(sk)->inet_num != hnum || sk->sk_family != AF_INET6)
		return -1;
	if (!ipv6_addr_equal(&sk->__sk_common.skc_v6_rcv_saddr, daddr))
		return -1;
	if (!inet_bound_dev_eq(inet_tcp_l3mdev_accept(net), sk->sk_bound_dev_if, dif, sdif))
		return -1;
	int score = sk->sk_bound_dev_if ? 2 : 1;
	if (READ_ONCE(sk->sk_incoming_cpu) == int(smp_processor_id()))
		score++;
	return score;
}

// The best listener of one address-and-port chain; a reuseport group's
// choice ends the walk at once.  Ties keep the earlier listener.
struct sock *inet6_lhash2_lookup(struct net *net, struct inet_listen_hashbucket *ilb2, struct sk_buff *skb, int doff,
				 const struct in6_addr *saddr, __be16 sport, const struct in6_addr *daddr,
				 unsigned short hnum, int dif, int sdif)
{
	struct sock *result = nullptr;
	int hiscore = 0;
	for (struct hlist_node *node = READ_ONCE(ilb2->head.first); node; node = READ_ONCE(node->next)) {
		struct inet_connection_sock *icsk =
			container_of(node, struct inet_connection_sock, icsk_listen_portaddr_node);
		struct sock *sk = &icsk->icsk_inet.sk;
		const int score = compute_score(sk, net, hnum, daddr, dif, sdif);
		if (score > hiscore) {
			struct sock *chosen =
				inet6_lookup_reuseport(net, sk, skb, doff, saddr, sport, daddr, hnum, inet6_ehashfn);
			if (chosen)
				return chosen;
			result = sk;
			hiscore = score;
		}
	}
	return result;
}

// The namespace's socket-lookup programs: the listener they select (or
// its reuseport group's choice), a refusal, or none.
struct sock *lookup_run_bpf(struct net *net, struct sk_buff *skb, int doff, const struct in6_addr *saddr, __be16 sport,
			    const struct in6_addr *daddr, u16 hnum)
{
	struct sock *sk;
	bool no_reuseport = bpf_sk_lookup_run_v6(net, IPPROTO_TCP, saddr, sport, daddr, hnum, &sk);
	if (no_reuseport || IS_ERR_OR_NULL(sk))
		return sk;
	struct sock *chosen = inet6_lookup_reuseport(net, sk, skb, doff, saddr, sport, daddr, hnum, inet6_ehashfn);
	return chosen ? chosen : sk;
}

int __inet6_check_established(struct inet_timewait_death_row *death_row, struct sock *sk, const __u16 lport,
			      struct inet_timewait_sock **twp)
{
	struct inet_hashinfo *hinfo = death_row->hashinfo ? death_row->hashinfo : sk->sk_prot->hashinfo;
	struct inet_sock *inet = inet_sk(sk);
	const struct in6_addr *daddr = &sk->__sk_common.skc_v6_rcv_saddr;
	const struct in6_addr *saddr = &sk->__sk_common.skc_v6_daddr;
	const int dif = sk->sk_bound_dev_if;
	struct net *net = sock_net(sk);
	const int sdif = l3mdev_master_ifindex_by_index(net, dif);
	const u32 ports = inet_combine_ports(inet->inet_dport, lport);
	const u32 hash = inet6_ehashfn(net, daddr, lport, saddr, inet->inet_dport);
	struct inet_ehash_bucket *head = inet_ehash_bucket(hinfo, hash);
	struct inet_timewait_sock *tw = nullptr;
	{
		ovrin::spin_lock_bh_guard lock(*inet_ehash_lockp(hinfo, hash));
		struct sock *sk2;
		struct hlist_nulls_node *node;
		hlist_nulls_for_each_entry(sk2, node, &head->chain, sk_nulls_node) {
			if (sk2->sk_hash != hash || !inet6_match(net, sk2, saddr, daddr, ports, dif, sdif))
				continue;
			const struct timewait_sock_ops *ops = sk->sk_prot->twsk_prot;
			if (sk2->sk_state == TCP_TIME_WAIT && ops && ops->twsk_unique &&
			    ops->twsk_unique(sk, sk2, twp)) {
				tw = inet_twsk(sk2);
				break;
			}
			return -EADDRNOTAVAIL;
		}
		inet->inet_num = lport;
		inet->inet_sport = htons(lport);
		sk->sk_hash = hash;
		WARN_ON(!sk_unhashed(sk));
		hlist_nulls_add_head_rcu(&sk->sk_nulls_node, &head->chain);
		if (tw) {
			struct sock *twsk = reinterpret_cast<struct sock *>(tw);
			if (!hlist_nulls_unhashed(&twsk->sk_nulls_node)) {
				hlist_nulls_del_init_rcu(&twsk->sk_nulls_node);
				__sock_put(twsk);
			}
			__NET_INC_STATS(net, OVRIN_MIB_TIMEWAITRECYCLED);
		}
	}
	sock_prot_inuse_add(net, sk->sk_prot, 1);
	if (twp)
		*twp = tw;
	else if (tw)
		inet_twsk_deschedule_put(tw);
	return 0;
}

} // namespace

extern "C" {

u32 inet6_ehashfn(const struct net *net, const struct in6_addr *laddr, const u16 lport, const struct in6_addr *faddr,
		  const __be16 fport)
{
	if (unlikely(!inet6_ehash_secret_set)) {
		inet6_ehash_secret = get_random_u32();
		inet6_ehash_secret_set = true;
	}
	if (unlikely(!ipv6_hash_secret_set)) {
		ipv6_hash_secret = get_random_u32();
		ipv6_hash_secret_set = true;
	}
	const u32 lhash = u32(laddr->s6_addr32[3]);
	const u32 fhash = jhash2(faddr->s6_addr32, 4, ipv6_hash_secret);
	return jhash_3words(lhash, fhash, u32(lport) << 16 | u32(fport), inet6_ehash_secret + net->hash_mix);
}

struct sock *__inet6_lookup_established(struct net *net, struct inet_hashinfo *hashinfo, const struct in6_addr *saddr,
					const __be16 sport, const struct in6_addr *daddr, const u16 hnum, const int dif,
					const int sdif)
{
	const u32 ports = inet_combine_ports(sport, hnum);
	const u32 hash = inet6_ehashfn(net, daddr, hnum, saddr, sport);
	const unsigned int slot = hash & hashinfo->ehash_mask;
	struct inet_ehash_bucket *head = &hashinfo->ehash[slot];
	struct sock *sk;
	struct hlist_nulls_node *node;
begin:
	hlist_nulls_for_each_entry_rcu(sk, node, &head->chain, sk_nulls_node) {
		if (sk->sk_hash != hash || !inet6_match(net, sk, saddr, daddr, ports, dif, sdif))
			continue;
		if (unlikely(!refcount_inc_not_zero(&sk->sk_refcnt)))
			return nullptr;
		// Freed and reused for another tuple meanwhile: start again.
		if (unlikely(!inet6_match(net, sk, saddr, daddr, ports, dif, sdif))) {
			sock_gen_put(sk);
			goto begin;
		}
		return sk;
	}
	// Ended on another chain's marker: an entry we followed moved.
	if (get_nulls_value(node) != slot)
		goto begin;
	return nullptr;
}

struct sock *inet6_lookup_reuseport(struct net *net, struct sock *sk, struct sk_buff *skb, int doff,
				    const struct in6_addr *saddr, __be16 sport, const struct in6_addr *daddr,
				    unsigned short hnum, inet6_ehashfn_t ehashfn)
{
	if (!sk->sk_reuseport)
		return nullptr;
	const u32 phash = ehashfn(net, daddr, hnum, saddr, sport);
	return reuseport_select_sock(sk, phash, skb, doff);
}

struct sock *inet6_lookup_listener(struct net *net, struct inet_hashinfo *hashinfo, struct sk_buff *skb, int doff,
				   const struct in6_addr *saddr, const __be16 sport, const struct in6_addr *daddr,
				   const unsigned short hnum, const int dif, const int sdif)
{
	if (!hashinfo->lhash2)
		return nullptr;
	struct sock *result;
	if (static_branch_unlikely(&bpf_sk_lookup_enabled) && hashinfo == &tcp_hashinfo) {
		result = lookup_run_bpf(net, skb, doff, saddr, sport, daddr, hnum);
		if (result)
			return IS_ERR(result) ? nullptr : result;
	}
	struct inet_listen_hashbucket *ilb2 = inet_lhash2_bucket(hashinfo, ipv6_portaddr_hash(net, daddr, hnum));
	result = inet6_lhash2_lookup(net, ilb2, skb, doff, saddr, sport, daddr, hnum, dif, sdif);
	if (!result) {
		ilb2 = inet_lhash2_bucket(hashinfo, ipv6_portaddr_hash(net, &in6addr_any, hnum));
		result = inet6_lhash2_lookup(net, ilb2, skb, doff, saddr, sport, &in6addr_any, hnum, dif, sdif);
	}
	if (IS_ERR(result))
		return nullptr;
	return result;
}

struct sock *inet6_lookup(struct net *net, struct inet_hashinfo *hashinfo, struct sk_buff *skb, int doff,
			  const struct in6_addr *saddr, const __be16 sport, const struct in6_addr *daddr,
			  const __be16 dport, const int dif)
{
	const u16 hnum = ntohs(dport);
	struct sock *sk = __inet6_lookup_established(net, hashinfo, saddr, sport, daddr, hnum, dif, 0);
	if (sk)
		return sk;
	sk = inet6_lookup_listener(net, hashinfo, skb, doff, saddr, sport, daddr, hnum, dif, 0);
	if (sk && !refcount_inc_not_zero(&sk->sk_refcnt))
		sk = nullptr;
	return sk;
}

int inet6_hash(struct sock *sk)
{
	if (sk->sk_state == TCP_CLOSE)
		return 0;
	return __inet_hash(sk, nullptr);
}

int inet6_hash_connect(struct inet_timewait_death_row *death_row, struct sock *sk)
{
	u64 port_offset = 0;
	if (!inet_sk(sk)->inet_num)
		port_offset =
			secure_ipv6_port_ephemeral(sk->__sk_common.skc_v6_rcv_saddr.s6_addr32,
						   sk->__sk_common.skc_v6_daddr.s6_addr32, inet_sk(sk)->inet_dport);
	return __inet_hash_connect(death_row, sk, port_offset, __inet6_check_established);
}

} // extern "C"
