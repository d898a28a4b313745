// Datagram helpers: taking the next packet of a socket's queue (or
// peeking at it, at an offset), waiting for one, dropping one that could
// not be delivered, copying packet data to and from an iterator wherever
// it lies (linear part, page fragments, fragment list), and the poll of
// datagram sockets.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/sched.h>
#include <ovrin/sock.h>
#include <uapi/ovrin/poll.h>

namespace {

bool connection_based(const struct sock *sk)
{
	return sk->sk_type == SOCK_SEQPACKET || sk->sk_type == SOCK_STREAM;
}

// Wakes a receiver for data or errors only, not for write space.
int receiver_wake_function(struct wait_queue_entry *wait, unsigned int mode, int sync, void *key)
{
	if (key && !(reinterpret_cast<uintptr_t>(key) & (POLLMASK_IN | POLLMASK_ERR)))
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

// The bytes [offset, offset + len) of a packet through fn(linear bytes)
// and page(page, offset, n); false when a step moved fewer bytes.
template <class Lin, class Pg>
bool datagram_walk(const struct sk_buff *skb, int offset, int len, Lin &&lin, Pg &&pg)
{
	int start = int(skb_headlen(skb));
	int copy = start - offset;
	if (copy > 0) {
		if (copy > len)
			copy = len;
		if (!lin(skb->data + offset, size_t(copy)))
			return false;
		len -= copy;
		offset += copy;
		if (!len)
			return true;
	}
	const struct skb_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; i < shinfo->nr_frags; i++) {
		const skb_frag_t *frag = &shinfo->frags[i];
		int end = start + int(skb_frag_size(frag));
		copy = end - offset;
		if (copy > 0) {
			if (copy > len)
				copy = len;
			if (!pg(skb_frag_page(frag), size_t(skb_frag_off(frag)) + size_t(offset - start), size_t(copy)))
				return false;
			len -= copy;
			offset += copy;
			if (!len)
				return true;
		}
		start = end;
	}
	for (const struct sk_buff *frag_iter = shinfo->frag_list; frag_iter; frag_iter = frag_iter->next) {
		int end = start + int(frag_iter->len);
		copy = end - offset;
		if (copy > 0) {
			if (copy > len)
				copy = len;
			if (!datagram_walk(frag_iter, offset - start, copy, lin, pg))
				return false;
			len -= copy;
			offset += copy;
			if (!len)
				return true;
		}
		start = end;
	}
	return !len;
}

} // namespace

