// The TCP send calls: user data and pages queued on the write queue in
// packets sized to the size goal, when the queued data is pushed to the
// transmit engine (end of call, forced push, auto-corking, MSG_MORE),
// waiting for send-buffer space, and the time-stamp requests of a call.
#include <ovrin/atomic.h>
#include <ovrin/bitops.h>
#include <ovrin/errno.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_sock.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/net.h>
#include <ovrin/netdev_features.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/socket.h>
#include <ovrin/tcp.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/socket.h>

#include "tcp_output_internal.h"

using ovrin::max;
using ovrin::min;

namespace {

// Kernel-internal sendpage flags: more pages follow in this call chain;
// the pages are private to the caller (no checksum on transmission
// needed to guard against their change).
constexpr int MSG_SENDPAGE_NOTLAST = 0x20000;
constexpr int MSG_NO_SHARED_FRAGS = 0x80000;

// repair_queue values.
constexpr u8 TCP_NO_QUEUE = 0;
constexpr u8 TCP_RECV_QUEUE = 1;

// The backlog is processed after this many new packets of one call.
constexpr int BACKLOG_EVERY = 16;

// Past half the peer's largest window without a PSH, the data is pushed
// whatever Nagle or corking say.
bool forced_push(const struct tcp_sock *tp)
{
	return after(tp->write_seq, tp->pushed_seq + (tp->max_window >> 1));
}

void mark_push(struct tcp_sock *tp, struct sk_buff *skb)
{
	TCP_SKB_CB(skb)->tcp_flags |= TCPHDR_PSH;
	tp->pushed_seq = tp->write_seq;
}

// A packet that ends a record or carries the FIN takes no more data.
bool can_append_to(const struct sk_buff *skb)
{
	return !TCP_SKB_CB(skb)->eor && !(TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN);
}

bool passive_fastopen(const struct sock *sk)
{
	return sk->sk_state == TCP_SYN_RECV && READ_ONCE(tcp_sk(sk)->fastopen_rsk) != nullptr;
}

// A packet's size never exceeds half the largest window the peer
// offered (all of it when that was tiny).
int bound_to_half_wnd(const struct tcp_sock *tp, int pktsize)
{
	const int cutoff = tp->max_window > TCP_MSS_DEFAULT ? int(tp->max_window >> 1) : int(tp->max_window);
	if (cutoff && pktsize > cutoff)
		return max(cutoff, 68 - int(tp->tcp_header_len));
	return pktsize;
}

int xmit_size_goal(struct sock *sk, u32 mss_now, bool large_allowed)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (!large_allowed)
		return int(mss_now);
	int goal = int(sk->sk_gso_max_size) - 1 - MAX_TCP_HEADER;
	goal = max(bound_to_half_wnd(tp, goal), 0);
	const int mss = int(mss_now);
	int size_goal = int(tp->gso_segs) * mss;
	if (goal < size_goal || goal >= size_goal + mss) {
		tp->gso_segs = u16(min(goal / mss, int(sk->sk_gso_max_segs)));
		size_goal = int(tp->gso_segs) * mss;
	}
	return max(size_goal, mss);
}

// Memory charged without a limit: a sender always gets its first packet.
void forced_mem_schedule(struct sock *sk, int size)
{
	if (!sk_has_account(sk) || size <= sk->sk_forward_alloc)
		return;
	const int amt = sk_mem_pages(size);
	sk->sk_forward_alloc += amt * SK_MEM_QUANTUM;
	atomic_long_add(amt, sk->sk_prot->memory_allocated);
}

// Restarts the congestion window when the connection idled for more
// than an RTO with nothing out (unless the algorithm runs the window
// itself).
void slow_start_after_idle_check(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const struct tcp_congestion_ops *ca_ops = inet_csk(sk)->icsk_ca_ops;
	if (!READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_slow_start_after_idle) || tp->packets_out ||
	    (ca_ops && ca_ops->cong_control))
		return;
	const s32 delta = s32(u32(jiffies) - tp->lsndtime);
	if (delta > s32(inet_csk(sk)->icsk_rto))
		tcp_cwnd_restart(sk, delta);
}

