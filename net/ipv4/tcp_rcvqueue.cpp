// Where the data of an accepted segment goes: in order onto the receive
// queue (merged into its tail where it can be), out of order into a tree
// by sequence with overlaps resolved; the SACK blocks and the D-SACK
// block the connection reports; the receive-memory budget (collapsing,
// pruning, dropping); and the advertised window's ceilings (growth per
// segment, auto-tuning once per RTT, the first sizes of a connection).
#include <ovrin/inet_connection_sock.h>
#include <ovrin/ip.h>
#include <ovrin/math64.h>
#include <ovrin/net_namespace.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/tcp.h>
#include <ovrin/uio.h>
#include <ovrin/trace_tcp.h>

namespace {

// The largest linear buffer collapsing builds: one page less the shared
// information.
constexpr int COLLAPSE_MAX = 3840;
// A buffer's overhead beyond its data.
constexpr int SKB_OVERHEAD = 448;

constexpr int TCP_NUM_SACKS = 4;

struct sk_buff *skb_of(struct rb_node *n)
{
	return n ? rb_entry(n, struct sk_buff, rbnode) : nullptr;
}

struct sk_buff *skb_rb_next(struct sk_buff *skb)
{
	return skb_of(rb_next(&skb->rbnode));
}

bool sack_on(const struct tcp_sock *tp)
{
	return tp->rx_opt.sack_ok != 0;
}

// Charges size to the socket whatever the limits: the first buffer of an
// empty receive queue is always taken.
void forced_mem_schedule(struct sock *sk, int size)
{
	if (!sk_has_account(sk) || size <= sk->sk_forward_alloc)
		return;
	int pages = sk_mem_pages(size - sk->sk_forward_alloc);
	sk->sk_forward_alloc += pages * SK_MEM_QUANTUM;
	atomic_long_add(pages, sk->sk_prot->memory_allocated);
}

bool under_memory_pressure()
{
	return READ_ONCE(tcp_memory_pressure) != 0;
}

int rmem_alloc(const struct sock *sk)
{
	return atomic_read(&sk->sk_rmem_alloc);
}

int tcp_rmem_max(const struct sock *sk)
{
	return READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_rmem[2]);
}

// What is left of the window last advertised.
u32 receive_window(const struct tcp_sock *tp)
{
	s32 win = s32(tp->rcv_wup + tp->rcv_wnd - tp->rcv_nxt);
	return win < 0 ? 0 : u32(win);
}

void drop(struct sock *sk, struct sk_buff *skb)
{
	int segs = skb_shinfo(skb)->gso_segs;
	atomic_add(segs > 1 ? segs : 1, &sk->sk_drops);
	__kfree_skb(skb);
}

void rcv_nxt_update(struct tcp_sock *tp, u32 seq)
{
	tp->bytes_received += seq - tp->rcv_nxt;
	WRITE_ONCE(tp->rcv_nxt, seq);
}

// Widens sp by seq..end_seq when they touch or overlap.
bool sack_extend(struct tcp_sack_block *sp, u32 seq, u32 end_seq)
{
	if (after(seq, sp->end_seq) || after(sp->start_seq, end_seq))
		return false;
	if (before(seq, sp->start_seq))
		sp->start_seq = seq;
	if (after(end_seq, sp->end_seq))
		sp->end_seq = end_seq;
	return true;
}

// The front block took in every later block it now touches.
void sack_maybe_coalesce(struct tcp_sock *tp)
{
	struct tcp_sack_block *sp = &tp->selective_acks[0];
	int i = 1;
	while (i < tp->rx_opt.num_sacks) {
		if (sack_extend(sp, tp->selective_acks[i].start_seq, tp->selective_acks[i].end_seq)) {
			tp->rx_opt.num_sacks--;
			for (int j = i; j < tp->rx_opt.num_sacks; j++)
				tp->selective_acks[j] = tp->selective_acks[j + 1];
			continue;
		}
		i++;
	}
}

