// The SACK scoreboard: an ACK's SACK and D-SACK blocks mark the covered
// packets of the retransmit queue, keep sacked_out, lost_out and
// retrans_out, find reordering and spurious retransmissions, and merge
// neighbouring SACKed packets so the queue stays short under heavy loss.
#include <ovrin/inet_connection_sock.h>
#include <ovrin/ip.h>
#include <ovrin/net_namespace.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/tcp.h>
#include <ovrin/unaligned.h>

namespace {

constexpr int SACK_SLOTS = 4;
// A packet never grows to this many bytes by merging.
constexpr u32 SHIFT_MAX_BYTES = 65535U * 8;

struct sk_buff *skb_of(struct rb_node *n)
{
	return n ? rb_entry(n, struct sk_buff, rbnode) : nullptr;
}

struct sk_buff *skb_rb_next(struct sk_buff *skb)
{
	return skb_of(rb_next(&skb->rbnode));
}

struct sk_buff *skb_rb_prev(struct sk_buff *skb)
{
	return skb_of(rb_prev(&skb->rbnode));
}

// The segment length of a packet: its length if it is one segment.
unsigned int skb_seglen(const struct sk_buff *skb)
{
	return tcp_skb_pcount(skb) == 1 ? skb->len : tcp_skb_mss(skb);
}

void pcount_add(struct sk_buff *skb, int segs)
{
	tcp_skb_pcount_set(skb, tcp_skb_pcount(skb) + segs);
}

// Only paged data moves between packets.
bool skb_can_shift(const struct sk_buff *skb)
{
	return !skb_headlen(skb) && skb_is_nonlinear(skb);
}

bool can_collapse(const struct sk_buff *to, const struct sk_buff *from)
{
	return !TCP_SKB_CB(to)->eor && skb_zcopy(to) == skb_zcopy(from);
}

// The D-SACK seq..end_seq of one ACK: its segments, or 0 when it cannot
// stem from our retransmissions (empty, wider than any window the peer
// offered, or more duplicates reported than we ever retransmitted).
u32 dsack_seen(struct tcp_sock *tp, u32 start_seq, u32 end_seq, struct tcp_sacktag_state *state)
{
	if (!before(start_seq, end_seq))
		return 0;
	u32 seq_len = end_seq - start_seq;
	if (seq_len > tp->max_window)
		return 0;
	u32 dup_segs = 1;
	if (seq_len > tp->mss_cache && tp->mss_cache)
		dup_segs = (seq_len + tp->mss_cache - 1) / tp->mss_cache;
	tp->dsack_dups += dup_segs;
	if (tp->dsack_dups > tp->total_retrans)
		return 0;
	tp->rx_opt.sack_ok |= 4;
	tp->rack.dsack_seen = 1;
	state->flag |= ACKF_DSACKING_ACK;
	state->sack_delivered += dup_segs;
	return dup_segs;
}

// Whether the first block reports duplicates rather than new data.
bool check_dsack(struct sock *sk, const struct sk_buff *ack_skb, const struct tcp_sack_block *sp, int num_sacks,
		 u32 prior_snd_una, struct tcp_sacktag_state *state)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 start_seq_0 = sp[0].start_seq, end_seq_0 = sp[0].end_seq;
	if (before(start_seq_0, TCP_SKB_CB(ack_skb)->ack_seq)) {
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPDSACKRECV);
	} else if (num_sacks > 1) {
		if (after(end_seq_0, sp[1].end_seq) || before(start_seq_0, sp[1].start_seq))
			return false;
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPDSACKOFORECV);
	} else {
		return false;
	}
	u32 dup_segs = dsack_seen(tp, start_seq_0, end_seq_0, state);
	if (!dup_segs) {
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPDSACKIGNOREDDUBIOUS);
		return false;
	}
	NET_ADD_STATS(sock_net(sk), OVRIN_MIB_TCPDSACKRECVSEGS, dup_segs);
	// Duplicates of data acknowledged before: our retransmissions were
	// spurious.
	if (tp->undo_marker && tp->undo_retrans > 0 && !after(end_seq_0, prior_snd_una) &&
	    after(end_seq_0, tp->undo_marker))
		tp->undo_retrans = tp->undo_retrans > int(dup_segs) ? tp->undo_retrans - int(dup_segs) : 0;
	return true;
}

