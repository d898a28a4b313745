// The connection-oriented socket core: bind's port choice and the reuse
// rules, listening and accepting, the request queue with its SYN-ACK
// retransmission timer, children cloned from a listener, the end of
// orphaned sockets, routes of requests and children, the transmit timers
// and the path-MTU update of the cached route.
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_timewait_sock.h>
#include <ovrin/ip.h>
#include <ovrin/lock_held.h>
#include <ovrin/module.h>
#include <ovrin/random.h>
#include <ovrin/route.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/sock_reuseport.h>
#include <ovrin/tcp.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/in.h>

namespace {

struct inet_bind_hashbucket *bind_head(struct inet_hashinfo *h, const struct net *net, unsigned short port)
{
	return &h->bhash[inet_bhashfn(net, port, h->bhash_size)];
}

struct inet_bind_bucket *find_bucket(struct inet_bind_hashbucket *head, const struct net *net, unsigned short port,
				     int l3mdev)
{
	struct inet_bind_bucket *tb;
	hlist_for_each_entry(tb, &head->chain, node) {
		if (net_eq(ib_net(tb), net) && tb->port == port && tb->l3mdev == l3mdev)
			return tb;
	}
	return nullptr;
}

bool bound_dev_compatible(const struct sock *sk, const struct sock *sk2)
{
	return !sk->sk_bound_dev_if || !sk2->sk_bound_dev_if || sk->sk_bound_dev_if == sk2->sk_bound_dev_if;
}

// Members of one owner's reuseport group may share a port (a TIME-WAIT
// socket counts as the owner's).
bool reuseport_shares(const struct sock *sk, const struct sock *sk2, kuid_t uid)
{
	return sk->sk_reuseport && sk2->sk_reuseport && !READ_ONCE(sk->sk_reuseport_cb) &&
	       (sk2->sk_state == TCP_TIME_WAIT || uid_eq(uid, sock_i_uid(const_cast<struct sock *>(sk2))));
}

// The strict reuse-port record: the recorded wildcard matches any
// address of sk, not the other way round.
bool fast_addr_match(const struct inet_bind_bucket *tb, const struct sock *sk)
{
	if (tb->fast_sk_family != AF_INET || sk->sk_family != AF_INET)
		return false;
	if (sk->sk_ipv6only)
		return false;
	return !tb->fast_rcv_saddr || tb->fast_rcv_saddr == sk->sk_rcv_saddr;
}

bool sk_reuseport_match(const struct inet_bind_bucket *tb, const struct sock *sk)
{
	if (tb->fastreuseport <= 0)
		return false;
	if (!sk->sk_reuseport || READ_ONCE(sk->sk_reuseport_cb))
		return false;
	if (!uid_eq(tb->fastuid, sock_i_uid(const_cast<struct sock *>(sk))))
		return false;
	if (tb->fastreuseport == 1)
		return true;
	return fast_addr_match(tb, sk);
}

void record_fast_owner(struct inet_bind_bucket *tb, struct sock *sk)
{
	tb->fastuid = sock_i_uid(sk);
	tb->fast_rcv_saddr = sk->sk_rcv_saddr;
	tb->fast_ipv6_only = sk->sk_ipv6only;
	tb->fast_sk_family = sk->sk_family;
	memset(tb->fast_v6_rcv_saddr, 0, sizeof tb->fast_v6_rcv_saddr);
}

// bind's search for a free port: the bucket (locked in *headp, which the
// caller releases) or null.
struct inet_bind_bucket *find_open_port(struct sock *sk, struct inet_bind_hashbucket **headp, int *port_ret)
{
	struct inet_hashinfo *hinfo = sk->sk_prot->hashinfo;
	struct net *net = sock_net(sk);
	int l3mdev = inet_sk_bound_l3mdev(sk);
	bool relax = false;
	int attempt_half = sk->sk_reuse == SK_CAN_REUSE ? 1 : 0;
	for (;;) {
		int low, high;
		inet_get_local_port_range(net, &low, &high);
		high++;
		if (high - low < 4)
			attempt_half = 0;
		if (attempt_half) {
			int half = low + (((high - low) >> 2) << 1);
			if (attempt_half == 1)
				high = half;
			else
				low = half;
		}
		int remaining = high - low;
		if (likely(remaining > 1))
			remaining &= ~1;
		u32 offset = get_random_u32() % u32(remaining);
		// bind prefers the parity connect's choice leaves alone.
		offset |= 1U;
		for (;;) {
			int port = low + int(offset);
			for (int i = 0; i < remaining; i += 2, port += 2) {
				if (unlikely(port >= high))
					port -= remaining;
				if (inet_is_local_reserved_port(net, static_cast<unsigned short>(port)))
					continue;
				struct inet_bind_hashbucket *head =
					bind_head(hinfo, net, static_cast<unsigned short>(port));
				spin_lock_bh(&head->lock);
				struct inet_bind_bucket *tb =
					find_bucket(head, net, static_cast<unsigned short>(port), l3mdev);
				if (!tb || !inet_csk_bind_conflict(sk, tb, relax, false)) {
					// Taken: the caller creates the bucket when there is none.
					*headp = head;
					*port_ret = port;
					return tb;
				}
				spin_unlock_bh(&head->lock);
				cond_resched();
			}
			offset--;
			if (!(offset & 1))
				continue;
			break;
		}
		if (attempt_half == 1) {
			attempt_half = 2;
			continue;
		}
		if (READ_ONCE(net->ipv4.sysctl_ip_autobind_reuse) && !relax) {
			relax = true;
			continue;
		}
		*headp = nullptr;
		*port_ret = 0;
		return nullptr;
	}
}

// Takes the first request off the accept queue (under its lock).
struct request_sock *reqsk_queue_remove(struct request_sock_queue *queue, struct sock *parent)
{
	ovrin::spin_lock_bh_guard lock(queue->rskq_lock);
	struct request_sock *req = queue->rskq_accept_head;
	if (req) {
		sk_acceptq_removed(parent);
		WRITE_ONCE(queue->rskq_accept_head, req->dl_next);
		if (!queue->rskq_accept_head)
			queue->rskq_accept_tail = nullptr;
	}
	return req;
}

void reqsk_queue_removed(struct request_sock_queue *queue, const struct request_sock *req)
{
	if (req->num_timeout == 0)
		atomic_dec(&queue->young);
	atomic_dec(&queue->qlen);
}

void reqsk_queue_added(struct request_sock_queue *queue)
{
	atomic_inc(&queue->young);
	atomic_inc(&queue->qlen);
}

// Waits for a connection to accept: 0, or the error.
int inet_csk_wait_for_connect(struct sock *sk, long timeo)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	int err;
	for (;;) {
		DEFINE_WAIT(wait);
		prepare_to_wait_exclusive(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
		release_sock(sk);
		if (reqsk_queue_empty(&icsk->icsk_accept_queue))
			timeo = schedule_timeout(timeo);
		lock_sock(sk);
		finish_wait(sk_sleep(sk), &wait);
		err = 0;
		if (!reqsk_queue_empty(&icsk->icsk_accept_queue))
			break;
		err = -EINVAL;
		if (sk->sk_state != TCP_LISTEN)
			break;
		err = sock_intr_errno(timeo);
		if (signal_pending(current))
			break;
		err = -EAGAIN;
		if (!timeo)
			break;
	}
	return err;
}

void inet_child_forget(struct sock *sk, struct request_sock *req, struct sock *child)
{
	sk->sk_prot->disconnect(child, O_NONBLOCK);
	sock_orphan(child);
	if (sk->sk_prot->orphan_count)
		atomic_inc(sk->sk_prot->orphan_count);
	if (sk->sk_protocol == IPPROTO_TCP && req->tfo_listener) {
		BUG_ON(child->sk_fastopen_rsk != req);
		BUG_ON(tcp_sk(child)->fastopen_rsk != req);
		BUG_ON(sk != req->rsk_listener);
		child->sk_fastopen_rsk = nullptr;
		tcp_sk(child)->fastopen_rsk = nullptr;
	}
	inet_csk_destroy_sock(child);
}

bool reqsk_queue_unlink(struct request_sock *req)
{
	struct sock *rsk = reinterpret_cast<struct sock *>(req);
	struct inet_hashinfo *hashinfo = rsk->sk_prot->hashinfo;
	ovrin::spin_lock_guard lock(*inet_ehash_lockp(hashinfo, rsk->sk_hash));
	if (hlist_nulls_unhashed(&rsk->sk_nulls_node))
		return false;
	hlist_nulls_del_init_rcu(&rsk->sk_nulls_node);
	return true;
}

// The SYN-ACK retransmission timer of one pending request.
void reqsk_timer_handler(struct timer_list *t)
{
	struct request_sock *req = container_of(t, struct request_sock, rsk_timer);
	struct sock *sk_listener = req->rsk_listener;
	struct net *net = sock_net(sk_listener);
	struct inet_connection_sock *icsk = inet_csk(sk_listener);
	struct request_sock_queue *queue = &icsk->icsk_accept_queue;

	if (READ_ONCE(sk_listener->sk_state) == TCP_LISTEN) {
		int max_syn_ack_retries = icsk->icsk_syn_retries ? icsk->icsk_syn_retries
								 : READ_ONCE(net->ipv4.sysctl_tcp_synack_retries);
		// The expiry count has seven bits: more retries would wrap it
		// and keep the request for ever.
		if (max_syn_ack_retries > REQSK_TIMEOUTS_MAX)
			max_syn_ack_retries = REQSK_TIMEOUTS_MAX;
		int thresh = max_syn_ack_retries;
		// A queue filling up with old requests (their SYN-ACKs went
		// unanswered more than once) gives them fewer retries, so that
		// young ones find room.
		int qlen = reqsk_queue_len(queue);
		int backlog = int(READ_ONCE(sk_listener->sk_max_ack_backlog));
		if ((qlen << 1) > (backlog > 8 ? backlog : 8)) {
			int young = reqsk_queue_len_young(queue) << 1;
			while (thresh > 2) {
				if (qlen < young)
					break;
				thresh--;
				young <<= 1;
			}
		}
		bool expire, resend;
		u8 defer = READ_ONCE(queue->rskq_defer_accept);
		bool acked = inet_rsk(req)->acked;
		if (defer) {
			expire = req->num_timeout >= thresh && (!acked || req->num_timeout >= defer);
			resend = !acked || req->num_timeout >= defer - 1;
		} else {
			expire = req->num_timeout >= thresh;
			resend = true;
		}
		if (req->rsk_ops->syn_ack_timeout)
			req->rsk_ops->syn_ack_timeout(req);
		if (!expire && (!resend || !inet_rtx_syn_ack(sk_listener, req) || acked)) {
			if (req->num_timeout++ == 0)
				atomic_dec(&queue->young);
			mod_timer(&req->rsk_timer, jiffies + reqsk_timeout(req->num_timeout, TCP_RTO_MAX));
			return;
		}
	}
	inet_csk_reqsk_queue_drop_and_put(sk_listener, req);
}

// The child carries its listener's upper-layer protocol (copied with the
// socket) with a module reference of its own, and the protocol's state.
void clone_ulp(const struct request_sock *req, struct sock *newsk, const gfp_t priority)
{
	const struct tcp_ulp_ops *ulp = inet_csk(newsk)->icsk_ulp_ops;
	if (!ulp)
		return;
	__module_get(ulp->owner);
	if (ulp->clone)
		ulp->clone(req, newsk, priority);
}

} // namespace

