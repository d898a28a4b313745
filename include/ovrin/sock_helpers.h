// The transport socket's inline helpers over <ovrin/sock.h>, which
// includes this header at its end: memory accounting and room to write,
// packet owners, errors and wake-ups, peeking, the cached route, cookies,
// time stamps and drop counts, the sockfs inode, and waits.
#pragma once

#include <ovrin/sock.h>

// Memory.
inline int sk_mem_pages(int amt)
{
	return (amt + SK_MEM_QUANTUM - 1) >> SK_MEM_QUANTUM_SHIFT;
}

inline bool sk_has_account(const struct sock *sk)
{
	return !!sk->sk_prot->memory_allocated;
}

inline long sk_memory_allocated(const struct sock *sk)
{
	return atomic_long_read(sk->sk_prot->memory_allocated);
}

inline long sk_prot_mem_limits(const struct sock *sk, int index)
{
	return sk->sk_prot->sysctl_mem[index];
}

inline bool sk_has_memory_pressure(const struct sock *sk)
{
	return sk->sk_prot->memory_pressure != nullptr;
}

inline bool sk_under_memory_pressure(const struct sock *sk)
{
	if (!sk->sk_prot->memory_pressure)
		return false;
	return !!READ_ONCE(*sk->sk_prot->memory_pressure);
}

inline bool sk_wmem_schedule(struct sock *sk, int size)
{
	if (!sk_has_account(sk))
		return true;
	return size <= sk->sk_forward_alloc || __sk_mem_schedule(sk, size, SK_MEM_SEND);
}

inline bool sk_rmem_schedule(struct sock *sk, struct sk_buff *skb, int size)
{
	if (!sk_has_account(sk))
		return true;
	return size <= sk->sk_forward_alloc || __sk_mem_schedule(sk, size, SK_MEM_RECV) ||
	       (skb->pfmemalloc && sock_flag(sk, SOCK_MEMALLOC));
}

inline void sk_mem_reclaim(struct sock *sk)
{
	if (!sk_has_account(sk))
		return;
	if (sk->sk_forward_alloc >= SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk, sk->sk_forward_alloc);
}

// Keeps one byte forward, so the next charge of a busy socket does not
// go to the pool.
inline void sk_mem_reclaim_partial(struct sock *sk)
{
	if (!sk_has_account(sk))
		return;
	if (sk->sk_forward_alloc > SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk, sk->sk_forward_alloc - 1);
}

inline void sk_mem_charge(struct sock *sk, int size)
{
	if (!sk_has_account(sk))
		return;
	sk->sk_forward_alloc -= size;
}

inline void sk_mem_uncharge(struct sock *sk, int size)
{
	if (!sk_has_account(sk))
		return;
	sk->sk_forward_alloc += size;
}

inline int sk_wmem_alloc_get(const struct sock *sk)
{
	return int(refcount_read(&sk->sk_wmem_alloc)) - 1;
}

inline int sk_rmem_alloc_get(const struct sock *sk)
{
	return atomic_read(&sk->sk_rmem_alloc);
}

inline bool sk_has_allocations(const struct sock *sk)
{
	return sk_wmem_alloc_get(sk) || sk_rmem_alloc_get(sk);
}

inline int sock_wspace(struct sock *sk)
{
	int amt = 0;
	if (!(sk->sk_shutdown & SEND_SHUTDOWN)) {
		amt = sk->sk_sndbuf - int(refcount_read(&sk->sk_wmem_alloc));
		if (amt < 0)
			amt = 0;
	}
	return amt;
}

// Room to write: less than half the send buffer is in flight.
inline bool sock_writeable(const struct sock *sk)
{
	return int(refcount_read(&sk->sk_wmem_alloc)) < (READ_ONCE(sk->sk_sndbuf) >> 1);
}

inline int sk_stream_min_wspace(const struct sock *sk)
{
	return READ_ONCE(sk->sk_wmem_queued) >> 1;
}

