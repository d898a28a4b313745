// UDP receive: checking a datagram, finding its socket (or every socket
// of a broadcast or multicast), charging it to the socket's receive
// memory and queueing it; reading it out (with the checksum verified
// while copying when it was not yet), and the queue-length ioctls and
// poll that skip corrupted datagrams.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/icmp.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/uaccess.h>
#include <ovrin/rculist.h>
#include <ovrin/udp.h>
#include <uapi/ovrin/ioctl.h>
#include <ovrin/poll.h>

#include "udp_internal.h"

#include <ovrin/igmp.h>
#include <ovrin/xfrm.h>
#include <ovrin/trace_udp.h>

namespace {

constinit atomic_t encap_users;

// The destination-unreachable code of a port nobody listens on.
constexpr int PORT_UNREACH = 3;

// The true size a queued datagram is charged with, in dev_scratch (the
// device pointer is no longer needed once the datagram is queued).
constexpr u32 UDP_SKB_IS_STATELESS = 0x80000000;

u32 skb_truesize_charged(const struct sk_buff *skb)
{
	return u32(skb->dev_scratch) & ~UDP_SKB_IS_STATELESS;
}

bool sk_is_lite(const struct sock *sk)
{
	return udp_sk_is_lite(sk);
}

void csum_pull_header(struct sk_buff *skb)
{
	// The header leaves the data: a sum not yet verified keeps it.
	if (!skb->csum_valid && skb->ip_summed == CHECKSUM_NONE)
		skb->csum = csum_partial(skb->data, sizeof(struct udphdr), skb->csum);
	skb_pull_rcsum(skb, sizeof(struct udphdr));
	UDP_SKB_CB(skb)->cscov -= sizeof(struct udphdr);
}

// UDP-Lite's coverage: the length field, 0 for all of it.  Non-zero
// when the datagram must be dropped (a zero checksum field, or coverage
// inside the header); a partial one is verified over the covered bytes
// later, against the pseudo-header sum left in csum.
int udplite_csum_init(struct sk_buff *skb, const struct udphdr *uh)
{
	if (!uh->check) {
		if (net_ratelimit())
			printk(KERN_DEBUG "UDP: UDPLite: zeroed checksum field\n");
		return 1;
	}
	const unsigned int cscov = ntohs(uh->len);
	if (cscov == 0 || cscov >= skb->len)
		return 0;
	if (cscov < sizeof(struct udphdr)) {
		if (net_ratelimit())
			printk(KERN_DEBUG "UDP: UDPLite: bad csum coverage %d/%d\n", int(cscov), int(skb->len));
		return 1;
	}
	UDP_SKB_CB(skb)->partial_cov = 1;
	UDP_SKB_CB(skb)->cscov = u16(cscov);
	// A sum over all of it is of no use.
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;
	skb->csum_valid = 0;
	const struct iphdr *iph = ip_hdr(skb);
	skb->csum = udp4_pseudo_sum(iph->saddr, iph->daddr, skb->len, IPPROTO_UDPLITE, 0);
	return 0;
}

// Checksum set-up of an arriving datagram: non-zero when it is bad.
int csum_init(struct sk_buff *skb, const struct udphdr *uh, int proto)
{
	UDP_SKB_CB(skb)->partial_cov = 0;
	UDP_SKB_CB(skb)->cscov = u16(skb->len);
	if (proto == IPPROTO_UDPLITE) {
		if (udplite_csum_init(skb, uh))
			return 1;
		if (UDP_SKB_CB(skb)->partial_cov)
			return 0;
	}
	// Known good (verified by the device, or never computed: a local
	// packet), or no checksum at all (a zero field): marked valid, so
	// that it stays so once the header is pulled off.
	if (udp_csum_unnecessary(skb) || !uh->check) {
		skb->csum_valid = 1;
		return 0;
	}
	const struct iphdr *iph = ip_hdr(skb);
	__wsum psum = udp4_pseudo_sum(iph->saddr, iph->daddr, skb->len, u8(proto), 0);
	if (skb->ip_summed == CHECKSUM_COMPLETE && !csum_fold(csum_add(psum, skb->csum))) {
		skb->csum_valid = 1;
		return 0;
	}
	// The device's sum did not hold (or there is none): verified in
	// software, now for a small datagram, else while it is copied.
	skb->ip_summed = CHECKSUM_NONE;
	skb->csum = psum;
	if (skb->len <= UDP_CSUM_EARLY_MAX) {
		__sum16 sum = __skb_checksum_complete(skb);
		skb->csum_valid = !sum;
		return sum;
	}
	return 0;
}

void log_short(struct sk_buff *skb, const struct udphdr *uh, int proto)
{
	if (net_ratelimit())
		printk(KERN_DEBUG "UDP: UDP%s: short packet: From %pI4:%u %d/%d to %pI4:%u\n",
		       proto == IPPROTO_UDPLITE ? "Lite" : "", &ip_hdr(skb)->saddr, ntohs(uh->source), ntohs(uh->len),
		       int(skb->len), &ip_hdr(skb)->daddr, ntohs(uh->dest));
}

void log_bad_csum(struct sk_buff *skb, const struct udphdr *uh, int proto)
{
	if (net_ratelimit())
		printk(KERN_DEBUG "UDP: UDP%s: bad checksum. From %pI4:%u to %pI4:%u ulen %d\n",
		       proto == IPPROTO_UDPLITE ? "Lite" : "", &ip_hdr(skb)->saddr, ntohs(uh->source),
		       &ip_hdr(skb)->daddr, ntohs(uh->dest), ntohs(uh->len));
}

int skb_sdif(const struct sk_buff *skb)
{
	return (IPCB(skb)->flags & IPCB_L3SLAVE) ? IPCB(skb)->iif : 0;
}

bool bound_dev_match(const struct net *net, int bound_dev_if, int dif, int sdif)
{
	if (!bound_dev_if)
		return !sdif || net->ipv4.sysctl_udp_l3mdev_accept;
	return bound_dev_if == dif || bound_dev_if == sdif;
}

// Whether sk takes a broadcast or multicast datagram to loc_addr:hnum
// from rmt_addr:rmt_port, its multicast source filter included.
bool is_mcast_sock(const struct net *net, const struct sock *sk, __be32 loc_addr, __be16 rmt_port, __be32 rmt_addr,
		   int dif, int sdif, unsigned short hnum)
{
	if (!net_eq(sock_net(sk), net) || udp_sk(sk)->udp_port_hash != hnum)
		return false;
	if ((sk->sk_daddr && sk->sk_daddr != rmt_addr) || (sk->sk_dport && sk->sk_dport != rmt_port))
		return false;
	if ((sk->sk_rcv_saddr && sk->sk_rcv_saddr != loc_addr) || sk->sk_ipv6only)
		return false;
	if (!bound_dev_match(net, sk->sk_bound_dev_if, dif, sdif))
		return false;
	return ip_mc_sf_allow(sk, loc_addr, rmt_addr, dif, sdif);
}

// Every matching socket gets the datagram: clones to all but the first,
// which gets the packet itself.
int mcast_deliver(struct net *net, struct sk_buff *skb, const struct udphdr *uh, __be32 saddr, __be32 daddr,
		  struct udp_table *table, int proto)
{
	unsigned short hnum = ntohs(uh->dest);
	struct udp_hslot *hslot = &table->hash[udp_hashfn(net, hnum, table->mask)];
	int dif = skb->dev->ifindex;
	int sdif = skb_sdif(skb);
	struct sock *first = nullptr;
	auto offer = [&](struct sock *sk) {
		if (!is_mcast_sock(net, sk, daddr, uh->source, saddr, dif, sdif, hnum))
			return;
		if (!first) {
			first = sk;
			return;
		}
		struct sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);
		if (unlikely(!nskb)) {
			atomic_inc(&sk->sk_drops);
			UDP_INC_STATS(net, UDP_MIB_RCVBUFERRORS, sk_is_lite(sk));
			UDP_INC_STATS(net, UDP_MIB_INERRORS, sk_is_lite(sk));
			return;
		}
		// Resubmission is not honoured here: the copy is consumed.
		if (udp_queue_rcv_skb(sk, nskb) > 0)
			consume_skb(nskb);
	};
	struct sock *sk;
	if (hslot->count > 10) {
		unsigned int hash2 = ipv4_portaddr_hash(net, daddr, hnum) & table->mask;
		unsigned int hash2_any = ipv4_portaddr_hash(net, 0, hnum) & table->mask;
		hlist_for_each_entry_rcu(sk, &table->hash2[hash2].head, __sk_common.skc_portaddr_node)
			offer(sk);
		if (hash2_any != hash2)
			hlist_for_each_entry_rcu(sk, &table->hash2[hash2_any].head, __sk_common.skc_portaddr_node)
				offer(sk);
	} else {
		hlist_for_each_entry_rcu(sk, &hslot->head, sk_node)
			offer(sk);
	}
	if (first) {
		if (udp_queue_rcv_skb(first, skb) > 0)
			consume_skb(skb);
	} else {
		kfree_skb(skb);
		UDP_INC_STATS(net, UDP_MIB_IGNOREDMULTI, proto == IPPROTO_UDPLITE);
	}
	return 0;
}

