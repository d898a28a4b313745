// TCP receive calls: in-order data from the receive queue handed to the
// user (waiting, peeking, urgent data, receive stamps and the queue-size
// message), in-kernel readers and splice, readiness for poll, the
// queue-size ioctls, the receive low-water mark, and the ACK a read
// owes the peer once it frees window.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_sock.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/net.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/socket.h>
#include <ovrin/tcp.h>
#include <ovrin/time.h>
#include <ovrin/uaccess.h>
#include <ovrin/vm_area.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/ioctl.h>
#include <uapi/ovrin/sockios.h>
#include <uapi/ovrin/time.h>

using ovrin::min;

namespace {

// The unsent-bytes ioctl of stream sockets.
constexpr unsigned int SIOCOUTQNSD = 0x894B;

// The control message of the bytes still readable (level IPPROTO_TCP).
constexpr int TCP_CM_INQ = 36;

// repair_queue values.
constexpr u8 TCP_NO_QUEUE = 0;
constexpr u8 TCP_SEND_QUEUE = 2;

// Control messages a call collected.
constexpr int TCP_CMSG_INQ = 1;
constexpr int TCP_CMSG_TS = 2;

// The receive stamps of the last stamped packet a call read.
struct recv_stamps {
	ktime_t sw;
	ktime_t hw;
};

// What a splice into a pipe still wants.
struct splice_state {
	struct pipe_inode_info *pipe;
	size_t len;
	unsigned int flags;
};

} // namespace

// A map of received pages: only the zero-copy receive puts pages in it,
// so it has no fault handler.
extern "C" constinit const struct vm_operations_struct tcp_vm_ops = {};

namespace {

// The window still open to the peer.
u32 receive_window(const struct tcp_sock *tp)
{
	const s32 win = s32(tp->rcv_wup + tp->rcv_wnd - tp->rcv_nxt);
	return win < 0 ? 0 : u32(win);
}

bool rmem_pressure(const struct sock *sk)
{
	if (READ_ONCE(tcp_memory_pressure))
		return true;
	const int rcvbuf = READ_ONCE(sk->sk_rcvbuf);
	return atomic_read(&sk->sk_rmem_alloc) > rcvbuf - (rcvbuf >> 3);
}

// Enough unread to wake a reader: the target, or less when holding on
// would stall the peer.
bool stream_is_readable(const struct sock *sk, int target)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const int avail = int(READ_ONCE(tp->rcv_nxt) - READ_ONCE(tp->copied_seq));
	if (avail > 0 && (avail >= target || rmem_pressure(sk) || receive_window(tp) <= inet_csk(sk)->icsk_ack.rcv_mss))
		return true;
	return sk->sk_prot->stream_memory_read ? sk->sk_prot->stream_memory_read(sk) : false;
}

void collect_stamps(const struct sk_buff *skb, struct recv_stamps *st)
{
	st->sw = skb->tstamp;
	st->hw = skb_hwtstamps(const_cast<struct sk_buff *>(skb))->hwtstamp;
}

struct timespec64 stamp_or_zero(ktime_t t)
{
	struct timespec64 ts = {};
	if (t)
		ts = ktime_to_timespec64(t);
	return ts;
}

// The stamps of a read as control messages: the socket-level stamp the
// socket asked for, then the three-stamp record when software or raw
// hardware reporting is on.
void put_recv_stamps(struct msghdr *msg, struct sock *sk, const struct recv_stamps *st)
{
	bool has_timestamping = false;
	struct timespec64 tss[3] = {};
	if (st->sw) {
		const struct timespec64 ts = ktime_to_timespec64(st->sw);
		if (sock_flag(sk, SOCK_RCVTSTAMP))
			put_cmsg_recv_stamp(msg, sk, &ts);
		if (sk->sk_tsflags & SOF_TIMESTAMPING_SOFTWARE) {
			tss[0] = ts;
			has_timestamping = true;
		}
	}
	if (st->hw && (sk->sk_tsflags & SOF_TIMESTAMPING_RAW_HARDWARE)) {
		tss[2] = stamp_or_zero(st->hw);
		has_timestamping = true;
	}
	if (!has_timestamping)
		return;
	put_cmsg_timestamping(msg, sk, tss);
}

