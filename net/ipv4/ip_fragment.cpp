// IPv4 reassembly on the fragment-queue engine: queueing a fragment, the
// reordering limit against the source's fragment count, building the
// whole datagram, the expiry that reports a timeout to the sender, the
// per-namespace queue directories and their settings.
#include <ovrin/ip.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
#include <ovrin/inet_frag.h>
#include <ovrin/inetpeer.h>
#include <ovrin/jhash.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/net.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/route.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>
#include <ovrin/sysctl.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/rtnetlink.h>

namespace {

// The IPv4 queue.
struct ipq {
	struct inet_frag_queue q;
	// The OR of the fragments' ECN classes.
	u8 ecn;
	// The largest fragment (header included) that carried DF.
	u16 max_df_size;
	int iif;
	// The source's fragment count at this queue's previous fragment.
	unsigned int rid;
	struct inet_peer *peer;
};

constexpr int frag_time_exceeded = 1;
constexpr long default_high_thresh = 4 * 1024 * 1024;
constexpr long default_low_thresh = 3 * 1024 * 1024;
constexpr int default_timeout = 30 * HZ;
constexpr int default_max_dist = 64;

struct ipq *to_ipq(struct inet_frag_queue *q)
{
	return container_of(q, struct ipq, q);
}

u8 ip4_frag_ecn(u8 tos)
{
	return u8(1 << (tos & 3));
}

u32 ip4_key_hashfn(const void *data, u32 len, u32 seed)
{
	return jhash2(static_cast<const u32 *>(data), sizeof(struct frag_v4_compare_key) / sizeof(u32), seed);
}

u32 ip4_obj_hashfn(const void *data, u32 len, u32 seed)
{
	auto *fq = static_cast<const struct inet_frag_queue *>(data);
	return jhash2(reinterpret_cast<const u32 *>(&fq->key.v4), sizeof(struct frag_v4_compare_key) / sizeof(u32),
		      seed);
}

int ip4_obj_cmpfn(struct rhashtable_compare_arg *arg, const void *ptr)
{
	auto *fq = static_cast<const struct inet_frag_queue *>(ptr);
	return !!memcmp(&fq->key.v4, arg->key, sizeof(struct frag_v4_compare_key));
}

void ip4_frag_init(struct inet_frag_queue *q, const void *a)
{
	struct ipq *qp = to_ipq(q);
	auto *key = static_cast<const struct frag_v4_compare_key *>(a);
	struct net *net = q->fqdir->net;
	q->key.v4 = *key;
	qp->ecn = 0;
	qp->peer = q->fqdir->max_dist ? inet_getpeer_v4(net->ipv4.peers, key->saddr, int(key->vif), 1) : nullptr;
}

void ip4_frag_free(struct inet_frag_queue *q)
{
	struct ipq *qp = to_ipq(q);
	if (qp->peer)
		inet_putpeer(qp->peer);
}

bool user_in(u32 user, u32 lo, u32 hi)
{
	return user >= lo && user <= hi;
}

// Connection tracking and packet sockets reassemble for middle boxes:
// only an end host reports the timeout.
bool frag_expire_skip_icmp(u32 user)
{
	return user == IP_DEFRAG_AF_PACKET || user_in(user, IP_DEFRAG_CONNTRACK_IN, __IP_DEFRAG_CONNTRACK_IN_END) ||
	       user_in(user, IP_DEFRAG_CONNTRACK_BRIDGE_IN, __IP_DEFRAG_CONNTRACK_BRIDGE_IN_END);
}

void ip_expire(struct timer_list *t)
{
	struct inet_frag_queue *frag = from_timer(frag, t, timer);
	struct ipq *qp = to_ipq(frag);
	struct net *net = qp->q.fqdir->net;
	struct sk_buff *head = nullptr;
	bool send = false;

	rcu_read_lock();
	if (!READ_ONCE(qp->q.fqdir->dead)) {
		ovrin::spin_lock_guard lock(qp->q.lock);
		if (!(qp->q.flags & INET_FRAG_COMPLETE)) {
			inet_frag_kill(&qp->q);
			__IP_INC_STATS(net, IPSTATS_MIB_REASMFAILS);
			__IP_INC_STATS(net, IPSTATS_MIB_REASMTIMEOUT);
			// Only the first fragment says enough to be quoted.
			if (qp->q.flags & INET_FRAG_FIRST_IN)
				head = inet_frag_pull_head(&qp->q);
			if (head) {
				// The tree link overwrote the device.
				head->dev = dev_get_by_index_rcu(net, qp->iif);
				const struct iphdr *iph = ip_hdr(head);
				send = head->dev &&
				       !ip_route_input_noref(head, iph->daddr, iph->saddr, iph->tos, head->dev) &&
				       (!frag_expire_skip_icmp(qp->q.key.v4.user) ||
					skb_rtable(head)->rt_type == RTN_LOCAL);
			}
		}
	}
	if (send)
		__icmp_send(head, ICMP_TIME_EXCEEDED, frag_time_exceeded, 0, &IPCB(head)->opt);
	rcu_read_unlock();
	if (head)
		kfree_skb(head);
	inet_frag_put(&qp->q);
}

// Whether the source sent more than max_dist other fragments since this
// queue's previous one: its fragments are stale.
bool ip_frag_too_far(struct ipq *qp)
{
	struct inet_peer *peer = qp->peer;
	unsigned int max = unsigned(qp->q.fqdir->max_dist);
	if (!peer || !max)
		return false;
	unsigned int start = qp->rid;
	unsigned int end = unsigned(atomic_inc_return(&peer->rid));
	qp->rid = end;
	bool rc = qp->q.fragments_tail && end - start > max;
	if (rc)
		__IP_INC_STATS(qp->q.fqdir->net, IPSTATS_MIB_REASMFAILS);
	return rc;
}

// Empties the queue for a fresh start: 0, or -ETIMEDOUT when its timer
// already fired.
int ip_frag_reinit(struct ipq *qp)
{
	if (!mod_timer(&qp->q.timer, jiffies + unsigned(qp->q.fqdir->timeout))) {
		// The timer runs again and holds a reference again.
		refcount_inc(&qp->q.refcnt);
		return -ETIMEDOUT;
	}
	unsigned int sum = inet_frag_rbtree_purge(&qp->q.rb_fragments);
	sub_frag_mem_limit(qp->q.fqdir, long(sum));
	qp->q.flags = 0;
	qp->q.len = 0;
	qp->q.meat = 0;
	qp->q.rb_fragments = RB_ROOT;
	qp->q.fragments_tail = nullptr;
	qp->q.last_run_head = nullptr;
	qp->iif = 0;
	qp->ecn = 0;
	return 0;
}

// Builds the whole datagram in skb, the fragment that completed the queue.
int ip_frag_reasm(struct ipq *qp, struct sk_buff *skb, struct sk_buff *prev_tail, struct net_device *dev)
{
	struct net *net = qp->q.fqdir->net;
	int err;
	inet_frag_kill(&qp->q);
	u8 ecn = ip_frag_ecn_table[qp->ecn];
	if (ecn == 0xFF) {
		err = -EINVAL;
	} else {
		void *reasm_data = inet_frag_reasm_prepare(&qp->q, skb, prev_tail);
		if (!reasm_data) {
			if (net_ratelimit())
				pr_debug("IPv4: queue_glue: no memory for gluing queue %p\n", qp);
			err = -ENOMEM;
		} else if (unsigned int len = ip_hdrlen(skb) + unsigned(qp->q.len); len > 65535) {
			if (net_ratelimit())
				pr_info("IPv4: Oversized IP packet from %pI4\n", &qp->q.key.v4.saddr);
			err = -E2BIG;
		} else {
			inet_frag_reasm_finish(&qp->q, skb, reasm_data, qp->q.key.v4.user == IP_DEFRAG_LOCAL_DELIVER);
			skb->dev = dev;
			IPCB(skb)->frag_max_size = ovrin::max(qp->max_df_size, qp->q.max_size);
			struct iphdr *iph = ip_hdr(skb);
			iph->tot_len = htons(u16(len));
			iph->tos |= ecn;
			// The sender's path MTU discovery is still on when its
			// largest fragment carried DF.
			if (qp->max_df_size == qp->q.max_size) {
				IPCB(skb)->flags |= IPCB_FRAG_PMTU;
				iph->frag_off = htons(IP_DF);
			} else {
				iph->frag_off = 0;
			}
			ip_send_check(iph);
			__IP_INC_STATS(net, IPSTATS_MIB_REASMOKS);
			qp->q.rb_fragments = RB_ROOT;
			qp->q.fragments_tail = nullptr;
			qp->q.last_run_head = nullptr;
			return 0;
		}
	}
	__IP_INC_STATS(net, IPSTATS_MIB_REASMFAILS);
	return err;
}

// Queues skb (under the queue's lock): 0 with the whole datagram in skb,
// else the fragment is kept or freed.
int ip_frag_queue(struct ipq *qp, struct sk_buff *skb)
{
	struct net *net = qp->q.fqdir->net;
	int err = -ENOENT;

	if (qp->q.flags & INET_FRAG_COMPLETE) {
		kfree_skb(skb);
		return err;
	}
	if (!(IPCB(skb)->flags & IPCB_FRAG_COMPLETE) && ip_frag_too_far(qp)) {
		err = ip_frag_reinit(qp);
		if (err) {
			inet_frag_kill(&qp->q);
			kfree_skb(skb);
			return err;
		}
	}

	u8 ecn = ip4_frag_ecn(ip_hdr(skb)->tos);
	int offset = ntohs(ip_hdr(skb)->frag_off);
	int flags = offset & ~IP_OFFSET;
	offset = (offset & IP_OFFSET) << 3;
	int ihl = int(ip_hdrlen(skb));
	int end = offset + int(skb->len) - skb_network_offset(skb) - ihl;
	err = -EINVAL;

	if (!(flags & IP_MF)) {
		// The last fragment fixes the length, once.
		if (end < qp->q.len || ((qp->q.flags & INET_FRAG_LAST_IN) && end != qp->q.len))
			goto discard_qp;
		qp->q.flags |= INET_FRAG_LAST_IN;
		qp->q.len = end;
	} else {
		if (end & 7) {
			end &= ~7;
			if (skb->ip_summed != CHECKSUM_UNNECESSARY)
				skb->ip_summed = CHECKSUM_NONE;
		}
		if (end > qp->q.len) {
			if (qp->q.flags & INET_FRAG_LAST_IN)
				goto discard_qp;
			qp->q.len = end;
		}
	}
	if (end == offset)
		goto discard_qp;

	err = -ENOMEM;
	if (!pskb_pull(skb, unsigned(skb_network_offset(skb) + ihl)))
		goto discard_qp;
	err = pskb_trim_rcsum(skb, unsigned(end - offset));
	if (err)
		goto discard_qp;

	{
		// The tree link overwrites the device.
		struct net_device *dev = skb->dev;
		barrier();
		struct sk_buff *prev_tail = qp->q.fragments_tail;
		int res = inet_frag_queue_insert(&qp->q, skb, offset, end);
		if (res == FRAG_INSERT_DUP) {
			kfree_skb(skb);
			return -EINVAL;
		}
		if (res != FRAG_INSERT_OK) {
			err = -EINVAL;
			__IP_INC_STATS(net, IPSTATS_MIB_REASM_OVERLAPS);
			goto discard_qp;
		}
		if (dev)
			qp->iif = dev->ifindex;
		qp->q.stamp = skb->tstamp;
		qp->q.meat += int(skb->len);
		qp->ecn |= ecn;
		add_frag_mem_limit(qp->q.fqdir, long(skb->truesize));
		if (offset == 0)
			qp->q.flags |= INET_FRAG_FIRST_IN;
		unsigned int fragsize = skb->len + unsigned(ihl);
		if (fragsize > qp->q.max_size)
			qp->q.max_size = u16(fragsize);
		if ((ip_hdr(skb)->frag_off & htons(IP_DF)) && fragsize > qp->max_df_size)
			qp->max_df_size = u16(fragsize);

		if (qp->q.flags == (INET_FRAG_FIRST_IN | INET_FRAG_LAST_IN) && qp->q.meat == qp->q.len) {
			unsigned long orefdst = skb->_skb_refdst;
			skb->_skb_refdst = 0;
			err = ip_frag_reasm(qp, skb, prev_tail, dev);
			skb->_skb_refdst = orefdst;
			if (err)
				inet_frag_kill(&qp->q);
			return err;
		}
		skb_dst_drop(skb);
		skb_orphan(skb);
		return -EINPROGRESS;
	}

discard_qp:
	inet_frag_kill(&qp->q);
	__IP_INC_STATS(net, IPSTATS_MIB_REASMFAILS);
	kfree_skb(skb);
	return err;
}

constinit struct inet_frags ip4_frags = {
	.qsize = sizeof(struct ipq),
	.constructor = ip4_frag_init,
	.destructor = ip4_frag_free,
	.frag_expire = ip_expire,
	.frags_cache_name = "ip4-frags",
	.rhash_params =
		{
			.key_len = sizeof(struct frag_v4_compare_key),
			.key_offset = offsetof(struct inet_frag_queue, key),
			.head_offset = offsetof(struct inet_frag_queue, node),
			.automatic_shrinking = true,
			.hashfn = ip4_key_hashfn,
			.obj_hashfn = ip4_obj_hashfn,
			.obj_cmpfn = ip4_obj_cmpfn,
		},
};

// ---- Settings ----

// Kept for readers; the hash seed never changes with it.
constinit int ipfrag_secret_interval = 600 * HZ;

constinit struct ctl_table ip4_frags_ns_ctl_table[] = {
	{
		.procname = "ipfrag_high_thresh",
		.maxlen = sizeof(long),
		.mode = 0644,
		.proc_handler = proc_doulongvec_minmax,
	},
	{
		.procname = "ipfrag_low_thresh",
		.maxlen = sizeof(long),
		.mode = 0644,
		.proc_handler = proc_doulongvec_minmax,
	},
	{
		.procname = "ipfrag_time",
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_jiffies,
	},
	{
		.procname = "ipfrag_max_dist",
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = SYSCTL_ZERO,
	},
	{},
};

constinit struct ctl_table ip4_frags_ctl_table[] = {
	{
		.procname = "ipfrag_secret_interval",
		.data = &ipfrag_secret_interval,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_jiffies,
	},
	{},
};

// Each namespace's registration of its settings.
struct ip4_frags_pernet {
	struct ctl_table_header *hdr;
};

constinit unsigned int ip4_frags_net_id = 0;

int ip4_frags_ns_ctl_register(struct net *net)
{
	struct ctl_table *table = ip4_frags_ns_ctl_table;
	if (net != &init_net) {
		table = static_cast<struct ctl_table *>(
			kmemdup(ip4_frags_ns_ctl_table, sizeof ip4_frags_ns_ctl_table, GFP_KERNEL));
		if (!table)
			return -ENOMEM;
	}
	struct fqdir *fqdir = net->ipv4.fqdir;
	// The two thresholds bound each other.
	table[0].data = &fqdir->high_thresh;
	table[0].extra1 = &fqdir->low_thresh;
	table[1].data = &fqdir->low_thresh;
	table[1].extra2 = &fqdir->high_thresh;
	table[2].data = &fqdir->timeout;
	table[3].data = &fqdir->max_dist;
	struct ctl_table_header *hdr = register_net_sysctl(net, "net/ipv4", table);
	if (!hdr) {
		if (table != ip4_frags_ns_ctl_table)
			kfree(table);
		return -ENOMEM;
	}
	static_cast<struct ip4_frags_pernet *>(net_generic(net, ip4_frags_net_id))->hdr = hdr;
	return 0;
}

void ip4_frags_ns_ctl_unregister(struct net *net)
{
	struct ctl_table_header *hdr = static_cast<struct ip4_frags_pernet *>(net_generic(net, ip4_frags_net_id))->hdr;
	struct ctl_table *table = hdr->ctl_table_arg;
	unregister_net_sysctl_table(hdr);
	if (table != ip4_frags_ns_ctl_table)
		kfree(table);
}

int ipv4_frags_init_net(struct net *net)
{
	int res = fqdir_init(&net->ipv4.fqdir, &ip4_frags, net);
	if (res < 0)
		return res;
	struct fqdir *fqdir = net->ipv4.fqdir;
	fqdir->high_thresh = default_high_thresh;
	fqdir->low_thresh = default_low_thresh;
	fqdir->timeout = default_timeout;
	fqdir->max_dist = default_max_dist;
	res = ip4_frags_ns_ctl_register(net);
	if (res < 0) {
		fqdir_exit(fqdir);
		net->ipv4.fqdir = nullptr;
	}
	return res;
}

void ipv4_frags_pre_exit_net(struct net *net)
{
	fqdir_pre_exit(net->ipv4.fqdir);
}

void ipv4_frags_exit_net(struct net *net)
{
	ip4_frags_ns_ctl_unregister(net);
	fqdir_exit(net->ipv4.fqdir);
	net->ipv4.fqdir = nullptr;
}

constinit struct pernet_operations ip4_frags_ops = {
	.init = ipv4_frags_init_net,
	.pre_exit = ipv4_frags_pre_exit_net,
	.exit = ipv4_frags_exit_net,
	.id = &ip4_frags_net_id,
	.size = sizeof(struct ip4_frags_pernet),
};

} // namespace