extern "C" {

bool inet_is_local_reserved_port(const struct net *net, unsigned short port)
{
	const unsigned long *map = net->ipv4.sysctl_local_reserved_ports;
	return map && test_bit(port, map);
}

bool inet_rcv_saddr_equal(const struct sock *sk, const struct sock *sk2, bool match_wildcard)
{
	if (sk2->sk_ipv6only)
		return false;
	if (sk->sk_rcv_saddr == sk2->sk_rcv_saddr)
		return true;
	return match_wildcard && (!sk->sk_rcv_saddr || !sk2->sk_rcv_saddr);
}

bool inet_rcv_saddr_any(const struct sock *sk)
{
	return !sk->sk_rcv_saddr;
}

bool inet_csk_bind_conflict(const struct sock *sk, const struct inet_bind_bucket *tb, bool relax, bool reuseport_ok)
{
	bool reuse = sk->sk_reuse;
	kuid_t uid = sock_i_uid(const_cast<struct sock *>(sk));
	struct sock *sk2;
	hlist_for_each_entry(sk2, &tb->owners, sk_bind_node) {
		if (sk == sk2 || !bound_dev_compatible(sk, sk2))
			continue;
		if (reuse && sk2->sk_reuse && sk2->sk_state != TCP_LISTEN) {
			if ((!relax || (!reuseport_ok && reuseport_shares(sk, sk2, uid))) &&
			    inet_rcv_saddr_equal(sk, sk2, true))
				return true;
		} else if (!reuseport_ok || !reuseport_shares(sk, sk2, uid)) {
			if (inet_rcv_saddr_equal(sk, sk2, true))
				return true;
		}
	}
	return false;
}

void inet_csk_update_fastreuse(struct inet_bind_bucket *tb, struct sock *sk)
{
	bool reuse = sk->sk_reuse && sk->sk_state != TCP_LISTEN;
	if (hlist_empty(&tb->owners)) {
		tb->fastreuse = reuse;
		if (sk->sk_reuseport) {
			tb->fastreuseport = 1;
			record_fast_owner(tb, sk);
		} else {
			tb->fastreuseport = 0;
		}
		return;
	}
	if (!reuse)
		tb->fastreuse = 0;
	if (sk->sk_reuseport) {
		// A socket the fast path would not let in makes it strict: only
		// the recorded owner's address may pass it from now on.
		if (!sk_reuseport_match(tb, sk)) {
			tb->fastreuseport = 2;
			record_fast_owner(tb, sk);
		}
	} else {
		tb->fastreuseport = 0;
	}
}

int inet_csk_get_port(struct sock *sk, unsigned short snum)
{
	bool reuse = sk->sk_reuse && sk->sk_state != TCP_LISTEN;
	struct inet_hashinfo *hinfo = sk->sk_prot->hashinfo;
	struct net *net = sock_net(sk);
	int l3mdev = inet_sk_bound_l3mdev(sk);
	struct inet_bind_hashbucket *head;
	struct inet_bind_bucket *tb;
	int port = snum;

	if (!port) {
		tb = find_open_port(sk, &head, &port);
		if (!head)
			return 1;
	} else {
		head = bind_head(hinfo, net, snum);
		spin_lock_bh(&head->lock);
		tb = find_bucket(head, net, snum, l3mdev);
	}
	// head is locked from here on.
	int ret = 1;
	if (!tb) {
		tb = inet_bind_bucket_create(hinfo->bind_bucket_cachep, net, head, static_cast<unsigned short>(port),
					     l3mdev);
		if (!tb)
			goto out;
	} else if (snum && !hlist_empty(&tb->owners)) {
		bool ok = sk->sk_reuse == SK_FORCE_REUSE || (tb->fastreuse > 0 && reuse) ||
			  sk_reuseport_match(tb, sk) || !inet_csk_bind_conflict(sk, tb, true, true);
		if (!ok)
			goto out;
	}
	inet_csk_update_fastreuse(tb, sk);
	if (!inet_csk(sk)->icsk_bind_hash)
		inet_bind_hash(sk, tb, static_cast<unsigned short>(port));
	WARN_ON(inet_csk(sk)->icsk_bind_hash != tb);
	ret = 0;
out:
	spin_unlock_bh(&head->lock);
	return ret;
}

int inet_csk_listen_start(struct sock *sk, int backlog)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct inet_sock *inet = inet_sk(sk);
	// Every child takes its listener's upper-layer protocol.
	if (icsk->icsk_ulp_ops && !icsk->icsk_ulp_ops->clone)
		return -EINVAL;
	reqsk_queue_alloc(&icsk->icsk_accept_queue);
	sk->sk_accept_queue = &icsk->icsk_accept_queue;
	sk->sk_ack_backlog = 0;
	inet_csk_delack_init(sk);
	inet_sk_state_store(sk, TCP_LISTEN);
	if (!sk->sk_prot->get_port(sk, inet->inet_num)) {
		inet->inet_sport = htons(inet->inet_num);
		sk_dst_reset(sk);
		int err = sk->sk_prot->hash(sk);
		if (likely(!err))
			return 0;
		inet_sk_set_state(sk, TCP_CLOSE);
		return err;
	}
	inet_sk_set_state(sk, TCP_CLOSE);
	return -EADDRINUSE;
}

