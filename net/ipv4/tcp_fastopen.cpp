// TCP Fast Open: the cookie keys of a namespace or listener, the cookies
// (a keyed hash of the SYN's addresses), the server's decision on a SYN
// that asks for a cookie or carries one with data and the child it makes
// at once, the SYN's data queued on it, the client's cookie check and
// deferred connect, and the client's pause after paths that drop Fast
// Open SYNs.
#include <ovrin/dst.h>
#include <ovrin/errno.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/net_namespace.h>
#include <ovrin/random.h>
#include <ovrin/request_sock.h>
#include <ovrin/siphash.h>
#include <ovrin/slab.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <ovrin/unaligned.h>
#include <uapi/ovrin/socket.h>

namespace {

// The route metric that lets a route's peers skip the cookie.
constexpr int RTAX_FASTOPEN_NO_COOKIE_METRIC = 17;

void free_ctx_rcu(struct rcu_head *head)
{
	struct tcp_fastopen_context *ctx = container_of(head, struct tcp_fastopen_context, rcu);
	kfree_sensitive(ctx);
}

void ctx_release(struct tcp_fastopen_context *ctx)
{
	if (ctx)
		call_rcu(&ctx->rcu, free_ctx_rcu);
}

// The keys a listener's cookies use: its own, else the namespace's.
struct tcp_fastopen_context *tcp_fastopen_get_ctx(const struct sock *sk)
{
	struct tcp_fastopen_context *ctx = READ_ONCE(inet_csk(sk)->icsk_accept_queue.fastopenq.ctx);
	if (!ctx)
		ctx = READ_ONCE(sock_net(sk)->ipv4.tcp_fastopen_ctx);
	return ctx;
}

int tcp_fastopen_context_len(const struct tcp_fastopen_context *ctx)
{
	return ctx->num;
}

bool __tcp_fastopen_cookie_gen_cipher(struct request_sock *req, struct sk_buff *syn, const siphash_key_t *key,
				      struct tcp_fastopen_cookie *foc)
{
	if (req->rsk_ops->family == AF_INET) {
		const struct iphdr *iph = ip_hdr(syn);
		// Source then destination, as they lie in the header.
		const u64 hash = siphash(&iph->saddr, sizeof(iph->saddr) + sizeof(iph->daddr), key);
		put_unaligned_le32(u32(hash), foc->val);
		put_unaligned_le32(u32(hash >> 32), foc->val + 4);
		foc->len = TCP_FASTOPEN_COOKIE_SIZE;
		return true;
	}
	return false;
}

// The cookie of the SYN under the primary key.
void tcp_fastopen_cookie_gen(struct sock *sk, struct request_sock *req, struct sk_buff *syn,
			     struct tcp_fastopen_cookie *foc)
{
	rcu_read_lock();
	struct tcp_fastopen_context *ctx = tcp_fastopen_get_ctx(sk);
	if (ctx)
		__tcp_fastopen_cookie_gen_cipher(req, syn, &ctx->key[0], foc);
	rcu_read_unlock();
}

// Which key made the presented cookie: 1 the primary, 2 the backup, 0
// none.  valid_foc gets the primary key's cookie.
int tcp_fastopen_cookie_gen_check(struct sock *sk, struct request_sock *req, struct sk_buff *syn,
				  const struct tcp_fastopen_cookie *orig, struct tcp_fastopen_cookie *valid_foc)
{
	struct tcp_fastopen_cookie search_foc = {.val = {}, .len = -1, .exp = false};
	struct tcp_fastopen_cookie *foc = valid_foc;
	int ret = 0;
	rcu_read_lock();
	struct tcp_fastopen_context *ctx = tcp_fastopen_get_ctx(sk);
	if (ctx) {
		for (int i = 0; i < tcp_fastopen_context_len(ctx); i++) {
			__tcp_fastopen_cookie_gen_cipher(req, syn, &ctx->key[i], foc);
			if (foc->len == orig->len && orig->len == TCP_FASTOPEN_COOKIE_SIZE &&
			    !memcmp(foc->val, orig->val, size_t(foc->len))) {
				ret = i + 1;
				break;
			}
			foc = &search_foc;
		}
	}
	rcu_read_unlock();
	return ret;
}

// Whether the listener's Fast Open queue has room; an expired reset
// request at its head makes some.
bool tcp_fastopen_queue_check(struct sock *sk)
{
	struct fastopen_queue *fastopenq = &inet_csk(sk)->icsk_accept_queue.fastopenq;
	if (fastopenq->max_qlen == 0)
		return false;
	if (fastopenq->qlen >= fastopenq->max_qlen) {
		struct request_sock *req1;
		{
			ovrin::spin_lock_bh_guard lock(fastopenq->lock);
			req1 = fastopenq->rskq_rst_head;
			if (!req1 || time_after(req1->rsk_timer.expires, jiffies)) {
				__NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPFASTOPENLISTENOVERFLOW);
				return false;
			}
			fastopenq->rskq_rst_head = req1->dl_next;
			fastopenq->qlen--;
		}
		reqsk_put(req1);
	}
	return true;
}

