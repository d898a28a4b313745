// The connection tables: established look-up with its restart on a
// foreign marker, the scored listener look-up, entering and leaving the
// tables, bind buckets, and connect's choice of an ephemeral port with
// its per-destination perturbation.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/filter.h>
#include <ovrin/inet6_hashtables.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_timewait_sock.h>
#include <ovrin/ip.h>
#include <ovrin/lock_held.h>
#include <ovrin/mm.h>
#include <ovrin/netdevice.h>
#include <ovrin/panic.h>
#include <ovrin/random.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/secure_seq.h>
#include <ovrin/slab.h>
#include <ovrin/smp.h>
#include <ovrin/snmp.h>
#include <ovrin/sock_reuseport.h>
#include <ovrin/udp.h>

constinit struct inet_hashinfo tcp_hashinfo;
EXPORT_SYMBOL_GPL(tcp_hashinfo);

namespace {

// Drawn the first time an established hash is computed.
constinit u32 inet_ehash_secret;
constinit bool inet_ehash_secret_set;

// Where connect's port search starts, per destination: allocated at
// boot, filled with random bytes at first use.
constexpr unsigned int INET_TABLE_PERTURB_SHIFT = 16;
constexpr unsigned int INET_TABLE_PERTURB_SIZE = 1U << INET_TABLE_PERTURB_SHIFT;
constinit u32 *table_perturb;
constinit bool table_perturb_filled;

// One processor without preemption: one lock serves every established
// chain.
constinit spinlock_t ehash_lock;

u32 sk_ehashfn(const struct sock *sk)
{
	// An IPv6 socket (not one speaking IPv4 through a mapped address)
	// is keyed by its IPv6 addresses.
	if (sk->sk_family == AF_INET6 && !ipv6_addr_v4mapped(&sk->__sk_common.skc_v6_daddr))
		return inet6_ehashfn(sock_net(sk), &sk->__sk_common.skc_v6_rcv_saddr, sk->sk_num,
				     &sk->__sk_common.skc_v6_daddr, sk->sk_dport);
	return inet_ehashfn(sock_net(sk), sk->sk_rcv_saddr, sk->sk_num, sk->sk_daddr, sk->sk_dport);
}

void sk_nulls_add_head(struct sock *sk, struct hlist_nulls_head *list)
{
	hlist_nulls_add_head_rcu(&sk->sk_nulls_node, list);
}

// Unlinks sk: whether it was linked.
bool sk_nulls_unlink(struct sock *sk)
{
	if (hlist_nulls_unhashed(&sk->sk_nulls_node))
		return false;
	hlist_nulls_del_init_rcu(&sk->sk_nulls_node);
	return true;
}

bool bind_bucket_match(const struct inet_bind_bucket *tb, const struct net *net, unsigned short port, int l3mdev)
{
	return net_eq(ib_net(tb), net) && tb->port == port && tb->l3mdev == l3mdev;
}

struct inet_bind_hashbucket *bind_head(struct inet_hashinfo *h, const struct net *net, unsigned short port)
{
	return &h->bhash[inet_bhashfn(net, port, h->bhash_size)];
}

void init_lhash2(struct inet_hashinfo *h)
{
	for (unsigned int i = 0; i <= h->lhash2_mask; i++) {
		spin_lock_init(&h->lhash2[i].lock);
		INIT_HLIST_HEAD(&h->lhash2[i].head);
		h->lhash2[i].count = 0;
	}
}

struct inet_listen_hashbucket *lhash2_bucket_sk(struct inet_hashinfo *h, const struct sock *sk)
{
	if (sk->sk_family == AF_INET6)
		return inet_lhash2_bucket(
			h, ipv6_portaddr_hash(sock_net(sk), &sk->__sk_common.skc_v6_rcv_saddr, sk->sk_num));
	return inet_lhash2_bucket(h, ipv4_portaddr_hash(sock_net(sk), sk->sk_rcv_saddr, sk->sk_num));
}

void inet_hash2(struct inet_hashinfo *h, struct sock *sk)
{
	if (!h->lhash2)
		return;
	struct inet_listen_hashbucket *ilb2 = lhash2_bucket_sk(h, sk);
	struct hlist_node *node = &inet_csk(sk)->icsk_listen_portaddr_node;
	ovrin::spin_lock_guard lock(ilb2->lock);
	if (sk->sk_reuseport && sk->sk_family == AF_INET6 && ilb2->head.first) {
		struct hlist_node *last = ilb2->head.first;
		while (last->next)
			last = last->next;
		hlist_add_behind(node, last);
	} else {
		hlist_add_head_rcu(node, &ilb2->head);
	}
	ilb2->count++;
}

void inet_unhash2(struct inet_hashinfo *h, struct sock *sk)
{
	struct hlist_node *node = &inet_csk(sk)->icsk_listen_portaddr_node;
	if (!h->lhash2 || WARN_ON_ONCE(hlist_unhashed(node)))
		return;
	struct inet_listen_hashbucket *ilb2 = lhash2_bucket_sk(h, sk);
	ovrin::spin_lock_guard lock(ilb2->lock);
	hlist_del_init_rcu(node);
	ilb2->count--;
}

int compute_score(struct sock *sk, struct net *net, unsigned short hnum, __be32 daddr, int dif, int sdif)
{
	if (!net_eq(sock_net(sk), net) || sk->sk_num != hnum || sk->sk_ipv6only)
		return -1;
	if (sk->sk_rcv_saddr != daddr)
		return -1;
	if (!inet_bound_dev_eq(inet_tcp_l3mdev_accept(net), sk->sk_bound_dev_if, dif, sdif))
		return -1;
	int score = sk->sk_bound_dev_if ? 2 : 1;
	if (sk->sk_family == PF_INET)
		score++;
	if (READ_ONCE(sk->sk_incoming_cpu) == int(smp_processor_id()))
		score++;
	return score;
}

// The best listener of one address-and-port chain; a reuseport group's
// choice (or refusal, as an error pointer) ends the walk at once.
struct sock *lhash2_lookup(struct net *net, struct inet_listen_hashbucket *ilb2, struct sk_buff *skb, int doff,
			   __be32 saddr, __be16 sport, __be32 daddr, unsigned short hnum, int dif, int sdif)
{
	struct sock *result = nullptr;
	int hiscore = 0;
	struct hlist_node *node;
	for (node = READ_ONCE(ilb2->head.first); node; node = READ_ONCE(node->next)) {
		struct inet_connection_sock *icsk =
			container_of(node, struct inet_connection_sock, icsk_listen_portaddr_node);
		struct sock *sk = &icsk->icsk_inet.sk;
		int score = compute_score(sk, net, hnum, daddr, dif, sdif);
		if (score > hiscore) {
			struct sock *chosen =
				inet_lookup_reuseport(net, sk, skb, doff, saddr, sport, daddr, hnum, inet_ehashfn);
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
struct sock *lookup_run_bpf(struct net *net, struct sk_buff *skb, int doff, __be32 saddr, __be16 sport, __be32 daddr,
			    u16 hnum)
{
	struct sock *sk;
	bool no_reuseport = bpf_sk_lookup_run_v4(net, IPPROTO_TCP, saddr, sport, daddr, hnum, &sk);
	if (no_reuseport || IS_ERR_OR_NULL(sk))
		return sk;
	struct sock *chosen = inet_lookup_reuseport(net, sk, skb, doff, saddr, sport, daddr, hnum, inet_ehashfn);
	return chosen ? chosen : sk;
}

// A listener with SO_REUSEPORT joins the group of a listener it may share
// the port with, or starts one.
int reuseport_add_listener(struct sock *sk, struct inet_listen_hashbucket *ilb)
{
	struct inet_bind_bucket *tb = inet_csk(sk)->icsk_bind_hash;
	kuid_t uid = sock_i_uid(sk);
	struct sock *sk2;
	struct hlist_nulls_node *node;
	hlist_nulls_for_each_entry(sk2, node, &ilb->nulls_head, sk_nulls_node) {
		if (sk2 != sk && sk2->sk_family == sk->sk_family && sk2->sk_ipv6only == sk->sk_ipv6only &&
		    sk2->sk_bound_dev_if == sk->sk_bound_dev_if && inet_csk(sk2)->icsk_bind_hash == tb &&
		    sk2->sk_reuseport && uid_eq(uid, sock_i_uid(sk2)) && inet_rcv_saddr_equal(sk, sk2, false))
			return reuseport_add_sock(sk, sk2, inet_rcv_saddr_any(sk));
	}
	return reuseport_alloc(sk, inet_rcv_saddr_any(sk));
}

// A namespace whose TCP settings were never set up has a death row
// without tables: its sockets' protocol names them.
struct inet_hashinfo *death_row_tables(struct inet_timewait_death_row *death_row, struct sock *sk)
{
	return death_row->hashinfo ? death_row->hashinfo : sk->sk_prot->hashinfo;
}

void fill_table_perturb()
{
	if (likely(table_perturb_filled))
		return;
	get_random_bytes(table_perturb, int(INET_TABLE_PERTURB_SIZE * sizeof(*table_perturb)));
	table_perturb_filled = true;
}

} // namespace

extern "C" {

u32 inet_ehashfn(const struct net *net, __be32 laddr, u16 lport, __be32 faddr, __be16 fport)
{
	if (unlikely(!inet_ehash_secret_set)) {
		inet_ehash_secret = get_random_u32();
		inet_ehash_secret_set = true;
	}
	return jhash_3words(u32(laddr), u32(faddr), u32(lport) << 16 | u32(fport), inet_ehash_secret + net->hash_mix);
}

int inet_sk_bound_l3mdev(const struct sock *sk)
{
	struct net *net = sock_net(sk);
	if (!inet_tcp_l3mdev_accept(net))
		return l3mdev_master_ifindex_by_index(net, sk->sk_bound_dev_if);
	return 0;
}

void inet_hashinfo_init(struct inet_hashinfo *h)
{
	for (unsigned int i = 0; i < INET_LHTABLE_SIZE; i++) {
		spin_lock_init(&h->listening_hash[i].lock);
		INIT_HLIST_NULLS_HEAD(&h->listening_hash[i].nulls_head, i + LISTENING_NULLS_BASE);
		h->listening_hash[i].count = 0;
	}
	h->lhash2 = nullptr;
}

void inet_hashinfo2_init(struct inet_hashinfo *h, const char *name, unsigned long numentries, int scale,
			 unsigned long low_limit, unsigned long high_limit)
{
	h->lhash2 = static_cast<struct inet_listen_hashbucket *>(alloc_large_system_hash(
		name, sizeof(*h->lhash2), numentries, scale, 0, nullptr, &h->lhash2_mask, low_limit, high_limit));
	init_lhash2(h);
	table_perturb = static_cast<u32 *>(kvmalloc(INET_TABLE_PERTURB_SIZE * sizeof(*table_perturb), GFP_KERNEL));
	if (!table_perturb)
		panic("TCP: failed to alloc table_perturb");
}

__cold int inet_hashinfo2_init_mod(struct inet_hashinfo *h)
{
	h->lhash2 = static_cast<struct inet_listen_hashbucket *>(
		kmalloc_array(INET_LHTABLE_SIZE, sizeof(*h->lhash2), GFP_KERNEL));
	if (!h->lhash2)
		return -ENOMEM;
	h->lhash2_mask = INET_LHTABLE_SIZE - 1;
	init_lhash2(h);
	return 0;
}

int inet_ehash_locks_alloc(struct inet_hashinfo *hashinfo)
{
	spin_lock_init(&ehash_lock);
	hashinfo->ehash_locks = &ehash_lock;
	hashinfo->ehash_locks_mask = 0;
	return 0;
}

struct sock *__inet_lookup_established(struct net *net, struct inet_hashinfo *hashinfo, __be32 saddr, __be16 sport,
				       __be32 daddr, u16 hnum, int dif, int sdif)
{
	const u32 ports = inet_combine_ports(sport, hnum);
	const u64 cookie = inet_addr_cookie(saddr, daddr);
	const bool l3mdev_accept = inet_tcp_l3mdev_accept(net);
	const u32 hash = inet_ehashfn(net, daddr, hnum, saddr, sport);
	const unsigned int slot = hash & hashinfo->ehash_mask;
	struct inet_ehash_bucket *head = &hashinfo->ehash[slot];
	struct sock *sk;
	struct hlist_nulls_node *node;
begin:
	hlist_nulls_for_each_entry_rcu(sk, node, &head->chain, sk_nulls_node) {
		if (sk->sk_hash != hash)
			continue;
		if (likely(inet_match(net, sk, hash, cookie, ports, dif, sdif, l3mdev_accept))) {
			if (unlikely(!refcount_inc_not_zero(&sk->sk_refcnt)))
				return nullptr;
			if (unlikely(!inet_match(net, sk, hash, cookie, ports, dif, sdif, l3mdev_accept))) {
				sock_gen_put(sk);
				goto begin;
			}
			return sk;
		}
	}
	// Ended on another chain's marker: an entry we followed moved.
	if (get_nulls_value(node) != slot)
		goto begin;
	return nullptr;
}

struct sock *inet_lookup_reuseport(struct net *net, struct sock *sk, struct sk_buff *skb, int doff, __be32 saddr,
				   __be16 sport, __be32 daddr, unsigned short hnum, inet_ehashfn_t ehashfn)
{
	if (!sk->sk_reuseport)
		return nullptr;
	u32 phash = ehashfn(net, daddr, hnum, saddr, sport);
	return reuseport_select_sock(sk, phash, skb, doff);
}

struct sock *__inet_lookup_listener(struct net *net, struct inet_hashinfo *hashinfo, struct sk_buff *skb, int doff,
				    __be32 saddr, __be16 sport, __be32 daddr, unsigned short hnum, int dif, int sdif)
{
	if (!hashinfo->lhash2)
		return nullptr;
	struct sock *result;
	if (static_branch_unlikely(&bpf_sk_lookup_enabled) && hashinfo == &tcp_hashinfo) {
		result = lookup_run_bpf(net, skb, doff, saddr, sport, daddr, hnum);
		if (result)
			return IS_ERR(result) ? nullptr : result;
	}
	struct inet_listen_hashbucket *ilb2 = inet_lhash2_bucket(hashinfo, ipv4_portaddr_hash(net, daddr, hnum));
	result = lhash2_lookup(net, ilb2, skb, doff, saddr, sport, daddr, hnum, dif, sdif);
	if (!result) {
		ilb2 = inet_lhash2_bucket(hashinfo, ipv4_portaddr_hash(net, htonl(INADDR_ANY), hnum));
		result = lhash2_lookup(net, ilb2, skb, doff, saddr, sport, htonl(INADDR_ANY), hnum, dif, sdif);
	}
	if (IS_ERR(result))
		return nullptr;
	return result;
}

bool inet_ehash_insert(struct sock *sk, struct sock *osk, bool *found_dup_sk)
{
	struct inet_hashinfo *hashinfo = sk->sk_prot->hashinfo;
	WARN_ON_ONCE(!sk_unhashed(sk));
	sk->sk_hash = sk_ehashfn(sk);
	struct inet_ehash_bucket *head = inet_ehash_bucket(hashinfo, sk->sk_hash);
	bool ret = true;
	ovrin::spin_lock_guard lock(*inet_ehash_lockp(hashinfo, sk->sk_hash));
	if (osk) {
		WARN_ON_ONCE(sk->sk_hash != osk->sk_hash);
		// The replaced socket's table reference goes with its link.
		ret = sk_nulls_unlink(osk);
		if (ret)
			__sock_put(osk);
	} else if (found_dup_sk) {
		const struct net *net = sock_net(sk);
		const u64 cookie = inet_addr_cookie(sk->sk_daddr, sk->sk_rcv_saddr);
		const u32 ports = inet_combine_ports(sk->sk_dport, sk->sk_num);
		const int dif = sk->sk_bound_dev_if;
		struct sock *esk;
		struct hlist_nulls_node *node;
		*found_dup_sk = false;
		hlist_nulls_for_each_entry(esk, node, &head->chain, sk_nulls_node) {
			if (inet_match(net, esk, sk->sk_hash, cookie, ports, dif, dif, inet_tcp_l3mdev_accept(net))) {
				*found_dup_sk = true;
				ret = false;
				break;
			}
		}
	}
	if (ret)
		sk_nulls_add_head(sk, &head->chain);
	return ret;
}

bool inet_ehash_nolisten(struct sock *sk, struct sock *osk, bool *found_dup_sk)
{
	bool ok = inet_ehash_insert(sk, osk, found_dup_sk);
	if (ok) {
		sock_prot_inuse_add(sock_net(sk), sk->sk_prot, 1);
	} else {
		if (sk->sk_prot->orphan_count)
			atomic_inc(sk->sk_prot->orphan_count);
		inet_sk_set_state(sk, TCP_CLOSE);
		sock_set_flag(sk, SOCK_DEAD);
		inet_csk_destroy_sock(sk);
	}
	return ok;
}

int __inet_hash(struct sock *sk, struct sock *osk)
{
	struct inet_hashinfo *hashinfo = sk->sk_prot->hashinfo;
	if (sk->sk_state != TCP_LISTEN) {
		local_bh_disable();
		inet_ehash_nolisten(sk, osk, nullptr);
		local_bh_enable();
		return 0;
	}
	WARN_ON(!sk_unhashed(sk));
	struct inet_listen_hashbucket *ilb = &hashinfo->listening_hash[inet_sk_listen_hashfn(sk)];
	ovrin::spin_lock_bh_guard lock(ilb->lock);
	if (sk->sk_reuseport) {
		int err = reuseport_add_listener(sk, ilb);
		if (err)
			return err;
	}
	sock_set_flag(sk, SOCK_RCU_FREE);
	if (sk->sk_reuseport && sk->sk_family == AF_INET6)
		hlist_nulls_add_tail_rcu(&sk->sk_nulls_node, &ilb->nulls_head);
	else
		hlist_nulls_add_head_rcu(&sk->sk_nulls_node, &ilb->nulls_head);
	inet_hash2(hashinfo, sk);
	ilb->count++;
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, 1);
	return 0;
}

int inet_hash(struct sock *sk)
{
	if (sk->sk_state == TCP_CLOSE)
		return 0;
	return __inet_hash(sk, nullptr);
}

void inet_unhash(struct sock *sk)
{
	struct inet_hashinfo *hashinfo = sk->sk_prot->hashinfo;
	if (sk_unhashed(sk))
		return;
	if (sk->sk_state == TCP_LISTEN) {
		struct inet_listen_hashbucket *ilb = &hashinfo->listening_hash[inet_sk_listen_hashfn(sk)];
		ovrin::spin_lock_bh_guard lock(ilb->lock);
		if (sk_unhashed(sk))
			return;
		if (READ_ONCE(sk->sk_reuseport_cb))
			reuseport_detach_sock(sk);
		inet_unhash2(hashinfo, sk);
		ilb->count--;
		sk_nulls_unlink(sk);
		sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
		return;
	}
	ovrin::spin_lock_bh_guard lock(*inet_ehash_lockp(hashinfo, sk->sk_hash));
	if (sk_nulls_unlink(sk))
		sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
}

struct inet_bind_bucket *inet_bind_bucket_create(struct kmem_cache *cachep, struct net *net,
						 struct inet_bind_hashbucket *head, const unsigned short snum,
						 int l3mdev)
{
	auto *tb = static_cast<struct inet_bind_bucket *>(kmem_cache_alloc(cachep, GFP_ATOMIC));
	if (!tb)
		return nullptr;
	tb->ib_net = net;
	tb->l3mdev = l3mdev;
	tb->port = snum;
	tb->fastreuse = 0;
	tb->fastreuseport = 0;
	INIT_HLIST_HEAD(&tb->owners);
	hlist_add_head(&tb->node, &head->chain);
	return tb;
}

void inet_bind_bucket_destroy(struct kmem_cache *cachep, struct inet_bind_bucket *tb)
{
	if (hlist_empty(&tb->owners)) {
		__hlist_del(&tb->node);
		kmem_cache_free(cachep, tb);
	}
}

void inet_bind_hash(struct sock *sk, struct inet_bind_bucket *tb, const unsigned short snum)
{
	inet_sk(sk)->inet_num = snum;
	hlist_add_head(&sk->sk_bind_node, &tb->owners);
	inet_csk(sk)->icsk_bind_hash = tb;
}

void inet_put_port(struct sock *sk)
{
	struct inet_hashinfo *hashinfo = sk->sk_prot->hashinfo;
	struct inet_bind_hashbucket *head = bind_head(hashinfo, sock_net(sk), inet_sk(sk)->inet_num);
	ovrin::spin_lock_bh_guard lock(head->lock);
	struct inet_bind_bucket *tb = inet_csk(sk)->icsk_bind_hash;
	if (!tb)
		return;
	__hlist_del(&sk->sk_bind_node);
	sk->sk_bind_node.pprev = nullptr;
	inet_csk(sk)->icsk_bind_hash = nullptr;
	inet_sk(sk)->inet_num = 0;
	inet_bind_bucket_destroy(hashinfo->bind_bucket_cachep, tb);
}

int __inet_inherit_port(const struct sock *sk, struct sock *child)
{
	struct inet_hashinfo *table = sk->sk_prot->hashinfo;
	unsigned short port = inet_sk(child)->inet_num;
	struct net *net = sock_net(sk);
	struct inet_bind_hashbucket *head = bind_head(table, net, port);
	ovrin::spin_lock_guard lock(head->lock);
	struct inet_bind_bucket *tb = inet_csk(sk)->icsk_bind_hash;
	if (unlikely(!tb))
		return -ENOENT;
	if (tb->port != port) {
		// Redirected to a listener of another port: the child owns its
		// own port.
		int l3mdev = inet_sk_bound_l3mdev(sk);
		struct inet_bind_bucket *found = nullptr;
		hlist_for_each_entry(tb, &head->chain, node) {
			if (bind_bucket_match(tb, net, port, l3mdev)) {
				found = tb;
				break;
			}
		}
		if (!found) {
			found = inet_bind_bucket_create(table->bind_bucket_cachep, net, head, port, l3mdev);
			if (!found)
				return -ENOMEM;
		}
		tb = found;
		inet_csk_update_fastreuse(tb, child);
	}
	inet_bind_hash(child, tb, port);
	return 0;
}

int __inet_check_established(struct inet_timewait_death_row *death_row, struct sock *sk, __u16 lport,
			     struct inet_timewait_sock **twp)
{
	struct inet_hashinfo *hinfo = death_row_tables(death_row, sk);
	struct inet_sock *inet = inet_sk(sk);
	__be32 daddr = inet->inet_rcv_saddr;
	__be32 saddr = inet->inet_daddr;
	int dif = sk->sk_bound_dev_if;
	struct net *net = sock_net(sk);
	int sdif = l3mdev_master_ifindex_by_index(net, dif);
	const u32 ports = inet_combine_ports(inet->inet_dport, lport);
	const u64 cookie = inet_addr_cookie(saddr, daddr);
	u32 hash = inet_ehashfn(net, daddr, lport, saddr, inet->inet_dport);
	struct inet_ehash_bucket *head = inet_ehash_bucket(hinfo, hash);
	struct inet_timewait_sock *tw = nullptr;
	{
		ovrin::spin_lock_guard lock(*inet_ehash_lockp(hinfo, hash));
		struct sock *sk2;
		struct hlist_nulls_node *node;
		hlist_nulls_for_each_entry(sk2, node, &head->chain, sk_nulls_node) {
			if (sk2->sk_hash != hash ||
			    !inet_match(net, sk2, hash, cookie, ports, dif, sdif, inet_tcp_l3mdev_accept(net)))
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
		sk_nulls_add_head(sk, &head->chain);
		if (tw) {
			if (sk_nulls_unlink(reinterpret_cast<struct sock *>(tw)))
				__sock_put(reinterpret_cast<struct sock *>(tw));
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

int __inet_hash_connect(struct inet_timewait_death_row *death_row, struct sock *sk, u64 port_offset,
			int (*check_established)(struct inet_timewait_death_row *, struct sock *, __u16,
						 struct inet_timewait_sock **))
{
	struct inet_hashinfo *hinfo = death_row_tables(death_row, sk);
	struct net *net = sock_net(sk);
	unsigned short port = inet_sk(sk)->inet_num;
	if (port) {
		// Bound before connect: the 4-tuple must be unique.
		local_bh_disable();
		int ret = check_established(death_row, sk, port, nullptr);
		local_bh_enable();
		return ret;
	}
	int l3mdev = inet_sk_bound_l3mdev(sk);
	int low, high;
	inet_get_local_port_range(net, &low, &high);
	high++;
	u32 remaining = u32(high - low);
	if (likely(remaining > 1))
		remaining &= ~1U;

	if (unlikely(!table_perturb)) {
		// Tables made without the boot set-up (never on a running system).
		table_perturb =
			static_cast<u32 *>(kvmalloc(INET_TABLE_PERTURB_SIZE * sizeof(*table_perturb), GFP_ATOMIC));
		if (!table_perturb)
			return -ENOMEM;
	}
	fill_table_perturb();
	u32 index = u32(port_offset) & (INET_TABLE_PERTURB_SIZE - 1);
	u32 offset = READ_ONCE(table_perturb[index]) + u32(port_offset >> 32);
	offset %= remaining;
	// The first pass tries ports of low's parity; bind prefers the other.
	offset &= ~1U;

	struct inet_bind_bucket *tb = nullptr;
	struct inet_timewait_sock *tw = nullptr;
	u32 i;
	for (;;) {
		int p = low + int(offset);
		for (i = 0; i < remaining; i += 2, p += 2) {
			if (unlikely(p >= high))
				p -= int(remaining);
			port = static_cast<unsigned short>(p);
			if (inet_is_local_reserved_port(net, port))
				continue;
			struct inet_bind_hashbucket *head = bind_head(hinfo, net, port);
			enum { NEXT, TAKEN, NOMEM } verdict = NEXT;
			{
				ovrin::spin_lock_bh_guard lock(head->lock);
				struct inet_bind_bucket *found = nullptr;
				hlist_for_each_entry(tb, &head->chain, node) {
					if (bind_bucket_match(tb, net, port, l3mdev)) {
						found = tb;
						break;
					}
				}
				if (found) {
					// A port bound with bind() is never shared with connect.
					if (found->fastreuse < 0 && found->fastreuseport < 0) {
						WARN_ON(hlist_empty(&found->owners));
						if (!check_established(death_row, sk, port, &tw))
							verdict = TAKEN;
					}
					tb = found;
				} else {
					tb = inet_bind_bucket_create(hinfo->bind_bucket_cachep, net, head, port,
								     l3mdev);
					if (!tb) {
						verdict = NOMEM;
					} else {
						tb->fastreuse = -1;
						tb->fastreuseport = -1;
						verdict = TAKEN;
					}
				}
				if (verdict == TAKEN) {
					u32 step = 2 * (get_random_u32() & 7);
					WRITE_ONCE(table_perturb[index],
						   READ_ONCE(table_perturb[index]) + (i > step ? i : step) + 2);
					inet_bind_hash(sk, tb, port);
					if (sk_unhashed(sk)) {
						inet_sk(sk)->inet_sport = htons(port);
						inet_ehash_nolisten(sk, reinterpret_cast<struct sock *>(tw), nullptr);
					}
					if (tw)
						inet_twsk_bind_unhash(tw, hinfo);
				}
			}
			if (verdict == NOMEM)
				return -ENOMEM;
			if (verdict == TAKEN) {
				if (tw)
					inet_twsk_deschedule_put(tw);
				return 0;
			}
			cond_resched();
		}
		offset++;
		if (!(offset & 1) || remaining <= 1)
			return -EADDRNOTAVAIL;
	}
}

int inet_hash_connect(struct inet_timewait_death_row *death_row, struct sock *sk)
{
	u64 port_offset = 0;
	if (!inet_sk(sk)->inet_num) {
		struct inet_sock *inet = inet_sk(sk);
		port_offset = secure_ipv4_port_ephemeral(inet->inet_rcv_saddr, inet->inet_daddr, inet->inet_dport);
	}
	return __inet_hash_connect(death_row, sk, port_offset, __inet_check_established);
}

} // extern "C"