void inet_csk_listen_stop(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct request_sock_queue *queue = &icsk->icsk_accept_queue;
	struct request_sock *req;
	while ((req = reqsk_queue_remove(queue, sk)) != nullptr) {
		struct sock *child = req->sk;
		local_bh_disable();
		bh_lock_sock(child);
		WARN_ON(sock_owned_by_user(child));
		sock_hold(child);
		inet_child_forget(sk, req, child);
		reqsk_put(req);
		bh_unlock_sock(child);
		local_bh_enable();
		sock_put(child);
		cond_resched();
	}
	if (queue->fastopenq.rskq_rst_head) {
		struct request_sock *next;
		{
			ovrin::spin_lock_bh_guard lock(queue->fastopenq.lock);
			req = queue->fastopenq.rskq_rst_head;
			queue->fastopenq.rskq_rst_head = nullptr;
		}
		while (req) {
			next = req->dl_next;
			reqsk_put(req);
			req = next;
		}
	}
	WARN_ON_ONCE(sk->sk_ack_backlog);
}

struct sock *inet_csk_accept(struct sock *sk, int flags, int *err, bool kern)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct request_sock_queue *queue = &icsk->icsk_accept_queue;
	struct request_sock *req;
	struct sock *newsk = nullptr;
	int error;

	lock_sock(sk);
	error = -EINVAL;
	if (sk->sk_state != TCP_LISTEN)
		goto out_err;
	if (reqsk_queue_empty(queue)) {
		long timeo = sock_rcvtimeo(sk, flags & O_NONBLOCK);
		error = -EAGAIN;
		if (!timeo)
			goto out_err;
		error = inet_csk_wait_for_connect(sk, timeo);
		if (error)
			goto out_err;
	}
	req = reqsk_queue_remove(queue, sk);
	newsk = req->sk;
	if (sk->sk_protocol == IPPROTO_TCP && req->tfo_listener) {
		ovrin::spin_lock_bh_guard lock(queue->fastopenq.lock);
		if (req->tfo_listener) {
			// The handshake is not finished: the request stays for
			// the Fast Open path, which frees it.
			req->sk = nullptr;
			req = nullptr;
		}
	}
	release_sock(sk);
	if (req)
		reqsk_put(req);
	return newsk;