// A new out-of-order range seq..end_seq: the block it widens moves to the
// front, or it becomes a block of its own in front, the oldest forgotten
// when all are in use.
void sack_new_ofo_skb(struct sock *sk, u32 seq, u32 end_seq)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int cur = tp->rx_opt.num_sacks;
	int i = 0;
	if (cur) {
		for (; i < cur; i++) {
			if (!sack_extend(&tp->selective_acks[i], seq, end_seq))
				continue;
			// The peer is about to see a reshaped list: what was held
			// back goes first.
			if (i >= 2)
				tcp_sack_compress_send_ack(sk);
			for (; i > 0; i--) {
				struct tcp_sack_block t = tp->selective_acks[i];
				tp->selective_acks[i] = tp->selective_acks[i - 1];
				tp->selective_acks[i - 1] = t;
			}
			if (cur > 1)
				sack_maybe_coalesce(tp);
			return;
		}
		if (i >= 2)
			tcp_sack_compress_send_ack(sk);
		if (i >= TCP_NUM_SACKS) {
			i--;
			tp->rx_opt.num_sacks--;
		}
		for (; i > 0; i--)
			tp->selective_acks[i] = tp->selective_acks[i - 1];
	}
	tp->selective_acks[0].start_seq = seq;
	tp->selective_acks[0].end_seq = end_seq;
	tp->rx_opt.num_sacks++;
}

// In-order data arrived: the blocks it covers go.
void sack_remove(struct tcp_sock *tp)
{
	if (RB_EMPTY_ROOT(&tp->out_of_order_queue)) {
		tp->rx_opt.num_sacks = 0;
		return;
	}
	int i = 0;
	while (i < tp->rx_opt.num_sacks) {
		struct tcp_sack_block *sp = &tp->selective_acks[i];
		if (!before(tp->rcv_nxt, sp->start_seq)) {
			WARN_ON(before(tp->rcv_nxt, sp->end_seq));
			tp->rx_opt.num_sacks--;
			for (int j = i; j < tp->rx_opt.num_sacks; j++)
				tp->selective_acks[j] = tp->selective_acks[j + 1];
			continue;
		}
		i++;
	}
}

// Merges from into to when it continues it: from's memory is charged to
// the socket through to, and from's shell is the caller's to free.
bool try_coalesce(struct sock *sk, struct sk_buff *to, struct sk_buff *from, bool *fragstolen)
{
	*fragstolen = false;
	if (TCP_SKB_CB(from)->seq != TCP_SKB_CB(to)->end_seq)
		return false;
	int delta;
	if (!skb_try_coalesce(to, from, fragstolen, &delta))
		return false;
	atomic_add(delta, &sk->sk_rmem_alloc);
	sk_mem_charge(sk, delta);
	NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPRCVCOALESCE);
	TCP_SKB_CB(to)->end_seq = TCP_SKB_CB(from)->end_seq;
	TCP_SKB_CB(to)->ack_seq = TCP_SKB_CB(from)->ack_seq;
	TCP_SKB_CB(to)->tcp_flags |= TCP_SKB_CB(from)->tcp_flags;
	if (TCP_SKB_CB(from)->has_rxtstamp) {
		TCP_SKB_CB(to)->has_rxtstamp = 1;
		to->tstamp = from->tstamp;
		skb_hwtstamps(to)->hwtstamp = skb_hwtstamps(from)->hwtstamp;
	}
	return true;
}

// As try_coalesce, for the out-of-order tree: the merged buffer counts
// the segments of both.
bool ooo_try_coalesce(struct sock *sk, struct sk_buff *to, struct sk_buff *from, bool *fragstolen)
{
	u32 segs = u32(skb_shinfo(to)->gso_segs ?: 1) + u32(skb_shinfo(from)->gso_segs ?: 1);
	if (!try_coalesce(sk, to, from, fragstolen))
		return false;
	skb_shinfo(to)->gso_segs = u16(segs < 0xFFFF ? segs : 0xFFFF);
	return true;
}