void skb_dtor_locked(struct sock *sk, struct sk_buff *skb)
{
	udp_rmem_release(sk, int(skb_truesize_charged(skb)), 1, true);
}

// The length of the first good datagram of the reader queue (-1: none),
// dropping the corrupted ones in front of it.
int first_packet_length(struct sock *sk)
{
	struct sk_buff_head *rcvq = &udp_sk(sk)->reader_queue;
	struct sk_buff_head *sk_queue = &sk->sk_receive_queue;
	struct net *net = sock_net(sk);
	bool lite = sk_is_lite(sk);
	struct sk_buff *skb;
	int total = 0;
	int res;
	spin_lock_bh(&rcvq->lock);
	for (;;) {
		while ((skb = skb_peek(rcvq)) != nullptr) {
			if (!udp_lib_checksum_complete(skb))
				break;
			UDP_INC_STATS(net, UDP_MIB_CSUMERRORS, lite);
			UDP_INC_STATS(net, UDP_MIB_INERRORS, lite);
			atomic_inc(&sk->sk_drops);
			__skb_unlink(skb, rcvq);
			total += int(skb->truesize);
			kfree_skb(skb);
		}
		if (skb || skb_queue_empty(sk_queue))
			break;
		spin_lock(&sk_queue->lock);
		skb_queue_splice_tail_init(sk_queue, rcvq);
		spin_unlock(&sk_queue->lock);
	}
	res = skb ? int(skb->len) : -1;
	if (total)
		udp_rmem_release(sk, total, 1, false);
	spin_unlock_bh(&rcvq->lock);
	return res;
}

} // namespace