// Small writes wait while earlier packets are still in the device path:
// its completion pushes them, coalesced.
bool should_autocork(struct sock *sk, struct sk_buff *skb, int size_goal)
{
	return int(skb->len) < size_goal && READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_autocorking) &&
	       !tcp_rtx_queue_empty(sk) && refcount_read(&sk->sk_wmem_alloc) > skb->truesize;
}

// Copies copy bytes of the message into the page fragment at its offset
// and accounts them to skb: 0 or -EFAULT (nothing accounted).
int copy_to_page(struct sock *sk, struct iov_iter *from, struct sk_buff *skb, struct page *page, int off, int copy)
{
	if (!copy_from_iter_full(static_cast<char *>(page_address(page)) + off, size_t(copy), from))
		return -EFAULT;
	skb->len += unsigned(copy);
	skb->data_len += unsigned(copy);
	skb->truesize += unsigned(copy);
	sk_wmem_queued_add(sk, copy);
	sk_mem_charge(sk, copy);
	return 0;
}

// Appends copy bytes of the message to the linear tail room.
int copy_to_linear(struct sk_buff *skb, struct iov_iter *from, int copy)
{
	const unsigned int off = skb->len;
	if (!copy_from_iter_full(skb_put(skb, unsigned(copy)), size_t(copy), from)) {
		__skb_trim(skb, off);
		return -EFAULT;
	}
	return 0;
}

// The data of a call has been queued up to write_seq: the next full
// packet, or a forced push, goes out now.
void push_full_packet(struct sock *sk, struct sk_buff *skb, int mss_now)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (forced_push(tp)) {
		mark_push(tp, skb);
		__tcp_push_pending_frames(sk, unsigned(mss_now), TCP_NAGLE_PUSH);
	} else if (skb == tcp_send_head(sk)) {
		tcp_push_one(sk, unsigned(mss_now));
	}
}

// A writer with nothing queued and no room: -EAGAIN, and edge-triggered
// pollers are woken so that they learn of the room when it comes.
__cold int send_error(struct sock *sk, int flags, int err)
{
	err = sk_stream_error(sk, flags, err);
	if (unlikely(tcp_rtx_and_write_queues_empty(sk) && err == -EAGAIN)) {
		sk->sk_write_space(sk);
		tcp_chrono_stop(sk, TCP_CHRONO_SNDBUF_LIMITED);
	}
	return err;
}

} // namespace