inline int sk_stream_wspace(const struct sock *sk)
{
	return READ_ONCE(sk->sk_sndbuf) - READ_ONCE(sk->sk_wmem_queued);
}

inline bool __sk_stream_memory_free(const struct sock *sk, int wake)
{
	if (READ_ONCE(sk->sk_wmem_queued) >= READ_ONCE(sk->sk_sndbuf))
		return false;
	return sk->sk_prot->stream_memory_free ? sk->sk_prot->stream_memory_free(sk, wake) : true;
}

inline bool sk_stream_memory_free(const struct sock *sk)
{
	return __sk_stream_memory_free(sk, 0);
}

inline bool __sk_stream_is_writeable(const struct sock *sk, int wake)
{
	return sk_stream_wspace(sk) >= sk_stream_min_wspace(sk) && __sk_stream_memory_free(sk, wake);
}

inline bool sk_stream_is_writeable(const struct sock *sk)
{
	return __sk_stream_is_writeable(sk, 0);
}

// Under pressure a stream's send buffer shrinks to what it queues, to
// half of it, never below SOCK_MIN_STREAM_SNDBUF.
inline void sk_stream_moderate_sndbuf(struct sock *sk)
{
	if (sk->sk_userlocks & SOCK_SNDBUF_LOCK)
		return;
	int val = sk->sk_sndbuf < (sk->sk_wmem_queued >> 1) ? sk->sk_sndbuf : (sk->sk_wmem_queued >> 1);
	WRITE_ONCE(sk->sk_sndbuf, val > SOCK_MIN_STREAM_SNDBUF ? val : SOCK_MIN_STREAM_SNDBUF);
}

inline void sk_wmem_queued_add(struct sock *sk, int val)
{
	WRITE_ONCE(sk->sk_wmem_queued, sk->sk_wmem_queued + val);
}

// Frees a packet of the write queue, uncharging it.
inline void sk_wmem_free_skb(struct sock *sk, struct sk_buff *skb)
{
	sk_wmem_queued_add(sk, -int(skb->truesize));
	sk_mem_uncharge(sk, int(skb->truesize));
	__kfree_skb(skb);
}

// Owners.
inline void skb_set_owner_r(struct sk_buff *skb, struct sock *sk)
{
	skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = sock_rfree;
	atomic_add(int(skb->truesize), &sk->sk_rmem_alloc);
	sk_mem_charge(sk, int(skb->truesize));
}

// Frees a packet of the receive queue.
inline void sk_eat_skb(struct sock *sk, struct sk_buff *skb)
{
	__skb_unlink(skb, &sk->sk_receive_queue);
	__kfree_skb(skb);
}

// Errors.
inline int sock_error(struct sock *sk)
{
	if (likely(!READ_ONCE(sk->sk_err)))
		return 0;
	int err = xchg(&sk->sk_err, 0);
	return -err;
}

inline int sock_intr_errno(long timeo)
{
	return timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
}

inline long sock_rcvtimeo(const struct sock *sk, bool noblock)
{
	return noblock ? 0 : sk->sk_rcvtimeo;
}

inline long sock_sndtimeo(const struct sock *sk, bool noblock)
{
	return noblock ? 0 : sk->sk_sndtimeo;
}

inline int sock_rcvlowat(const struct sock *sk, int waitall, int len)
{
	int v = waitall ? len : (READ_ONCE(sk->sk_rcvlowat) < len ? READ_ONCE(sk->sk_rcvlowat) : len);
	return v ? v : 1;
}

// Wakes asynchronous waiters of the socket's file.
inline void sk_wake_async(const struct sock *sk, int how, int band)
{
	if (sock_flag(sk, SOCK_FASYNC))
		sock_wake_async(sk->sk_wq, how, band);
}

inline void sk_set_bit(int nr, struct sock *sk)
{
	if (sk->sk_wq)
		sk->sk_wq->flags |= 1UL << nr;
}

