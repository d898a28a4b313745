// Control segments: the SYN of an active open, SYN-ACKs, FIN, RST, pure
// and delayed ACKs, window and zero-window probes; and the deferred work
// of small-queue throttling (the tasklet that resumes throttled sockets
// and the release callback that runs what a busy owner postponed).
#include "tcp_ack_internal.h"
#include "tcp_output_internal.h"

#include <ovrin/bug.h>
#include <ovrin/dst.h>
#include <ovrin/flow.h>
#include <ovrin/interrupt.h>
#include <ovrin/ip.h>
#include <ovrin/irqflags.h>
#include <ovrin/math.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_tcp.h>
#include <uapi/ovrin/rtnetlink.h>

using ovrin::max;
using ovrin::min;
using namespace tcpack;

namespace {

// The route's ECN feature bit (RTAX_FEATURES).
constexpr u32 ROUTE_FEATURE_ECN = 1;

void init_nondata_skb(struct sk_buff *skb, u32 seq, u8 flags)
{
	skb->ip_summed = CHECKSUM_PARTIAL;
	TCP_SKB_CB(skb)->tcp_flags = flags;
	tcp_skb_pcount_set(skb, 1);
	TCP_SKB_CB(skb)->seq = seq;
	if (flags & (TCPHDR_SYN | TCPHDR_FIN))
		seq++;
	TCP_SKB_CB(skb)->end_seq = seq;
}

// The sequence number of a segment without data: snd_nxt while it is
// within the peer's window (or within one scaling step of it), else the
// window's right edge.
u32 acceptable_seq(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	if (!before(tcp_wnd_end(tp), tp->snd_nxt) ||
	    (tp->rx_opt.wscale_ok && (tp->snd_nxt - tcp_wnd_end(tp)) < (1U << tp->rx_opt.rcv_wscale)))
		return tp->snd_nxt;
	return tcp_wnd_end(tp);
}

bool ca_needs_ecn(const struct sock *sk)
{
	const struct tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;
	return ca && (ca->flags & TCP_CONG_NEEDS_ECN);
}

// Charges size to the socket whatever its limits (a FIN must be queued).
void forced_mem_schedule(struct sock *sk, int size)
{
	if (!sk_has_account(sk) || size <= sk->sk_forward_alloc)
		return;
	const int amt = sk_mem_pages(size);
	sk->sk_forward_alloc += amt * SK_MEM_QUANTUM;
	atomic_long_add(amt, sk->sk_prot->memory_allocated);
}

void connect_init(struct sock *sk)
{
	const struct dst_entry *dst = __sk_dst_get(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	tp->tcp_header_len = sizeof(struct tcphdr);
	if (sock_net(sk)->ipv4.sysctl_tcp_timestamps)
		tp->tcp_header_len += TCPOLEN_TSTAMP_ALIGNED;
	if (tcp_md5_key_for(sk))
		tp->tcp_header_len += TCPOLEN_MD5SIG_ALIGNED;
	if (tp->rx_opt.user_mss)
		tp->rx_opt.mss_clamp = tp->rx_opt.user_mss;
	tp->max_window = 0;
	tcp_mtup_init(sk);
	tcp_sync_mss(sk, dst_mtu(dst));
	// The route may name the congestion control.
	if (const u32 key = dst_metric(dst, RTAX_CC_ALGO)) {
		struct tcp_congestion_ops *ca = tcp_ca_find_key(key);
		if (ca && try_module_get(ca->owner)) {
			if (icsk->icsk_ca_ops)
				module_put(icsk->icsk_ca_ops->owner);
			icsk->icsk_ca_dst_locked = dst_metric_locked(dst, RTAX_CC_ALGO);
			icsk->icsk_ca_ops = ca;
		}
	}
	if (!tp->window_clamp)
		tp->window_clamp = dst_metric(dst, RTAX_WINDOW);
	tp->advmss = u16(dst_metric_advmss(dst));
	if (tp->rx_opt.user_mss && tp->rx_opt.user_mss < tp->advmss)
		tp->advmss = tp->rx_opt.user_mss;
	tcp_initialize_rcv_mss(sk);
	if ((sk->sk_userlocks & SOCK_RCVBUF_LOCK) &&
	    (tp->window_clamp > u32(tcp_full_space(sk)) || tp->window_clamp == 0))
		tp->window_clamp = u32(tcp_full_space(sk));
	u8 rcv_wscale;
	const u32 ts_room = tp->rx_opt.ts_recent_stamp ? tp->tcp_header_len - sizeof(struct tcphdr) : 0;
	tcp_select_initial_window(sk, tcp_full_space(sk), tp->advmss - ts_room, &tp->rcv_wnd, &tp->window_clamp,
				  sock_net(sk)->ipv4.sysctl_tcp_window_scaling, &rcv_wscale,
				  dst_metric(dst, RTAX_INITRWND));
	tp->rx_opt.rcv_wscale = rcv_wscale & 0xf;
	tp->rcv_ssthresh = tp->rcv_wnd;
	sk->sk_err = 0;
	sock_reset_flag(sk, SOCK_DONE);
	tp->snd_wnd = 0;
	tp->snd_wl1 = 0;
	tcp_write_queue_purge(sk);
	tp->snd_una = tp->write_seq;
	tp->snd_sml = tp->write_seq;
	tp->snd_up = tp->write_seq;
	WRITE_ONCE(tp->snd_nxt, tp->write_seq);
	if (likely(!tp->repair))
		tp->rcv_nxt = 0;
	else
		tp->rcv_tstamp = u32(jiffies);
	tp->rcv_wup = tp->rcv_nxt;
	WRITE_ONCE(tp->copied_seq, tp->rcv_nxt);
	icsk->icsk_rto = TCP_TIMEOUT_INIT;
	icsk->icsk_retransmits = 0;
	tcp_clear_retrans(tp);
}

// ECN is asked for on the SYN when configured, needed by the congestion
// control, or a feature of the route.
void ecn_send_syn(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	bool use_ecn = sock_net(sk)->ipv4.sysctl_tcp_ecn == 1 || ca_needs_ecn(sk);
	if (!use_ecn) {
		const struct dst_entry *dst = __sk_dst_get(sk);
		if (dst && (dst_metric(dst, RTAX_FEATURES) & ROUTE_FEATURE_ECN))
			use_ecn = true;
	}
	tp->ecn_flags = 0;
	if (use_ecn) {
		TCP_SKB_CB(skb)->tcp_flags |= TCPHDR_ECE | TCPHDR_CWR;
		tp->ecn_flags = TCP_ECN_OK;
		if (ca_needs_ecn(sk))
			inet_sk(sk)->tos = u8((inet_sk(sk)->tos & ~TCP_TOS_ECN_MASK) | TCP_TOS_ECT_0);
	}
}

// The options of a SYN-ACK: the room they take.
unsigned int synack_options(struct request_sock *req, unsigned int mss, struct sk_buff *skb,
			    struct tcp_out_options *opts, const struct tcp_md5sig_key *md5,
			    struct tcp_fastopen_cookie *foc, enum tcp_synack_type synack_type)
{
	struct inet_request_sock *ireq = inet_rsk(req);
	unsigned int remaining = MAX_TCP_OPTION_SPACE;
	if (md5) {
		opts->options |= OPTION_MD5;
		remaining -= TCPOLEN_MD5SIG_ALIGNED;
		// The digest leaves room for time stamps or SACK, not both.
		if (synack_type != TCP_SYNACK_COOKIE)
			ireq->tstamp_ok &= !ireq->sack_ok;
	}
	opts->mss = u16(mss);
	remaining -= TCPOLEN_MSS_ALIGNED;
	if (likely(ireq->wscale_ok)) {
		opts->ws = u8(ireq->rcv_wscale);
		opts->options |= OPTION_WSCALE;
		remaining -= TCPOLEN_WSCALE_ALIGNED;
	}
	if (likely(ireq->tstamp_ok)) {
		opts->options |= OPTION_TS;
		opts->tsval = skb_time_stamp_ms(skb) + tcp_rsk(req)->ts_off;
		opts->tsecr = req->ts_recent;
		remaining -= TCPOLEN_TSTAMP_ALIGNED;
	}
	if (likely(ireq->sack_ok)) {
		opts->options |= OPTION_SACK_ADVERTISE;
		if (unlikely(!ireq->tstamp_ok))
			remaining -= TCPOLEN_SACKPERM_ALIGNED;
	}
	if (foc && foc->len >= 0) {
		u32 need = u32(foc->len) + (foc->exp ? TCPOLEN_EXP_FASTOPEN_BASE : TCPOLEN_FASTOPEN_BASE);
		need = (need + 3) & ~3U;
		if (remaining >= need) {
			opts->options |= OPTION_FAST_OPEN_COOKIE;
			opts->fastopen_cookie = foc;
			remaining -= need;
		}
	}
	return MAX_TCP_OPTION_SPACE - remaining;
}

// A packet with a sequence number the peer has seen (an ACK is forced),
// or at snd_una for an urgent probe.
int xmit_probe_skb(struct sock *sk, int urgent, int mib)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb = alloc_skb(MAX_TCP_HEADER, GFP_ATOMIC | __GFP_NOWARN);
	if (!skb)
		return -1;
	skb_reserve(skb, MAX_TCP_HEADER);
	init_nondata_skb(skb, tp->snd_una - !urgent, TCPHDR_ACK);
	NET_INC_STATS(sock_net(sk), mib);
	return tcp_transmit_skb(sk, skb, 0, GFP_ATOMIC);
}

// Whether a TCP socket may send on the owner's behalf here.
constexpr int TSQ_STATES = TCPF_ESTABLISHED | TCPF_FIN_WAIT1 | TCPF_CLOSING | TCPF_CLOSE_WAIT | TCPF_LAST_ACK;
static_assert(TSQ_STATES == 0xb12);

void tsq_write(struct sock *sk)
{
	if ((1 << sk->sk_state) & TSQ_STATES) {
		struct tcp_sock *tp = tcp_sk(sk);
		if (tp->lost_out > tp->retrans_out && tp->snd_cwnd > tcp_packets_in_flight(tp)) {
			tcp_mstamp_refresh(tp);
			tcp_xmit_retransmit_queue(sk);
		}
		tcp_write_xmit(sk, tcp_current_mss(sk), tp->nonagle, 0, GFP_ATOMIC);
	}
}

// The throttled sockets a freed packet or the pacing timer queued, and
// the tasklet that resumes them (one processor).
struct tsq_tasklet {
	struct tasklet_struct tasklet;
	struct list_head head;
};

constinit struct tsq_tasklet tsq = {
	.tasklet = {nullptr, 0, ATOMIC_INIT(0), true, {.callback = tcp_tasklet_func}, 0},
	.head = LIST_HEAD_INIT(tsq.head),
};

// The most a SYN carries: what one page of linear room holds once the
// headers are reserved.
constexpr int SYN_DATA_MAX = 3520;

// A Fast Open client's SYN: with its data when the cookie check allows
// it, else a plain SYN asking for a cookie.  The data goes out as a
// clone of a packet that stays queued one byte past the SYN as ordinary
// data, so a SYN-ACK that acknowledges only the SYN leaves it to be sent
// again.  Retransmitted SYNs carry no Fast Open option.
int send_syn_data(struct sock *sk, struct sk_buff *syn)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct tcp_fastopen_request *fo = tp->fastopen_req;
	int err = 0;
	tp->rx_opt.mss_clamp = tp->advmss; // when the cache has no MSS
	if (tcp_fastopen_cookie_check(sk, &tp->rx_opt.mss_clamp, &fo->cookie)) {
		if (tp->rx_opt.user_mss && tp->rx_opt.user_mss < tp->rx_opt.mss_clamp)
			tp->rx_opt.mss_clamp = tp->rx_opt.user_mss;
		// The room the MTU leaves with every option a middlebox may add.
		const struct inet_connection_sock *icsk = inet_csk(sk);
		int space = tcp_mtu_to_mss(sk, int(icsk->icsk_pmtu_cookie)) + (tp->tcp_header_len - 20) -
			    MAX_TCP_OPTION_SPACE;
		space = min(space, SYN_DATA_MAX);
		if (size_t(max(space, 0)) > fo->size)
			space = int(fo->size);
		space = max(space, 0);
		struct sk_buff *data = tcp_stream_alloc(sk, unsigned(space), sk->sk_allocation);
		if (data) {
			memcpy(data->cb, syn->cb, sizeof(syn->cb));
			data->ip_summed = CHECKSUM_PARTIAL;
			if (space) {
				const int copied = int(copy_from_iter(skb_put(data, unsigned(space)), size_t(space),
								      &fo->data->msg_iter));
				if (unlikely(!copied)) {
					sk_wmem_free_skb(sk, data);
					data = nullptr;
				} else if (copied != space) {
					skb_trim(data, unsigned(copied));
					space = copied;
				}
			}
			if (data && fo->uarg)
				skb_zcopy_set(data, fo->uarg, nullptr);
		}
		if (data) {
			// All taken: the connect's wait has no writer behind it.
			if (size_t(space) == fo->size)
				fo->data = nullptr;
			fo->copied = space;
			struct tcp_skb_cb *cb = TCP_SKB_CB(data);
			cb->end_seq += data->len;
			__skb_header_release(data);
			WRITE_ONCE(tp->write_seq, cb->end_seq);
			tp->packets_out += u32(tcp_skb_pcount(data));
			if (data->len)
				tcp_chrono_start(sk, TCP_CHRONO_BUSY);
			err = tcp_transmit_skb(sk, data, 1, sk->sk_allocation);
			syn->skb_mstamp_ns = data->skb_mstamp_ns;
			// What stays queued is the data alone.
			cb->seq++;
			cb->tcp_flags = TCPHDR_ACK | TCPHDR_PSH;
			if (!err) {
				tp->syn_data = fo->copied > 0;
				tcp_rbtree_insert(&tcp_rtx_queue_root(sk), data);
				NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPORIGDATASENT);
				fo->cookie.len = -1;
				return 0;
			}
			// Not sent: the data waits on the write queue for the
			// handshake.
			__skb_queue_tail(&sk->sk_write_queue, data);
			tp->packets_out -= u32(tcp_skb_pcount(data));
		}
	}
	// A plain SYN, asking for a cookie instead of showing one.
	if (fo->cookie.len > 0)
		fo->cookie.len = 0;
	err = tcp_transmit_skb(sk, syn, 1, sk->sk_allocation);
	if (err)
		tp->syn_fastopen = 0;
	fo->cookie.len = -1;
	return err;
}

} // namespace