// Everything the tree holds that now follows rcv_nxt moves to the receive
// queue; what was already there is reported in the D-SACK block.
void ofo_queue(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 dsack_high = tp->rcv_nxt;
	struct rb_node *p = rb_first(&tp->out_of_order_queue);
	while (p) {
		struct sk_buff *skb = skb_of(p);
		if (after(TCP_SKB_CB(skb)->seq, tp->rcv_nxt))
			break;
		if (before(TCP_SKB_CB(skb)->seq, dsack_high)) {
			u32 dsack = dsack_high;
			if (before(TCP_SKB_CB(skb)->end_seq, dsack_high))
				dsack_high = TCP_SKB_CB(skb)->end_seq;
			tcp_dsack_extend(sk, TCP_SKB_CB(skb)->seq, dsack);
		}
		p = rb_next(p);
		rb_erase(&skb->rbnode, &tp->out_of_order_queue);
		if (!after(TCP_SKB_CB(skb)->end_seq, tp->rcv_nxt)) {
			drop(sk, skb);
			continue;
		}
		struct sk_buff *tail = skb_peek_tail(&sk->sk_receive_queue);
		bool fragstolen;
		bool eaten = tail && try_coalesce(sk, tail, skb, &fragstolen);
		rcv_nxt_update(tp, TCP_SKB_CB(skb)->end_seq);
		bool fin = TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN;
		if (eaten)
			kfree_skb_partial(skb, fragstolen);
		else
			__skb_queue_tail(&sk->sk_receive_queue, skb);
		if (fin) {
			tcp_fin(sk);
			break;
		}
	}
}

void data_queue_ofo(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct rb_root *root = &tp->out_of_order_queue;
	tcp_ecn_check_ce(sk, skb);
	if (unlikely(tcp_try_rmem_schedule(sk, skb, skb->truesize))) {
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPOFODROP);
		sk->sk_data_ready(sk);
		drop(sk, skb);
		return;
	}
	tp->pred_flags = 0;
	inet_csk_schedule_ack(sk);
	tp->rcv_ooopack += skb_shinfo(skb)->gso_segs ?: 1;
	NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPOFOQUEUE);
	const u32 seq = TCP_SKB_CB(skb)->seq;
	const u32 end_seq = TCP_SKB_CB(skb)->end_seq;
	struct rb_node **p = &root->rb_node;
	struct rb_node *parent = nullptr;
	struct sk_buff *skb1;
	bool fragstolen;

	if (RB_EMPTY_ROOT(root)) {
		if (sack_on(tp)) {
			tp->rx_opt.num_sacks = 1;
			tp->selective_acks[0].start_seq = seq;
			tp->selective_acks[0].end_seq = end_seq;
		}
		rb_link_node(&skb->rbnode, nullptr, p);
		rb_insert_color(&skb->rbnode, root);
		tp->ooo_last_skb = skb;
		goto end;
	}

	// Most often the segment continues the highest one held.
	if (ooo_try_coalesce(sk, tp->ooo_last_skb, skb, &fragstolen)) {
coalesce_done:
		if (sack_on(tp))
			tcp_grow_window(sk, skb, true);
		kfree_skb_partial(skb, fragstolen);
		skb = nullptr;
		goto add_sack;
	}
	if (!before(seq, TCP_SKB_CB(tp->ooo_last_skb)->end_seq)) {
		parent = &tp->ooo_last_skb->rbnode;
		p = &parent->rb_right;
		goto insert;
	}

	while (*p) {
		parent = *p;
		skb1 = skb_of(parent);
		if (before(seq, TCP_SKB_CB(skb1)->seq)) {
			p = &parent->rb_left;
			continue;
		}
		if (before(seq, TCP_SKB_CB(skb1)->end_seq)) {
			if (!after(end_seq, TCP_SKB_CB(skb1)->end_seq)) {
				// Nothing new in it.
				NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPOFOMERGE);
				drop(sk, skb);
				skb = nullptr;
				tcp_dsack_set(sk, seq, end_seq);
				goto add_sack;
			}
			if (after(seq, TCP_SKB_CB(skb1)->seq)) {
				tcp_dsack_set(sk, seq, TCP_SKB_CB(skb1)->end_seq);
			} else {
				// It covers skb1 and more: it takes skb1's place.
				rb_replace_node(&skb1->rbnode, &skb->rbnode, root);
				tcp_dsack_extend(sk, TCP_SKB_CB(skb1)->seq, TCP_SKB_CB(skb1)->end_seq);
				NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPOFOMERGE);
				drop(sk, skb1);
				goto merge_right;
			}
		} else if (ooo_try_coalesce(sk, skb1, skb, &fragstolen)) {
			goto coalesce_done;
		}
		p = &parent->rb_right;
	}
insert:
	rb_link_node(&skb->rbnode, parent, p);
	rb_insert_color(&skb->rbnode, root);