extern "C" {

int tcp_send_mss(struct sock *sk, int *size_goal, int flags)
{
	const u32 mss_now = tcp_current_mss(sk);
	*size_goal = xmit_size_goal(sk, mss_now, !(flags & MSG_OOB));
	return int(mss_now);
}

struct sk_buff *sk_stream_alloc_skb(struct sock *sk, int size, gfp_t gfp, bool force_schedule)
{
	size = (size + 3) & ~3;
	if (unlikely(READ_ONCE(tcp_memory_pressure)))
		sk_mem_reclaim_partial(sk);
	struct sk_buff *skb = alloc_skb_fclone(unsigned(size + sk->sk_prot->max_header), gfp);
	if (likely(skb)) {
		bool scheduled = true;
		if (force_schedule)
			forced_mem_schedule(sk, int(skb->truesize));
		else
			scheduled = sk_wmem_schedule(sk, int(skb->truesize));
		if (likely(scheduled)) {
			skb_reserve(skb, sk->sk_prot->max_header);
			// Exactly size bytes of linear room: the rest is left to
			// the device.
			skb->reserved_tailroom = u32(skb_tailroom(skb) - size);
			INIT_LIST_HEAD(&skb->tcp_tsorted_anchor);
			return skb;
		}
		__kfree_skb(skb);
	} else {
		sk->sk_prot->enter_memory_pressure(sk);
		sk_stream_moderate_sndbuf(sk);
	}
	return nullptr;
}

void skb_entail(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct tcp_skb_cb *tcb = TCP_SKB_CB(skb);
	tcb->seq = tcb->end_seq = tp->write_seq;
	tcb->tcp_flags = TCPHDR_ACK;
	tcb->sacked = 0;
	__skb_header_release(skb);
	__skb_queue_tail(&sk->sk_write_queue, skb);
	if (sk->sk_write_queue.next == skb)
		tcp_chrono_start(sk, TCP_CHRONO_BUSY);
	sk_wmem_queued_add(sk, int(skb->truesize));
	sk_mem_charge(sk, int(skb->truesize));
	if (tp->nonagle & TCP_NAGLE_PUSH)
		tp->nonagle &= ~TCP_NAGLE_PUSH;
	slow_start_after_idle_check(sk);
}

__cold void tcp_remove_empty_skb(struct sock *sk, struct sk_buff *skb)
{
	if (!skb || TCP_SKB_CB(skb)->seq != TCP_SKB_CB(skb)->end_seq)
		return;
	__skb_unlink(skb, &sk->sk_write_queue);
	if (tcp_write_queue_empty(sk))
		tcp_chrono_stop(sk, TCP_CHRONO_BUSY);
	// Its time-sorted link lies over the route and destructor words.
	skb->_skb_refdst = 0;
	skb->destructor = nullptr;
	sk_wmem_free_skb(sk, skb);
}

void tcp_tx_timestamp(struct sock *sk, u16 tsflags)
{
	struct sk_buff *skb = tcp_write_queue_tail(sk);
	if (!tsflags || !skb)
		return;
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	struct tcp_skb_cb *tcb = TCP_SKB_CB(skb);
	sock_tx_timestamp(sk, tsflags, &shinfo->tx_flags);
	if (tsflags & SOF_TIMESTAMPING_TX_ACK)
		tcb->txstamp_ack = 1;
	if (tsflags & SOF_TIMESTAMPING_TX_RECORD_MASK)
		shinfo->tskey = tcb->seq + skb->len - 1;
}

void tcp_push(struct sock *sk, int flags, int mss_now, int nonagle, int size_goal)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb = tcp_write_queue_tail(sk);
	if (!skb)
		return;
	if (!(flags & MSG_MORE) || forced_push(tp))
		mark_push(tp, skb);
	if (flags & MSG_OOB)
		tp->snd_up = tp->write_seq;
	if (should_autocork(sk, skb, size_goal)) {
		if (!test_bit(TSQ_THROTTLED, &sk->sk_tsq_flags)) {
			NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPAUTOCORKING);
			set_bit(TSQ_THROTTLED, &sk->sk_tsq_flags);
		}
		// The completion may have come meanwhile.
		if (refcount_read(&sk->sk_wmem_alloc) > skb->truesize)
			return;
	}
	if (flags & MSG_MORE)
		nonagle = TCP_NAGLE_CORK;
	__tcp_push_pending_frames(sk, unsigned(mss_now), nonagle);
}

void tcp_push_pending_frames(struct sock *sk)
{
	if (tcp_send_head(sk))
		__tcp_push_pending_frames(sk, tcp_current_mss(sk), tcp_sk(sk)->nonagle);
}

int tcp_sendmsg_fastopen(struct sock *sk, struct msghdr *msg, int *copied, size_t size, struct ubuf_info *uarg)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_sock *inet = inet_sk(sk);
	const auto *uaddr = static_cast<const struct sockaddr *>(msg->msg_name);
	if (!(READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_fastopen) & TFO_CLIENT_ENABLE) ||
	    (uaddr && msg->msg_namelen >= int(sizeof(uaddr->sa_family)) && uaddr->sa_family == AF_UNSPEC))
		return -EOPNOTSUPP;
	if (tp->fastopen_req)
		return -EALREADY;
	tp->fastopen_req = static_cast<struct tcp_fastopen_request *>(
		kzalloc(sizeof(struct tcp_fastopen_request), sk->sk_allocation));
	if (unlikely(!tp->fastopen_req))
		return -ENOBUFS;
	tp->fastopen_req->data = msg;
	tp->fastopen_req->size = size;
	tp->fastopen_req->uarg = uarg;
	if (inet->defer_connect) {
		// The connect left the SYN for now: it goes with this data.
		if (tcp_connect(sk)) {
			tcp_set_state(sk, TCP_CLOSE);
			inet->inet_dport = 0;
			sk->sk_route_caps = 0;
		}
	}
	const int flags = (msg->msg_flags & MSG_DONTWAIT) ? O_NONBLOCK : 0;
	const int err = __inet_stream_connect(sk->sk_socket, const_cast<struct sockaddr *>(uaddr),
					      int(msg->msg_namelen), flags, 1);
	// A reset or a time-out while connecting frees the request with the
	// connection's state.
	if (tp->fastopen_req) {
		*copied = tp->fastopen_req->copied;
		tcp_free_fastopen_req(tp);
		inet->defer_connect = 0;
	}
	return err;
}

