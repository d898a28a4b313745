// TCP MD5 signatures: the keys a socket holds for peers and prefixes of
// peers (set by socket option), the best key for an address, the digest
// of a segment or of a bare header over IPv4, and the check of what
// arrives.  The hashing state is one pool, made at the first key and
// kept; until then no lookup is tried anywhere.
#include <ovrin/crypto/hash.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/net.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/slab.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/tcp.h>

bool tcp_md5_needed;

namespace {

// The pseudo-header signed before the TCP header.
struct tcp4_pseudohdr {
	__be32 saddr;
	__be32 daddr;
	u8 pad;
	u8 protocol;
	__be16 len;
};
static_assert(sizeof(tcp4_pseudohdr) == 12);

// One processor, so one pool, used with bottom halves off.
struct md5sig_pool {
	struct shash_desc *desc;
	// The pseudo-header and the TCP header without options, signed as one.
	union {
		struct {
			struct tcp4_pseudohdr ip4;
			struct tcphdr th;
		} v4;
		u8 room[40 + sizeof(struct tcphdr)]; // an IPv6 pseudo-header's worth
	} scratch;
};

struct md5sig_pool pool;
bool pool_populated;

// A hashing state for the pool, or none.
struct shash_desc *make_desc()
{
	struct crypto_shash *tfm = crypto_alloc_shash("md5", 0, 0);
	if (IS_ERR(tfm))
		return nullptr;
	auto *desc = static_cast<struct shash_desc *>(
		kzalloc(sizeof(struct shash_desc) + crypto_shash_descsize(tfm), GFP_KERNEL));
	if (!desc) {
		crypto_free_shash(tfm);
		return nullptr;
	}
	desc->tfm = tfm;
	return desc;
}

// The pool with bottom halves off, or none (bottom halves as they were).
struct md5sig_pool *get_pool()
{
	local_bh_disable();
	if (likely(READ_ONCE(pool_populated)))
		return &pool;
	local_bh_enable();
	return nullptr;
}

void put_pool()
{
	local_bh_enable();
}

bool prefix_matches(const struct tcp_md5sig_key *key, __be32 addr)
{
	if (!key->prefixlen)
		return true;
	const u32 mask = ~0u << (32 - key->prefixlen);
	return ((ntohl(key->addr.a4) ^ ntohl(addr)) & mask) == 0;
}

// The key with exactly this address, prefix and L3 index.
struct tcp_md5sig_key *find_exact(const struct sock *sk, const void *addr, int family, u8 prefixlen, int l3index)
{
	const struct tcp_md5sig_info *md5sig = tcp_sk(sk)->md5sig_info;
	if (!md5sig)
		return nullptr;
	const size_t size = family == AF_INET ? 4 : 16;
	struct tcp_md5sig_key *key;
	hlist_for_each_entry_rcu(key, &md5sig->head, node) {
		if (key->family == family && key->l3index == l3index && key->prefixlen == prefixlen &&
		    !memcmp(&key->addr, addr, size))
			return key;
	}
	return nullptr;
}

void free_info_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct tcp_md5sig_info, rcu));
}

// The payload behind the first skip bytes of skb's data, frags and
// fragment list included.
int hash_skb_data(struct shash_desc *desc, const struct sk_buff *skb, unsigned int skip)
{
	const unsigned int head = skb_headlen(skb);
	if (head > skip && crypto_shash_update(desc, skb->data + skip, head - skip))
		return 1;
	unsigned int at = head;
	const struct skb_shared_info *shi = skb_shinfo(skb);
	for (unsigned int i = 0; i < shi->nr_frags; i++) {
		const skb_frag_t *f = &shi->frags[i];
		const unsigned int size = skb_frag_size(f);
		if (at + size > skip) {
			const unsigned int off = skip > at ? skip - at : 0;
			if (crypto_shash_update(desc, static_cast<const u8 *>(skb_frag_address(f)) + off, size - off))
				return 1;
		}
		at += size;
	}
	const struct sk_buff *frag;
	skb_walk_frags(skb, frag)
	{
		const unsigned int off = skip > at ? skip - at : 0;
		if (off < frag->len && hash_skb_data(desc, frag, off))
			return 1;
		at += frag->len;
	}
	return 0;
}