merge_right:
	// The segments it covers go.
	while ((skb1 = skb_rb_next(skb)) != nullptr) {
		if (!after(end_seq, TCP_SKB_CB(skb1)->seq))
			break;
		if (before(end_seq, TCP_SKB_CB(skb1)->end_seq)) {
			tcp_dsack_extend(sk, TCP_SKB_CB(skb1)->seq, end_seq);
			break;
		}
		rb_erase(&skb1->rbnode, root);
		tcp_dsack_extend(sk, TCP_SKB_CB(skb1)->seq, TCP_SKB_CB(skb1)->end_seq);
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPOFOMERGE);
		drop(sk, skb1);
	}
	if (!skb1)
		tp->ooo_last_skb = skb;

add_sack:
	if (sack_on(tp))
		sack_new_ofo_skb(sk, seq, end_seq);
end:
	if (skb) {
		if (sack_on(tp))
			tcp_grow_window(sk, skb, false);
		skb_condense(skb);
		skb_set_owner_r(skb, sk);
	}
}

struct sk_buff *collapse_next(struct sk_buff *skb, struct sk_buff_head *list)
{
	if (list)
		return skb->next == reinterpret_cast<struct sk_buff *>(list) ? nullptr : skb->next;
	return skb_rb_next(skb);
}

struct sk_buff *collapse_one(struct sock *sk, struct sk_buff *skb, struct sk_buff_head *list, struct rb_root *root)
{
	struct sk_buff *next = collapse_next(skb, list);
	if (list)
		__skb_unlink(skb, list);
	else
		rb_erase(&skb->rbnode, root);
	__kfree_skb(skb);
	NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPRCVCOLLAPSED);
	return next;
}

bool syn_or_fin(const struct sk_buff *skb)
{
	return TCP_SKB_CB(skb)->tcp_flags & (TCPHDR_SYN | TCPHDR_FIN);
}

// Copies the bytes start..end of head and what follows it (up to tail)
// into compact buffers, freeing the ones copied out.  A list is collapsed
// in place; for the tree (list null) the new buffers go into root at the
// end.
void collapse(struct sock *sk, struct sk_buff_head *list, struct rb_root *root, struct sk_buff *head,
	      struct sk_buff *tail, u32 start, u32 end)
{
	struct sk_buff *skb = head;
	bool end_of_skbs = true;
restart:
	for (; skb && skb != tail;) {
		struct sk_buff *n = collapse_next(skb, list);
		if (!before(start, TCP_SKB_CB(skb)->end_seq)) {
			// Nothing of it is wanted.
			skb = collapse_one(sk, skb, list, root);
			if (!skb)
				break;
			goto restart;
		}
		if (!syn_or_fin(skb) && (tcp_win_from_space(sk, int(skb->truesize)) > int(skb->len) ||
					 before(TCP_SKB_CB(skb)->seq, start))) {
			end_of_skbs = false;
			break;
		}
		if (n && n != tail && TCP_SKB_CB(skb)->end_seq != TCP_SKB_CB(n)->seq) {
			end_of_skbs = false;
			break;
		}
		start = TCP_SKB_CB(skb)->end_seq;
		skb = n;
	}
	if (end_of_skbs || !skb || syn_or_fin(skb))
		return;

	struct sk_buff_head tmp;
	__skb_queue_head_init(&tmp);
	while (before(start, end)) {
		int copy = int(end - start) < COLLAPSE_MAX ? int(end - start) : COLLAPSE_MAX;
		struct sk_buff *nskb = alloc_skb(unsigned(copy), GFP_ATOMIC);
		if (!nskb)
			break;
		memcpy(nskb->cb, skb->cb, sizeof(skb->cb));
		TCP_SKB_CB(nskb)->seq = TCP_SKB_CB(nskb)->end_seq = start;
		if (list)
			__skb_insert(nskb, skb->prev, skb, list);
		else
			__skb_queue_tail(&tmp, nskb);
		skb_set_owner_r(nskb, sk);
		while (copy > 0) {
			int offset = int(start - TCP_SKB_CB(skb)->seq);
			int size = int(TCP_SKB_CB(skb)->end_seq - start);
			if (WARN_ON_ONCE(offset < 0))
				goto end;
			if (size > 0) {
				if (size > copy)
					size = copy;
				if (WARN_ON_ONCE(skb_copy_bits(skb, offset, skb_put(nskb, unsigned(size)), size)))
					goto end;
				TCP_SKB_CB(nskb)->end_seq += u32(size);
				copy -= size;
				start += u32(size);
			}
			if (!before(start, TCP_SKB_CB(skb)->end_seq)) {
				skb = collapse_one(sk, skb, list, root);
				if (!skb || skb == tail || syn_or_fin(skb))
					goto end;
			}
		}
	}
end:
	while (struct sk_buff *b = __skb_dequeue(&tmp))
		tcp_rbtree_insert(root, b);
}