out_err:
	release_sock(sk);
	*err = error;
	return nullptr;
}

void inet_csk_reqsk_queue_hash_add(struct sock *sk, struct request_sock *req, unsigned long timeout)
{
	timer_setup(&req->rsk_timer, reqsk_timer_handler, TIMER_PINNED);
	mod_timer(&req->rsk_timer, jiffies + timeout);
	inet_ehash_insert(reinterpret_cast<struct sock *>(req), nullptr, nullptr);
	// The table, the timer and the caller.
	refcount_set(&req->rsk_refcnt, 2 + 1);
	reqsk_queue_added(&inet_csk(sk)->icsk_accept_queue);
}

struct sock *inet_csk_reqsk_queue_add(struct sock *sk, struct request_sock *req, struct sock *child)
{
	struct request_sock_queue *queue = &inet_csk(sk)->icsk_accept_queue;
	ovrin::spin_lock_guard lock(queue->rskq_lock);
	if (unlikely(sk->sk_state != TCP_LISTEN)) {
		inet_child_forget(sk, req, child);
		return nullptr;
	}
	req->sk = child;
	req->dl_next = nullptr;
	if (queue->rskq_accept_head == nullptr)
		WRITE_ONCE(queue->rskq_accept_head, req);
	else
		queue->rskq_accept_tail->dl_next = req;
	queue->rskq_accept_tail = req;
	sk_acceptq_added(sk);
	return child;
}