extern "C" {

int tcp_connect(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (inet_csk(sk)->icsk_af_ops->rebuild_header(sk))
		return -EHOSTUNREACH;
	connect_init(sk);
	if (unlikely(tp->repair)) {
		tcp_finish_connect(sk, nullptr);
		return 0;
	}
	struct sk_buff *buff = tcp_stream_alloc(sk, 0, sk->sk_allocation);
	if (unlikely(!buff))
		return -ENOBUFS;
	init_nondata_skb(buff, tp->write_seq++, TCPHDR_SYN);
	tcp_mstamp_refresh(tp);
	tp->retrans_stamp = time_stamp_ms(tp);
	__skb_header_release(buff);
	WRITE_ONCE(tp->write_seq, TCP_SKB_CB(buff)->end_seq);
	tp->packets_out += u32(tcp_skb_pcount(buff));
	ecn_send_syn(sk, buff);
	tcp_rbtree_insert(&tcp_rtx_queue_root(sk), buff);
	const int err = tp->fastopen_req ? send_syn_data(sk, buff) : tcp_transmit_skb(sk, buff, 1, sk->sk_allocation);
	if (err == -ECONNREFUSED)
		return err;
	// Other failures are left to the retransmit timer.
	WRITE_ONCE(tp->snd_nxt, tp->write_seq);
	tp->pushed_seq = tp->write_seq;
	if (struct sk_buff *head = tcp_send_head(sk); unlikely(head)) {
		WRITE_ONCE(tp->snd_nxt, TCP_SKB_CB(head)->seq);
		tp->pushed_seq = TCP_SKB_CB(head)->seq;
	}
	__mib_add(sock_net(sk)->mib.tcp_statistics, TCP_MIB_ACTIVEOPENS, 1);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, inet_csk(sk)->icsk_rto, TCP_RTO_MAX);
	return 0;
}