// Starts the digest with the pseudo-header and the bare TCP header
// (checksum zero) of a segment of nbytes TCP bytes.
int hash_headers(struct md5sig_pool *hp, __be32 daddr, __be32 saddr, const struct tcphdr *th, unsigned int nbytes)
{
	auto &s = hp->scratch.v4;
	s.ip4.saddr = saddr;
	s.ip4.daddr = daddr;
	s.ip4.pad = 0;
	s.ip4.protocol = IPPROTO_TCP;
	s.ip4.len = htons(u16(nbytes));
	memcpy(&s.th, th, sizeof *th);
	s.th.check = 0;
	return crypto_shash_init(hp->desc) || crypto_shash_update(hp->desc, reinterpret_cast<const u8 *>(&s), sizeof s);
}

int finish(struct md5sig_pool *hp, const struct tcp_md5sig_key *key, char *md5_hash)
{
	return crypto_shash_update(hp->desc, key->key, key->keylen) ||
	       crypto_shash_final(hp->desc, reinterpret_cast<u8 *>(md5_hash));
}

// The L3 master of a socket's bound device, 0 without one.
int sk_l3index(const struct sock *sk)
{
	return sk->sk_bound_dev_if ? l3mdev_master_ifindex_by_index(sock_net(sk), sk->sk_bound_dev_if) : 0;
}

} // namespace

extern "C" {

bool tcp_alloc_md5sig_pool(void)
{
	if (likely(READ_ONCE(pool_populated)))
		return true;
	// Made outside any lock (it may sleep); the first one published wins,
	// a loser of the race is freed.
	struct shash_desc *desc = make_desc();
	if (!desc)
		return false;
	local_bh_disable();
	if (!pool_populated) {
		pool.desc = desc;
		desc = nullptr;
		barrier(); // one processor: the pool is whole before it is seen
		WRITE_ONCE(pool_populated, true);
		WRITE_ONCE(tcp_md5_needed, true);
	}
	local_bh_enable();
	if (desc) {
		crypto_free_shash(desc->tfm);
		kfree(desc);
	}
	return true;
}

struct tcp_md5sig_key *__tcp_md5_do_lookup(const struct sock *sk, int l3index, const void *addr, int family)
{
	const struct tcp_md5sig_info *md5sig = READ_ONCE(tcp_sk(sk)->md5sig_info);
	if (!md5sig || family != AF_INET)
		return nullptr;
	const __be32 a4 = *static_cast<const __be32 *>(addr);
	struct tcp_md5sig_key *best = nullptr, *key;
	hlist_for_each_entry_rcu(key, &md5sig->head, node) {
		if (key->family != family)
			continue;
		if (key->l3index && key->l3index != l3index)
			continue;
		if (!prefix_matches(key, a4))
			continue;
		// A bound key beats an unbound one; then the longer prefix.
		if (!best || (key->l3index && !best->l3index) ||
		    (!key->l3index == !best->l3index && key->prefixlen > best->prefixlen))
			best = key;
	}
	return best;
}

struct tcp_md5sig_key *tcp_md5_do_lookup(const struct sock *sk, int l3index, const void *addr, int family)
{
	if (likely(!READ_ONCE(tcp_md5_needed)))
		return nullptr;
	return __tcp_md5_do_lookup(sk, l3index, addr, family);
}

struct tcp_md5sig_key *tcp_v4_md5_lookup(const struct sock *sk, const struct sock *addr_sk)
{
	if (likely(!READ_ONCE(tcp_md5_needed)))
		return nullptr;
	return __tcp_md5_do_lookup(sk, sk_l3index(addr_sk), &addr_sk->sk_daddr, AF_INET);
}
EXPORT_SYMBOL(tcp_v4_md5_lookup);

int tcp_md5_do_add(struct sock *sk, const void *addr, int family, u8 prefixlen, int l3index, const u8 *newkey,
		   u8 newkeylen, gfp_t gfp)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (struct tcp_md5sig_key *key = find_exact(sk, addr, family, prefixlen, l3index)) {
		// Readers may see the new length with the old bytes for a
		// moment: the zero-filled key keeps that harmless.
		memcpy(key->key, newkey, newkeylen);
		WRITE_ONCE(key->keylen, newkeylen);
		return 0;
	}
	struct tcp_md5sig_info *md5sig = tp->md5sig_info;
	if (!md5sig) {
		md5sig = static_cast<struct tcp_md5sig_info *>(kmalloc(sizeof *md5sig, gfp));
		if (!md5sig)
			return -ENOMEM;
		// The digest covers each segment: the device may not cut them.
		sk->sk_route_caps &= ~NETIF_F_GSO_MASK;
		sk->sk_route_nocaps |= NETIF_F_GSO_MASK;
		INIT_HLIST_HEAD(&md5sig->head);
		barrier();
		WRITE_ONCE(tp->md5sig_info, md5sig);
	}
	auto *key = static_cast<struct tcp_md5sig_key *>(sock_kmalloc(sk, sizeof(struct tcp_md5sig_key), gfp));
	if (!key)
		return -ENOMEM;
	memset(key, 0, sizeof *key);
	if (!tcp_alloc_md5sig_pool()) {
		sock_kfree_s(sk, key, sizeof *key);
		return -ENOMEM;
	}
	memcpy(key->key, newkey, newkeylen);
	key->keylen = newkeylen;
	key->family = u8(family);
	key->prefixlen = prefixlen;
	key->l3index = l3index;
	memcpy(&key->addr, addr, family == AF_INET ? 4 : 16);
	hlist_add_head_rcu(&key->node, &md5sig->head);
	return 0;
}
EXPORT_SYMBOL(tcp_md5_do_add);