bool inet_csk_reqsk_queue_drop(struct sock *sk, struct request_sock *req)
{
	bool unlinked = reqsk_queue_unlink(req);
	// From the timer's own handler the timer is no longer pending: no
	// waiting for ourselves.
	if (timer_pending(&req->rsk_timer) && del_timer_sync(&req->rsk_timer))
		reqsk_put(req);
	if (unlinked) {
		reqsk_queue_removed(&inet_csk(sk)->icsk_accept_queue, req);
		reqsk_put(req);
	}
	return unlinked;
}

void inet_csk_reqsk_queue_drop_and_put(struct sock *sk, struct request_sock *req)
{
	inet_csk_reqsk_queue_drop(sk, req);
	reqsk_put(req);
}

struct sock *inet_csk_complete_hashdance(struct sock *sk, struct sock *child, struct request_sock *req, bool own_req)
{
	if (own_req) {
		inet_csk_reqsk_queue_drop(sk, req);
		reqsk_queue_removed(&inet_csk(sk)->icsk_accept_queue, req);
		if (inet_csk_reqsk_queue_add(sk, req, child))
			return child;
	}
	// Another path owns the request, or the listener closed.
	bh_unlock_sock(child);
	sock_put(child);
	return nullptr;
}

int inet_rtx_syn_ack(const struct sock *parent, struct request_sock *req)
{
	int err = req->rsk_ops->rtx_syn_ack(parent, req);
	if (!err)
		req->num_retrans++;
	return err;
}