inline void sk_clear_bit(int nr, struct sock *sk)
{
	if (sk->sk_wq)
		sk->sk_wq->flags &= ~(1UL << nr);
}

// Peeking.
inline int sk_peek_offset(struct sock *sk, int flags)
{
	if (unlikely(flags & MSG_PEEK))
		return READ_ONCE(sk->sk_peek_off);
	return 0;
}

inline void sk_peek_offset_bwd(struct sock *sk, int val)
{
	s32 off = READ_ONCE(sk->sk_peek_off);
	if (unlikely(off >= 0)) {
		off = off - val > 0 ? off - val : 0;
		WRITE_ONCE(sk->sk_peek_off, off);
	}
}

inline void sk_peek_offset_fwd(struct sock *sk, int val)
{
	sk_peek_offset_bwd(sk, -val);
}

// The cached route.
inline struct dst_entry *__sk_dst_get(struct sock *sk)
{
	return READ_ONCE(sk->sk_dst_cache);
}

inline struct dst_entry *sk_dst_get(struct sock *sk)
{
	struct dst_entry *dst = READ_ONCE(sk->sk_dst_cache);
	if (dst && !atomic_inc_not_zero(&dst->__refcnt))
		dst = nullptr;
	return dst;
}

inline void sk_tx_queue_clear(struct sock *sk)
{
	sk->sk_tx_queue_mapping = 0xffff;
}

inline void __sk_dst_set(struct sock *sk, struct dst_entry *dst)
{
	struct dst_entry *old = sk->sk_dst_cache;
	sk_tx_queue_clear(sk);
	sk->sk_dst_pending_confirm = 0;
	WRITE_ONCE(sk->sk_dst_cache, dst);
	dst_release(old);
}

inline void sk_dst_set(struct sock *sk, struct dst_entry *dst)
{
	sk_tx_queue_clear(sk);
	sk->sk_dst_pending_confirm = 0;
	struct dst_entry *old = xchg(&sk->sk_dst_cache, dst);
	dst_release(old);
}

inline void __sk_dst_reset(struct sock *sk)
{
	__sk_dst_set(sk, nullptr);
}

inline void sk_dst_reset(struct sock *sk)
{
	sk_dst_set(sk, nullptr);
}

inline bool sk_can_gso(const struct sock *sk)
{
	return (sk->sk_route_caps & (netdev_features_t(sk->sk_gso_type) << NETIF_F_GSO_SHIFT)) != 0;
}

// Cookies.
inline u64 sock_gen_cookie(struct sock *sk)
{
	return __sock_gen_cookie(sk);
}

// A request socket's listener, or the socket itself.
inline struct sock *sk_to_full_sk(struct sock *sk)
{
	if (sk && sk->sk_state == TCP_NEW_SYN_RECV)
		sk = sk->__sk_common.skc_listener;
	return sk;
}

inline bool sk_fullsock(const struct sock *sk)
{
	return (1 << sk->sk_state) & ~(TCPF_TIME_WAIT | TCPF_NEW_SYN_RECV);
}

inline void sk_acceptq_removed(struct sock *sk)
{
	WRITE_ONCE(sk->sk_ack_backlog, sk->sk_ack_backlog - 1);
}

inline void sk_acceptq_added(struct sock *sk)
{
	WRITE_ONCE(sk->sk_ack_backlog, sk->sk_ack_backlog + 1);
}

inline bool sk_acceptq_is_full(const struct sock *sk)
{
	return READ_ONCE(sk->sk_ack_backlog) > READ_ONCE(sk->sk_max_ack_backlog);
}

// Transmit time-stamp requests of a packet from the socket's options.
inline void sock_tx_timestamp(const struct sock *sk, u16 tsflags, u8 *tx_flags)
{
	if (unlikely(tsflags))
		__sock_tx_timestamp(tsflags, tx_flags);
	if (unlikely(sock_flag(sk, SOCK_WIFI_STATUS)))
		*tx_flags |= SKBTX_WIFI_STATUS;
}