extern "C" {

// Charged memory of readers goes back: batched while the deficit is
// below a quarter of the buffer and the reader queue still holds
// datagrams; partial is what the socket keeps in hand (a reader keeps
// up to a quantum, the destructor nothing).
void udp_rmem_release(struct sock *sk, int size, int partial, bool rx_queue_lock_held)
{
	struct udp_sock *up = udp_sk(sk);
	if (likely(partial)) {
		up->forward_deficit += size;
		size = up->forward_deficit;
		if (size < (sk->sk_rcvbuf >> 2) && !skb_queue_empty(&up->reader_queue))
			return;
	} else {
		size += up->forward_deficit;
	}
	up->forward_deficit = 0;
	struct sk_buff_head *sk_queue = &sk->sk_receive_queue;
	if (!rx_queue_lock_held)
		spin_lock(&sk_queue->lock);
	sk->sk_forward_alloc += size;
	int amt = (sk->sk_forward_alloc - partial) & ~(SK_MEM_QUANTUM - 1);
	sk->sk_forward_alloc -= amt;
	if (amt)
		__sk_mem_reduce_allocated(sk, amt >> SK_MEM_QUANTUM_SHIFT);
	atomic_sub(size, &sk->sk_rmem_alloc);
	// The producer's queue joins the reader's behind what is there.
	skb_queue_splice_tail_init(sk_queue, &up->reader_queue);
	if (!rx_queue_lock_held)
		spin_unlock(&sk_queue->lock);
}

void udp_encap_enable(void)
{
	atomic_inc(&encap_users);
}

void udp_encap_disable(void)
{
	atomic_dec(&encap_users);
}

bool udp_encap_needed(void)
{
	return atomic_read(&encap_users) > 0;
}

void udp_skb_destructor(struct sock *sk, struct sk_buff *skb)
{
	udp_rmem_release(sk, int(skb_truesize_charged(skb)), 1, false);
}

int __udp_enqueue_schedule_skb(struct sock *sk, struct sk_buff *skb)
{
	struct sk_buff_head *list = &sk->sk_receive_queue;
	int rmem = atomic_read(&sk->sk_rmem_alloc);
	// A full socket is refused by a plain read, with nothing charged.
	if (rmem > sk->sk_rcvbuf) {
		atomic_inc(&sk->sk_drops);
		return -ENOMEM;
	}
	if (rmem > (sk->sk_rcvbuf >> 1))
		skb_condense(skb);
	int size = int(skb->truesize);
	u32 scratch = u32(size);
	if (!skb->active_extensions || !skb_sec_path(skb)) {
		skb_ext_reset(skb);
		scratch |= UDP_SKB_IS_STATELESS;
	}
	skb->dev_scratch = scratch;
	// One datagram always fits, however small the buffer.
	rmem = atomic_add_return(size, &sk->sk_rmem_alloc);
	if (unsigned(rmem) > unsigned(size) + unsigned(sk->sk_rcvbuf)) {
		atomic_sub(size, &sk->sk_rmem_alloc);
		atomic_inc(&sk->sk_drops);
		return -ENOMEM;
	}
	{
		ovrin::spin_lock_guard lock(list->lock);
		if (size >= sk->sk_forward_alloc) {
			int amt = sk_mem_pages(size);
			int delta = amt << SK_MEM_QUANTUM_SHIFT;
			if (!__sk_mem_raise_allocated(sk, delta, amt, SK_MEM_RECV)) {
				atomic_sub(size, &sk->sk_rmem_alloc);
				atomic_inc(&sk->sk_drops);
				return -ENOBUFS;
			}
			sk->sk_forward_alloc += delta;
		}
		sk->sk_forward_alloc -= size;
		sock_skb_set_dropcount(sk, skb);
		__skb_queue_tail(list, skb);
	}
	if (!sock_flag(sk, SOCK_DEAD))
		sk->sk_data_ready(sk);
	return 0;
}

int udp_queue_rcv_one_skb(struct sock *sk, struct sk_buff *skb)
{
	struct udp_sock *up = udp_sk(sk);
	struct net *net = sock_net(sk);
	bool lite = sk_is_lite(sk);
	if (udp_encap_needed() && up->encap_type) {
		int (*encap_rcv)(struct sock *, struct sk_buff *) = READ_ONCE(up->encap_rcv);
		if (encap_rcv) {
			if (udp_lib_checksum_complete(skb))
				goto csum_error;
			int ret = encap_rcv(sk, skb);
			if (ret <= 0) {
				UDP_INC_STATS(net, UDP_MIB_INDATAGRAMS, lite);
				return -ret;
			}
		}
	}
	if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb))
		goto drop;
	if ((up->pcflag & UDPLITE_RECV_CC) && UDP_SKB_CB(skb)->partial_cov) {
		u16 cscov = UDP_SKB_CB(skb)->cscov;
		if (up->pcrlen == 0) {
			if (net_ratelimit())
				printk(KERN_DEBUG
				       "UDP: UDPLite: partial coverage %d while full coverage %d requested\n",
				       cscov, int(skb->len));
			goto drop;
		}
		if (cscov < up->pcrlen) {
			if (net_ratelimit())
				printk(KERN_DEBUG "UDP: UDPLite: coverage %d too small, need min %d\n", cscov,
				       up->pcrlen);
			goto drop;
		}
	}
	if (READ_ONCE(sk->sk_filter) && udp_lib_checksum_complete(skb))
		goto csum_error;
	if (sk_filter_trim_cap(sk, skb, sizeof(struct udphdr)))
		goto drop;
	csum_pull_header(skb);
	ipv4_pktinfo_prepare(sk, skb);
	if (sk->sk_daddr) {
		sk->sk_napi_id = skb->napi_id;
		WRITE_ONCE(sk->sk_incoming_cpu, 0);
	} else if (!sk->sk_napi_id) {
		sk->sk_napi_id = skb->napi_id;
	}
	if (int rc = __udp_enqueue_schedule_skb(sk, skb); rc < 0) {
		if (rc == -ENOMEM)
			UDP_INC_STATS(net, UDP_MIB_RCVBUFERRORS, lite);
		UDP_INC_STATS(net, UDP_MIB_INERRORS, lite);
		kfree_skb(skb);
		trace_event_unpatched(udp_fail_queue_rcv_skb, rc, sk);
		return -1;
	}
	return 0;