int tcp_sendmsg_locked(struct sock *sk, struct msghdr *msg, size_t size)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const int flags = int(msg->msg_flags);
	int copied = 0, copied_syn = 0, err = 0, process_backlog = 0;
	int mss_now = 0, size_goal = 0;
	struct sk_buff *skb = nullptr;
	struct sockcm_cookie sockc = {};
	struct ubuf_info *uarg = nullptr;
	bool zc = false;
	long timeo;

	// Zero copy pins the user's pages where the route gathers them;
	// elsewhere the notification says the data was copied.
	if ((flags & MSG_ZEROCOPY) && size && sock_flag(sk, SOCK_ZEROCOPY)) {
		skb = tcp_write_queue_tail(sk);
		uarg = sock_zerocopy_realloc(sk, size, skb_zcopy(skb));
		if (!uarg) {
			err = -ENOBUFS;
			goto out_err;
		}
		zc = sk->sk_route_caps & NETIF_F_SG;
		if (!zc)
			uarg->zerocopy = false;
	}

	if (unlikely((flags & MSG_FASTOPEN) || inet_sk(sk)->defer_connect) && !tp->repair) {
		err = tcp_sendmsg_fastopen(sk, msg, &copied_syn, size, uarg);
		if (err == -EINPROGRESS && copied_syn > 0)
			goto out;
		if (err)
			goto out_err;
	}

	timeo = sock_sndtimeo(sk, flags & MSG_DONTWAIT);
	tcp_rate_check_app_limited(sk);

	if (((1 << sk->sk_state) & ~(TCPF_ESTABLISHED | TCPF_CLOSE_WAIT)) && !passive_fastopen(sk)) {
		err = sk_stream_wait_connect(sk, &timeo);
		if (err)
			goto do_error;
	}

	if (unlikely(tp->repair)) {
		if (tp->repair_queue == TCP_RECV_QUEUE) {
			copied = tcp_send_rcvq(sk, msg, size);
			return copied;
		}
		err = -EINVAL;
		if (tp->repair_queue == TCP_NO_QUEUE)
			goto out_err;
	}

	sockc.tsflags = sk->sk_tsflags;
	if (msg->msg_controllen) {
		err = sock_cmsg_send(sk, msg, &sockc);
		if (unlikely(err)) {
			err = -EINVAL;
			goto out_err;
		}
	}

	sk_clear_bit(SOCKWQ_ASYNC_NOSPACE, sk);
	copied = 0;