// What the receive paths add of stamps and drop counts.
inline void sock_recv_ts_and_drops(struct msghdr *msg, struct sock *sk, struct sk_buff *skb)
{
	constexpr unsigned long flags_ts_or_drops = (1UL << SOCK_RXQ_OVFL) | (1UL << SOCK_RCVTSTAMP);
	constexpr u16 tsflags_mask = SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_RAW_HARDWARE;
	if ((sk->sk_flags & flags_ts_or_drops) || (sk->sk_tsflags & tsflags_mask))
		__sock_recv_ts_and_drops(msg, sk, skb);
	else if (unlikely(sock_flag(sk, SOCK_TIMESTAMP)))
		sk->sk_stamp = skb->tstamp;
}

inline void sock_recv_timestamp(struct msghdr *msg, struct sock *sk, struct sk_buff *skb)
{
	// A stamp taken (a transmit report's) is shown when reporting software
	// stamps was asked for, without receive stamping.
	if (sock_flag(sk, SOCK_RCVTSTAMP) || (sk->sk_tsflags & SOF_TIMESTAMPING_RX_SOFTWARE) ||
	    (skb->tstamp && (sk->sk_tsflags & SOF_TIMESTAMPING_SOFTWARE)) ||
	    (skb_hwtstamps(skb)->hwtstamp && (sk->sk_tsflags & SOF_TIMESTAMPING_RAW_HARDWARE)))
		__sock_recv_timestamp(msg, sk, skb);
	else
		sk->sk_stamp = skb->tstamp;
	if (sock_flag(sk, SOCK_WIFI_STATUS) && skb->wifi_acked_valid)
		__sock_recv_wifi_status(msg, sk, skb);
}

// The socket layer's word at the end of a received packet's control
// block: the socket's drop count when it was queued.
struct sock_skb_cb {
	u32 dropcount;
};
#define SOCK_SKB_CB_OFFSET (sizeof(((struct sk_buff *)nullptr)->cb) - sizeof(struct sock_skb_cb))
#define SOCK_SKB_CB(skb) (reinterpret_cast<struct sock_skb_cb *>((skb)->cb + SOCK_SKB_CB_OFFSET))

// The drop count a packet carries to SO_RXQ_OVFL's message.
inline void sock_skb_set_dropcount(const struct sock *sk, struct sk_buff *skb)
{
	SOCK_SKB_CB(skb)->dropcount = sock_flag(sk, SOCK_RXQ_OVFL) ? u32(atomic_read(&sk->sk_drops)) : 0;
}

// A socket and its sockfs inode, allocated together.
struct socket_alloc {
	struct socket socket;
	struct inode vfs_inode;
};

inline struct socket *SOCKET_I(struct inode *inode)
{
	return &container_of(inode, struct socket_alloc, vfs_inode)->socket;
}

inline struct inode *SOCK_INODE(struct socket *socket)
{
	return &container_of(socket, struct socket_alloc, socket)->vfs_inode;
}

inline int skb_copy_datagram_msg(const struct sk_buff *from, int offset, struct msghdr *msg, int size)
{
	return skb_copy_datagram_iter(from, offset, &msg->msg_iter, size);
}

// Waits with the socket let go until the condition holds, the time-out
// runs out or a wake-up came: the condition, tested again with the
// socket held.
#define sk_wait_event(__sk, __timeo, __condition, __wait)                                \
	({                                                                               \
		int __rc;                                                                \
		release_sock(__sk);                                                      \
		__rc = __condition;                                                      \
		if (!__rc)                                                               \
			*(__timeo) = wait_woken(__wait, TASK_INTERRUPTIBLE, *(__timeo)); \
		lock_sock(__sk);                                                         \
		__rc = __condition;                                                      \
		__rc;                                                                    \
	})

inline void sock_poll_wait(struct file *filp, struct socket *sock, poll_table *p)
{
	if (!poll_does_not_wait(p))
		poll_wait(filp, &sock->wq.wait, p);
}