csum_error:
	UDP_INC_STATS(net, UDP_MIB_CSUMERRORS, lite);
drop:
	UDP_INC_STATS(net, UDP_MIB_INERRORS, lite);
	atomic_inc(&sk->sk_drops);
	kfree_skb(skb);
	return -1;
}

int udp_queue_rcv_skb(struct sock *sk, struct sk_buff *skb)
{
	if (!skb_is_gso(skb))
		return udp_queue_rcv_one_skb(sk, skb);
	struct udp_sock *up = udp_sk(sk);
	const bool l4 = skb_shinfo(skb)->gso_type & SKB_GSO_UDP_L4;
	const bool fraglist = skb_shinfo(skb)->gso_type & SKB_GSO_FRAGLIST;
	if ((!l4 || up->accept_udp_l4) && (!fraglist || up->accept_udp_fraglist))
		return udp_queue_rcv_one_skb(sk, skb);
	// A large datagram this socket did not ask for: cut into its
	// segments in software by the protocols' segmentation offloads (the
	// control block of segmentation lies after UDP's: nothing to save).
	netdev_features_t features = NETIF_F_SG;
	if (!inet_sk(sk)->convert_csum)
		features |= NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM;
	if (skb->pkt_type == PACKET_LOOPBACK)
		skb->ip_summed = CHECKSUM_PARTIAL;
	// Segmentation starts from the link-layer header (none: the network
	// header) with every header in place.
	if (!skb_mac_header_was_set(skb))
		skb_set_mac_header(skb, skb_network_offset(skb));
	__skb_push(skb, unsigned(-skb_mac_offset(skb)));
	struct sk_buff *segs = __skb_gso_segment(skb, features, false);
	if (IS_ERR_OR_NULL(segs)) {
		int n = skb_shinfo(skb)->gso_segs;
		atomic_add(n, &sk->sk_drops);
		struct net *net = sock_net(sk);
		__mib_add(sk_is_lite(sk) ? net->mib.udplite_statistics : net->mib.udp_statistics, UDP_MIB_INERRORS,
			  unsigned(n));
		kfree_skb(skb);
		return 0;
	}
	consume_skb(skb);
	struct sk_buff *next;
	for (skb = segs; skb; skb = next) {
		next = skb->next;
		skb->next = nullptr;
		__skb_pull(skb, unsigned(skb_transport_offset(skb)));
		if (skb->ip_summed == CHECKSUM_PARTIAL)
			skb->ip_summed = CHECKSUM_UNNECESSARY;
		int ret = udp_queue_rcv_one_skb(sk, skb);
		if (ret > 0)
			ip_protocol_deliver_rcu(sock_net(sk), skb, ret);
	}
	return 0;
}

