// A socket's receive and error queues: packets charged and queued after
// the filter, error reports woken to the owner, waiting for data with the
// socket let go, and the time-stamp and drop-count messages a receive
// adds when the socket's options ask for them.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fcntl.h>
#include <ovrin/filter.h>
#include <ovrin/sched.h>
#include <ovrin/sock.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/errqueue.h>

namespace {

void sock_rmem_free(struct sk_buff *skb)
{
	atomic_sub(int(skb->truesize), &skb->sk->sk_rmem_alloc);
}

bool is_icmp_err_skb(struct sk_buff *skb)
{
	return skb && (SKB_EXT_ERR(skb)->ee.ee_origin == SO_EE_ORIGIN_ICMP ||
		       SKB_EXT_ERR(skb)->ee.ee_origin == SO_EE_ORIGIN_ICMP6);
}

// A stamp into *ts unless it is unset.
bool ktime_to_timespec64_cond(ktime_t kt, struct timespec64 *ts)
{
	if (!kt)
		return false;
	*ts = ktime_to_timespec64(kt);
	return true;
}

} // namespace

extern "C" {

int __sock_queue_rcv_skb(struct sock *sk, struct sk_buff *skb)
{
	if (atomic_read(&sk->sk_rmem_alloc) >= READ_ONCE(sk->sk_rcvbuf)) {
		atomic_inc(&sk->sk_drops);
		return -ENOMEM;
	}
	if (!sk_rmem_schedule(sk, skb, int(skb->truesize))) {
		atomic_inc(&sk->sk_drops);
		return -ENOBUFS;
	}
	skb->dev = nullptr;
	skb_set_owner_r(skb, sk);
	// The route may go before the reader comes: keep it alive.
	skb_dst_force(skb);
	sock_skb_set_dropcount(sk, skb);
	skb_queue_tail(&sk->sk_receive_queue, skb);
	if (!sock_flag(sk, SOCK_DEAD))
		sk->sk_data_ready(sk);
	return 0;
}
EXPORT_SYMBOL_GPL(__sock_queue_rcv_skb);

int sock_queue_rcv_skb(struct sock *sk, struct sk_buff *skb)
{
	int err = sk_filter(sk, skb);
	if (err)
		return err;
	return __sock_queue_rcv_skb(sk, skb);
}

int sock_queue_err_skb(struct sock *sk, struct sk_buff *skb)
{
	if (unsigned(atomic_read(&sk->sk_rmem_alloc)) + skb->truesize >= unsigned(READ_ONCE(sk->sk_rcvbuf)))
		return -ENOMEM;
	skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = sock_rmem_free;
	atomic_add(int(skb->truesize), &sk->sk_rmem_alloc);
	// Marks it as a report, not data.
	skb->pkt_type = PACKET_OUTGOING;
	skb_dst_force(skb);
	skb_queue_tail(&sk->sk_error_queue, skb);
	if (!sock_flag(sk, SOCK_DEAD))
		sk->sk_error_report(sk);
	return 0;
}

struct sk_buff *sock_dequeue_err_skb(struct sock *sk)
{
	struct sk_buff_head *q = &sk->sk_error_queue;
	struct sk_buff *skb, *skb_next = nullptr;
	bool icmp_next = false;
	{
		ovrin::spin_lock_irqsave_guard lock(q->lock);
		skb = __skb_dequeue(q);
		if (skb && (skb_next = skb_peek(q)) != nullptr) {
			icmp_next = is_icmp_err_skb(skb_next);
			if (icmp_next)
				sk->sk_err = int(SKB_EXT_ERR(skb_next)->ee.ee_errno);
		}
	}
	// The pending error follows the queue: the next ICMP report's, or
	// none once the last one is read.
	if (is_icmp_err_skb(skb) && !icmp_next)
		sk->sk_err = 0;
	if (skb_next)
		sk->sk_error_report(sk);
	return skb;
}

int sock_recv_errqueue(struct sock *sk, struct msghdr *msg, int len, int level, int type)
{
	struct sk_buff *skb = sock_dequeue_err_skb(sk);
	if (!skb)
		return -EAGAIN;
	int copied = int(skb->len);
	if (copied > len) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	int err = skb_copy_datagram_msg(skb, 0, msg, copied);
	if (!err) {
		sock_recv_timestamp(msg, sk, skb);
		struct sock_exterr_skb *serr = SKB_EXT_ERR(skb);
		put_cmsg(msg, level, type, sizeof(serr->ee), &serr->ee);
		msg->msg_flags |= MSG_ERRQUEUE;
		err = copied;
	}
	kfree_skb(skb);
	return err;
}

int sk_wait_data(struct sock *sk, long *timeo, const struct sk_buff *skb)
{
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	add_wait_queue(sk_sleep(sk), &wait);
	sk_set_bit(SOCKWQ_ASYNC_WAITDATA, sk);
	int rc = sk_wait_event(sk, timeo, skb_peek_tail(&sk->sk_receive_queue) != skb, &wait);
	sk_clear_bit(SOCKWQ_ASYNC_WAITDATA, sk);
	remove_wait_queue(sk_sleep(sk), &wait);
	return rc;
}

void put_cmsg_recv_stamp(struct msghdr *msg, const struct sock *sk, const struct timespec64 *stamp)
{
	const bool new_tstamp = sock_flag(sk, SOCK_TSTAMP_NEW);
	const struct timespec64 ts = *stamp;
	if (sock_flag(sk, SOCK_RCVTSTAMPNS)) {
		if (new_tstamp) {
			struct __kernel_timespec kts = {ts.tv_sec, ts.tv_nsec};
			put_cmsg(msg, SOL_SOCKET, SO_TIMESTAMPNS_NEW, sizeof kts, &kts);
		} else {
			struct old_timespec32 ots = {s32(ts.tv_sec), s32(ts.tv_nsec)};
			put_cmsg(msg, SOL_SOCKET, SO_TIMESTAMPNS_OLD, sizeof ots, &ots);
		}
	} else {
		if (new_tstamp) {
			struct __kernel_sock_timeval tv = {ts.tv_sec, ts.tv_nsec / 1000};
			put_cmsg(msg, SOL_SOCKET, SO_TIMESTAMP_NEW, sizeof tv, &tv);
		} else {
			struct __kernel_old_timeval tv = {long(ts.tv_sec), ts.tv_nsec / 1000};
			put_cmsg(msg, SOL_SOCKET, SO_TIMESTAMP_OLD, sizeof tv, &tv);
		}
	}
}

void put_cmsg_timestamping(struct msghdr *msg, const struct sock *sk, const struct timespec64 *tss)
{
	const bool new_tstamp = sock_flag(sk, SOCK_TSTAMP_NEW);
	if (new_tstamp) {
		struct scm_timestamping64 t = {};
		for (int i = 0; i < 3; i++) {
			t.ts[i].tv_sec = tss[i].tv_sec;
			t.ts[i].tv_nsec = tss[i].tv_nsec;
		}
		put_cmsg_scm_timestamping64(msg, &t);
	} else {
		struct scm_timestamping t = {};
		for (int i = 0; i < 3; i++) {
			t.ts[i].tv_sec = long(tss[i].tv_sec);
			t.ts[i].tv_nsec = tss[i].tv_nsec;
		}
		put_cmsg_scm_timestamping(msg, &t);
	}
}

void __sock_recv_timestamp(struct msghdr *msg, struct sock *sk, struct sk_buff *skb)
{
	bool need_software_tstamp = sock_flag(sk, SOCK_RCVTSTAMP);
	// Stamping came on after the packet arrived: it gets the time now.
	if (need_software_tstamp && skb->tstamp == 0)
		__net_timestamp(skb);
	if (need_software_tstamp) {
		const struct timespec64 ts = ktime_to_timespec64(skb->tstamp);
		put_cmsg_recv_stamp(msg, sk, &ts);
	}

	struct timespec64 tss[3] = {};
	bool empty = true;
	if ((sk->sk_tsflags & SOF_TIMESTAMPING_SOFTWARE) && ktime_to_timespec64_cond(skb->tstamp, &tss[0]))
		empty = false;
	if ((sk->sk_tsflags & SOF_TIMESTAMPING_RAW_HARDWARE) &&
	    ktime_to_timespec64_cond(skb_hwtstamps(skb)->hwtstamp, &tss[2]))
		empty = false;
	if (empty)
		return;
	put_cmsg_timestamping(msg, sk, tss);
	// A transmit report carrying a TCP connection's statistics.
	if (skb->pkt_type == PACKET_OUTGOING && skb->len && SKB_EXT_ERR(skb)->opt_stats)
		put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMPING_OPT_STATS, int(skb->len), skb->data);
}

