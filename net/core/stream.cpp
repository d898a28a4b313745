// Stream helpers: waking writers once half the queued bytes are free
// again, waiting for a connection, for the end of a close and for send
// memory, the error of a write on a broken stream (with SIGPIPE), and
// the queues' purge when a stream socket goes.
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/prandom.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/sock.h>

namespace {

bool sk_stream_closing(const struct sock *sk)
{
	return (1 << sk->sk_state) & (TCPF_FIN_WAIT1 | TCPF_CLOSING | TCPF_LAST_ACK);
}

} // namespace

extern "C" {

void sk_stream_write_space(struct sock *sk)
{
	struct socket *sock = sk->sk_socket;
	if (!__sk_stream_is_writeable(sk, 1) || !sock)
		return;
	clear_bit(SOCK_NOSPACE, &sock->flags);
	struct socket_wq *wq = sk->sk_wq;
	if (skwq_has_sleeper(wq))
		__wake_up(&wq->wait, TASK_INTERRUPTIBLE, 1,
			  reinterpret_cast<void *>(uintptr_t(POLLMASK_OUT | POLLMASK_WRNORM | POLLMASK_WRBAND)));
	if (wq && wq->fasync_list && !(sk->sk_shutdown & SEND_SHUTDOWN))
		sock_wake_async(wq, SOCK_WAKE_SPACE, POLL_OUT);
}

int sk_stream_wait_connect(struct sock *sk, long *timeo_p)
{
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	for (;;) {
		int err = sock_error(sk);
		if (err)
			return err;
		if ((1 << sk->sk_state) & (TCPF_ESTABLISHED | TCPF_CLOSE_WAIT))
			return 0;
		if (((1 << sk->sk_state) & ~(TCPF_SYN_SENT | TCPF_SYN_RECV)) || (sk->sk_shutdown & SEND_SHUTDOWN))
			return -EPIPE;
		if (!*timeo_p)
			return -EAGAIN;
		if (signal_pending(current))
			return sock_intr_errno(*timeo_p);
		add_wait_queue(sk_sleep(sk), &wait);
		sk->sk_write_pending++;
		sk_wait_event(sk, timeo_p, sk->sk_err || !((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV)),
			      &wait);
		remove_wait_queue(sk_sleep(sk), &wait);
		sk->sk_write_pending--;
	}
}

void sk_stream_wait_close(struct sock *sk, long timeout)
{
	if (!timeout)
		return;
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	add_wait_queue(sk_sleep(sk), &wait);
	do {
		if (sk_wait_event(sk, &timeout, !sk_stream_closing(sk), &wait))
			break;
	} while (!signal_pending(current) && timeout);
	remove_wait_queue(sk_sleep(sk), &wait);
}

int sk_stream_wait_memory(struct sock *sk, long *timeo_p)
{
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	int err = 0;
	long vm_wait = 0;
	long current_timeo = *timeo_p;
	// The queue has room, so the pool refused: back off a little while
	// rather than spin on it.
	if (sk_stream_memory_free(sk))
		current_timeo = vm_wait = long(prandom_u32() % (HZ / 5)) + 2;
	add_wait_queue(sk_sleep(sk), &wait);
	for (;;) {
		sk_set_bit(SOCKWQ_ASYNC_NOSPACE, sk);
		if (sk->sk_err || (sk->sk_shutdown & SEND_SHUTDOWN)) {
			err = -EPIPE;
			break;
		}
		if (!*timeo_p) {
			set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
			err = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			err = sock_intr_errno(*timeo_p);
			break;
		}
		sk_clear_bit(SOCKWQ_ASYNC_NOSPACE, sk);
		if (sk_stream_memory_free(sk) && !vm_wait)
			break;
		set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
		sk->sk_write_pending++;
		sk_wait_event(sk, &current_timeo,
			      sk->sk_err || (sk->sk_shutdown & SEND_SHUTDOWN) ||
				      (sk_stream_memory_free(sk) && !vm_wait),
			      &wait);
		sk->sk_write_pending--;
		if (vm_wait) {
			vm_wait -= current_timeo;
			current_timeo = *timeo_p;
			if (current_timeo != MAX_SCHEDULE_TIMEOUT && (current_timeo -= vm_wait) < 0)
				current_timeo = 0;
			vm_wait = 0;
		}
		*timeo_p = current_timeo;
	}
	remove_wait_queue(sk_sleep(sk), &wait);
	return err;
}

int sk_stream_error(struct sock *sk, int flags, int err)
{
	if (err == -EPIPE) {
		int serr = sock_error(sk);
		err = serr ? serr : -EPIPE;
	}
	if (err == -EPIPE && !(flags & MSG_NOSIGNAL))
		send_sig(SIGPIPE, current, 0);
	return err;
}

void sk_stream_kill_queues(struct sock *sk)
{
	__skb_queue_purge(&sk->sk_receive_queue);
	WARN_ON(!skb_queue_empty(&sk->sk_write_queue));
	sk_mem_reclaim(sk);
	WARN_ON(sk->sk_wmem_queued);
	WARN_ON(sk->sk_forward_alloc);
}

} // extern "C"