struct sock *inet_csk_clone_lock(const struct sock *sk, const struct request_sock *req, const gfp_t priority)
{
	struct sock *newsk = sk_clone_lock(sk, priority);
	if (!newsk)
		return nullptr;
	struct inet_connection_sock *newicsk = inet_csk(newsk);
	inet_sk_set_state(newsk, TCP_SYN_RECV);
	newicsk->icsk_bind_hash = nullptr;
	inet_sk(newsk)->inet_dport = inet_rsk(req)->ir_rmt_port;
	inet_sk(newsk)->inet_num = inet_rsk(req)->ir_num;
	inet_sk(newsk)->inet_sport = htons(inet_rsk(req)->ir_num);
	// Listeners are freed after a grace period; children are not.
	sock_reset_flag(newsk, SOCK_RCU_FREE);
	inet_sk(newsk)->mc_list = nullptr;
	newsk->sk_mark = inet_rsk(req)->ir_mark;
	atomic64_set(&newsk->sk_cookie, atomic64_read(&inet_rsk(req)->ir_cookie));
	newicsk->icsk_retransmits = 0;
	newicsk->icsk_backoff = 0;
	newicsk->icsk_probes_out = 0;
	newicsk->icsk_probes_tstamp = 0;
	newicsk->icsk_accept_queue = {};
	newsk->sk_accept_queue = nullptr;
	INIT_HLIST_NODE(&newicsk->icsk_listen_portaddr_node);
	clone_ulp(req, newsk, priority);
	security_inet_csk_clone(newsk, req);
	return newsk;
}

void inet_csk_prepare_forced_close(struct sock *sk)
{
	// The clone's second reference, and the lock sk_clone_lock took.
	bh_unlock_sock(sk);
	sock_put(sk);
	sock_set_flag(sk, SOCK_DEAD);
	if (sk->sk_prot->orphan_count)
		atomic_inc(sk->sk_prot->orphan_count);
	inet_sk(sk)->inet_num = 0;
}

void inet_csk_destroy_sock(struct sock *sk)
{
	WARN_ON(sk->sk_state != TCP_CLOSE);
	WARN_ON(!sock_flag(sk, SOCK_DEAD));
	WARN_ON(!sk_unhashed(sk));
	WARN_ON(inet_sk(sk)->inet_num && !inet_csk(sk)->icsk_bind_hash);
	if (sk->sk_prot->destroy)
		sk->sk_prot->destroy(sk);
	sk_stream_kill_queues(sk);
	if (sk->sk_prot->orphan_count)
		atomic_dec(sk->sk_prot->orphan_count);
	sock_put(sk);
}

struct dst_entry *inet_csk_route_req(const struct sock *sk, struct flowi4 *fl4, const struct request_sock *req)
{
	const struct inet_request_sock *ireq = inet_rsk(req);
	struct net *net = ireq->ireq_net;
	struct ip_options_rcu *opt = ireq->ireq_opt;
	*fl4 = {};
	fl4->flowi4_oif = ireq->ir_iif;
	fl4->flowi4_iif = 1;
	fl4->flowi4_mark = ireq->ir_mark;
	fl4->flowi4_tos = u8((inet_sk(sk)->tos & IPTOS_RT_MASK) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
	fl4->flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4->flowi4_proto = u8(sk->sk_protocol);
	fl4->flowi4_flags = inet_sk_flowi_flags(sk);
	fl4->flowi4_uid = sk->sk_uid.val;
	fl4->daddr = (opt && opt->opt.srr) ? opt->opt.faddr : ireq->ir_rmt_addr;
	fl4->saddr = ireq->ir_loc_addr;
	fl4->fl4_dport = ireq->ir_rmt_port;
	fl4->fl4_sport = htons(ireq->ir_num);
	security_req_classify_flow(req, &fl4->__fl_common);
	struct rtable *rt = ip_route_output_flow(net, fl4, sk);
	if (IS_ERR(rt)) {
		__IP_INC_STATS(net, IPSTATS_MIB_OUTNOROUTES);
		return nullptr;
	}
	if (opt && opt->opt.is_strictroute && rt->rt_uses_gateway) {
		ip_rt_put(rt);
		__IP_INC_STATS(net, IPSTATS_MIB_OUTNOROUTES);
		return nullptr;
	}
	return &rt->dst;
}

struct dst_entry *inet_csk_route_child_sock(const struct sock *sk, struct sock *newsk, const struct request_sock *req)
{
	return inet_csk_route_req(sk, &inet_sk(newsk)->cork.fl.u.ip4, req);
}

void inet_csk_addr2sockaddr(struct sock *sk, struct sockaddr *uaddr)
{
	auto *sin = reinterpret_cast<struct sockaddr_in *>(uaddr);
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = inet_sk(sk)->inet_daddr;
	sin->sin_port = inet_sk(sk)->inet_dport;
}

} // extern "C"