struct sk_buff *tcp_make_synack(const struct sock *sk, struct dst_entry *dst, struct request_sock *req,
				struct tcp_fastopen_cookie *foc, enum tcp_synack_type synack_type,
				struct sk_buff *syn_skb)
{
	struct inet_request_sock *ireq = inet_rsk(req);
	const struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb = alloc_skb(MAX_TCP_HEADER, GFP_ATOMIC);
	if (unlikely(!skb)) {
		dst_release(dst);
		return nullptr;
	}
	skb_reserve(skb, MAX_TCP_HEADER);
	struct sock *req_sk = reinterpret_cast<struct sock *>(req);
	// A cookie's SYN-ACK belongs to nobody: no request was kept.
	if (synack_type == TCP_SYNACK_NORMAL) {
		// A request socket has no write memory: the packet holds a
		// reference instead.
		skb->sk = req_sk;
		skb->destructor = sock_edemux;
		sock_hold(req_sk);
	} else if (synack_type == TCP_SYNACK_FASTOPEN)
		skb_set_owner_w(skb, const_cast<struct sock *>(sk));
	skb_dst_set(skb, dst);
	u32 mss = dst_metric_advmss(dst);
	if (tp->rx_opt.user_mss && tp->rx_opt.user_mss < mss)
		mss = tp->rx_opt.user_mss;
	const u64 now = ktime_get_ns();
	// A cookie's options travel in the low bits of its time stamp.
	if (synack_type == TCP_SYNACK_COOKIE && ireq->tstamp_ok)
		skb->skb_mstamp_ns = cookie_init_timestamp(req, now);
	else
		skb->skb_mstamp_ns = now;
	if (!tcp_rsk(req)->snt_synack)
		tcp_rsk(req)->snt_synack = tcp_skb_timestamp_us(skb);
	const struct tcp_request_sock_ops *af = tcp_rsk(req)->af_specific;
	struct tcp_md5sig_key *md5 = af && af->req_md5_lookup ? af->req_md5_lookup(sk, req_sk) : nullptr;
	skb->hash = tcp_rsk(req)->txhash;
	struct tcp_out_options opts = {};
	const unsigned int header_size =
		synack_options(req, mss, skb, &opts, md5, foc, synack_type) + sizeof(struct tcphdr);
	skb_push(skb, header_size);
	skb_reset_transport_header(skb);
	struct tcphdr *th = tcp_hdr(skb);
	memset(th, 0, sizeof *th);
	th->syn = 1;
	th->ack = 1;
	if (ireq->ecn_ok)
		th->ece = 1;
	th->source = htons(ireq->ir_num);
	th->dest = ireq->ir_rmt_port;
	skb->mark = ireq->ir_mark;
	skb->ip_summed = CHECKSUM_PARTIAL;
	th->seq = htonl(tcp_rsk(req)->snt_isn);
	th->ack_seq = htonl(tcp_rsk(req)->rcv_nxt);
	// A SYN-ACK's window is never scaled.
	th->window = htons(u16(min(req->__req_common.skc_rcv_wnd, 65535U)));
	tcp_options_write(th, nullptr, &opts);
	th->doff = (header_size >> 2) & 0xf;
	__mib_add(sock_net(sk)->mib.tcp_statistics, TCP_MIB_OUTSEGS, 1);
	if (md5 && af->calc_md5_hash)
		af->calc_md5_hash(reinterpret_cast<char *>(opts.hash_location), md5, req_sk, skb);
	skb->skb_mstamp_ns = now;
	if (tp->tcp_tx_delay)
		skb->skb_mstamp_ns += u64(tp->tcp_tx_delay) * NSEC_PER_USEC;
	return skb;
}

