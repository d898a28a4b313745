// Request sockets and a listener's request queue.  A request made by
// Fast Open holds a slot of the listener's Fast Open count while its
// child lives; when the child is reset before the listener accepted it,
// the request stays on the reset list for TCP_FASTOPEN_RST_DELAY jiffies
// so that a flood of such resets cannot free slots at once.
#include <ovrin/request_sock.h>
#include <ovrin/tcp.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

extern "C" {

void reqsk_queue_alloc(struct request_sock_queue *queue)
{
	spin_lock_init(&queue->rskq_lock);
	spin_lock_init(&queue->fastopenq.lock);
	queue->fastopenq.rskq_rst_head = nullptr;
	queue->fastopenq.rskq_rst_tail = nullptr;
	queue->fastopenq.qlen = 0;
	queue->rskq_accept_head = nullptr;
}

struct request_sock *reqsk_alloc(const struct request_sock_ops *ops, struct sock *sk_listener, bool attach_listener)
{
	auto *req =
		static_cast<struct request_sock *>(ops->slab ? kmem_cache_alloc(ops->slab, GFP_ATOMIC | __GFP_NOWARN)
							     : kmalloc(ops->obj_size, GFP_ATOMIC | __GFP_NOWARN));
	if (!req)
		return nullptr;
	memset(static_cast<void *>(req), 0, sizeof *req);
	req->rsk_listener = nullptr;
	if (attach_listener) {
		if (unlikely(!refcount_inc_not_zero(&sk_listener->sk_refcnt))) {
			if (ops->slab)
				kmem_cache_free(ops->slab, req);
			else
				kfree(req);
			return nullptr;
		}
		req->rsk_listener = sk_listener;
	}
	req->rsk_ops = ops;
	// The request lives in its listener's protocol's tables.
	if (sk_listener)
		req->__req_common.skc_prot = sk_listener->sk_prot;
	sk_node_init(&req->__req_common.skc_node);
	req->__req_common.skc_state = TCP_NEW_SYN_RECV;
	refcount_set(&req->rsk_refcnt, 1);
	return req;
}

void __reqsk_free(struct request_sock *req)
{
	if (req->rsk_ops->destructor)
		req->rsk_ops->destructor(req);
	if (req->rsk_listener)
		sock_put(req->rsk_listener);
	kfree(req->saved_syn);
	if (req->rsk_ops->slab)
		kmem_cache_free(req->rsk_ops->slab, req);
	else
		kfree(req);
}

void reqsk_fastopen_remove(struct sock *sk, struct request_sock *req, bool reset)
{
	struct sock *lsk = req->rsk_listener;
	struct fastopen_queue *fastopenq = &lsk->sk_accept_queue->fastopenq;
	{
		ovrin::spin_lock_bh_guard lock(fastopenq->lock);
		// Both views of the pending request go: the socket's and TCP's.
		sk->sk_fastopen_rsk = nullptr;
		tcp_sk(sk)->fastopen_rsk = nullptr;
		fastopenq->qlen--;
		req->tfo_listener = false;
		// The child was not accepted yet: the request goes with it.
		if (req->sk)
			return;
		if (!reset || lsk->sk_state != TCP_LISTEN) {
			// Released below, without the queue's lock.
		} else {
			// Kept a while on the reset list, counted again.
			req->rsk_timer.expires = jiffies + TCP_FASTOPEN_RST_DELAY;
			req->dl_next = nullptr;
			if (fastopenq->rskq_rst_head == nullptr)
				fastopenq->rskq_rst_head = req;
			else
				fastopenq->rskq_rst_tail->dl_next = req;
			fastopenq->rskq_rst_tail = req;
			fastopenq->qlen++;
			return;
		}
	}
	reqsk_put(req);
}

} // extern "C"