// Collapses each run of the tree without gaps; tiny runs are left alone
// until they add up to an eighth of the buffer.
void collapse_ofo_queue(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb = skb_of(rb_first(&tp->out_of_order_queue));
	if (!skb) {
		tp->ooo_last_skb = nullptr;
		return;
	}
	u32 sum_tiny = 0;
	u32 start = TCP_SKB_CB(skb)->seq, end = TCP_SKB_CB(skb)->end_seq;
	u32 range_truesize = skb->truesize;
	struct sk_buff *head = skb;
	for (;;) {
		skb = skb_rb_next(skb);
		if (!skb || after(TCP_SKB_CB(skb)->seq, end) || before(TCP_SKB_CB(skb)->end_seq, start)) {
			if (range_truesize != head->truesize || end - start >= u32(COLLAPSE_MAX)) {
				collapse(sk, nullptr, &tp->out_of_order_queue, head, skb, start, end);
			} else {
				sum_tiny += range_truesize;
				if (sum_tiny > u32(sk->sk_rcvbuf >> 3))
					return;
			}
			if (!skb)
				break;
			head = skb;
			start = TCP_SKB_CB(skb)->seq;
			end = TCP_SKB_CB(skb)->end_seq;
			range_truesize = skb->truesize;
		} else {
			range_truesize += skb->truesize;
			if (before(TCP_SKB_CB(skb)->seq, start))
				start = TCP_SKB_CB(skb)->seq;
			if (after(TCP_SKB_CB(skb)->end_seq, end))
				end = TCP_SKB_CB(skb)->end_seq;
		}
	}
	tp->ooo_last_skb = skb_of(rb_last(&tp->out_of_order_queue));
}

// The buffer is full: let it grow up to the limit if nothing else is
// short of memory, else close the window to two segments.
void clamp_window(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	inet_csk(sk)->icsk_ack.quick = 0;
	int rmem2 = tcp_rmem_max(sk);
	if (sk->sk_rcvbuf < rmem2 && !(sk->sk_userlocks & SOCK_RCVBUF_LOCK) && !under_memory_pressure() &&
	    (!sk_has_account(sk) || sk_memory_allocated(sk) < sk_prot_mem_limits(sk, 0))) {
		int want = rmem_alloc(sk) < rmem2 ? rmem_alloc(sk) : rmem2;
		WRITE_ONCE(sk->sk_rcvbuf, want);
	}
	if (rmem_alloc(sk) > sk->sk_rcvbuf) {
		u32 two = 2U * tp->advmss;
		tp->rcv_ssthresh = tp->window_clamp < two ? tp->window_clamp : two;
	}
}

// 0 once the socket's receive memory is back within sk_rcvbuf, -1 if
// even dropping out-of-order data did not get it there.
int prune_queue(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	NET_INC_STATS(sock_net(sk), OVRIN_MIB_PRUNECALLED);
	if (rmem_alloc(sk) >= sk->sk_rcvbuf) {
		clamp_window(sk);
	} else if (under_memory_pressure()) {
		u32 four = 4U * tp->advmss;
		if (tp->rcv_ssthresh > four)
			tp->rcv_ssthresh = four;
	}
	if (rmem_alloc(sk) <= sk->sk_rcvbuf)
		return 0;
	collapse_ofo_queue(sk);
	if (!skb_queue_empty(&sk->sk_receive_queue))
		collapse(sk, &sk->sk_receive_queue, nullptr, skb_peek(&sk->sk_receive_queue), nullptr, tp->copied_seq,
			 tp->rcv_nxt);
	sk_mem_reclaim(sk);
	if (rmem_alloc(sk) <= sk->sk_rcvbuf)
		return 0;
	tcp_prune_ofo_queue(sk);
	if (rmem_alloc(sk) <= sk->sk_rcvbuf)
		return 0;
	NET_INC_STATS(sock_net(sk), OVRIN_MIB_RCVPRUNED);
	tp->pred_flags = 0;
	return -1;
}

