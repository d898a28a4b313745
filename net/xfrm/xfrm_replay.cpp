// Anti-replay windows of states: the legacy 32-bit window, the bitmap
// ring and extended sequence numbers; output numbering and its
// exhaustion; the asynchronous events that tell key managers how far the
// counters moved.
#include <ovrin/audit.h>
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/rcupdate.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/socket.h>
#include <ovrin/string.h>
#include <ovrin/xfrm.h>

#include "xfrm_internal.h"

namespace {

// Events are wanted only while someone listens for them on the key
// manager's netlink socket of the namespace.
bool aevent_is_on(struct net *net)
{
	bool on = false;
	rcu_read_lock();
	if (struct sock *nlsk = READ_ONCE(net->xfrm.nlsk))
		on = netlink_has_listeners(nlsk, XFRMNLGRP_AEVENTS);
	rcu_read_unlock();
	return on;
}

bool carries_seq(const struct xfrm_state *x)
{
	return x->type && (x->type->flags & XFRM_TYPE_REPLAY_PROT);
}

size_t esn_len(const struct xfrm_replay_state_esn *e)
{
	return sizeof(*e) + e->bmp_len * sizeof(u32);
}

void send_event(struct xfrm_state *x, int event)
{
	struct km_event c = {};
	c.event = XFRM_MSG_NEWAE;
	c.data.aevent = u32(event);
	km_state_notify(x, &c);
	if (x->replay_maxage && !mod_timer(&x->rtimer, jiffies + x->replay_maxage))
		x->xflags &= ~XFRM_TIME_DEFER;
}

// Decides whether an event goes out for the given advances: -1 none, else
// the kind to send.
int event_kind(struct xfrm_state *x, int event, u32 in_adv, u32 out_adv, bool unchanged)
{
	if (event == XFRM_AE_CR) {
		if (!x->replay_maxdiff || (in_adv < x->replay_maxdiff && out_adv < x->replay_maxdiff)) {
			if (x->xflags & XFRM_TIME_DEFER)
				return XFRM_AE_CE;
			return -1;
		}
		return XFRM_AE_CR;
	}
	if (event == XFRM_AE_CE && unchanged) {
		x->xflags |= XFRM_TIME_DEFER;
		return -1;
	}
	return event;
}

void notify_legacy(struct xfrm_state *x, int event)
{
	int kind = event_kind(x, event, x->replay.seq - x->preplay.seq, x->replay.oseq - x->preplay.oseq,
			      !memcmp(&x->replay, &x->preplay, sizeof(x->replay)));
	if (kind < 0)
		return;
	x->preplay = x->replay;
	send_event(x, kind);
}

void notify_bmp(struct xfrm_state *x, int event)
{
	struct xfrm_replay_state_esn *r = x->replay_esn, *p = x->preplay_esn;
	int kind = event_kind(x, event, r->seq - p->seq, r->oseq - p->oseq, !memcmp(r, p, esn_len(r)));
	if (kind < 0)
		return;
	memcpy(p, r, esn_len(r));
	send_event(x, kind);
}

void replay_rejected(struct xfrm_state *x, struct sk_buff *skb, __be32 net_seq, bool too_old)
{
	if (too_old)
		x->stats.replay_window++;
	else
		x->stats.replay++;
	xfrm_audit_state_replay(x, skb, net_seq);
}

int check_legacy(struct xfrm_state *x, struct sk_buff *skb, __be32 net_seq)
{
	u32 seq = ntohl(net_seq);
	if (!x->props.replay_window)
		return 0;
	if (!seq) {
		replay_rejected(x, skb, net_seq, false);
		return -EINVAL;
	}
	if (seq > x->replay.seq)
		return 0;
	u32 diff = x->replay.seq - seq;
	if (diff >= x->props.replay_window) {
		replay_rejected(x, skb, net_seq, true);
		return -EINVAL;
	}
	if (x->replay.bitmap & (1U << diff)) {
		replay_rejected(x, skb, net_seq, false);
		return -EINVAL;
	}
	return 0;
}

void advance_legacy(struct xfrm_state *x, __be32 net_seq)
{
	u32 seq = ntohl(net_seq);
	if (!x->props.replay_window)
		return;
	if (seq > x->replay.seq) {
		u32 diff = seq - x->replay.seq;
		x->replay.bitmap = diff < x->props.replay_window ? ((x->replay.bitmap << diff) | 1) : 1;
		x->replay.seq = seq;
	} else {
		x->replay.bitmap |= 1U << (x->replay.seq - seq);
	}
	if (aevent_is_on(xs_net(x)))
		x->repl->notify(x, XFRM_AE_CR);
}

// The ring position of number seq - diff, for a window whose newest
// number sits at pos.
u32 ring_bit(u32 pos, u32 diff, u32 window)
{
	return pos >= diff ? (pos - diff) % window : window - (diff - pos);
}

bool bit_test(const struct xfrm_replay_state_esn *r, u32 bit)
{
	return r->bmp[bit / 32] & (1U << (bit % 32));
}

void bit_set(struct xfrm_replay_state_esn *r, u32 bit)
{
	r->bmp[bit / 32] |= 1U << (bit % 32);
}

void bit_clear(struct xfrm_replay_state_esn *r, u32 bit)
{
	r->bmp[bit / 32] &= ~(1U << (bit % 32));
}

int window_test(struct xfrm_state *x, struct sk_buff *skb, __be32 net_seq, u32 diff)
{
	struct xfrm_replay_state_esn *r = x->replay_esn;
	u32 window = r->replay_window;
	if (diff >= window) {
		replay_rejected(x, skb, net_seq, true);
		return -EINVAL;
	}
	u32 pos = (r->seq - 1) % window;
	if (bit_test(r, ring_bit(pos, diff, window))) {
		replay_rejected(x, skb, net_seq, false);
		return -EINVAL;
	}
	return 0;
}

int check_bmp(struct xfrm_state *x, struct sk_buff *skb, __be32 net_seq)
{
	struct xfrm_replay_state_esn *r = x->replay_esn;
	u32 seq = ntohl(net_seq);
	if (!r->replay_window)
		return 0;
	if (!seq) {
		replay_rejected(x, skb, net_seq, false);
		return -EINVAL;
	}
	if (seq > r->seq)
		return 0;
	return window_test(x, skb, net_seq, r->seq - seq);
}

// Moves the window's top by diff numbers, clearing what falls out.
void move_window(struct xfrm_replay_state_esn *r, u32 pos, u32 diff)
{
	u32 window = r->replay_window;
	if (diff < window) {
		for (u32 i = 1; i < diff; i++)
			bit_clear(r, (pos + i) % window);
	} else {
		for (u32 i = 0; i <= (window - 1) / 32; i++)
			r->bmp[i] = 0;
	}
}

void advance_bmp(struct xfrm_state *x, __be32 net_seq)
{
	struct xfrm_replay_state_esn *r = x->replay_esn;
	u32 seq = ntohl(net_seq), window = r->replay_window;
	if (!window)
		return;
	u32 pos = (r->seq - 1) % window, bit;
	if (seq > r->seq) {
		u32 diff = seq - r->seq;
		move_window(r, pos, diff);
		bit = (pos + diff) % window;
		r->seq = seq;
	} else {
		bit = ring_bit(pos, r->seq - seq, window);
	}
	bit_set(r, bit);
	if (aevent_is_on(xs_net(x)))
		x->repl->notify(x, XFRM_AE_CR);
}

int check_esn(struct xfrm_state *x, struct sk_buff *skb, __be32 net_seq)
{
	struct xfrm_replay_state_esn *r = x->replay_esn;
	u32 window = r->replay_window, seq = ntohl(net_seq);
	if (!window)
		return 0;
	u32 top = r->seq, bottom = top - window + 1;
	if (!seq && !r->seq_hi && top < window - 1) {
		replay_rejected(x, skb, net_seq, false);
		return -EINVAL;
	}
	if (top >= window - 1) {
		if (seq > top || seq < bottom)
			return 0;
	} else if (seq > top && seq < bottom) {
		return 0;
	}
	return window_test(x, skb, net_seq, top - seq);
}

int recheck_esn(struct xfrm_state *x, struct sk_buff *skb, __be32 net_seq)
{
	if (XFRM_SKB_CB(skb)->seq.input.hi != htonl(xfrm_replay_seqhi(x, net_seq))) {
		x->stats.replay_window++;
		return -EINVAL;
	}
	return check_esn(x, skb, net_seq);
}

void advance_esn(struct xfrm_state *x, __be32 net_seq)
{
	struct xfrm_replay_state_esn *r = x->replay_esn;
	u32 seq = ntohl(net_seq), window = r->replay_window;
	if (!window)
		return;
	u32 pos = (r->seq - 1) % window, bit;
	u32 hi = xfrm_replay_seqhi(x, net_seq);
	s32 wrap = s32(hi - r->seq_hi);
	if ((!wrap && seq > r->seq) || wrap > 0) {
		u32 diff = seq - r->seq;
		move_window(r, pos, diff);
		bit = (pos + diff) % window;
		r->seq = seq;
		if (wrap > 0)
			r->seq_hi++;
	} else {
		bit = ring_bit(pos, r->seq - seq, window);
	}
	// A device doing the transform follows the window.
	const struct net_device *dev = x->xso.dev;
	if (dev && dev->xfrmdev_ops && dev->xfrmdev_ops->xdo_dev_state_advance_esn)
		dev->xfrmdev_ops->xdo_dev_state_advance_esn(x);
	bit_set(r, bit);
	if (aevent_is_on(xs_net(x)))
		x->repl->notify(x, XFRM_AE_CR);
}

// Numbers for a packet a device transforms: the packet's first number,
// the counter moved past every segment it becomes.
u32 segments_of(const struct sk_buff *skb)
{
	return skb_is_gso(skb) ? skb_shinfo(skb)->gso_segs : 1;
}

int overflow_offload(struct xfrm_state *x, struct sk_buff *skb, struct xfrm_offload *xo, u32 *oseq)
{
	const u32 first = *oseq + 1;
	xo->seq.low = first;
	xo->seq.hi = 0;
	XFRM_SKB_CB(skb)->seq.output.low = first;
	XFRM_SKB_CB(skb)->seq.output.hi = 0;
	const u32 next = *oseq + segments_of(skb);
	if (next < *oseq && !(x->props.extra_flags & XFRM_SA_XFLAG_OSEQ_MAY_WRAP)) {
		xfrm_audit_state_replay_overflow(x, skb);
		return -EOVERFLOW;
	}
	*oseq = next;
	if (aevent_is_on(xs_net(x)))
		x->repl->notify(x, XFRM_AE_CR);
	return 0;
}

int overflow_offload_esn(struct xfrm_state *x, struct sk_buff *skb, struct xfrm_offload *xo)
{
	struct xfrm_replay_state_esn *r = x->replay_esn;
	const u32 first = r->oseq + 1;
	u32 hi = r->oseq_hi;
	xo->seq.low = first;
	xo->seq.hi = hi;
	XFRM_SKB_CB(skb)->seq.output.low = first;
	XFRM_SKB_CB(skb)->seq.output.hi = hi;
	const u32 next = r->oseq + segments_of(skb);
	if (next < r->oseq) {
		hi++;
		// The packet's own first number wrapped too.
		if (first < r->oseq) {
			xo->seq.hi = hi;
			XFRM_SKB_CB(skb)->seq.output.hi = hi;
		}
		if (!hi) {
			xfrm_audit_state_replay_overflow(x, skb);
			return -EOVERFLOW;
		}
	}
	r->oseq = next;
	r->oseq_hi = hi;
	if (aevent_is_on(xs_net(x)))
		x->repl->notify(x, XFRM_AE_CR);
	return 0;
}

int overflow_numbered(struct xfrm_state *x, struct sk_buff *skb, u32 *oseq)
{
	if (!carries_seq(x))
		return 0;
	if (struct xfrm_offload *xo = xfrm_offload(skb))
		return overflow_offload(x, skb, xo, oseq);
	u32 n = ++*oseq;
	XFRM_SKB_CB(skb)->seq.output.low = n;
	XFRM_SKB_CB(skb)->seq.output.hi = 0;
	if (!n && !(x->props.extra_flags & XFRM_SA_XFLAG_OSEQ_MAY_WRAP)) {
		--*oseq;
		xfrm_audit_state_replay_overflow(x, skb);
		return -EOVERFLOW;
	}
	if (aevent_is_on(xs_net(x)))
		x->repl->notify(x, XFRM_AE_CR);
	return 0;
}

int overflow_legacy(struct xfrm_state *x, struct sk_buff *skb)
{
	return overflow_numbered(x, skb, &x->replay.oseq);
}

int overflow_bmp(struct xfrm_state *x, struct sk_buff *skb)
{
	return overflow_numbered(x, skb, &x->replay_esn->oseq);
}

int overflow_esn(struct xfrm_state *x, struct sk_buff *skb)
{
	if (!carries_seq(x))
		return 0;
	if (struct xfrm_offload *xo = xfrm_offload(skb))
		return overflow_offload_esn(x, skb, xo);
	struct xfrm_replay_state_esn *r = x->replay_esn;
	u32 n = ++r->oseq;
	XFRM_SKB_CB(skb)->seq.output.low = n;
	XFRM_SKB_CB(skb)->seq.output.hi = r->oseq_hi;
	if (!n) {
		XFRM_SKB_CB(skb)->seq.output.hi = ++r->oseq_hi;
		if (!r->oseq_hi) {
			r->oseq--;
			r->oseq_hi--;
			xfrm_audit_state_replay_overflow(x, skb);
			return -EOVERFLOW;
		}
	}
	if (aevent_is_on(xs_net(x)))
		x->repl->notify(x, XFRM_AE_CR);
	return 0;
}

} // namespace