bool sackblock_valid(const struct tcp_sock *tp, bool is_dsack, u32 start_seq, u32 end_seq)
{
	if (after(end_seq, tp->snd_nxt) || !before(start_seq, end_seq))
		return false;
	if (!before(start_seq, tp->snd_nxt))
		return false;
	if (after(start_seq, tp->snd_una))
		return true;
	// Below snd_una only a D-SACK of this recovery episode means anything.
	if (!is_dsack || !tp->undo_marker)
		return false;
	if (after(end_seq, tp->snd_una))
		return false;
	if (!before(start_seq, tp->undo_marker))
		return true;
	if (!after(end_seq, tp->undo_marker))
		return false;
	return !before(start_seq, end_seq - tp->max_window);
}

// Marks one packet's range; sacked is its marks before, the result its
// marks after.
u8 sacktag_one(struct sock *sk, struct tcp_sacktag_state *state, u8 sacked, u32 start_seq, u32 end_seq, bool dup_sack,
	       int pcount, u64 xmit_time)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u32 p = u32(pcount);
	if (dup_sack && (sacked & TCPCB_RETRANS)) {
		if (tp->undo_marker && tp->undo_retrans > 0 && after(end_seq, tp->undo_marker))
			tp->undo_retrans = tp->undo_retrans > pcount ? tp->undo_retrans - pcount : 0;
		if ((sacked & TCPCB_SACKED_ACKED) && before(start_seq, state->reord))
			state->reord = start_seq;
	}
	// Already acknowledged cumulatively: nothing to count.
	if (!after(end_seq, tp->snd_una))
		return sacked;

	if (!(sacked & TCPCB_SACKED_ACKED)) {
		tcp_rack_advance(tp, sacked, end_seq, xmit_time);
		if (sacked & TCPCB_SACKED_RETRANS) {
			// The retransmission arrived: a lost mark no longer counts.
			if (sacked & TCPCB_LOST) {
				sacked &= u8(~(TCPCB_LOST | TCPCB_SACKED_RETRANS));
				tp->lost_out -= p;
				tp->retrans_out -= p;
			}
		} else {
			if (!(sacked & TCPCB_RETRANS)) {
				// Never retransmitted and SACKed below the highest
				// SACK: it was reordered, not lost.
				if (before(start_seq, tcp_highest_sack_seq(tp)) && before(start_seq, state->reord))
					state->reord = start_seq;
				if (!after(end_seq, tp->high_seq))
					state->flag |= ACKF_ORIG_SACK_ACKED;
				if (state->first_sackt == 0)
					state->first_sackt = xmit_time;
				state->last_sackt = xmit_time;
			}
			if (sacked & TCPCB_LOST) {
				sacked &= u8(~TCPCB_LOST);
				tp->lost_out -= p;
			}
		}
		sacked |= TCPCB_SACKED_ACKED;
		state->flag |= ACKF_DATA_SACKED;
		tp->sacked_out += p;
		state->sack_delivered += p;
		if (tp->lost_skb_hint && before(start_seq, TCP_SKB_CB(tp->lost_skb_hint)->seq))
			tp->lost_cnt_hint += pcount;
	}
	// A D-SACK of a retransmission still in flight: it is not in flight.
	if (dup_sack && (sacked & TCPCB_SACKED_RETRANS)) {
		sacked &= u8(~TCPCB_SACKED_RETRANS);
		tp->retrans_out -= p;
	}
	return sacked;
}

void advance_highest_sack(struct sock *sk, struct sk_buff *skb)
{
	tcp_sk(sk)->highest_sack = skb_rb_next(skb);
}

void rtx_queue_unlink_and_free(struct sk_buff *skb, struct sock *sk)
{
	list_del(&skb->tcp_tsorted_anchor);
	rb_erase(&skb->rbnode, &tcp_rtx_queue_root(sk));
	skb->_skb_refdst = 0;
	skb->destructor = nullptr;
	sk_wmem_free_skb(sk, skb);
}