int tcp_rtx_synack(const struct sock *sk, struct request_sock *req)
{
	const struct tcp_request_sock_ops *af_ops = tcp_rsk(req)->af_specific;
	struct flowi fl;
	// A new path hash, never 0.
	u32 hash;
	do
		hash = get_random_u32();
	while (!hash);
	tcp_rsk(req)->txhash = hash;
	const int res = af_ops->send_synack(sk, nullptr, &fl, req, nullptr, TCP_SYNACK_NORMAL, nullptr);
	if (!res) {
		struct net *net = sock_net(sk);
		__mib_add(net->mib.tcp_statistics, TCP_MIB_RETRANSSEGS, 1);
		NET_INC_STATS(net, OVRIN_MIB_TCPSYNRETRANS);
		if (unlikely(sk->sk_state == TCP_SYN_RECV && tcp_sk(sk)->fastopen_rsk))
			tcp_sk(const_cast<struct sock *>(sk))->total_retrans++;
		trace_event_unpatched(tcp_retransmit_synack, sk, req);
	}
	return res;
}

int tcp_send_synack(struct sock *sk)
{
	struct sk_buff *skb = tcp_rtx_queue_head(sk);
	if (!skb || !(TCP_SKB_CB(skb)->tcp_flags & TCPHDR_SYN)) {
		pr_err("TCP: %s: wrong queue state\n", "tcp_send_synack");
		return -EFAULT;
	}
	if (!(TCP_SKB_CB(skb)->tcp_flags & TCPHDR_ACK)) {
		if (skb_cloned(skb)) {
			// The queued SYN is shared with a copy in flight: replace it
			// by a private one.
			struct list_head anchor = skb->tcp_tsorted_anchor;
			skb->_skb_refdst = 0;
			skb->destructor = nullptr;
			struct sk_buff *nskb = skb_copy(skb, GFP_ATOMIC);
			skb->tcp_tsorted_anchor = anchor;
			if (!nskb)
				return -ENOMEM;
			INIT_LIST_HEAD(&nskb->tcp_tsorted_anchor);
			list_del(&skb->tcp_tsorted_anchor);
			rb_erase(&skb->rbnode, &tcp_rtx_queue_root(sk));
			if (tcp_sk(sk)->highest_sack == skb)
				tcp_sk(sk)->highest_sack = nskb;
			skb->_skb_refdst = 0;
			skb->destructor = nullptr;
			sk_wmem_free_skb(sk, skb);
			__skb_header_release(nskb);
			tcp_rbtree_insert(&tcp_rtx_queue_root(sk), nskb);
			sk_wmem_queued_add(sk, int(nskb->truesize));
			sk_mem_charge(sk, int(nskb->truesize));
			skb = nskb;
		}
		TCP_SKB_CB(skb)->tcp_flags |= TCPHDR_ACK;
		TCP_SKB_CB(skb)->tcp_flags &= u8(~TCPHDR_CWR);
		if (!(tcp_sk(sk)->ecn_flags & TCP_ECN_OK))
			TCP_SKB_CB(skb)->tcp_flags &= u8(~TCPHDR_ECE);
		else if (ca_needs_ecn(sk))
			inet_sk(sk)->tos = u8((inet_sk(sk)->tos & ~TCP_TOS_ECN_MASK) | TCP_TOS_ECT_0);
	}
	return tcp_transmit_skb(sk, skb, 1, GFP_ATOMIC);
}