struct sock *tcp_fastopen_create_child(struct sock *sk, struct sk_buff *skb, struct request_sock *req)
{
	struct request_sock_queue *queue = &inet_csk(sk)->icsk_accept_queue;
	bool own_req;
	struct sock *child = inet_csk(sk)->icsk_af_ops->syn_recv_sock(sk, skb, req, nullptr, nullptr, &own_req);
	if (!child)
		return nullptr;
	{
		ovrin::spin_lock_bh_guard lock(queue->fastopenq.lock);
		queue->fastopenq.qlen++;
	}
	struct tcp_sock *tp = tcp_sk(child);
	tp->fastopen_rsk = req;
	child->sk_fastopen_rsk = req;
	req->tfo_listener = true;
	// The SYN's own window, never scaled.
	tp->snd_wnd = ntohs(tcp_hdr(skb)->window);
	tp->max_window = tp->snd_wnd;
	// The SYN-ACK goes again if no ACK comes.
	inet_csk_reset_xmit_timer(child, ICSK_TIME_RETRANS, TCP_TIMEOUT_INIT, TCP_RTO_MAX);
	refcount_set(&req->rsk_refcnt, 2);
	tcp_init_transfer(child, TCP_INIT_PASSIVE_ESTABLISHED, skb);
	tp->rcv_nxt = TCP_SKB_CB(skb)->seq + 1;
	tcp_fastopen_add_skb(child, skb);
	tcp_rsk(req)->rcv_nxt = tp->rcv_nxt;
	tp->rcv_wup = tp->rcv_nxt;
	// The child is returned locked, with a reference for the caller.
	return child;
}

} // namespace