void __sock_recv_wifi_status(struct msghdr *msg, struct sock *, struct sk_buff *skb)
{
	if (!skb->wifi_acked_valid)
		return;
	int ack = skb->wifi_acked;
	put_cmsg(msg, SOL_SOCKET, SCM_WIFI_STATUS, sizeof ack, &ack);
}

void __sock_recv_ts_and_drops(struct msghdr *msg, struct sock *sk, struct sk_buff *skb)
{
	sock_recv_timestamp(msg, sk, skb);
	if (sock_flag(sk, SOCK_RXQ_OVFL) && skb && SOCK_SKB_CB(skb)->dropcount) {
		u32 drops = SOCK_SKB_CB(skb)->dropcount;
		put_cmsg(msg, SOL_SOCKET, SO_RXQ_OVFL, sizeof drops, &drops);
	}
}
EXPORT_SYMBOL_GPL(__sock_recv_ts_and_drops);

void __sock_tx_timestamp(u16 tsflags, u8 *tx_flags)
{
	u8 flags = *tx_flags;
	if (tsflags & SOF_TIMESTAMPING_TX_HARDWARE)
		flags |= SKBTX_HW_TSTAMP;
	if (tsflags & SOF_TIMESTAMPING_TX_SOFTWARE)
		flags |= SKBTX_SW_TSTAMP;
	if (tsflags & SOF_TIMESTAMPING_TX_SCHED)
		flags |= SKBTX_SCHED_TSTAMP;
	*tx_flags = flags;
}