int udp_unicast_rcv_skb(struct sock *sk, struct sk_buff *skb, struct udphdr *uh)
{
	if (inet_sk(sk)->convert_csum && uh->check && !sk_is_lite(sk) && skb->ip_summed == CHECKSUM_NONE &&
	    skb->csum_valid) {
		skb->csum = ~udp4_pseudo_sum(ip_hdr(skb)->saddr, ip_hdr(skb)->daddr, skb->len, IPPROTO_UDP, 0);
		skb->ip_summed = CHECKSUM_COMPLETE;
	}
	int ret = udp_queue_rcv_skb(sk, skb);
	return ret > 0 ? -ret : 0;
}

int __udp4_lib_rcv(struct sk_buff *skb, struct udp_table *udptable, int proto)
{
	struct net *net = dev_net(skb->dev);
	struct udphdr *uh;
	struct sock *sk;
	if (!pskb_may_pull(skb, sizeof(struct udphdr)))
		goto drop;
	uh = udp_hdr(skb);
	{
		unsigned int ulen = ntohs(uh->len);
		if (ulen > skb->len)
			goto short_packet;
		if (proto == IPPROTO_UDP) {
			if (ulen < sizeof(struct udphdr) || pskb_trim_rcsum(skb, ulen))
				goto short_packet;
			uh = udp_hdr(skb);
		}
	}
	if (csum_init(skb, uh, proto))
		goto csum_error;
	// Early demultiplexing attached the socket.
	if (skb->sk) {
		sk = skb->sk;
		skb->sk = nullptr;
		skb->destructor = nullptr;
		struct dst_entry *dst = skb_dst(skb);
		if (dst && unlikely(READ_ONCE(sk->sk_rx_dst) != dst))
			udp_sk_rx_dst_set(sk, dst);
		int ret = udp_unicast_rcv_skb(sk, skb, uh);
		sock_put(sk);
		return ret;
	}
	if (struct rtable *rt = skb_rtable(skb); rt && (rt->rt_flags & (RTFLAG_BROADCAST | RTFLAG_MULTICAST)))
		return mcast_deliver(net, skb, uh, ip_hdr(skb)->saddr, ip_hdr(skb)->daddr, udptable, proto);
	sk = __udp4_lib_lookup(net, ip_hdr(skb)->saddr, uh->source, ip_hdr(skb)->daddr, uh->dest, udp_skb_iif(skb),
			       skb_sdif(skb), udptable, skb);
	if (sk)
		return udp_unicast_rcv_skb(sk, skb, uh);
	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb))
		goto drop;
	if (udp_lib_checksum_complete(skb))
		goto csum_error;
	UDP_INC_STATS(net, UDP_MIB_NOPORTS, proto == IPPROTO_UDPLITE);
	__icmp_send(skb, ICMP_DEST_UNREACH, PORT_UNREACH, 0, &IPCB(skb)->opt);
	kfree_skb(skb);
	return 0;