// prev took shifted bytes (pcount segments) from skb's head; false if skb
// still holds bytes, true if it was emptied and freed.
bool shifted_skb(struct sock *sk, struct sk_buff *prev, struct sk_buff *skb, struct tcp_sacktag_state *state,
		 int pcount, int shifted, unsigned int mss, bool dup_sack)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 start_seq = TCP_SKB_CB(skb)->seq;
	u32 end_seq = start_seq + u32(shifted);

	// The moved range is counted; its marks are prev's from now on.
	sacktag_one(sk, state, TCP_SKB_CB(skb)->sacked, start_seq, end_seq, dup_sack, pcount,
		    tcp_skb_timestamp_us(skb));
	tcp_rate_skb_delivered(sk, skb, state->rate);
	if (skb == tp->lost_skb_hint)
		tp->lost_cnt_hint += pcount;

	TCP_SKB_CB(prev)->end_seq += u32(shifted);
	TCP_SKB_CB(skb)->seq += u32(shifted);
	pcount_add(prev, pcount);
	WARN_ON_ONCE(tcp_skb_pcount(skb) < pcount);
	pcount_add(skb, -pcount);
	if (!TCP_SKB_CB(prev)->tcp_gso_size)
		TCP_SKB_CB(prev)->tcp_gso_size = u16(mss);
	if (tcp_skb_pcount(skb) <= 1)
		TCP_SKB_CB(skb)->tcp_gso_size = 0;
	TCP_SKB_CB(prev)->sacked |= TCP_SKB_CB(skb)->sacked & TCPCB_EVER_RETRANS;

	if (skb->len > 0) {
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_SACKSHIFTED);
		return false;
	}

	if (skb == tp->retransmit_skb_hint)
		tp->retransmit_skb_hint = prev;
	if (skb == tp->lost_skb_hint) {
		tp->lost_skb_hint = prev;
		tp->lost_cnt_hint -= tcp_skb_pcount(prev);
	}
	TCP_SKB_CB(prev)->tcp_flags |= TCP_SKB_CB(skb)->tcp_flags;
	TCP_SKB_CB(prev)->eor = TCP_SKB_CB(skb)->eor;
	if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)
		TCP_SKB_CB(prev)->end_seq++;
	if (skb == tcp_highest_sack(sk))
		advance_highest_sack(sk, skb);
	if (TCP_SKB_CB(skb)->txstamp_ack) {
		TCP_SKB_CB(prev)->txstamp_ack = 1;
		skb_shinfo(prev)->tx_flags |= skb_shinfo(skb)->tx_flags;
		skb_shinfo(prev)->tskey = skb_shinfo(skb)->tskey;
	}
	TCP_SKB_CB(prev)->tx.delivered_mstamp = 0;
	rtx_queue_unlink_and_free(skb, sk);
	NET_INC_STATS(sock_net(sk), OVRIN_MIB_SACKMERGED);
	return true;
}

// Tries to move skb's SACKed part (all of it, or its head) into the
// exactly SACKed packet before it.  The result: the packet the walk goes
// on after when something moved, skb itself when skb is not in the block,
// null to fall back to tagging skb where it is.
struct sk_buff *shift_skb_data(struct sock *sk, struct sk_buff *skb, struct tcp_sacktag_state *state, u32 start_seq,
			       u32 end_seq, bool dup_sack)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *prev;
	int pcount = 0;
	int len;
	unsigned int mss;
	bool in_sack;

	// A retransmission still in flight keeps its own marks.
	if (!dup_sack && (TCP_SKB_CB(skb)->sacked & TCPCB_TAGBITS) == TCPCB_SACKED_RETRANS)
		goto fallback;
	if (!skb_can_shift(skb))
		goto fallback;
	if (!after(TCP_SKB_CB(skb)->end_seq, tp->snd_una))
		goto fallback;
	prev = skb_rb_prev(skb);
	if (!prev)
		goto fallback;
	if ((TCP_SKB_CB(prev)->sacked & TCPCB_TAGBITS) != TCPCB_SACKED_ACKED)
		goto fallback;
	if (!can_collapse(prev, skb))
		goto fallback;

	in_sack = !after(start_seq, TCP_SKB_CB(skb)->seq) && !before(end_seq, TCP_SKB_CB(skb)->end_seq);
	if (in_sack) {
		len = int(skb->len);
		pcount = tcp_skb_pcount(skb);
		mss = skb_seglen(skb);
		if (mss != skb_seglen(prev))
			goto fallback;
	} else {
		if (!after(TCP_SKB_CB(skb)->end_seq, start_seq))
			goto noop;
		if (tcp_skb_pcount(skb) <= 1)
			goto noop;
		// Only a head can move: the block must cover it.
		if (after(start_seq, TCP_SKB_CB(skb)->seq))
			goto fallback;
		len = int(end_seq - TCP_SKB_CB(skb)->seq);
		if (WARN_ON_ONCE(len < 0 || len > int(skb->len)))
			goto fallback;
		mss = tcp_skb_mss(skb);
		if (mss != skb_seglen(prev))
			goto fallback;
		if (len == int(mss)) {
			pcount = 1;
		} else if (len < int(mss)) {
			goto noop;
		} else {
			pcount = len / int(mss);
			len = pcount * int(mss);
		}
	}
	if (!after(TCP_SKB_CB(skb)->seq + u32(len), tp->snd_una))
		goto fallback;
	if (!tcp_skb_shift(prev, skb, pcount, len))
		goto fallback;
	if (!shifted_skb(sk, prev, skb, state, pcount, len, mss, dup_sack))
		return prev;

	// The hole closed: the next packet may join prev as well.
	skb = skb_rb_next(prev);
	if (!skb)
		return prev;
	if (!skb_can_shift(skb) || (TCP_SKB_CB(skb)->sacked & TCPCB_TAGBITS) != TCPCB_SACKED_ACKED ||
	    mss != skb_seglen(skb))
		return prev;
	if (!can_collapse(prev, skb))
		return prev;
	len = int(skb->len);
	pcount = tcp_skb_pcount(skb);
	if (tcp_skb_shift(prev, skb, pcount, len))
		shifted_skb(sk, prev, skb, state, pcount, len, mss, false);
	return prev;