void sock_enable_timestamp(struct sock *sk, enum sock_flags flag)
{
	if (!sock_flag(sk, flag))
		sock_set_flag(sk, flag);
}

__cold int sock_gettstamp(struct socket *sock, user_ptr<void> userstamp, bool timeval, bool time32)
{
	struct sock *sk = sock->sk;
	ktime_t stamp = READ_ONCE(sk->sk_stamp);
	if (stamp == SK_DEFAULT_STAMP)
		return -ENOENT;
	if (stamp == 0) {
		stamp = ktime_get_real();
		WRITE_ONCE(sk->sk_stamp, stamp);
	}
	struct timespec64 ts = ktime_to_timespec64(stamp);
	if (timeval)
		ts.tv_nsec /= 1000;
	if (time32) {
		struct old_timespec32 ots = {s32(ts.tv_sec), s32(ts.tv_nsec)};
		return copy_to_user(userstamp, &ots, sizeof ots) ? -EFAULT : 0;
	}
	struct __kernel_timespec kts = {ts.tv_sec, ts.tv_nsec};
	return copy_to_user(userstamp, &kts, sizeof kts) ? -EFAULT : 0;
}

void sk_send_sigurg(struct sock *sk)
{
	if (sk->sk_socket && sk->sk_socket->file)
		if (send_sigurg(&sk->sk_socket->file->f_owner))
			sk_wake_async(sk, SOCK_WAKE_URG, POLL_PRI);
}

} // extern "C"