extern "C" int ip_defrag(struct net *net, struct sk_buff *skb, u32 user)
{
	struct net_device *dev = skb->dev ? skb->dev : skb_dst(skb)->dev;
	__IP_INC_STATS(net, IPSTATS_MIB_REASMREQDS);
	struct fqdir *fqdir = net->ipv4.fqdir;
	if (fqdir) {
		const struct iphdr *iph = ip_hdr(skb);
		struct frag_v4_compare_key key = {};
		key.saddr = iph->saddr;
		key.daddr = iph->daddr;
		key.user = user;
		key.vif = u32(l3mdev_master_ifindex_rcu(dev));
		key.id = iph->id;
		key.protocol = iph->protocol;
		struct inet_frag_queue *q = inet_frag_find(fqdir, &key);
		if (q) {
			int ret;
			{
				ovrin::spin_lock_bh_guard lock(q->lock);
				ret = ip_frag_queue(to_ipq(q), skb);
			}
			inet_frag_put(q);
			return ret;
		}
	}
	__IP_INC_STATS(net, IPSTATS_MIB_REASMFAILS);
	kfree_skb(skb);
	return -ENOMEM;
}

extern "C" struct sk_buff *ip_check_defrag(struct net *net, struct sk_buff *skb, u32 user)
{
	if (skb->protocol != htons(ETH_P_IP))
		return skb;
	int netoff = skb_network_offset(skb);
	struct iphdr iph;
	if (skb_copy_bits(skb, netoff, &iph, sizeof iph) < 0)
		return skb;
	if (iph.ihl < 5 || iph.version != 4)
		return skb;
	unsigned int len = ntohs(iph.tot_len);
	if (skb->len < unsigned(netoff) + len || len < iph.ihl * 4u)
		return skb;
	if (!ip_is_fragment(&iph))
		return skb;
	if (skb_shared(skb)) {
		struct sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);
		consume_skb(skb);
		skb = nskb;
		if (!skb)
			return nullptr;
	}
	if (!pskb_may_pull(skb, unsigned(netoff) + iph.ihl * 4u) || pskb_trim_rcsum(skb, unsigned(netoff) + len)) {
		kfree_skb(skb);
		return nullptr;
	}
	memset(IPCB(skb), 0, sizeof(struct inet_skb_parm));
	if (ip_defrag(net, skb, user))
		return nullptr;
	skb->hash = 0;
	skb->sw_hash = 0;
	skb->l4_hash = 0;
	return skb;
}

extern "C" void ipfrag_init(void)
{
	if (inet_frags_init(&ip4_frags))
		panic("IP: failed to allocate ip4_frags cache\n");
	register_net_sysctl(&init_net, "net/ipv4", ip4_frags_ctl_table);
	if (register_pernet_subsys(&ip4_frags_ops))
		panic("IP: failed to register the reassembly namespace operations\n");
}
