// Stand-in for the inet peer cache until it is built: each namespace's
// records sit on a plain list, found by key, made on demand, and kept
// until the namespace goes (no ageing); the ICMP token bucket and the
// fragment counter work as the real records' do.
#include <ovrin/inetpeer.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/net_namespace.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

constexpr u32 peer_burst = 6;

bool same_key(const struct inetpeer_addr *a, const struct inetpeer_addr *b)
{
	return a->family == b->family && !memcmp(a->key, b->key, sizeof a->key);
}

int peers_net_init(struct net *net)
{
	auto *base = static_cast<struct inet_peer_base *>(kzalloc(sizeof(struct inet_peer_base), GFP_KERNEL));
	if (!base)
		return -ENOMEM;
	inet_peer_base_init(base);
	net->ipv4.peers = base;
	return 0;
}

void peers_net_exit(struct net *net)
{
	struct inet_peer_base *base = net->ipv4.peers;
	net->ipv4.peers = nullptr;
	inetpeer_invalidate_tree(base);
	kfree(base);
}

constinit struct pernet_operations peers_net_ops = {
	.init = peers_net_init,
	.exit = peers_net_exit,
};

} // namespace

extern "C" {
// Set at start-up: zero until then, they stay out of initialised data.
constinit int inet_peer_threshold = 0;
constinit int inet_peer_minttl = 0;
constinit int inet_peer_maxttl = 0;
}

extern "C" void inet_initpeers(void)
{
	inet_peer_threshold = 65536 + 128;
	inet_peer_minttl = 120 * HZ;
	inet_peer_maxttl = 10 * 60 * HZ;
	register_pernet_subsys(&peers_net_ops);
}

extern "C" void inet_peer_base_init(struct inet_peer_base *base)
{
	INIT_LIST_HEAD(&base->peers);
	spin_lock_init(&base->lock);
	base->total = 0;
}

extern "C" struct inet_peer *inet_getpeer(struct inet_peer_base *base, const struct inetpeer_addr *daddr, int create)
{
	ovrin::spin_lock_bh_guard lock(base->lock);
	struct inet_peer *p;
	list_for_each_entry(p, &base->peers, node) {
		if (same_key(&p->daddr, daddr) && refcount_inc_not_zero(&p->refcnt))
			return p;
	}
	if (!create)
		return nullptr;
	p = static_cast<struct inet_peer *>(kzalloc(sizeof(struct inet_peer), GFP_ATOMIC));
	if (!p)
		return nullptr;
	p->daddr = *daddr;
	p->dtime = u32(jiffies);
	refcount_set(&p->refcnt, 2);
	atomic_set(&p->rid, 0);
	p->metrics[0] = INETPEER_METRICS_NEW;
	p->rate_last = jiffies - 60 * HZ;
	list_add_tail(&p->node, &base->peers);
	base->total++;
	return p;
}

extern "C" void inet_putpeer(struct inet_peer *p)
{
	WRITE_ONCE(p->dtime, u32(jiffies));
	if (refcount_dec_and_test(&p->refcnt))
		kfree_rcu(p, rcu);
}

extern "C" bool inet_peer_xrlim_allow(struct inet_peer *peer, int timeout)
{
	if (!peer)
		return true;
	unsigned long now = jiffies;
	unsigned long token = peer->rate_tokens + (now - peer->rate_last);
	peer->rate_last = now;
	if (token > peer_burst * unsigned(timeout))
		token = peer_burst * unsigned(timeout);
	bool rc = false;
	if (token >= unsigned(timeout)) {
		token -= unsigned(timeout);
		rc = true;
	}
	peer->rate_tokens = u32(token);
	return rc;
}

extern "C" void inetpeer_invalidate_tree(struct inet_peer_base *base)
{
	struct inet_peer *p, *n;
	LIST_HEAD(gone);
	{
		ovrin::spin_lock_bh_guard lock(base->lock);
		list_splice_init(&base->peers, &gone);
		base->total = 0;
	}
	list_for_each_entry_safe(p, n, &gone, node) {
		list_del(&p->node);
		inet_putpeer(p);
	}
}