// The window a grown buffer allows, halving the share until the
// segment's length is worth it: 0 when it is not.
int grow_window_step(const struct sock *sk, const struct sk_buff *skb, int truesize)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	int t = tcp_win_from_space(sk, truesize) >> 1;
	int w = tcp_win_from_space(sk, tcp_rmem_max(sk)) >> 1;
	while (int(tp->rcv_ssthresh) <= w) {
		if (t <= int(skb->len))
			return 2 * inet_csk(sk)->icsk_ack.rcv_mss;
		t >>= 1;
		w >>= 1;
	}
	return 0;
}

} // namespace

extern "C" {

void tcp_dsack_set(struct sock *sk, u32 seq, u32 end_seq)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (!sack_on(tp) || !READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_dsack))
		return;
	NET_INC_STATS(sock_net(sk), before(seq, tp->rcv_nxt) ? OVRIN_MIB_TCPDSACKOLDSENT : OVRIN_MIB_TCPDSACKOFOSENT);
	tp->rx_opt.dsack = 1;
	tp->duplicate_sack[0].start_seq = seq;
	tp->duplicate_sack[0].end_seq = end_seq;
}

void tcp_dsack_extend(struct sock *sk, u32 seq, u32 end_seq)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (!tp->rx_opt.dsack)
		tcp_dsack_set(sk, seq, end_seq);
	else
		sack_extend(tp->duplicate_sack, seq, end_seq);
}

int tcp_queue_rcv(struct sock *sk, struct sk_buff *skb, bool *fragstolen)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *tail = skb_peek_tail(&sk->sk_receive_queue);
	*fragstolen = false;
	bool eaten = tail && try_coalesce(sk, tail, skb, fragstolen);
	rcv_nxt_update(tp, TCP_SKB_CB(skb)->end_seq);
	if (!eaten) {
		__skb_queue_tail(&sk->sk_receive_queue, skb);
		skb_set_owner_r(skb, sk);
	}
	return eaten;
}

void tcp_data_queue(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u32 seq = TCP_SKB_CB(skb)->seq, end_seq = TCP_SKB_CB(skb)->end_seq;
	bool fragstolen = false;
	int eaten;

	if (seq == end_seq) {
		__kfree_skb(skb);
		return;
	}
	skb_dst_drop(skb);
	__skb_pull(skb, tcp_hdr(skb)->doff * 4);
	tp->rx_opt.dsack = 0;

	if (seq == tp->rcv_nxt) {
		if (receive_window(tp) == 0) {
			NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPZEROWINDOWDROP);
			goto out_of_window;
		}
queue_and_out:
		if (skb_queue_len(&sk->sk_receive_queue) == 0) {
			forced_mem_schedule(sk, int(skb->truesize));
		} else if (tcp_try_rmem_schedule(sk, skb, skb->truesize)) {
			NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPRCVQDROP);
			sk->sk_data_ready(sk);
			drop(sk, skb);
			return;
		}
		eaten = tcp_queue_rcv(sk, skb, &fragstolen);
		if (skb->len)
			tcp_event_data_recv(sk, skb);
		if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)
			tcp_fin(sk);
		if (!RB_EMPTY_ROOT(&tp->out_of_order_queue)) {
			ofo_queue(sk);
			// A gap just filled: the peer hears at once.
			if (RB_EMPTY_ROOT(&tp->out_of_order_queue))
				inet_csk(sk)->icsk_ack.pending |= ICSK_ACK_NOW;
		}
		if (tp->rx_opt.num_sacks)
			sack_remove(tp);
		tcp_fast_path_check(sk);
		if (eaten > 0)
			kfree_skb_partial(skb, fragstolen);
		if (!sock_flag(sk, SOCK_DEAD))
			tcp_data_ready(sk);
		return;
	}

	if (!after(end_seq, tp->rcv_nxt)) {
		// A retransmission of what we have: the peer learns it from a
		// D-SACK.
		tcp_rcv_spurious_retrans(sk, skb);
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_DELAYEDACKLOST);
		tcp_dsack_set(sk, seq, end_seq);
		goto out_of_window;
	}

	if (!before(seq, tp->rcv_nxt + receive_window(tp)))
		goto out_of_window;

	if (before(seq, tp->rcv_nxt)) {
		// Partly old: the queue's sequence accounting skips the old part.
		tcp_dsack_set(sk, seq, tp->rcv_nxt);
		if (!receive_window(tp)) {
			NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPZEROWINDOWDROP);
			goto out_of_window;
		}
		goto queue_and_out;
	}

	data_queue_ofo(sk, skb);
	return;