noop:
	return skb;
fallback:
	NET_INC_STATS(sock_net(sk), OVRIN_MIB_SACKSHIFTFALLBACK);
	return nullptr;
}

// 1 if skb lies in start_seq..end_seq, 0 if not, a negative errno when a
// split it needed failed.  A packet of several segments partly covered is
// split at a segment boundary so that one side is covered.
int match_skb_to_sack(struct sock *sk, struct sk_buff *skb, u32 start_seq, u32 end_seq)
{
	bool in_sack = !after(start_seq, TCP_SKB_CB(skb)->seq) && !before(end_seq, TCP_SKB_CB(skb)->end_seq);
	if (tcp_skb_pcount(skb) > 1 && !in_sack && after(TCP_SKB_CB(skb)->end_seq, start_seq)) {
		unsigned int mss = tcp_skb_mss(skb);
		u32 pkt_len;
		in_sack = !after(start_seq, TCP_SKB_CB(skb)->seq);
		if (!in_sack) {
			pkt_len = start_seq - TCP_SKB_CB(skb)->seq;
			if (pkt_len < mss)
				pkt_len = mss;
		} else {
			pkt_len = end_seq - TCP_SKB_CB(skb)->seq;
			if (pkt_len < mss)
				return -EINVAL;
		}
		// Whole segments only: the head rounded down when it is
		// covered, up when the tail is.
		if (pkt_len > mss) {
			u32 new_len = (pkt_len / mss) * mss;
			if (!in_sack && new_len < pkt_len)
				new_len += mss;
			pkt_len = new_len;
		}
		if (pkt_len >= skb->len && !in_sack)
			return 0;
		int err = tcp_fragment(sk, TCP_FRAG_IN_RTX_QUEUE, skb, pkt_len, mss, GFP_ATOMIC);
		if (err < 0)
			return err;
	}
	return in_sack;
}

// The first packet at or after seq: skb itself when it already is.
struct sk_buff *sacktag_skip(struct sk_buff *skb, struct sock *sk, u32 seq)
{
	if (skb && after(TCP_SKB_CB(skb)->seq, seq))
		return skb;
	struct rb_node *p = tcp_rtx_queue_root(sk).rb_node;
	struct sk_buff *following = nullptr;
	while (p) {
		struct sk_buff *cur = skb_of(p);
		if (before(seq, TCP_SKB_CB(cur)->seq)) {
			following = cur;
			p = p->rb_left;
		} else if (!before(seq, TCP_SKB_CB(cur)->end_seq)) {
			p = p->rb_right;
		} else {
			return cur;
		}
	}
	return following;
}