int tcp_md5_do_del(struct sock *sk, const void *addr, int family, u8 prefixlen, int l3index)
{
	struct tcp_md5sig_key *key = find_exact(sk, addr, family, prefixlen, l3index);
	if (!key)
		return -ENOENT;
	hlist_del_init_rcu(&key->node);
	atomic_sub(int(sizeof *key), &sk->sk_omem_alloc);
	kfree_rcu(key, rcu);
	return 0;
}
EXPORT_SYMBOL(tcp_md5_do_del);

void tcp_clear_md5_list(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct tcp_md5sig_info *md5sig = tp->md5sig_info;
	if (!md5sig)
		return;
	struct tcp_md5sig_key *key;
	struct hlist_node *n;
	hlist_for_each_entry_safe(key, n, &md5sig->head, node) {
		hlist_del_init_rcu(&key->node);
		atomic_sub(int(sizeof *key), &sk->sk_omem_alloc);
		kfree_rcu(key, rcu);
	}
	tp->md5sig_info = nullptr;
	call_rcu(&md5sig->rcu, free_info_rcu);
}

int tcp_v4_parse_md5_keys(struct sock *sk, int optname, sockptr_t optval, int optlen)
{
	struct tcp_md5sig cmd;
	if (optlen < int(sizeof cmd))
		return -EINVAL;
	if (copy_from_sockptr(&cmd, optval, sizeof cmd))
		return -EFAULT;
	const auto *sin = reinterpret_cast<const struct sockaddr_in *>(&cmd.tcpm_addr);
	if (sin->sin_family != AF_INET)
		return -EINVAL;
	u8 prefixlen = 32;
	int l3index = 0;
	if (optname == TCP_MD5SIG_EXT) {
		if (cmd.tcpm_flags & TCP_MD5SIG_FLAG_PREFIX) {
			prefixlen = cmd.tcpm_prefixlen;
			if (prefixlen > 32)
				return -EINVAL;
		}
		if ((cmd.tcpm_flags & TCP_MD5SIG_FLAG_IFINDEX) && cmd.tcpm_ifindex) {
			rcu_read_lock();
			struct net_device *dev = dev_get_by_index_rcu(sock_net(sk), cmd.tcpm_ifindex);
			const bool master = dev && netif_is_l3_master(dev);
			if (master)
				l3index = dev->ifindex;
			rcu_read_unlock();
			if (!master)
				return -EINVAL;
		}
	}
	if (!cmd.tcpm_keylen)
		return tcp_md5_do_del(sk, &sin->sin_addr.s_addr, AF_INET, prefixlen, l3index);
	if (cmd.tcpm_keylen > TCP_MD5SIG_MAXKEYLEN)
		return -EINVAL;
	return tcp_md5_do_add(sk, &sin->sin_addr.s_addr, AF_INET, prefixlen, l3index, cmd.tcpm_key, u8(cmd.tcpm_keylen),
			      GFP_KERNEL);
}