extern "C" {

struct sk_buff *__skb_try_recv_from_queue(struct sock *, struct sk_buff_head *queue, unsigned int flags, int *off,
					  int *, struct sk_buff **last)
{
	int _off = *off;
	*last = queue->prev;
	struct sk_buff *skb;
	skb_queue_walk(queue, skb)
	{
		*last = skb;
		if (flags & MSG_PEEK) {
			// Peeking past a packet moves to the next one; an empty one
			// is peeked at once, then passed over.
			if (_off >= int(skb->len) && (skb->len || _off || skb->peeked)) {
				_off -= int(skb->len);
				continue;
			}
			skb->peeked = 1;
			refcount_inc(&skb->users);
		} else {
			__skb_unlink(skb, queue);
		}
		*off = _off;
		return skb;
	}
	return nullptr;
}

struct sk_buff *__skb_try_recv_datagram(struct sock *sk, struct sk_buff_head *queue, unsigned int flags, int *off,
					int *err, struct sk_buff **last)
{
	int error = sock_error(sk);
	if (error) {
		*err = error;
		return nullptr;
	}
	struct sk_buff *skb;
	{
		ovrin::spin_lock_irqsave_guard lock(queue->lock);
		skb = __skb_try_recv_from_queue(sk, queue, flags, off, &error, last);
	}
	if (skb)
		return skb;
	*err = error ? error : -EAGAIN;
	return nullptr;
}

int __skb_wait_for_more_packets(struct sock *sk, struct sk_buff_head *queue, int *err, long *timeo_p,
				const struct sk_buff *skb)
{
	DEFINE_WAIT_FUNC(wait, receiver_wake_function);
	prepare_to_wait_exclusive(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
	int error = sock_error(sk);
	if (error)
		goto out_err;
	// Something came since the queue was looked at.
	if (READ_ONCE(queue->prev) != skb)
		goto out;
	if (sk->sk_shutdown & RCV_SHUTDOWN)
		goto out_noerr;
	error = -ENOTCONN;
	if (connection_based(sk) && !(sk->sk_state == TCP_ESTABLISHED || sk->sk_state == TCP_LISTEN))
		goto out_err;
	if (signal_pending(current)) {
		error = sock_intr_errno(*timeo_p);
		goto out_err;
	}
	error = 0;
	*timeo_p = schedule_timeout(*timeo_p);
out:
	finish_wait(sk_sleep(sk), &wait);
	return error;
out_err:
	*err = error;
	goto out;
out_noerr:
	*err = 0;
	error = 1;
	goto out;
}

struct sk_buff *__skb_recv_datagram(struct sock *sk, struct sk_buff_head *sk_queue, unsigned int flags, int *off,
				    int *err)
{
	long timeo = sock_rcvtimeo(sk, flags & MSG_DONTWAIT);
	struct sk_buff *skb, *last;
	do {
		skb = __skb_try_recv_datagram(sk, sk_queue, flags, off, err, &last);
		if (skb)
			return skb;
		if (*err != -EAGAIN)
			break;
	} while (timeo && !__skb_wait_for_more_packets(sk, sk_queue, err, &timeo, last));
	return nullptr;
}

struct sk_buff *skb_recv_datagram(struct sock *sk, unsigned int flags, int noblock, int *err)
{
	int off = 0;
	return __skb_recv_datagram(sk, &sk->sk_receive_queue, flags | (noblock ? MSG_DONTWAIT : 0), &off, err);
}
EXPORT_SYMBOL_GPL(skb_recv_datagram);

void skb_free_datagram(struct sock *sk, struct sk_buff *skb)
{
	consume_skb(skb);
	sk_mem_reclaim_partial(sk);
}
EXPORT_SYMBOL_GPL(skb_free_datagram);

int __sk_queue_drop_skb(struct sock *sk, struct sk_buff_head *sk_queue, struct sk_buff *skb, unsigned int flags,
			void (*destructor)(struct sock *sk, struct sk_buff *skb))
{
	int err = 0;
	if (flags & MSG_PEEK) {
		// A peeked packet is still queued (unless another reader took
		// it meanwhile): take it out, with the peek's reference.
		err = -ENOENT;
		spin_lock_bh(&sk_queue->lock);
		if (skb->next) {
			__skb_unlink(skb, sk_queue);
			refcount_dec(&skb->users);
			if (destructor)
				destructor(sk, skb);
			err = 0;
		}
		spin_unlock_bh(&sk_queue->lock);
	}
	atomic_inc(&sk->sk_drops);
	return err;
}

int skb_kill_datagram(struct sock *sk, struct sk_buff *skb, unsigned int flags)
{
	int err = __sk_queue_drop_skb(sk, &sk->sk_receive_queue, skb, flags, nullptr);
	kfree_skb(skb);
	sk_mem_reclaim_partial(sk);
	return err;
}

int skb_copy_datagram_iter(const struct sk_buff *skb, int offset, struct iov_iter *to, int len)
{
	if (len < 0 || offset < 0 || offset > int(skb->len) - len)
		return -EFAULT;
	size_t before = iov_iter_count(to);
	bool ok = datagram_walk(
		skb, offset, len, [to](const u8 *p, size_t n) { return copy_to_iter(p, n, to) == n; },
		[to](struct page *page, size_t off, size_t n) { return copy_page_to_iter(page, off, n, to) == n; });
	if (ok)
		return 0;
	// Nothing of a failed copy counts: the caller may hand the same
	// iterator on.
	iov_iter_revert(to, before - iov_iter_count(to));
	return -EFAULT;
}
EXPORT_SYMBOL_GPL(skb_copy_datagram_iter);

int skb_copy_datagram_from_iter(struct sk_buff *skb, int offset, struct iov_iter *from, int len)
{
	if (len < 0 || offset < 0 || offset > int(skb->len) - len)
		return -EFAULT;
	bool ok = datagram_walk(
		skb, offset, len,
		[from](const u8 *p, size_t n) { return copy_from_iter(const_cast<u8 *>(p), n, from) == n; },
		[from](struct page *page, size_t off, size_t n) {
			return copy_page_from_iter(page, off, n, from) == n;
		});
	return ok ? 0 : -EFAULT;
}

int skb_copy_and_csum_datagram_msg(struct sk_buff *skb, int hlen, struct msghdr *msg)
{
	int chunk = int(skb->len) - hlen;
	if (!chunk)
		return 0;
	// The sum is checked over the whole packet before anything reaches
	// the reader, so a bad packet leaves the buffer untouched.
	if (skb->ip_summed != CHECKSUM_UNNECESSARY && __skb_checksum_complete(skb))
		return -EINVAL;
	if (int(msg_data_left(msg)) < chunk)
		chunk = int(msg_data_left(msg));
	return skb_copy_datagram_msg(skb, hlen, msg, chunk);
}

__poll_t datagram_poll(struct file *file, struct socket *sock, poll_table *wait)
{
	struct sock *sk = sock->sk;
	sock_poll_wait(file, sock, wait);
	__poll_t mask = 0;
	if (READ_ONCE(sk->sk_err) || !skb_queue_empty(&sk->sk_error_queue))
		mask |= POLLMASK_ERR | (sock_flag(sk, SOCK_SELECT_ERR_QUEUE) ? POLLMASK_PRI : 0);
	if (sk->sk_shutdown & RCV_SHUTDOWN)
		mask |= POLLMASK_RDHUP | POLLMASK_IN | POLLMASK_RDNORM;
	if (sk->sk_shutdown == SHUTDOWN_MASK)
		mask |= POLLMASK_HUP;
	if (!skb_queue_empty(&sk->sk_receive_queue))
		mask |= POLLMASK_IN | POLLMASK_RDNORM;
	if (connection_based(sk)) {
		if (sk->sk_state == TCP_CLOSE)
			mask |= POLLMASK_HUP;
		// Not writable while the connection is still being made.
		if (sk->sk_state == TCP_SYN_SENT)
			return mask;
	}
	if (sock_writeable(sk))
		mask |= POLLMASK_OUT | POLLMASK_WRNORM | POLLMASK_WRBAND;
	else
		sk_set_bit(SOCKWQ_ASYNC_NOSPACE, sk);
	return mask;
}
EXPORT_SYMBOL_GPL(datagram_poll);

} // extern "C"