void tcp_send_fin(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *tail = tcp_write_queue_tail(sk);
	struct sk_buff *tskb = tail;
	// Under memory pressure the FIN rides on the last packet sent, and
	// goes out with its next retransmission.
	if (!tskb && READ_ONCE(tcp_memory_pressure))
		tskb = tcp_rtx_queue_tail(sk);
	if (tskb) {
		TCP_SKB_CB(tskb)->tcp_flags |= TCPHDR_FIN;
		TCP_SKB_CB(tskb)->end_seq++;
		tp->write_seq++;
		if (!tail) {
			WRITE_ONCE(tp->snd_nxt, tp->snd_nxt + 1);
			return;
		}
	} else {
		gfp_t gfp = GFP_ATOMIC | __GFP_NOWARN;
		if (sock_flag(sk, SOCK_MEMALLOC))
			gfp |= __GFP_MEMALLOC;
		struct sk_buff *skb = alloc_skb_fclone(MAX_TCP_HEADER, gfp);
		// Nothing is sent; the state machine's timers carry the close.
		if (unlikely(!skb))
			return;
		INIT_LIST_HEAD(&skb->tcp_tsorted_anchor);
		skb_reserve(skb, MAX_TCP_HEADER);
		forced_mem_schedule(sk, int(skb->truesize));
		init_nondata_skb(skb, tp->write_seq, TCPHDR_ACK | TCPHDR_FIN);
		__skb_header_release(skb);
		const bool was_empty = tcp_write_queue_empty(sk);
		__skb_queue_tail(&sk->sk_write_queue, skb);
		if (was_empty)
			tcp_chrono_start(sk, TCP_CHRONO_BUSY);
		sk_wmem_queued_add(sk, int(skb->truesize));
		sk_mem_charge(sk, int(skb->truesize));
		WRITE_ONCE(tp->write_seq, TCP_SKB_CB(skb)->end_seq);
	}
	__tcp_push_pending_frames(sk, tcp_current_mss(sk), TCP_NAGLE_OFF);
}