struct sk_buff *sacktag_walk(struct sk_buff *skb, struct sock *sk, const struct tcp_sack_block *next_dup,
			     struct tcp_sacktag_state *state, u32 start_seq, u32 end_seq, bool dup_sack_in)
{
	struct tcp_sock *tp = tcp_sk(sk);
	for (; skb; skb = skb_rb_next(skb)) {
		int in_sack = 0;
		bool dup_sack = dup_sack_in;
		if (!before(TCP_SKB_CB(skb)->seq, end_seq))
			break;
		if (next_dup && before(TCP_SKB_CB(skb)->seq, next_dup->end_seq)) {
			in_sack = match_skb_to_sack(sk, skb, next_dup->start_seq, next_dup->end_seq);
			if (in_sack > 0)
				dup_sack = true;
		}
		if (in_sack <= 0) {
			struct sk_buff *tmp = shift_skb_data(sk, skb, state, start_seq, end_seq, dup_sack);
			if (tmp) {
				if (tmp != skb) {
					skb = tmp;
					continue;
				}
				in_sack = 0;
			} else {
				in_sack = match_skb_to_sack(sk, skb, start_seq, end_seq);
			}
		}
		if (unlikely(in_sack < 0))
			break;
		if (in_sack) {
			TCP_SKB_CB(skb)->sacked = sacktag_one(sk, state, TCP_SKB_CB(skb)->sacked, TCP_SKB_CB(skb)->seq,
							      TCP_SKB_CB(skb)->end_seq, dup_sack, tcp_skb_pcount(skb),
							      tcp_skb_timestamp_us(skb));
			tcp_rate_skb_delivered(sk, skb, state->rate);
			if (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED)
				list_del_init(&skb->tcp_tsorted_anchor);
			if (!before(TCP_SKB_CB(skb)->seq, tcp_highest_sack_seq(tp)))
				advance_highest_sack(sk, skb);
		}
	}
	return skb;
}

// A D-SACK block lying before skip_to_seq is walked before skipping there.
struct sk_buff *maybe_skipping_dsack(struct sk_buff *skb, struct sock *sk, const struct tcp_sack_block *next_dup,
				     struct tcp_sacktag_state *state, u32 skip_to_seq)
{
	if (!next_dup)
		return skb;
	if (before(next_dup->start_seq, skip_to_seq)) {
		skb = sacktag_skip(skb, sk, next_dup->start_seq);
		skb = sacktag_walk(skb, sk, nullptr, state, next_dup->start_seq, next_dup->end_seq, true);
	}
	return skb;
}

void verify_left_out(const struct tcp_sock *tp)
{
	WARN_ON_ONCE(tp->sacked_out + tp->lost_out > tp->packets_out);
}

} // namespace