namespace {

// Rebuilds the socket's cached route from its addresses and ports.
struct dst_entry *inet_csk_rebuild_route(struct sock *sk, struct flowi *fl)
{
	struct inet_sock *inet = inet_sk(sk);
	struct ip_options_rcu *inet_opt = inet->inet_opt;
	struct flowi4 *fl4 = &fl->u.ip4;
	*fl4 = {};
	fl4->flowi4_oif = sk->sk_bound_dev_if;
	fl4->flowi4_iif = 1;
	fl4->flowi4_mark = sk->sk_mark;
	fl4->flowi4_tos = u8((inet->tos & IPTOS_RT_MASK) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
	fl4->flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4->flowi4_proto = u8(sk->sk_protocol);
	fl4->flowi4_flags = inet_sk_flowi_flags(sk);
	fl4->flowi4_uid = sk->sk_uid.val;
	fl4->daddr = (inet_opt && inet_opt->opt.srr) ? inet_opt->opt.faddr : inet->inet_daddr;
	fl4->saddr = inet->inet_saddr;
	fl4->fl4_dport = inet->inet_dport;
	fl4->fl4_sport = inet->inet_sport;
	struct rtable *rt = ip_route_output_flow(sock_net(sk), fl4, sk);
	if (IS_ERR(rt))
		return nullptr;
	sk_setup_caps(sk, &rt->dst);
	return &rt->dst;
}

} // namespace

extern "C" {

struct dst_entry *inet_csk_update_pmtu(struct sock *sk, u32 mtu)
{
	struct inet_sock *inet = inet_sk(sk);
	struct dst_entry *dst = __sk_dst_check(sk, 0);
	if (!dst) {
		dst = inet_csk_rebuild_route(sk, &inet->cork.fl);
		if (!dst)
			return nullptr;
	}
	dst->ops->update_pmtu(dst, sk, nullptr, mtu, true);
	dst = __sk_dst_check(sk, 0);
	if (!dst)
		dst = inet_csk_rebuild_route(sk, &inet->cork.fl);
	return dst;
}

void inet_csk_init_xmit_timers(struct sock *sk, void (*retransmit_handler)(struct timer_list *t),
			       void (*delack_handler)(struct timer_list *t),
			       void (*keepalive_handler)(struct timer_list *t))
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	timer_setup(&icsk->icsk_retransmit_timer, retransmit_handler, 0);
	timer_setup(&icsk->icsk_delack_timer, delack_handler, 0);
	timer_setup(&sk->sk_timer, keepalive_handler, 0);
	icsk->icsk_pending = 0;
	icsk->icsk_ack.pending = 0;
}

void inet_csk_clear_xmit_timers(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_pending = 0;
	icsk->icsk_ack.pending = 0;
	sk_stop_timer(sk, &icsk->icsk_retransmit_timer);
	sk_stop_timer(sk, &icsk->icsk_delack_timer);
	sk_stop_timer(sk, &sk->sk_timer);
}

void inet_csk_clear_xmit_timers_sync(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_pending = 0;
	icsk->icsk_ack.pending = 0;
	sk_stop_timer_sync(sk, &icsk->icsk_retransmit_timer);
	sk_stop_timer_sync(sk, &icsk->icsk_delack_timer);
	sk_stop_timer_sync(sk, &sk->sk_timer);
}

void inet_csk_reset_keepalive_timer(struct sock *sk, unsigned long len)
{
	sk_reset_timer(sk, &sk->sk_timer, jiffies + len);
}

void inet_csk_delete_keepalive_timer(struct sock *sk)
{
	sk_stop_timer(sk, &sk->sk_timer);
}

} // extern "C"