// The urgent byte: read once (or peeked), never waited for.
int recv_urg(struct sock *sk, struct msghdr *msg, int len, int flags)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (sock_flag(sk, SOCK_URGINLINE) || !tp->urg_data || tp->urg_data == TCP_URG_READ)
		return -EINVAL;
	if (sk->sk_state == TCP_CLOSE && !sock_flag(sk, SOCK_DONE))
		return -ENOTCONN;
	if (tp->urg_data & TCP_URG_VALID) {
		const char c = char(tp->urg_data);
		int err = 0;
		if (!(flags & MSG_PEEK))
			tp->urg_data = TCP_URG_READ;
		msg->msg_flags |= MSG_OOB;
		if (len > 0) {
			if (!(flags & MSG_TRUNC) && copy_to_iter(&c, 1, &msg->msg_iter) != 1)
				err = -EFAULT;
			len = 1;
		} else {
			msg->msg_flags |= MSG_TRUNC;
		}
		return err ? err : len;
	}
	if (sk->sk_state == TCP_CLOSE || (sk->sk_shutdown & RCV_SHUTDOWN))
		return 0;
	return -EAGAIN;
}

// Copies up to len bytes of the packets of one queue to the message:
// bytes copied, or -EFAULT when none could be.
int peek_queue_bytes(struct sk_buff *skb, struct msghdr *msg, int *left, int *copied)
{
	const int n = min(int(skb->len), *left);
	if (n <= 0)
		return 0;
	if (skb_copy_datagram_msg(skb, 0, msg, n))
		return -EFAULT;
	*left -= n;
	*copied += n;
	return 0;
}

// Repair mode's view of the send side: the sent and then the unsent
// bytes, as much as fits.
int peek_sndq(struct sock *sk, struct msghdr *msg, int len)
{
	int copied = 0, left = len, err = 0;
	for (struct rb_node *p = rb_first(&tcp_rtx_queue_root(sk)); p && left > 0 && !err; p = rb_next(p))
		err = peek_queue_bytes(rb_entry(p, struct sk_buff, rbnode), msg, &left, &copied);
	for (struct sk_buff *skb = tcp_send_head(sk); skb && left > 0 && !err;
	     skb = tcp_skb_is_last(sk, skb) ? nullptr : skb->next)
		err = peek_queue_bytes(skb, msg, &left, &copied);
	return copied ? copied : err;
}

int recvmsg_locked(struct sock *sk, struct msghdr *msg, size_t len, int nonblock, int flags, struct recv_stamps *stamps,
		   int *cmsg_flags)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int copied = 0;
	u32 peek_seq = 0;
	u32 *seq;
	u32 urg_hole = 0;
	struct sk_buff *skb, *last;

	if (sk->sk_state == TCP_LISTEN)
		return -ENOTCONN;
	if (tp->recvmsg_inq)
		*cmsg_flags = TCP_CMSG_INQ;
	long timeo = sock_rcvtimeo(sk, nonblock);

	if (flags & MSG_OOB)
		return recv_urg(sk, msg, int(len), flags);

	if (unlikely(tp->repair)) {
		if (!(flags & MSG_PEEK))
			return -EPERM;
		if (tp->repair_queue == TCP_SEND_QUEUE)
			return peek_sndq(sk, msg, int(len));
		if (tp->repair_queue == TCP_NO_QUEUE)
			return -EINVAL;
	}

	seq = &tp->copied_seq;
	if (flags & MSG_PEEK) {
		peek_seq = tp->copied_seq;
		seq = &peek_seq;
	}
	const int target = sock_rcvlowat(sk, flags & MSG_WAITALL, int(min(len, size_t(INT_MAX))));

	do {
		u32 offset = 0;
		size_t used;

		// At the urgent mark a read stops once it has something; a
		// signal the mark raised ends it at once.
		if (tp->urg_data && tp->urg_seq == *seq) {
			if (copied)
				break;
			if (signal_pending(current)) {
				copied = timeo ? sock_intr_errno(timeo) : -EAGAIN;
				break;
			}
		}

		last = skb_peek_tail(&sk->sk_receive_queue);
		skb_queue_walk(&sk->sk_receive_queue, skb)
		{
			last = skb;
			if (WARN(before(*seq, TCP_SKB_CB(skb)->seq),
				 "TCP recvmsg seq # bug: copied %X, seq %X, rcvnxt %X, fl %X\n", *seq,
				 TCP_SKB_CB(skb)->seq, tp->rcv_nxt, flags))
				break;
			offset = *seq - TCP_SKB_CB(skb)->seq;
			if (unlikely(TCP_SKB_CB(skb)->tcp_flags & TCPHDR_SYN)) {
				printk_once(KERN_ERR "TCP: %s: found a SYN, please report !\n", "tcp_recvmsg");
				offset--;
			}
			if (offset < skb->len)
				goto found_ok_skb;
			if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)
				goto found_fin_ok;
			WARN(!(flags & MSG_PEEK), "TCP recvmsg seq # bug 2: copied %X, seq %X, rcvnxt %X, fl %X\n",
			     *seq, TCP_SKB_CB(skb)->seq, tp->rcv_nxt, flags);
		}

		// Nothing queued at the cursor.
		if (copied >= target && !READ_ONCE(sk->sk_backlog.tail))
			break;
		if (copied) {
			if (sk->sk_err || sk->sk_state == TCP_CLOSE || (sk->sk_shutdown & RCV_SHUTDOWN) || !timeo ||
			    signal_pending(current))
				break;
		} else {
			if (sock_flag(sk, SOCK_DONE))
				break;
			if (sk->sk_err) {
				copied = sock_error(sk);
				break;
			}
			if (sk->sk_shutdown & RCV_SHUTDOWN)
				break;
			if (sk->sk_state == TCP_CLOSE) {
				copied = -ENOTCONN;
				break;
			}
			if (!timeo) {
				copied = -EAGAIN;
				break;
			}
			if (signal_pending(current)) {
				copied = sock_intr_errno(timeo);
				break;
			}
		}

		tcp_cleanup_rbuf(sk, copied);
		if (copied >= target) {
			// Only the backlog: letting go runs it.
			release_sock(sk);
			lock_sock(sk);
		} else {
			sk_wait_data(sk, &timeo, last);
		}
		if ((flags & MSG_PEEK) && peek_seq - u32(copied) - urg_hole != tp->copied_seq) {
			if (net_ratelimit())
				pr_debug("TCP: TCP(%s:%d): Application bug, race in MSG_PEEK\n", current->comm,
					 task_pid_nr(current));
			peek_seq = tp->copied_seq;
		}
		continue;

