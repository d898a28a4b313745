// The inet peer cache: per-namespace records about remote hosts in a tree
// ordered by key.  Look-ups run lock-free under RCU and fall back to the
// locked walk when a writer moved the tree; the locked walk also collects
// the records it passed, and those unused long enough (the fuller the
// cache, the sooner) are freed there: there is no other sweep.
#include <ovrin/inetpeer.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/mm.h>
#include <ovrin/net_namespace.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

extern "C" {
// Set at start-up: zero until then, they stay out of initialised data.
constinit int inet_peer_threshold = 0;
constinit int inet_peer_minttl = 0;
constinit int inet_peer_maxttl = 0;
}

namespace {

constinit struct kmem_cache *peer_cachep = nullptr;

constexpr u32 PEER_BURST = 6;
// Records a locked walk may collect.
constexpr int PEER_MAX_GC = 32;

int inetpeer_addr_cmp(const struct inetpeer_addr *a, const struct inetpeer_addr *b)
{
	const int n = a->family == 2 ? 2 : 4;
	for (int i = 0; i < n; i++) {
		if (a->key[i] == b->key[i])
			continue;
		return a->key[i] < b->key[i] ? -1 : 1;
	}
	return 0;
}

void peer_free(struct rcu_head *head)
{
	kmem_cache_free(peer_cachep, container_of(head, struct inet_peer, rcu));
}

// The walk: the match (referenced), or null with *parent_p/*pp where it
// would go.  A lock-free walk (gc null) stops when seq moves; a locked one
// notes up to PEER_MAX_GC records it passes.
struct inet_peer *lookup(const struct inetpeer_addr *daddr, struct inet_peer_base *base, unsigned int seq,
			 struct inet_peer **gc_stack, unsigned int *gc_cnt, struct rb_node **parent_p,
			 struct rb_node ***pp)
{
	struct rb_node **p = &base->rb_root.rb_node, *parent = nullptr;
	while (struct rb_node *next = READ_ONCE(*p)) {
		parent = next;
		struct inet_peer *peer = rb_entry(parent, struct inet_peer, rb_node);
		const int cmp = inetpeer_addr_cmp(daddr, &peer->daddr);
		if (cmp == 0) {
			if (!refcount_inc_not_zero(&peer->refcnt))
				break;
			return peer;
		}
		if (gc_stack) {
			if (*gc_cnt < PEER_MAX_GC)
				gc_stack[(*gc_cnt)++] = peer;
		} else if (unlikely(read_seqcount_retry(&base->seq, seq))) {
			break;
		}
		p = cmp < 0 ? &next->rb_left : &next->rb_right;
	}
	*parent_p = parent;
	*pp = p;
	return nullptr;
}

// Frees the collected records unused for the current time to live and
// held by the tree alone.
void inet_peer_gc(struct inet_peer_base *base, struct inet_peer **gc_stack, unsigned int gc_cnt)
{
	int ttl;
	const int total = base->total;
	if (total >= inet_peer_threshold) {
		ttl = 0; // be aggressive
	} else {
		ttl = inet_peer_maxttl - (inet_peer_maxttl - inet_peer_minttl) / HZ * total / inet_peer_threshold * HZ;
	}
	for (unsigned int i = 0; i < gc_cnt; i++) {
		struct inet_peer *p = gc_stack[i];
		const u32 delta = u32(jiffies) - READ_ONCE(p->dtime);
		if (delta < u32(ttl) || !refcount_dec_if_one(&p->refcnt))
			gc_stack[i] = nullptr;
	}
	for (unsigned int i = 0; i < gc_cnt; i++) {
		struct inet_peer *p = gc_stack[i];
		if (!p)
			continue;
		rb_erase(&p->rb_node, &base->rb_root);
		base->total--;
		call_rcu(&p->rcu, peer_free);
	}
}

} // namespace