void tcp_send_active_reset(struct sock *sk, gfp_t priority)
{
	struct net *net = sock_net(sk);
	__mib_add(net->mib.tcp_statistics, TCP_MIB_OUTRSTS, 1);
	struct sk_buff *skb = alloc_skb(MAX_TCP_HEADER, priority);
	if (!skb) {
		NET_INC_STATS(net, OVRIN_MIB_TCPABORTFAILED);
		return;
	}
	skb_reserve(skb, MAX_TCP_HEADER);
	init_nondata_skb(skb, acceptable_seq(sk), TCPHDR_ACK | TCPHDR_RST);
	tcp_mstamp_refresh(tcp_sk(sk));
	if (tcp_transmit_skb(sk, skb, 0, priority))
		NET_INC_STATS(net, OVRIN_MIB_TCPABORTFAILED);
	// The reset is the socket's own: no packet called for it.
	trace_event_unpatched(tcp_send_reset, sk, nullptr);
}

void __tcp_send_ack(struct sock *sk, u32 rcv_nxt)
{
	if (sk->sk_state == TCP_CLOSE)
		return;
	struct sk_buff *buff = alloc_skb(MAX_TCP_HEADER, GFP_ATOMIC | __GFP_NOWARN);
	if (unlikely(!buff)) {
		// Retried by the delayed-ACK timer, spaced out exponentially.
		struct inet_connection_sock *icsk = inet_csk(sk);
		const unsigned long delay = static_cast<unsigned long>(TCP_DELACK_MAX) << icsk->icsk_ack.retry;
		if (delay < TCP_RTO_MAX)
			icsk->icsk_ack.retry++;
		inet_csk_schedule_ack(sk);
		icsk->icsk_ack.ato = TCP_ATO_MIN;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, delay, TCP_RTO_MAX);
		return;
	}
	skb_reserve(buff, MAX_TCP_HEADER);
	init_nondata_skb(buff, acceptable_seq(sk), TCPHDR_ACK);
	// A pure ACK does not count against the small-queue limit.
	buff->truesize = 2;
	__tcp_transmit_skb(sk, buff, 0, 0, rcv_nxt);
}