short_packet:
	log_short(skb, uh, proto);
	goto drop;
csum_error:
	log_bad_csum(skb, uh, proto);
	UDP_INC_STATS(net, UDP_MIB_CSUMERRORS, proto == IPPROTO_UDPLITE);
drop:
	UDP_INC_STATS(net, UDP_MIB_INERRORS, proto == IPPROTO_UDPLITE);
	kfree_skb(skb);
	return 0;
}

int udp_rcv(struct sk_buff *skb)
{
	return __udp4_lib_rcv(skb, &udp_table, IPPROTO_UDP);
}

void skb_consume_udp(struct sock *sk, struct sk_buff *skb, int len)
{
	if (unlikely(READ_ONCE(sk->sk_peek_off) >= 0)) {
		bool slow = lock_sock_fast(sk);
		sk_peek_offset_bwd(sk, len);
		unlock_sock_fast(sk, slow);
	}
	// Queued datagrams carry no destructor: their charge was released
	// when they were taken off the queue.
	consume_skb(skb);
}

struct sk_buff *__skb_recv_udp(struct sock *sk, unsigned int flags, int noblock, int *off, int *err)
{
	struct sk_buff_head *sk_queue = &sk->sk_receive_queue;
	struct sk_buff_head *queue = &udp_sk(sk)->reader_queue;
	long timeo = sock_rcvtimeo(sk, noblock || (flags & MSG_DONTWAIT));
	struct sk_buff *last;
	do {
		struct sk_buff *skb;
		int error = sock_error(sk);
		if (error) {
			*err = error;
			return nullptr;
		}
		{
			ovrin::spin_lock_bh_guard lock(queue->lock);
			skb = __skb_try_recv_from_queue(sk, queue, flags, off, err, &last);
			if (skb) {
				if (!(flags & MSG_PEEK))
					udp_skb_destructor(sk, skb);
				return skb;
			}
			if (!skb_queue_empty(sk_queue)) {
				// Refill the reader queue in one splice, under both locks.
				ovrin::spin_lock_guard lock2(sk_queue->lock);
				skb_queue_splice_tail_init(sk_queue, queue);
				skb = __skb_try_recv_from_queue(sk, queue, flags, off, err, &last);
				if (skb && !(flags & MSG_PEEK))
					skb_dtor_locked(sk, skb);
			}
		}
		if (skb)
			return skb;
		if (!timeo) {
			*err = -EAGAIN;
			return nullptr;
		}
		last = sk_queue->prev;
	} while (!__skb_wait_for_more_packets(sk, sk_queue, err, &timeo, last));
	return nullptr;
}