restart:
	mss_now = tcp_send_mss(sk, &size_goal, flags);
	err = -EPIPE;
	if (sk->sk_err || (sk->sk_shutdown & SEND_SHUTDOWN))
		goto do_error;

	while (msg_data_left(msg)) {
		int copy = 0;
		skb = tcp_write_queue_tail(sk);
		if (skb)
			copy = size_goal - int(skb->len);

		if (copy <= 0 || !can_append_to(skb)) {
new_segment:
			if (!sk_stream_memory_free(sk))
				goto wait_for_space;
			if (unlikely(process_backlog >= BACKLOG_EVERY)) {
				process_backlog = 0;
				if (READ_ONCE(sk->sk_backlog.tail)) {
					__sk_flush_backlog(sk);
					goto restart;
				}
			}
			skb = sk_stream_alloc_skb(sk, 0, sk->sk_allocation, tcp_rtx_and_write_queues_empty(sk));
			if (!skb)
				goto wait_for_space;
			process_backlog++;
			skb->ip_summed = CHECKSUM_PARTIAL;
			skb_entail(sk, skb);
			copy = size_goal;
			// A repaired packet counts as sent and is never sent.
			if (tp->repair)
				TCP_SKB_CB(skb)->sacked |= TCPCB_REPAIRED;
		}

		if (copy > int(msg_data_left(msg)))
			copy = int(msg_data_left(msg));

		if (zc) {
			if (!sk_wmem_schedule(sk, copy))
				goto wait_for_space;
			const unsigned int truesize = skb->truesize;
			err = skb_zerocopy_iter_stream(sk, skb, msg, copy, uarg);
			if (err == -EMSGSIZE || err == -EEXIST) {
				mark_push(tp, skb);
				goto new_segment;
			}
			if (err < 0)
				goto do_error;
			copy = err;
			// The pinned pages count as the socket's queued memory.
			sk_wmem_queued_add(sk, int(skb->truesize - truesize));
			sk_mem_charge(sk, int(skb->truesize - truesize));
		} else if (skb_availroom(skb) > 0) {
			copy = min(copy, skb_availroom(skb));
			err = copy_to_linear(skb, &msg->msg_iter, copy);
			if (err)
				goto do_fault;
		} else {
			int i = skb_shinfo(skb)->nr_frags;
			struct page_frag *pfrag = &sk->sk_frag;
			if (!sk_page_frag_refill(sk, pfrag))
				goto wait_for_space;
			const bool merge = skb_can_coalesce(skb, i, pfrag->page, pfrag->offset);
			if (!merge && i >= READ_ONCE(sysctl_max_skb_frags)) {
				mark_push(tp, skb);
				goto new_segment;
			}
			copy = min(copy, int(pfrag->size) - int(pfrag->offset));
			if (!sk_wmem_schedule(sk, copy))
				goto wait_for_space;
			err = copy_to_page(sk, &msg->msg_iter, skb, pfrag->page, pfrag->offset, copy);
			if (err)
				goto do_error;
			if (merge) {
				skb_frag_size_add(&skb_shinfo(skb)->frags[i - 1], copy);
			} else {
				skb_fill_page_desc(skb, i, pfrag->page, pfrag->offset, copy);
				get_page(pfrag->page);
				if (page_is_pfmemalloc(pfrag->page))
					skb->pfmemalloc = 1;
			}
			pfrag->offset = u16(pfrag->offset + copy);
		}

		if (!copied)
			TCP_SKB_CB(skb)->tcp_flags &= u8(~TCPHDR_PSH);
		WRITE_ONCE(tp->write_seq, tp->write_seq + u32(copy));
		TCP_SKB_CB(skb)->end_seq += u32(copy);
		tcp_skb_pcount_set(skb, 0);
		copied += copy;

		if (!msg_data_left(msg)) {
			if (unlikely(flags & MSG_EOR))
				TCP_SKB_CB(skb)->eor = 1;
			goto out;
		}
		if (int(skb->len) < size_goal || (flags & MSG_OOB) || unlikely(tp->repair))
			continue;
		push_full_packet(sk, skb, mss_now);
		continue;

wait_for_space:
		set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
		if (copied)
			tcp_push(sk, flags & ~MSG_MORE, mss_now, TCP_NAGLE_PUSH, size_goal);
		err = sk_stream_wait_memory(sk, &timeo);
		if (err)
			goto do_error;
		mss_now = tcp_send_mss(sk, &size_goal, flags);
	}

out:
	if (copied) {
		tcp_tx_timestamp(sk, sockc.tsflags);
		tcp_push(sk, flags, mss_now, tp->nonagle, size_goal);
	}
	sock_zerocopy_put(uarg);
	return copied + copied_syn;

do_error:
	skb = tcp_write_queue_tail(sk);
do_fault:
	tcp_remove_empty_skb(sk, skb);
	if (copied + copied_syn)
		goto out;
out_err:
	sock_zerocopy_put_abort(uarg, true);
	return send_error(sk, flags, err);
}

int tcp_sendmsg(struct sock *sk, struct msghdr *msg, size_t size)
{
	lock_sock(sk);
	const int ret = tcp_sendmsg_locked(sk, msg, size);
	release_sock(sk);
	return ret;
}