out_of_window:
	tcp_enter_quickack_mode(sk, TCP_MAX_QUICKACKS);
	inet_csk_schedule_ack(sk);
	drop(sk, skb);
}

int tcp_try_rmem_schedule(struct sock *sk, struct sk_buff *skb, unsigned int size)
{
	if (rmem_alloc(sk) > sk->sk_rcvbuf || !sk_rmem_schedule(sk, skb, int(size))) {
		if (prune_queue(sk) < 0)
			return -1;
		while (!sk_rmem_schedule(sk, skb, int(size))) {
			if (!tcp_prune_ofo_queue(sk))
				return -1;
		}
	}
	return 0;
}

bool tcp_prune_ofo_queue(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct rb_root *root = &tp->out_of_order_queue;
	if (RB_EMPTY_ROOT(root))
		return false;
	NET_INC_STATS(sock_net(sk), OVRIN_MIB_OFOPRUNED);
	struct rb_node *node = &tp->ooo_last_skb->rbnode;
	struct rb_node *prev;
	int goal = sk->sk_rcvbuf >> 3;
	do {
		prev = rb_prev(node);
		rb_erase(node, root);
		struct sk_buff *skb = skb_of(node);
		goal -= int(skb->truesize);
		drop(sk, skb);
		if (!prev || goal <= 0) {
			sk_mem_reclaim(sk);
			if (rmem_alloc(sk) <= sk->sk_rcvbuf && !under_memory_pressure())
				break;
			goal = sk->sk_rcvbuf >> 3;
		}
		node = prev;
	} while (node);
	tp->ooo_last_skb = skb_of(prev);
	if (sack_on(tp)) {
		tp->rx_opt.num_sacks = 0;
		tp->rx_opt.dsack = 0;
	}
	return true;
}

void tcp_grow_window(struct sock *sk, const struct sk_buff *skb, bool adjust)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int space = tcp_space(sk);
	int clamp = int(tp->window_clamp) < space ? int(tp->window_clamp) : space;
	int room = clamp - int(tp->rcv_ssthresh);
	if (room <= 0 || under_memory_pressure())
		return;
	int truesize = int(skb->truesize);
	if (adjust && !skb_headlen(skb)) {
		truesize -= SKB_OVERHEAD + int(skb_end_offset(skb));
		// A segment sharing pages with others may be smaller than its
		// page share suggests.
		if (truesize < int(skb->len))
			truesize = int(skb->truesize);
	}
	int incr;
	if (tcp_win_from_space(sk, truesize) <= int(skb->len))
		incr = 2 * tp->advmss;
	else
		incr = grow_window_step(sk, skb, truesize);
	if (incr) {
		if (incr < 2 * int(skb->len))
			incr = 2 * int(skb->len);
		tp->rcv_ssthresh += u32(room < incr ? room : incr);
		inet_csk(sk)->icsk_ack.quick |= 1;
	}
}