constinit const struct xfrm_replay xfrm_replay_legacy = {
	.advance = advance_legacy,
	.check = check_legacy,
	.recheck = check_legacy,
	.notify = notify_legacy,
	.overflow = overflow_legacy,
};

constinit const struct xfrm_replay xfrm_replay_bmp = {
	.advance = advance_bmp,
	.check = check_bmp,
	.recheck = check_bmp,
	.notify = notify_bmp,
	.overflow = overflow_bmp,
};

constinit const struct xfrm_replay xfrm_replay_esn = {
	.advance = advance_esn,
	.check = check_esn,
	.recheck = recheck_esn,
	.notify = notify_bmp,
	.overflow = overflow_esn,
};

extern "C" u32 xfrm_replay_seqhi(struct xfrm_state *x, __be32 net_seq)
{
	const struct xfrm_replay_state_esn *r = x->replay_esn;
	if (!(x->props.flags & XFRM_STATE_ESN) || !r)
		return 0;
	u32 seq = ntohl(net_seq), window = r->replay_window;
	u32 bottom = r->seq - window + 1;
	if (r->seq >= window - 1)
		return seq < bottom ? r->seq_hi + 1 : r->seq_hi;
	return seq >= bottom ? r->seq_hi - 1 : r->seq_hi;
}