ssize_t do_tcp_sendpages(struct sock *sk, struct page *page, int offset, size_t size, int flags)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int mss_now = 0, size_goal = 0, err;
	ssize_t copied = 0;
	long timeo = sock_sndtimeo(sk, flags & MSG_DONTWAIT);

	if (((1 << sk->sk_state) & ~(TCPF_ESTABLISHED | TCPF_CLOSE_WAIT)) && !passive_fastopen(sk)) {
		err = sk_stream_wait_connect(sk, &timeo);
		if (err)
			goto out_err;
	}

	sk_clear_bit(SOCKWQ_ASYNC_NOSPACE, sk);
	mss_now = tcp_send_mss(sk, &size_goal, flags);
	err = -EPIPE;
	if (sk->sk_err || (sk->sk_shutdown & SEND_SHUTDOWN))
		goto out_err;

	while (size > 0) {
		struct sk_buff *skb = tcp_write_queue_tail(sk);
		int copy = 0;
		if (skb)
			copy = size_goal - int(skb->len);

		if (copy <= 0 || !can_append_to(skb)) {
new_segment:
			if (!sk_stream_memory_free(sk))
				goto wait_for_space;
			skb = sk_stream_alloc_skb(sk, 0, sk->sk_allocation, tcp_rtx_and_write_queues_empty(sk));
			if (!skb)
				goto wait_for_space;
			skb_entail(sk, skb);
			copy = size_goal;
		}

		if (size_t(copy) > size)
			copy = int(size);

		{
			const int i = skb_shinfo(skb)->nr_frags;
			const bool can_coalesce = skb_can_coalesce(skb, i, page, offset);
			if (!can_coalesce && i >= READ_ONCE(sysctl_max_skb_frags)) {
				mark_push(tp, skb);
				goto new_segment;
			}
			if (!sk_wmem_schedule(sk, copy))
				goto wait_for_space;
			if (can_coalesce) {
				skb_frag_size_add(&skb_shinfo(skb)->frags[i - 1], copy);
			} else {
				get_page(page);
				skb_fill_page_desc(skb, i, page, offset, copy);
			}
		}
		if (!(flags & MSG_NO_SHARED_FRAGS))
			skb_shinfo(skb)->tx_flags |= SKBTX_SHARED_FRAG;

		skb->len += unsigned(copy);
		skb->data_len += unsigned(copy);
		skb->truesize += unsigned(copy);
		sk_wmem_queued_add(sk, copy);
		sk_mem_charge(sk, copy);
		skb->ip_summed = CHECKSUM_PARTIAL;
		WRITE_ONCE(tp->write_seq, tp->write_seq + u32(copy));
		TCP_SKB_CB(skb)->end_seq += u32(copy);
		tcp_skb_pcount_set(skb, 0);
		if (!copied)
			TCP_SKB_CB(skb)->tcp_flags &= u8(~TCPHDR_PSH);

		copied += copy;
		offset += copy;
		size -= size_t(copy);
		if (!size)
			goto out;
		if (int(skb->len) < size_goal || (flags & MSG_OOB))
			continue;
		push_full_packet(sk, skb, mss_now);
		continue;

wait_for_space:
		set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
		tcp_push(sk, flags & ~MSG_MORE, mss_now, TCP_NAGLE_PUSH, size_goal);
		err = sk_stream_wait_memory(sk, &timeo);
		if (err)
			goto do_error;
		mss_now = tcp_send_mss(sk, &size_goal, flags);
	}

out:
	if (copied) {
		tcp_tx_timestamp(sk, sk->sk_tsflags);
		if (!(flags & MSG_SENDPAGE_NOTLAST))
			tcp_push(sk, flags, mss_now, tp->nonagle, size_goal);
	}
	return copied;

do_error:
	tcp_remove_empty_skb(sk, tcp_write_queue_tail(sk));
	if (copied)
		goto out;
out_err:
	return send_error(sk, flags, err);
}

int tcp_sendpage_locked(struct sock *sk, struct page *page, int offset, size_t size, int flags)
{
	if (!(sk->sk_route_caps & NETIF_F_SG))
		return int(sock_no_sendpage_locked(sk, page, offset, size, flags));
	tcp_rate_check_app_limited(sk);
	return int(do_tcp_sendpages(sk, page, offset, size, flags));
}

int tcp_sendpage(struct sock *sk, struct page *page, int offset, size_t size, int flags)
{
	lock_sock(sk);
	const int ret = tcp_sendpage_locked(sk, page, offset, size, flags);
	release_sock(sk);
	return ret;
}

} // extern "C"