void tcp_send_ack(struct sock *sk)
{
	__tcp_send_ack(sk, tcp_sk(sk)->rcv_nxt);
}

void tcp_send_delayed_ack(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcp_sock *tp = tcp_sk(sk);
	unsigned long ato = icsk->icsk_ack.ato;
	if (ato > TCP_DELACK_MIN) {
		unsigned long max_ato = HZ / 2;
		if (inet_csk_in_pingpong_mode(sk) || (icsk->icsk_ack.pending & ICSK_ACK_PUSHED))
			max_ato = TCP_DELACK_MAX;
		// An interactive peer waits at most about an RTT, never less
		// than the minimal delay.
		if (tp->srtt_us) {
			const unsigned long rtt =
				max(usecs_to_jiffies(tp->srtt_us >> 3), static_cast<unsigned long>(TCP_DELACK_MIN));
			if (rtt < max_ato)
				max_ato = rtt;
		}
		ato = min(ato, max_ato);
	}
	ato = min(ato, static_cast<unsigned long>(icsk->icsk_delack_max));
	unsigned long timeout = jiffies + ato;
	if (icsk->icsk_ack.pending & ICSK_ACK_TIMER) {
		// Due within a quarter of the new delay: send now.
		if (time_before_eq(icsk->icsk_ack.timeout, jiffies + (ato >> 2))) {
			tcp_send_ack(sk);
			return;
		}
		if (!time_before(timeout, icsk->icsk_ack.timeout))
			timeout = icsk->icsk_ack.timeout;
	}
	icsk->icsk_ack.pending |= ICSK_ACK_SCHED | ICSK_ACK_TIMER;
	icsk->icsk_ack.timeout = timeout;
	sk_reset_timer(sk, &icsk->icsk_delack_timer, timeout);
}

void tcp_send_window_probe(struct sock *sk)
{
	if (sk->sk_state == TCP_ESTABLISHED) {
		struct tcp_sock *tp = tcp_sk(sk);
		tp->snd_wl1 = tp->rcv_nxt - 1;
		tcp_mstamp_refresh(tp);
		xmit_probe_skb(sk, 0, OVRIN_MIB_TCPWINPROBE);
	}
}

int tcp_write_wakeup(struct sock *sk, int mib)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (sk->sk_state == TCP_CLOSE)
		return -1;
	struct sk_buff *skb = tcp_send_head(sk);
	if (skb && before(TCP_SKB_CB(skb)->seq, tcp_wnd_end(tp))) {
		// New data that fits what the window has open.
		const unsigned int mss = tcp_current_mss(sk);
		unsigned int seg_size = tcp_wnd_end(tp) - TCP_SKB_CB(skb)->seq;
		if (before(tp->pushed_seq, TCP_SKB_CB(skb)->end_seq))
			tp->pushed_seq = TCP_SKB_CB(skb)->end_seq;
		if (seg_size < TCP_SKB_CB(skb)->end_seq - TCP_SKB_CB(skb)->seq || skb->len > mss) {
			seg_size = min(seg_size, mss);
			TCP_SKB_CB(skb)->tcp_flags |= TCPHDR_PSH;
			if (tcp_fragment(sk, TCP_FRAG_IN_WRITE_QUEUE, skb, seg_size, mss, GFP_ATOMIC))
				return -1;
		} else if (!tcp_skb_pcount(skb)) {
			tcp_set_skb_tso_segs(skb, mss);
		}
		TCP_SKB_CB(skb)->tcp_flags |= TCPHDR_PSH;
		const int err = tcp_transmit_skb(sk, skb, 1, GFP_ATOMIC);
		if (!err)
			tcp_event_new_data_sent(sk, skb);
		return err;
	}
	if (between(tp->snd_up, tp->snd_una + 1, tp->snd_una + 0xFFFF))
		xmit_probe_skb(sk, 1, mib);
	return xmit_probe_skb(sk, 0, mib);
}