found_ok_skb:
		used = skb->len - offset;
		if (len < used)
			used = len;
		if (tp->urg_data) {
			const u32 urg_offset = tp->urg_seq - *seq;
			if (urg_offset < used) {
				if (!urg_offset) {
					if (!sock_flag(sk, SOCK_URGINLINE)) {
						WRITE_ONCE(*seq, *seq + 1);
						urg_hole++;
						offset++;
						used--;
						if (!used)
							goto skip_copy;
					}
				} else {
					used = urg_offset;
				}
			}
		}
		if (!(flags & MSG_TRUNC)) {
			if (skb_copy_datagram_msg(skb, int(offset), msg, int(used))) {
				if (!copied)
					copied = -EFAULT;
				break;
			}
		}
		WRITE_ONCE(*seq, *seq + u32(used));
		copied += int(used);
		len -= used;
		tcp_rcv_space_adjust(sk);

skip_copy:
		if (tp->urg_data && after(tp->copied_seq, tp->urg_seq)) {
			tp->urg_data = 0;
			tcp_fast_path_check(sk);
		}
		if (TCP_SKB_CB(skb)->has_rxtstamp) {
			collect_stamps(skb, stamps);
			*cmsg_flags |= TCP_CMSG_TS;
		}
		if (used + offset < skb->len)
			continue;
		if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)
			goto found_fin_ok;
		if (!(flags & MSG_PEEK))
			sk_eat_skb(sk, skb);
		continue;

found_fin_ok:
		// The FIN takes a sequence number and ends the read.
		WRITE_ONCE(*seq, *seq + 1);
		if (!(flags & MSG_PEEK))
			sk_eat_skb(sk, skb);
		break;
	} while (len > 0);

	tcp_cleanup_rbuf(sk, copied);
	return copied;
}

} // namespace

extern "C" {

int tcp_inq(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	if ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV))
		return 0;
	if (!sock_flag(sk, SOCK_URGINLINE) && tp->urg_data && !before(tp->urg_seq, tp->copied_seq) &&
	    before(tp->urg_seq, tp->rcv_nxt))
		return int(tp->urg_seq - tp->copied_seq);
	int answ = int(tp->rcv_nxt - tp->copied_seq);
	// The FIN is no byte to read.
	if (answ && sock_flag(sk, SOCK_DONE))
		answ--;
	return answ;
}