void tcp_rcv_space_adjust(struct sock *sk)
{
	trace_event_unpatched(tcp_rcv_space_adjust, sk);
	struct tcp_sock *tp = tcp_sk(sk);
	tcp_mstamp_refresh(tp);
	u64 time = tp->tcp_mstamp - tp->rcvq_space.time;
	if (tp->rcv_rtt_est.rtt_us == 0 || time < (tp->rcv_rtt_est.rtt_us >> 3))
		return;
	u32 copied = tp->copied_seq - tp->rcvq_space.seq;
	if (copied > tp->rcvq_space.space) {
		if (READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_moderate_rcvbuf) &&
		    !(sk->sk_userlocks & SOCK_RCVBUF_LOCK)) {
			// Room for twice what the reader took in one RTT, more
			// when it is speeding up, so the sender is never held
			// back by our window.
			u64 rcvwin = (u64(copied) << 1) + 16 * u64(tp->advmss);
			u64 grow = div_u64(rcvwin * (copied - tp->rcvq_space.space), tp->rcvq_space.space ?: 1);
			rcvwin += grow << 1;
			int rcvmem = tp->advmss + SKB_OVERHEAD + MAX_TCP_HEADER;
			while (tcp_win_from_space(sk, rcvmem) < tp->advmss)
				rcvmem += 128;
			u64 bytes = div_u64(rcvwin, tp->advmss) * u64(rcvmem);
			int rmem2 = tcp_rmem_max(sk);
			int rcvbuf = bytes < u64(rmem2) ? int(bytes) : rmem2;
			if (rcvbuf > sk->sk_rcvbuf) {
				WRITE_ONCE(sk->sk_rcvbuf, rcvbuf);
				tp->window_clamp = u32(tcp_win_from_space(sk, rcvbuf));
			}
		}
		tp->rcvq_space.space = copied;
	}
	tp->rcvq_space.seq = tp->copied_seq;
	tp->rcvq_space.time = tp->tcp_mstamp;
}

void tcp_init_buffer_space(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int app_win = READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_app_win);
	if (!(sk->sk_userlocks & SOCK_SNDBUF_LOCK))
		tcp_sndbuf_expand(sk);
	tcp_mstamp_refresh(tp);
	tp->rcvq_space.time = tp->tcp_mstamp;
	tp->rcvq_space.seq = tp->copied_seq;

	u32 maxwin = u32(tcp_full_space(sk));
	u32 advmss = tp->advmss;
	if (tp->window_clamp >= maxwin) {
		tp->window_clamp = maxwin;
		if (app_win && maxwin > 4 * advmss) {
			u32 w = maxwin - (maxwin >> app_win);
			tp->window_clamp = w > 4 * advmss ? w : 4 * advmss;
		}
	}
	// One segment stays out of the window for the application.
	if (app_win && tp->window_clamp > 2 * advmss && tp->window_clamp + advmss > maxwin) {
		u32 w = maxwin > advmss ? maxwin - advmss : 0;
		tp->window_clamp = w > 2 * advmss ? w : 2 * advmss;
	}
	if (tp->rcv_ssthresh > tp->window_clamp)
		tp->rcv_ssthresh = tp->window_clamp;
	tp->snd_cwnd_stamp = u32(jiffies);
	u32 space = tp->rcv_ssthresh < tp->rcv_wnd ? tp->rcv_ssthresh : tp->rcv_wnd;
	tp->rcvq_space.space = space < TCP_INIT_CWND * advmss ? space : TCP_INIT_CWND * advmss;
}

int tcp_send_rcvq(struct sock *sk, struct msghdr *msg, size_t size)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (size == 0)
		return 0;
	size_t data_len = 0;
	if (size > PAGE_SIZE) {
		size_t npages = size >> PAGE_SHIFT;
		if (npages > MAX_SKB_FRAGS)
			npages = MAX_SKB_FRAGS;
		data_len = npages << PAGE_SHIFT;
		size = data_len + (size & ~PAGE_MASK);
	}
	int err = -ENOMEM;
	struct sk_buff *skb =
		alloc_skb_with_frags(size - data_len, data_len, PAGE_ALLOC_COSTLY_ORDER, &err, sk->sk_allocation);
	if (!skb)
		return err;
	skb_put(skb, unsigned(size - data_len));
	skb->data_len = unsigned(data_len);
	skb->len = unsigned(size);
	if (tcp_try_rmem_schedule(sk, skb, skb->truesize)) {
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPRCVQDROP);
		kfree_skb(skb);
		return -ENOMEM;
	}
	err = skb_copy_datagram_from_iter(skb, 0, &msg->msg_iter, int(size));
	if (err) {
		kfree_skb(skb);
		return err;
	}
	TCP_SKB_CB(skb)->seq = tp->rcv_nxt;
	TCP_SKB_CB(skb)->end_seq = TCP_SKB_CB(skb)->seq + u32(size);
	TCP_SKB_CB(skb)->ack_seq = tp->snd_una - 1;
	bool fragstolen;
	if (tcp_queue_rcv(sk, skb, &fragstolen)) {
		WARN_ON_ONCE(fragstolen);
		__kfree_skb(skb);
	}
	return int(size);
}

} // extern "C"