extern "C" {

void tcp_fastopen_init_key_once(struct net *net)
{
	if (READ_ONCE(net->ipv4.tcp_fastopen_ctx))
		return;
	u8 key[TCP_FASTOPEN_KEY_LENGTH];
	get_random_bytes(key, sizeof key);
	tcp_fastopen_reset_cipher(net, nullptr, key, nullptr);
	memzero_explicit(key, sizeof key);
}

int tcp_fastopen_reset_cipher(struct net *net, struct sock *sk, void *primary_key, void *backup_key)
{
	auto *ctx =
		static_cast<struct tcp_fastopen_context *>(kmalloc(sizeof(struct tcp_fastopen_context), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	const u8 *p = static_cast<const u8 *>(primary_key);
	ctx->key[0].key[0] = get_unaligned_le64(p);
	ctx->key[0].key[1] = get_unaligned_le64(p + 8);
	ctx->num = 1;
	if (backup_key) {
		const u8 *b = static_cast<const u8 *>(backup_key);
		ctx->key[1].key[0] = get_unaligned_le64(b);
		ctx->key[1].key[1] = get_unaligned_le64(b + 8);
		ctx->num = 2;
	}
	struct tcp_fastopen_context *octx;
	{
		ovrin::spin_lock_bh_guard lock(net->ipv4.tcp_fastopen_ctx_lock);
		struct tcp_fastopen_context **slot =
			sk ? &inet_csk(sk)->icsk_accept_queue.fastopenq.ctx : &net->ipv4.tcp_fastopen_ctx;
		octx = *slot;
		barrier();
		WRITE_ONCE(*slot, ctx);
	}
	ctx_release(octx);
	return 0;
}

int tcp_fastopen_get_cipher(struct net *net, struct inet_connection_sock *icsk, u64 *key)
{
	int n_keys = 0;
	rcu_read_lock();
	struct tcp_fastopen_context *ctx =
		icsk ? READ_ONCE(icsk->icsk_accept_queue.fastopenq.ctx) : READ_ONCE(net->ipv4.tcp_fastopen_ctx);
	if (ctx) {
		n_keys = tcp_fastopen_context_len(ctx);
		for (int i = 0; i < n_keys; i++) {
			u8 *k = reinterpret_cast<u8 *>(&key[i * 2]);
			for (int w = 0; w < 2; w++) {
				put_unaligned_le32(u32(ctx->key[i].key[w]), k + 8 * w);
				put_unaligned_le32(u32(ctx->key[i].key[w] >> 32), k + 8 * w + 4);
			}
		}
	}
	rcu_read_unlock();
	return n_keys;
}

void tcp_fastopen_ctx_destroy(struct net *net)
{
	struct tcp_fastopen_context *ctx;
	{
		ovrin::spin_lock_bh_guard lock(net->ipv4.tcp_fastopen_ctx_lock);
		ctx = net->ipv4.tcp_fastopen_ctx;
		WRITE_ONCE(net->ipv4.tcp_fastopen_ctx, nullptr);
	}
	ctx_release(ctx);
}

void tcp_fastopen_destroy_cipher(struct sock *sk)
{
	struct tcp_fastopen_context **slot = &inet_csk(sk)->icsk_accept_queue.fastopenq.ctx;
	struct tcp_fastopen_context *ctx = *slot;
	WRITE_ONCE(*slot, nullptr);
	ctx_release(ctx);
}

void fastopen_queue_tune(struct sock *sk, int backlog)
{
	struct request_sock_queue *queue = &inet_csk(sk)->icsk_accept_queue;
	unsigned int somaxconn = unsigned(READ_ONCE(sock_net(sk)->core.sysctl_somaxconn));
	WRITE_ONCE(queue->fastopenq.max_qlen, int(ovrin::min(unsigned(backlog), somaxconn)));
}

bool tcp_fastopen_no_cookie(const struct sock *sk, const struct dst_entry *dst, int flag)
{
	return (READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_fastopen) & flag) || tcp_sk(sk)->fastopen_no_cookie ||
	       (dst && dst_metric(dst, RTAX_FASTOPEN_NO_COOKIE_METRIC));
}

void tcp_fastopen_add_skb(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (TCP_SKB_CB(skb)->end_seq == tp->rcv_nxt)
		return;
	skb = skb_clone(skb, GFP_ATOMIC);
	if (!skb)
		return;
	skb_dst_drop(skb);
	// segs_in was counted on the listener: the child counts this one.
	tp->segs_in = 0;
	tp->segs_in += skb_shinfo(skb)->gso_segs ?: 1;
	if (skb->len > u32(tcp_hdr(skb)->doff * 4))
		tp->data_segs_in += skb_shinfo(skb)->gso_segs ?: 1;
	__skb_pull(skb, tcp_hdr(skb)->doff * 4u);
	// Charged whatever the socket's limits say.
	if (int(skb->truesize) > sk->sk_forward_alloc) {
		const int amt = sk_mem_pages(int(skb->truesize));
		sk->sk_forward_alloc += amt << SK_MEM_QUANTUM_SHIFT;
		atomic_long_add(amt, sk->sk_prot->memory_allocated);
	}
	skb_set_owner_r(skb, sk);
	TCP_SKB_CB(skb)->seq++;
	TCP_SKB_CB(skb)->tcp_flags &= ~TCPHDR_SYN;
	tp->rcv_nxt = TCP_SKB_CB(skb)->end_seq;
	__skb_queue_tail(&sk->sk_receive_queue, skb);
	tp->syn_data_acked = 1;
	tp->bytes_received = skb->len;
	if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)
		tcp_fin(sk);
}

struct sock *tcp_try_fastopen(struct sock *sk, struct sk_buff *skb, struct request_sock *req,
			      struct tcp_fastopen_cookie *foc, const struct dst_entry *dst)
{
	struct tcp_fastopen_cookie valid_foc = {.val = {}, .len = -1, .exp = false};
	const bool syn_data = TCP_SKB_CB(skb)->end_seq != TCP_SKB_CB(skb)->seq + 1;
	const int tcp_fastopen = READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_fastopen);
	struct sock *child;
	int ret = 0;

	if (foc->len == 0)
		__NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPFASTOPENCOOKIEREQD);

	if (!((tcp_fastopen & TFO_SERVER_ENABLE) && (syn_data || foc->len >= 0) && tcp_fastopen_queue_check(sk))) {
		foc->len = -1;
		return nullptr;
	}

	if (tcp_fastopen_no_cookie(sk, dst, TFO_SERVER_COOKIE_NOT_REQD))
		goto fastopen;

	if (foc->len == 0) {
		// A cookie request: the cookie goes in the SYN-ACK, no child.
		tcp_fastopen_cookie_gen(sk, req, skb, &valid_foc);
	} else if (foc->len > 0) {
		ret = tcp_fastopen_cookie_gen_check(sk, req, skb, foc, &valid_foc);
		if (!ret) {
			__NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPFASTOPENPASSIVEFAIL);
		} else {
fastopen:
			child = tcp_fastopen_create_child(sk, skb, req);
			if (child) {
				if (ret == 2) {
					// The backup key made it: the client learns the
					// primary key's cookie.
					valid_foc.exp = foc->exp;
					*foc = valid_foc;
					__NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPFASTOPENPASSIVEALTKEY);
				} else {
					foc->len = -1;
				}
				__NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPFASTOPENPASSIVE);
				return child;
			}
			__NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPFASTOPENPASSIVEFAIL);
		}
	}
	valid_foc.exp = foc->exp;
	*foc = valid_foc;
	return nullptr;
}