extern "C" {

int tcp_skb_shift(struct sk_buff *to, struct sk_buff *from, int pcount, int shiftlen)
{
	if (unlikely(to->len + u32(shiftlen) >= SHIFT_MAX_BYTES))
		return 0;
	if (unlikely(tcp_skb_pcount(to) + pcount > 65535))
		return 0;
	return skb_shift(to, from, shiftlen);
}

int tcp_sacktag_write_queue(struct sock *sk, const struct sk_buff *ack_skb, u32 prior_snd_una,
			    struct tcp_sacktag_state *state)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u8 *ptr = skb_transport_header(ack_skb) + TCP_SKB_CB(ack_skb)->sacked;
	const u8 *wire = ptr + 2;
	int num_sacks = (ptr[1] - TCPOLEN_SACK_BASE) >> 3;
	if (num_sacks > SACK_SLOTS)
		num_sacks = SACK_SLOTS;
	if (num_sacks < 0)
		num_sacks = 0;

	struct tcp_sack_block sp[SACK_SLOTS];
	for (int i = 0; i < num_sacks; i++) {
		sp[i].start_seq = get_unaligned_be32(wire + 8 * i);
		sp[i].end_seq = get_unaligned_be32(wire + 8 * i + 4);
	}

	state->flag = 0;
	state->reord = tp->snd_nxt;
	if (!tp->sacked_out)
		tp->highest_sack = tcp_rtx_queue_head(sk);

	bool found_dup_sack = num_sacks > 0 && check_dsack(sk, ack_skb, sp, num_sacks, prior_snd_una, state);

	// Too old to be trusted.
	if (before(TCP_SKB_CB(ack_skb)->ack_seq, prior_snd_una - tp->max_window))
		return 0;
	if (!tp->packets_out)
		goto out;

	{
		int used_sacks = 0;
		int first_sack_index = 0;
		for (int i = 0; i < num_sacks; i++) {
			bool dup_sack = !i && found_dup_sack;
			u32 start_seq = sp[i].start_seq, end_seq = sp[i].end_seq;
			if (!sackblock_valid(tp, dup_sack, start_seq, end_seq)) {
				if (dup_sack) {
					NET_INC_STATS(sock_net(sk), tp->undo_marker ? OVRIN_MIB_TCPDSACKIGNOREDOLD
										    : OVRIN_MIB_TCPDSACKIGNOREDNOUNDO);
				} else {
					// ACKs reordered in the network: an old
					// block is no news, not an error.
					if (TCP_SKB_CB(ack_skb)->ack_seq != tp->snd_una && !after(end_seq, tp->snd_una))
						continue;
					NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPSACKDISCARD);
				}
				if (i == 0)
					first_sack_index = -1;
				continue;
			}
			// Covered cumulatively already.
			if (!after(end_seq, prior_snd_una)) {
				if (i == 0)
					first_sack_index = -1;
				continue;
			}
			sp[used_sacks].start_seq = start_seq;
			sp[used_sacks].end_seq = end_seq;
			used_sacks++;
		}

		// Ascending order, the D-SACK's index following its block.
		for (int i = used_sacks - 1; i > 0; i--) {
			for (int j = 0; j < i; j++) {
				if (!after(sp[j].start_seq, sp[j + 1].start_seq))
					continue;
				struct tcp_sack_block t = sp[j];
				sp[j] = sp[j + 1];
				sp[j + 1] = t;
				if (first_sack_index == j)
					first_sack_index = j + 1;
				else if (first_sack_index == j + 1)
					first_sack_index = j;
			}
		}

		state->mss_now = tcp_current_mss(sk);
		struct tcp_sack_block *cache_end = tp->recv_sack_cache + SACK_SLOTS;
		struct tcp_sack_block *cache = cache_end;
		if (tp->sacked_out) {
			cache = tp->recv_sack_cache;
			while (cache < cache_end && !cache->start_seq && !cache->end_seq)
				cache++;
		}

		struct sk_buff *skb = nullptr;
		int i = 0;
		while (i < used_sacks) {
			u32 start_seq = sp[i].start_seq, end_seq = sp[i].end_seq;
			bool dup_sack = found_dup_sack && i == first_sack_index;
			const struct tcp_sack_block *next_dup = nullptr;
			if (found_dup_sack && i + 1 == first_sack_index)
				next_dup = &sp[i + 1];

			while (cache < cache_end && !before(start_seq, cache->end_seq))
				cache++;

			// The previous ACK reported part of this block: walk only
			// what is new.
			if (cache < cache_end && !dup_sack && after(end_seq, cache->start_seq)) {
				if (before(start_seq, cache->start_seq)) {
					skb = sacktag_skip(skb, sk, start_seq);
					skb = sacktag_walk(skb, sk, next_dup, state, start_seq, cache->start_seq,
							   dup_sack);
				}
				if (!after(end_seq, cache->end_seq)) {
					i++;
					continue;
				}
				skb = maybe_skipping_dsack(skb, sk, next_dup, state, cache->end_seq);
				if (tcp_highest_sack_seq(tp) == cache->end_seq) {
					// Nothing SACKed beyond it: start there.
					skb = tcp_highest_sack(sk);
					if (!skb)
						break;
					cache++;
					skb = sacktag_walk(skb, sk, next_dup, state, start_seq, end_seq, dup_sack);
					i++;
					continue;
				}
				skb = sacktag_skip(skb, sk, cache->end_seq);
				cache++;
				continue;
			}

			if (!before(start_seq, tcp_highest_sack_seq(tp))) {
				skb = tcp_highest_sack(sk);
				if (!skb)
					break;
			}
			skb = sacktag_skip(skb, sk, start_seq);
			skb = sacktag_walk(skb, sk, next_dup, state, start_seq, end_seq, dup_sack);
			i++;
		}

		// Keep this ACK's blocks, right-aligned, for the next one.
		int k = 0;
		for (; k < SACK_SLOTS - used_sacks; k++)
			tp->recv_sack_cache[k] = {};
		for (int j = 0; j < used_sacks; j++)
			tp->recv_sack_cache[k++] = sp[j];

		if (inet_csk(sk)->icsk_ca_state != TCP_CA_Loss || tp->undo_marker)
			tcp_check_sack_reordering(sk, state->reord, 0);
		verify_left_out(tp);
	}
out:
	WARN_ON(int(tp->sacked_out) < 0);
	WARN_ON(int(tp->lost_out) < 0);
	WARN_ON(int(tp->retrans_out) < 0);
	WARN_ON(int(tcp_packets_in_flight(tp)) < 0);
	return state->flag;
}

} // extern "C"