int tcp_inq_hint(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u32 copied_seq = READ_ONCE(tp->copied_seq);
	const u32 rcv_nxt = READ_ONCE(tp->rcv_nxt);
	int inq = int(rcv_nxt - copied_seq);
	if (unlikely(inq < 0 || copied_seq != READ_ONCE(tp->copied_seq))) {
		lock_sock(sk);
		inq = int(tp->rcv_nxt - tp->copied_seq);
		release_sock(sk);
	}
	// After the FIN the reader should read on, to see the end.
	if (inq == 0 && sock_flag(sk, SOCK_DONE))
		inq = 1;
	return inq;
}

int tcp_peek_len(struct socket *sock)
{
	return tcp_inq(sock->sk);
}

void tcp_cleanup_rbuf(struct sock *sk, int copied)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const struct inet_connection_sock *icsk = inet_csk(sk);
	bool time_to_ack = false;
	struct sk_buff *skb = skb_peek(&sk->sk_receive_queue);

	WARN(skb && !before(tp->copied_seq, TCP_SKB_CB(skb)->end_seq), "cleanup rbuf bug: copied %X seq %X rcvnxt %X\n",
	     tp->copied_seq, TCP_SKB_CB(skb)->end_seq, tp->rcv_nxt);

	if (inet_csk_ack_scheduled(sk)) {
		// More than a segment unacknowledged, or the reader emptied a
		// queue the peer pushed into (in interactive mode only once it
		// pushed twice).
		if (tp->rcv_nxt - tp->rcv_wup > icsk->icsk_ack.rcv_mss ||
		    (copied > 0 &&
		     ((icsk->icsk_ack.pending & ICSK_ACK_PUSHED2) ||
		      ((icsk->icsk_ack.pending & ICSK_ACK_PUSHED) && !inet_csk_in_pingpong_mode(sk))) &&
		     !atomic_read(&sk->sk_rmem_alloc)))
			time_to_ack = true;
	}

	// A read that lets the window at least double is announced now.
	if (copied > 0 && !time_to_ack && !(sk->sk_shutdown & RCV_SHUTDOWN)) {
		const u32 rcv_window_now = receive_window(tp);
		if (2 * rcv_window_now <= tp->window_clamp) {
			const u32 new_window = __tcp_select_window(sk);
			if (new_window && new_window >= 2 * rcv_window_now)
				time_to_ack = true;
		}
	}
	if (time_to_ack)
		tcp_send_ack(sk);
}

int tcp_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int nonblock, int flags, int *addr_len)
{
	if (unlikely(flags & MSG_ERRQUEUE))
		return inet_recv_error(sk, msg, int(len), addr_len);
	struct recv_stamps stamps = {};
	int cmsg_flags = 0;
	lock_sock(sk);
	const int ret = recvmsg_locked(sk, msg, len, nonblock, flags, &stamps, &cmsg_flags);
	release_sock(sk);
	if (cmsg_flags && ret >= 0) {
		if (cmsg_flags & TCP_CMSG_TS)
			put_recv_stamps(msg, sk, &stamps);
		if (cmsg_flags & TCP_CMSG_INQ) {
			int inq = tcp_inq_hint(sk);
			put_cmsg(msg, IPPROTO_TCP, TCP_CM_INQ, sizeof inq, &inq);
		}
	}
	return ret;
}

struct sk_buff *tcp_recv_skb(struct sock *sk, u32 seq, u32 *off)
{
	struct sk_buff *skb;
	while ((skb = skb_peek(&sk->sk_receive_queue))) {
		u32 offset = seq - TCP_SKB_CB(skb)->seq;
		if (unlikely(TCP_SKB_CB(skb)->tcp_flags & TCPHDR_SYN)) {
			printk_once(KERN_ERR "TCP: %s: found a SYN, please report !\n", "tcp_recv_skb");
			offset--;
		}
		if (offset < skb->len || (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)) {
			*off = offset;
			return skb;
		}
		// Wholly read already.
		sk_eat_skb(sk, skb);
	}
	return nullptr;
}