bool tcp_fastopen_cookie_check(struct sock *sk, u16 *mss, struct tcp_fastopen_cookie *cookie)
{
	const struct dst_entry *dst;
	tcp_fastopen_cache_get(sk, mss, cookie);
	if (tcp_fastopen_active_should_disable(sk)) {
		cookie->len = -1;
		return false;
	}
	dst = __sk_dst_get(sk);
	if (tcp_fastopen_no_cookie(sk, dst, TFO_CLIENT_NO_COOKIE)) {
		cookie->len = -1;
		return true;
	}
	if (cookie->len > 0)
		return true;
	tcp_sk(sk)->fastopen_client_fail = 1; // no cookie available
	return false;
}

void tcp_free_fastopen_req(struct tcp_sock *tp)
{
	kfree(tp->fastopen_req);
	tp->fastopen_req = nullptr;
}

bool tcp_fastopen_defer_connect(struct sock *sk, int *err)
{
	struct tcp_fastopen_cookie cookie = {.val = {}, .len = 0, .exp = false};
	struct tcp_sock *tp = tcp_sk(sk);
	u16 mss;
	if (tp->fastopen_connect && !tp->fastopen_req) {
		if (tcp_fastopen_cookie_check(sk, &mss, &cookie)) {
			inet_sk(sk)->defer_connect = 1;
			return true;
		}
		// No cookie yet: the SYN asks for one.
		tp->fastopen_req = static_cast<struct tcp_fastopen_request *>(
			kzalloc(sizeof(struct tcp_fastopen_request), sk->sk_allocation));
		if (tp->fastopen_req)
			tp->fastopen_req->cookie = cookie;
		else
			*err = -ENOBUFS;
	}
	return false;
}

void tcp_fastopen_active_disable(struct sock *sk)
{
	struct net *net = sock_net(sk);
	if (!READ_ONCE(net->ipv4.sysctl_tcp_fastopen_blackhole_timeout))
		return;
	// The stamp first: whoever sees the count sees its stamp.
	WRITE_ONCE(net->ipv4.tfo_active_disable_stamp, jiffies);
	barrier();
	atomic_inc(&net->ipv4.tfo_active_disable_times);
	__NET_INC_STATS(net, OVRIN_MIB_TCPFASTOPENBLACKHOLE);
}

bool tcp_fastopen_active_should_disable(struct sock *sk)
{
	struct net *net = sock_net(sk);
	const unsigned int timeout = READ_ONCE(net->ipv4.sysctl_tcp_fastopen_blackhole_timeout);
	if (!timeout)
		return false;
	const int times = atomic_read(&net->ipv4.tfo_active_disable_times);
	if (!times)
		return false;
	barrier();
	// Twice as long for each further black hole, 64 times at most.
	const int shift = times - 1 < 6 ? times - 1 : 6;
	const unsigned long pause = (unsigned long)timeout * HZ << shift;
	if (time_before(jiffies, READ_ONCE(net->ipv4.tfo_active_disable_stamp) + pause))
		return true;
	// The pause is over: a connection that gets through clears it.
	tcp_sk(sk)->syn_fastopen_ch = 1;
	return false;
}

void tcp_fastopen_active_disable_ofo_check(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (!tp->syn_fastopen)
		return;
	if (!tp->data_segs_in) {
		struct rb_node *p = rb_first(&tp->out_of_order_queue);
		if (p && !rb_next(p)) {
			struct sk_buff *skb = container_of(p, struct sk_buff, rbnode);
			if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)
				tcp_fastopen_active_disable(sk);
		}
	} else if (tp->syn_fastopen_ch && atomic_read(&sock_net(sk)->ipv4.tfo_active_disable_times)) {
		const struct dst_entry *dst = sk_dst_get(sk);
		if (!(dst && dst->dev && (dst->dev->flags & IFF_LOOPBACK)))
			atomic_set(&sock_net(sk)->ipv4.tfo_active_disable_times, 0);
		dst_release(const_cast<struct dst_entry *>(dst));
	}
}

bool tcp_fastopen_active_detect_blackhole(struct sock *sk, bool expired)
{
	const u32 timeouts = inet_csk(sk)->icsk_retransmits;
	const struct tcp_sock *tp = tcp_sk(sk);
	// A Fast Open SYN timed out for the third time, or its connection's
	// time ran out before that.
	if ((tp->syn_fastopen || tp->syn_data || tp->syn_data_acked) && (timeouts == 2 || (timeouts < 2 && expired))) {
		tcp_fastopen_active_disable(sk);
		__NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPFASTOPENACTIVEFAIL);
		return true;
	}
	return false;
}

} // extern "C"