extern "C" int xfrm_init_replay(struct xfrm_state *x)
{
	struct xfrm_replay_state_esn *r = x->replay_esn;
	if (r) {
		if (r->replay_window > r->bmp_len * 32)
			return -EINVAL;
		if (x->props.flags & XFRM_STATE_ESN) {
			if (!r->replay_window)
				return -EINVAL;
			x->repl = &xfrm_replay_esn;
		} else {
			x->repl = &xfrm_replay_bmp;
		}
	} else {
		x->repl = &xfrm_replay_legacy;
	}
	return 0;
}

extern "C" void xfrm_replay_timer_handler(struct timer_list *t)
{
	struct xfrm_state *x = from_timer(x, t, rtimer);
	ovrin::spin_lock_guard lock(x->lock);
	if (x->km.state != XFRM_STATE_VALID)
		return;
	if (aevent_is_on(xs_net(x)))
		x->repl->notify(x, XFRM_AE_CE);
	else
		x->xflags |= XFRM_TIME_DEFER;
}

// Audit records of packets.

namespace {

void audit_packet(const char *op, struct xfrm_state *x, struct sk_buff *skb, u16 family, bool with_seq, __be32 net_seq)
{
	if (audit_enabled == AUDIT_OFF)
		return;
	struct audit_buffer *ab = audit_log_start(nullptr, GFP_ATOMIC, AUDIT_REC_IPSEC);
	if (!ab)
		return;
	audit_log_format(ab, "op=%s", op);
	if (family == AF_INET && skb->len >= sizeof(struct iphdr)) {
		const struct iphdr *iph = ip_hdr(skb);
		audit_log_format(ab, " src=%pI4 dst=%pI4", &iph->saddr, &iph->daddr);
	}
	u32 spi = ntohl(x->id.spi);
	audit_log_format(ab, " spi=%u(0x%x)", spi, spi);
	if (with_seq)
		audit_log_format(ab, " seqno=%u", ntohl(net_seq));
	audit_log_end(ab);
}

} // namespace

extern "C" void xfrm_audit_state_replay(struct xfrm_state *x, struct sk_buff *skb, __be32 net_seq)
{
	audit_packet("SA-replayed-pkt", x, skb, x->props.family, true, net_seq);
}

extern "C" void xfrm_audit_state_replay_overflow(struct xfrm_state *x, struct sk_buff *skb)
{
	audit_packet("SA-replay-overflow", x, skb, x->props.family, false, 0);
}