int udp_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags, int *addr_len)
{
	auto *sin = static_cast<struct sockaddr_in *>(msg->msg_name);
	struct net *net = sock_net(sk);
	bool lite = sk_is_lite(sk);
	if (flags & MSG_ERRQUEUE)
		return ip_recv_error(sk, msg, int(len), addr_len);
try_again : {
	// Without a peek offset in use, peeking starts at the head.
	int off = sk_peek_offset(sk, flags);
	if (off < 0)
		off = 0;
	int err = 0;
	struct sk_buff *skb = __skb_recv_udp(sk, unsigned(flags), noblock, &off, &err);
	if (!skb)
		return err;
	unsigned int ulen = skb->len;
	unsigned int copied = unsigned(len);
	if (copied > ulen - unsigned(off))
		copied = ulen - unsigned(off);
	else if (copied < ulen)
		msg->msg_flags |= MSG_TRUNC;
	bool checksum_valid = false;
	// A partial or peeking read cannot verify while copying: it checks
	// the whole datagram first.
	if (copied < ulen || (flags & MSG_PEEK) || UDP_SKB_CB(skb)->partial_cov) {
		checksum_valid = !udp_lib_checksum_complete(skb);
		if (!checksum_valid)
			goto csum_copy_err;
	}
	if (checksum_valid || udp_csum_unnecessary(skb)) {
		err = skb_copy_datagram_msg(skb, off, msg, int(copied));
	} else {
		err = skb_copy_and_csum_datagram_msg(skb, off, msg);
		if (err == -EINVAL)
			goto csum_copy_err;
	}
	if (unlikely(err)) {
		if (!(flags & MSG_PEEK)) {
			atomic_inc(&sk->sk_drops);
			UDP_INC_STATS(net, UDP_MIB_INERRORS, lite);
		}
		kfree_skb(skb);
		return err;
	}
	if (!(flags & MSG_PEEK))
		UDP_INC_STATS(net, UDP_MIB_INDATAGRAMS, lite);
	sock_recv_ts_and_drops(msg, sk, skb);
	if (sin) {
		sin->sin_family = AF_INET;
		sin->sin_port = udp_hdr(skb)->source;
		sin->sin_addr.s_addr = ip_hdr(skb)->saddr;
		memset(sin->__pad, 0, sizeof sin->__pad);
		*addr_len = sizeof(*sin);
	}
	if (udp_sk(sk)->gro_enabled && skb_is_gso(skb) && (skb_shinfo(skb)->gso_type & SKB_GSO_UDP_L4)) {
		int gso_size = skb_shinfo(skb)->gso_size;
		put_cmsg(msg, SOL_UDP, UDP_GRO, sizeof(gso_size), &gso_size);
	}
	if (inet_sk(sk)->cmsg_flags)
		ip_cmsg_recv_offset(msg, sk, skb, sizeof(struct udphdr), off);
	err = int(copied);
	if (flags & MSG_TRUNC)
		err = int(ulen);
	skb_consume_udp(sk, skb, (flags & MSG_PEEK) ? -err : err);
	return err;
csum_copy_err:
	if (!__sk_queue_drop_skb(sk, &udp_sk(sk)->reader_queue, skb, unsigned(flags), udp_skb_destructor)) {
		UDP_INC_STATS(net, UDP_MIB_CSUMERRORS, lite);
		UDP_INC_STATS(net, UDP_MIB_INERRORS, lite);
	}
	kfree_skb(skb);
	cond_resched();
	msg->msg_flags &= ~MSG_TRUNC;
	goto try_again;
}
}

int udp_ioctl(struct sock *sk, int cmd, unsigned long arg)
{
	user_ptr<int> p(arg);
	switch (cmd) {
	case TIOCOUTQ: {
		int amount = sk_wmem_alloc_get(sk);
		return put_user(amount, p);
	}
	case TIOCINQ: {
		int amount = first_packet_length(sk);
		if (amount < 0)
			amount = 0;
		return put_user(amount, p);
	}
	default:
		return -ENOIOCTLCMD;
	}
}

__poll_t udp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait)
{
	__poll_t mask = datagram_poll(file, sock, wait);
	struct sock *sk = sock->sk;
	if (!skb_queue_empty(&udp_sk(sk)->reader_queue))
		mask |= POLLMASK_IN | POLLMASK_RDNORM;
	// Only corrupted datagrams queued: not readable after all.
	if ((mask & POLLMASK_RDNORM) && !(file->f_flags & O_NONBLOCK) && !(sk->sk_shutdown & RCV_SHUTDOWN) &&
	    first_packet_length(sk) == -1)
		mask &= ~(POLLMASK_IN | POLLMASK_RDNORM);
	return mask;
}

} // extern "C"