int tcp_read_sock(struct sock *sk, read_descriptor_t *desc, sk_read_actor_t recv_actor)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb;
	u32 seq = tp->copied_seq;
	u32 offset = 0;
	int copied = 0;

	if (sk->sk_state == TCP_LISTEN)
		return -ENOTCONN;
	while ((skb = tcp_recv_skb(sk, seq, &offset))) {
		if (offset < skb->len) {
			size_t len = skb->len - offset;
			// Reading stops at the urgent mark.
			if (tp->urg_data) {
				const u32 urg_offset = tp->urg_seq - seq;
				if (urg_offset < len)
					len = urg_offset;
				if (!len)
					break;
			}
			int used = recv_actor(desc, skb, offset, len);
			if (used <= 0) {
				if (!copied)
					copied = used;
				break;
			}
			if (WARN_ON_ONCE(size_t(used) > len))
				used = int(len);
			seq += u32(used);
			copied += used;
			offset += u32(used);
			// The actor may have let the socket go meanwhile, and the
			// queue may have been collapsed: look the packet up again,
			// and go on with it if it grew.
			skb = tcp_recv_skb(sk, seq - 1, &offset);
			if (!skb)
				break;
			if (offset + 1 != skb->len)
				continue;
		}
		if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN) {
			sk_eat_skb(sk, skb);
			++seq;
			break;
		}
		sk_eat_skb(sk, skb);
		if (!desc->count)
			break;
		WRITE_ONCE(tp->copied_seq, seq);
	}
	WRITE_ONCE(tp->copied_seq, seq);
	tcp_rcv_space_adjust(sk);
	if (copied > 0) {
		tcp_recv_skb(sk, seq, &offset);
		tcp_cleanup_rbuf(sk, copied);
	}
	return copied;
}

int tcp_splice_data_recv(read_descriptor_t *rd_desc, struct sk_buff *skb, unsigned int offset, size_t len)
{
	struct splice_state *tss = static_cast<struct splice_state *>(rd_desc->arg.data);
	const int ret =
		skb_splice_bits(skb, skb->sk, offset, tss->pipe, unsigned(min(rd_desc->count, len)), tss->flags);
	if (ret > 0)
		rd_desc->count -= size_t(ret);
	return ret;
}

ssize_t tcp_splice_read(struct socket *sock, loff_t *ppos, struct pipe_inode_info *pipe, size_t len, unsigned int flags)
{
	struct sock *sk = sock->sk;
	struct splice_state tss = {.pipe = pipe, .len = len, .flags = flags};
	ssize_t spliced = 0;
	int ret = 0;

	if (unlikely(ppos && *ppos))
		return -ESPIPE;

	lock_sock(sk);
	long timeo = sock_rcvtimeo(sk, sock->file && (sock->file->f_flags & O_NONBLOCK));
	while (tss.len) {
		read_descriptor_t rd_desc = {.count = tss.len, .arg = {.data = &tss}};
		ret = tcp_read_sock(sk, &rd_desc, tcp_splice_data_recv);
		if (ret < 0)
			break;
		if (!ret) {
			if (spliced || sock_flag(sk, SOCK_DONE))
				break;
			if (sk->sk_err) {
				ret = sock_error(sk);
				break;
			}
			if (sk->sk_shutdown & RCV_SHUTDOWN)
				break;
			if (sk->sk_state == TCP_CLOSE) {
				ret = -ENOTCONN;
				break;
			}
			if (!timeo) {
				ret = -EAGAIN;
				break;
			}
			// Something is queued but nothing could be read: urgent
			// data at the cursor.  Waiting would not change that.
			if (!skb_queue_empty(&sk->sk_receive_queue))
				break;
			sk_wait_data(sk, &timeo, nullptr);
			if (signal_pending(current)) {
				ret = sock_intr_errno(timeo);
				break;
			}
			continue;
		}
		tss.len -= size_t(ret);
		spliced += ret;
		if (!timeo)
			break;
		release_sock(sk);
		lock_sock(sk);
		if (sk->sk_err || sk->sk_state == TCP_CLOSE || (sk->sk_shutdown & RCV_SHUTDOWN) ||
		    signal_pending(current))
			break;
	}
	release_sock(sk);
	return spliced ? spliced : ret;
}