extern "C" {

__cold void inet_peer_base_init(struct inet_peer_base *base)
{
	base->rb_root = RB_ROOT;
	spin_lock_init(&base->lock);
	base->seq.sequence = 0;
	base->total = 0;
}

struct inet_peer *inet_getpeer(struct inet_peer_base *base, const struct inetpeer_addr *daddr, int create)
{
	struct inet_peer *gc_stack[PEER_MAX_GC];
	struct rb_node **pp, *parent;
	unsigned int gc_cnt = 0;
	// Lock-free first: most look-ups find their record.
	rcu_read_lock();
	unsigned int seq = read_seqcount_begin(&base->seq);
	struct inet_peer *p = lookup(daddr, base, seq, nullptr, &gc_cnt, &parent, &pp);
	const bool invalidated = read_seqcount_retry(&base->seq, seq);
	rcu_read_unlock();
	if (p)
		return p;
	if (!create && !invalidated)
		return nullptr;

	spin_lock_bh(&base->lock);
	write_seqcount_begin(&base->seq);
	p = lookup(daddr, base, seq, gc_stack, &gc_cnt, &parent, &pp);
	if (!p && create) {
		p = static_cast<struct inet_peer *>(kmem_cache_alloc(peer_cachep, GFP_ATOMIC));
		if (p) {
			memset(p, 0, sizeof *p);
			p->daddr = *daddr;
			p->dtime = u32(jiffies);
			refcount_set(&p->refcnt, 2);
			atomic_set(&p->rid, 0);
			p->metrics[0] = INETPEER_METRICS_NEW;
			p->rate_tokens = 0;
			p->n_redirects = 0;
			// The first token count starts at the cap.
			p->rate_last = jiffies - 60 * HZ;
			rb_link_node(&p->rb_node, parent, pp);
			rb_insert_color(&p->rb_node, &base->rb_root);
			base->total++;
		}
	}
	if (gc_cnt)
		inet_peer_gc(base, gc_stack, gc_cnt);
	write_seqcount_end(&base->seq);
	spin_unlock_bh(&base->lock);
	return p;
}

void inet_putpeer(struct inet_peer *p)
{
	WRITE_ONCE(p->dtime, u32(jiffies));
	if (refcount_dec_and_test(&p->refcnt))
		call_rcu(&p->rcu, peer_free);
}

bool inet_peer_xrlim_allow(struct inet_peer *peer, int timeout)
{
	if (!peer)
		return true;
	const unsigned long now = jiffies;
	unsigned long token = peer->rate_tokens + (now - peer->rate_last);
	peer->rate_last = now;
	if (token > PEER_BURST * unsigned(timeout))
		token = PEER_BURST * unsigned(timeout);
	bool rc = false;
	if (token >= unsigned(timeout)) {
		token -= unsigned(timeout);
		rc = true;
	}
	peer->rate_tokens = u32(token);
	return rc;
}

void inetpeer_invalidate_tree(struct inet_peer_base *base)
{
	struct rb_node *p = rb_first(&base->rb_root);
	while (p) {
		struct inet_peer *peer = rb_entry(p, struct inet_peer, rb_node);
		p = rb_next(p);
		rb_erase(&peer->rb_node, &base->rb_root);
		inet_putpeer(peer);
		cond_resched();
	}
	base->total = 0;
}

} // extern "C"

namespace {

// Each namespace's base lives as long as the namespace.
int peers_net_init(struct net *net)
{
	auto *base = static_cast<struct inet_peer_base *>(kmalloc(sizeof(struct inet_peer_base), GFP_KERNEL));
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

// Hooks set at start-up: zero until then, it stays out of initialised
// data.
constinit struct pernet_operations peers_net_ops = {};

} // namespace

extern "C" void __init inet_initpeers(void)
{
	const unsigned long pages = totalram_pages();
	inet_peer_threshold = 65536 + 128;
	inet_peer_minttl = 120 * HZ;
	inet_peer_maxttl = 10 * 60 * HZ;
	// Small machines keep fewer records.
	if (pages <= 2048)
		inet_peer_threshold >>= 4;
	else if (pages <= 4096)
		inet_peer_threshold >>= 2;
	else if (pages <= 8192)
		inet_peer_threshold >>= 1;
	peer_cachep = kmem_cache_create("inet_peer_cache", sizeof(struct inet_peer), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
					nullptr);
	peers_net_ops.init = peers_net_init;
	peers_net_ops.exit = peers_net_exit;
	register_pernet_subsys(&peers_net_ops);
}
