// Requests of connections not yet accepted (request sockets), and a
// listener's request queue: its accept list and the Fast Open part with
// its list of requests reset before their child was accepted.
#pragma once

#include <ovrin/bug.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <ovrin/timer.h>

struct request_sock;
struct saved_syn;

// A kind of request: its object cache, the SYN-ACK retransmission
// (0 or an error), the ACK and reset it sends for the listener, its
// destructor and what a SYN-ACK timeout records.
struct request_sock_ops {
	int family;
	unsigned int obj_size;
	struct kmem_cache *slab;
	char *slab_name;
	int (*rtx_syn_ack)(const struct sock *sk, struct request_sock *req);
	void (*send_ack)(const struct sock *sk, struct sk_buff *skb, struct request_sock *req);
	void (*send_reset)(const struct sock *sk, struct sk_buff *skb);
	void (*destructor)(struct request_sock *req);
	void (*syn_ack_timeout)(const struct request_sock *req);
};

struct request_sock {
	struct sock_common __req_common;
#define rsk_refcnt __req_common.skc_refcnt
#define rsk_listener __req_common.skc_listener
	struct request_sock *dl_next;
	u16 mss;
	u8 num_retrans;
	u8 syncookie : 1;
	u8 num_timeout : 7;
	// Made for a Fast Open child; the listener's Fast Open count holds it.
	u8 tfo_listener : 1;
	u32 ts_recent;
	struct timer_list rsk_timer;
	const struct request_sock_ops *rsk_ops;
	// The child, until accept takes it.
	struct sock *sk;
	// The SYN's headers, for a listener with the save-SYN option.
	struct saved_syn *saved_syn;
	u32 secid;
	u32 peer_secid;
};

// How long a reset Fast Open request stays on the reset list (jiffies).
#define TCP_FASTOPEN_RST_DELAY 15000

struct tcp_fastopen_context;

struct fastopen_queue {
	// Requests whose child was reset before the listener accepted it:
	// they hold a Fast Open slot until their timer runs out.
	struct request_sock *rskq_rst_head;
	struct request_sock *rskq_rst_tail;
	spinlock_t lock;
	int qlen;
	int max_qlen;
	// The listener's own Fast Open keys (null: the namespace's).
	struct tcp_fastopen_context *ctx;
};

struct request_sock_queue {
	spinlock_t rskq_lock;
	u8 rskq_defer_accept;
	u32 synflood_warned;
	atomic_t qlen;
	atomic_t young;
	struct request_sock *rskq_accept_head;
	struct request_sock *rskq_accept_tail;
	struct fastopen_queue fastopenq;
};

__BEGIN_DECLS
// Sets a listener's queue up, empty.
void reqsk_queue_alloc(struct request_sock_queue *queue);
// The Fast Open child sk of req goes (reset: it was reset): see
// request_sock.cpp.
void reqsk_fastopen_remove(struct sock *sk, struct request_sock *req, bool reset);
// A request of ops' kind for the listener (a reference on it when
// attach_listener), or null.
struct request_sock *reqsk_alloc(const struct request_sock_ops *ops, struct sock *sk_listener, bool attach_listener);
void __reqsk_free(struct request_sock *req);
__END_DECLS

// Frees a request nobody holds any more.
static inline void reqsk_free(struct request_sock *req)
{
	WARN_ON_ONCE(refcount_read(&req->rsk_refcnt) != 0);
	__reqsk_free(req);
}

inline void reqsk_put(struct request_sock *req)
{
	if (refcount_dec_and_test(&req->rsk_refcnt))
		reqsk_free(req);
}