void tcp_send_probe0(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	const int err = tcp_write_wakeup(sk, OVRIN_MIB_TCPWINPROBE);
	if (tp->packets_out || tcp_write_queue_empty(sk)) {
		// The window opened or there is nothing to send.
		icsk->icsk_probes_out = 0;
		icsk->icsk_backoff = 0;
		icsk->icsk_probes_tstamp = 0;
		return;
	}
	icsk->icsk_probes_out++;
	unsigned long timeout;
	if (err <= 0) {
		if (icsk->icsk_backoff < net->ipv4.sysctl_tcp_retries2)
			icsk->icsk_backoff++;
		timeout = tcp_probe0_when(sk, TCP_RTO_MAX);
	} else {
		// Held back by local congestion: try again soon, without
		// backing off.
		timeout = TCP_RESOURCE_PROBE_INTERVAL;
	}
	timeout = tcp_clamp_probe0_to_user_timeout(sk, u32(timeout));
	tcp_reset_xmit_timer(sk, ICSK_TIME_PROBE0, timeout, TCP_RTO_MAX);
}

void tcp_tsq_handler(struct sock *sk)
{
	bh_lock_sock(sk);
	if (!sock_owned_by_user(sk))
		tsq_write(sk);
	else if (!test_and_set_bit(TCP_TSQ_DEFERRED, &sk->sk_tsq_flags))
		sock_hold(sk);
	bh_unlock_sock(sk);
}

// A freed packet found the socket throttled: it is resumed from the
// tasklet, which drops the packet's reference it keeps.
void tcp_tsq_queue(struct sock *sk)
{
	unsigned long flags;
	local_irq_save(flags);
	const bool empty = list_empty(&tsq.head);
	list_add(&tcp_sk(sk)->tsq_node, &tsq.head);
	if (empty)
		tasklet_schedule(&tsq.tasklet);
	local_irq_restore(flags);
}

void tcp_tasklet_func(struct tasklet_struct *)
{
	LIST_HEAD(list);
	unsigned long flags;
	local_irq_save(flags);
	list_splice_init(&tsq.head, &list);
	local_irq_restore(flags);
	struct list_head *q, *n;
	list_for_each_safe(q, n, &list) {
		struct tcp_sock *tp = list_entry(q, struct tcp_sock, tsq_node);
		list_del(&tp->tsq_node);
		struct sock *sk = reinterpret_cast<struct sock *>(tp);
		smp_mb__before_atomic();
		clear_bit(TSQ_QUEUED, &sk->sk_tsq_flags);
		tcp_tsq_handler(sk);
		sk_free(sk);
	}
}

void tcp_tasklet_init(void)
{
	INIT_LIST_HEAD(&tsq.head);
	tasklet_setup(&tsq.tasklet, tcp_tasklet_func);
}

void tcp_release_cb(struct sock *sk)
{
	unsigned long flags, nflags;
	do {
		flags = READ_ONCE(sk->sk_tsq_flags);
		if (!(flags & TCP_DEFERRED_ALL))
			return;
		nflags = flags & ~TCP_DEFERRED_ALL;
	} while (cmpxchg(&sk->sk_tsq_flags, flags, nflags) != flags);
	if (flags & (1UL << TCP_TSQ_DEFERRED)) {
		tsq_write(sk);
		__sock_put(sk);
	}
	// The handlers below expect softirq conditions: the owner lets go
	// first.
	sk->sk_lock.owned = 0;
	if (flags & (1UL << TCP_WRITE_TIMER_DEFERRED)) {
		tcp_write_timer_handler(sk);
		__sock_put(sk);
	}
	if (flags & (1UL << TCP_DELACK_TIMER_DEFERRED)) {
		tcp_delack_timer_handler(sk);
		__sock_put(sk);
	}
	if (flags & (1UL << TCP_MTU_REDUCED_DEFERRED)) {
		inet_csk(sk)->icsk_af_ops->mtu_reduced(sk);
		__sock_put(sk);
	}
}

} // extern "C"