int tcp_v4_md5_hash_hdr(char *md5_hash, const struct tcp_md5sig_key *key, __be32 daddr, __be32 saddr,
			const struct tcphdr *th)
{
	struct md5sig_pool *hp = get_pool();
	if (hp) {
		const int bad = hash_headers(hp, daddr, saddr, th, th->doff << 2) || finish(hp, key, md5_hash);
		put_pool();
		if (!bad)
			return 0;
	}
	memset(md5_hash, 0, 16);
	return 1;
}

int tcp_v4_md5_hash_skb(char *md5_hash, const struct tcp_md5sig_key *key, const struct sock *sk,
			const struct sk_buff *skb)
{
	const struct tcphdr *th = tcp_hdr(skb);
	__be32 saddr, daddr;
	if (sk) {
		// A request socket's addresses are in the same common part.
		saddr = sk->sk_rcv_saddr;
		daddr = sk->sk_daddr;
	} else {
		saddr = ip_hdr(skb)->saddr;
		daddr = ip_hdr(skb)->daddr;
	}
	struct md5sig_pool *hp = get_pool();
	if (hp) {
		const unsigned int th_off = unsigned(reinterpret_cast<const u8 *>(th) - skb->data);
		const int bad = hash_headers(hp, daddr, saddr, th, skb->len - th_off) ||
				hash_skb_data(hp->desc, skb, th_off + th->doff * 4) || finish(hp, key, md5_hash);
		put_pool();
		if (!bad)
			return 0;
	}
	memset(md5_hash, 0, 16);
	return 1;
}
EXPORT_SYMBOL(tcp_v4_md5_hash_skb);

bool tcp_v4_inbound_md5_hash(const struct sock *sk, const struct sk_buff *skb, int dif, int sdif)
{
	const struct iphdr *iph = ip_hdr(skb);
	const struct tcphdr *th = tcp_hdr(skb);
	const int l3index = sdif ? dif : 0;
	const struct tcp_md5sig_key *expected = tcp_md5_do_lookup(sk, l3index, &iph->saddr, AF_INET);
	const u8 *present = tcp_parse_md5sig_option(th);
	if (!expected && !present)
		return false;
	struct net *net = sock_net(sk);
	if (expected && !present) {
		NET_INC_STATS(net, OVRIN_MIB_TCPMD5NOTFOUND);
		return true;
	}
	if (!expected) {
		NET_INC_STATS(net, OVRIN_MIB_TCPMD5UNEXPECTED);
		return true;
	}
	char digest[16];
	const int failed = tcp_v4_md5_hash_skb(digest, expected, nullptr, skb);
	if (failed || memcmp(digest, present, 16)) {
		NET_INC_STATS(net, OVRIN_MIB_TCPMD5FAILURE);
		if (net_ratelimit())
			pr_info("TCP: MD5 Hash failed for (%pI4, %d)->(%pI4, %d)%s L3 index %d\n", &iph->saddr,
				ntohs(th->source), &iph->daddr, ntohs(th->dest),
				failed ? " tcp_v4_calc_md5_hash failed" : "", l3index);
		return true;
	}
	return false;
}
}