__poll_t tcp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait)
{
	struct sock *sk = sock->sk;
	const struct tcp_sock *tp = tcp_sk(sk);
	__poll_t mask = 0;

	sock_poll_wait(file, sock, wait);
	const int state = READ_ONCE(sk->sk_state);
	if (state == TCP_LISTEN)
		return reqsk_queue_empty(&inet_csk(sk)->icsk_accept_queue) ? 0 : EPOLLIN | EPOLLRDNORM;

	const u8 shutdown = READ_ONCE(sk->sk_shutdown);
	if (shutdown == SHUTDOWN_MASK || state == TCP_CLOSE)
		mask |= EPOLLHUP;
	if (shutdown & RCV_SHUTDOWN)
		mask |= EPOLLIN | EPOLLRDNORM | EPOLLRDHUP;

	// A connection still opening has nothing to read or room to write,
	// unless it is a Fast Open child that may already carry data.
	if (state != TCP_SYN_SENT && (state != TCP_SYN_RECV || READ_ONCE(tp->fastopen_rsk))) {
		int target = sock_rcvlowat(sk, 0, INT_MAX);
		if (READ_ONCE(tp->urg_seq) == READ_ONCE(tp->copied_seq) && !sock_flag(sk, SOCK_URGINLINE) &&
		    tp->urg_data)
			target++;
		if (stream_is_readable(sk, target))
			mask |= EPOLLIN | EPOLLRDNORM;

		if (!(shutdown & SEND_SHUTDOWN)) {
			if (__sk_stream_is_writeable(sk, 1)) {
				mask |= EPOLLOUT | EPOLLWRNORM;
			} else {
				// Ask for the wake-up first, then look again, so
				// that room freed meanwhile is not missed.
				sk_set_bit(SOCKWQ_ASYNC_NOSPACE, sk);
				set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
				smp_mb__after_atomic();
				if (__sk_stream_is_writeable(sk, 1))
					mask |= EPOLLOUT | EPOLLWRNORM;
			}
		} else {
			mask |= EPOLLOUT | EPOLLWRNORM;
		}
		if (tp->urg_data & TCP_URG_VALID)
			mask |= EPOLLPRI;
	} else if (state == TCP_SYN_SENT && inet_sk(sk)->defer_connect) {
		// The first write sends the SYN with its data.
		mask |= EPOLLOUT | EPOLLWRNORM;
	}

	barrier();
	if (READ_ONCE(sk->sk_err) || !skb_queue_empty(&sk->sk_error_queue))
		mask |= EPOLLERR;
	return mask;
}

__cold int tcp_ioctl(struct sock *sk, int cmd, unsigned long arg)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	int answ;
	switch (unsigned(cmd)) {
	case FIONREAD: {
		if (sk->sk_state == TCP_LISTEN)
			return -EINVAL;
		const bool slow = lock_sock_fast(sk);
		answ = tcp_inq(sk);
		unlock_sock_fast(sk, slow);
		break;
	}
	case SIOCATMARK:
		answ = tp->urg_data && READ_ONCE(tp->urg_seq) == READ_ONCE(tp->copied_seq);
		break;
	case TIOCOUTQ:
		if (sk->sk_state == TCP_LISTEN)
			return -EINVAL;
		if ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV))
			answ = 0;
		else
			answ = int(READ_ONCE(tp->write_seq) - tp->snd_una);
		break;
	case SIOCOUTQNSD:
		if (sk->sk_state == TCP_LISTEN)
			return -EINVAL;
		if ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV))
			answ = 0;
		else
			answ = int(READ_ONCE(tp->write_seq) - READ_ONCE(tp->snd_nxt));
		break;
	default:
		return -ENOIOCTLCMD;
	}
	return put_user(answ, user_ptr<int>(arg));
}

int tcp_mmap(struct file *file, struct socket *sock, struct vm_area_struct *vma)
{
	if (vma->vm_flags & (VM_WRITE | VM_EXEC))
		return -EPERM;
	vma->vm_flags &= ~(VM_MAYWRITE | VM_MAYEXEC);
	vma->vm_flags |= VM_MIXEDMAP;
	vma->vm_ops = &tcp_vm_ops;
	return 0;
}

int tcp_set_rcvlowat(struct sock *sk, int val)
{
	int cap;
	if (sk->sk_userlocks & SOCK_RCVBUF_LOCK)
		cap = sk->sk_rcvbuf >> 1;
	else
		cap = READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_rmem[2]) >> 1;
	val = min(val, cap);
	WRITE_ONCE(sk->sk_rcvlowat, val ? val : 1);
	// A reader may be satisfied by what is queued already.
	tcp_data_ready(sk);
	if (sk->sk_userlocks & SOCK_RCVBUF_LOCK)
		return 0;
	val <<= 1;
	if (val > sk->sk_rcvbuf) {
		WRITE_ONCE(sk->sk_rcvbuf, val);
		tcp_sk(sk)->window_clamp = u32(tcp_win_from_space(sk, val));
	}
	return 0;
}

} // extern "C"
