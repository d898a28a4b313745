// The TCP socket object: its initial values, the one routine every state
// change passes through, the ways a connection ends (close, shutdown,
// disconnect, abort, done), orphan and memory accounting, and TCP's
// start-up (tables, memory limits, buffer defaults, the orphan timer).
#include <ovrin/atomic.h>
#include <ovrin/bug.h>
#include <ovrin/cmdline.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_sock.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>
#include <ovrin/log2.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/net_namespace.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/slab.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <ovrin/timer.h>

extern "C" {
atomic_t tcp_orphan_count;
int tcp_orphan_cache;
int sysctl_tcp_max_orphans;
long sysctl_tcp_mem[3];
atomic_long_t tcp_memory_allocated;
unsigned long tcp_memory_pressure;
atomic_t tcp_sockets_allocated;
}

namespace {

struct timer_list tcp_orphan_timer;
unsigned long thash_entries;

constexpr unsigned long TCP_ORPHAN_TIMER_PERIOD = 25; // jiffies: 100 ms

// Next state on close, with TCP_ACTION_FIN when a FIN must be queued.
constexpr int TCP_STATE_MASK = 0xF;
constexpr int TCP_ACTION_FIN = 0x80;
constexpr unsigned char new_state[TCP_MAX_STATES] = {
	[0] = TCP_CLOSE,
	[TCP_ESTABLISHED] = TCP_FIN_WAIT1 | TCP_ACTION_FIN,
	[TCP_SYN_SENT] = TCP_CLOSE,
	[TCP_SYN_RECV] = TCP_FIN_WAIT1 | TCP_ACTION_FIN,
	[TCP_FIN_WAIT1] = TCP_FIN_WAIT1,
	[TCP_FIN_WAIT2] = TCP_FIN_WAIT2,
	[TCP_TIME_WAIT] = TCP_CLOSE,
	[TCP_CLOSE] = TCP_CLOSE,
	[TCP_CLOSE_WAIT] = TCP_LAST_ACK | TCP_ACTION_FIN,
	[TCP_LAST_ACK] = TCP_LAST_ACK,
	[TCP_LISTEN] = TCP_CLOSE,
	[TCP_CLOSING] = TCP_CLOSING,
	[TCP_NEW_SYN_RECV] = TCP_CLOSE,
};

void tcp_stat_add(struct net *net, int field, long val)
{
	__mib_add(net->mib.tcp_statistics, field, static_cast<unsigned long>(val));
}

void tcp_orphan_update(struct timer_list *)
{
	WRITE_ONCE(tcp_orphan_cache, tcp_orphan_count_sum());
	mod_timer(&tcp_orphan_timer, jiffies + TCP_ORPHAN_TIMER_PERIOD);
}

bool tcp_too_many_orphans(int shift)
{
	return (READ_ONCE(tcp_orphan_cache) << shift) > READ_ONCE(sysctl_tcp_max_orphans);
}

bool tcp_out_of_memory(const struct sock *sk)
{
	return sk->sk_wmem_queued > SOCK_MIN_SNDBUF_TCP &&
	       atomic_long_read(&tcp_memory_allocated) > READ_ONCE(sysctl_tcp_mem[2]);
}

// The FIN_WAIT2 life of an orphan: linger2 when set, else the namespace's
// setting, never below 3.5 retransmission timeouts.
int tcp_fin_time(const struct sock *sk)
{
	int fin_timeout =
		tcp_sk(sk)->linger2 ? tcp_sk(sk)->linger2 : READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_fin_timeout);
	const int rto = int(inet_csk(sk)->icsk_rto);
	if (fin_timeout < (rto << 2) - (rto >> 1))
		fin_timeout = (rto << 2) - (rto >> 1);
	return fin_timeout;
}

int set_thash_entries(char *str)
{
	if (!str)
		return 0;
	unsigned long v;
	if (kstrtoul(str, 0, &v))
		return 0;
	thash_entries = v;
	return 1;
}

} // namespace

__setup("thash_entries=", set_thash_entries);

extern "C" {

int tcp_orphan_count_sum(void)
{
	const int count = atomic_read(&tcp_orphan_count);
	return count > 0 ? count : 0;
}

bool tcp_check_oom(struct sock *sk, int shift)
{
	const bool too_many_orphans = tcp_too_many_orphans(shift);
	const bool out_of_socket_memory = tcp_out_of_memory(sk);
	if (too_many_orphans && net_ratelimit())
		pr_info("TCP: too many orphaned sockets\n");
	if (out_of_socket_memory && net_ratelimit())
		pr_info("TCP: out of memory -- consider tuning tcp_mem\n");
	return too_many_orphans || out_of_socket_memory;
}

void tcp_enter_memory_pressure(struct sock *sk)
{
	if (READ_ONCE(tcp_memory_pressure))
		return;
	unsigned long val = jiffies;
	if (!val)
		val--;
	if (!cmpxchg(&tcp_memory_pressure, 0UL, val))
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPMEMORYPRESSURES);
}

void tcp_leave_memory_pressure(struct sock *sk)
{
	const unsigned long val = xchg(&tcp_memory_pressure, 0UL);
	if (val)
		NET_ADD_STATS(sock_net(sk), OVRIN_MIB_TCPMEMORYPRESSURESCHRONO, jiffies_to_msecs(jiffies - val));
}

void tcp_init_sock(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);

	tp->out_of_order_queue = RB_ROOT;
	tcp_rtx_queue_root(sk) = RB_ROOT;
	tcp_init_xmit_timers(sk);
	INIT_LIST_HEAD(&tp->tsq_node);
	INIT_LIST_HEAD(&tp->tsorted_sent_queue);

	icsk->icsk_rto = TCP_TIMEOUT_INIT;
	icsk->icsk_rto_min = TCP_RTO_MIN;
	icsk->icsk_delack_max = TCP_DELACK_MAX;
	tp->mdev_us = 1000000;
	minmax_reset(&tp->rtt_min, u32(jiffies), ~0U);

	tp->snd_cwnd = TCP_INIT_CWND;
	tp->rate_app_limited = 1;
	tp->app_limited = ~0U;
	tp->snd_cwnd_clamp = ~0U;
	tp->mss_cache = TCP_MSS_DEFAULT;
	tp->snd_ssthresh = TCP_INFINITE_SSTHRESH;

	tp->reordering = READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_reordering);
	tcp_assign_congestion_control(sk);
	tp->rack.reo_wnd_steps = 1;
	tp->tsoffset = 0;

	sk->sk_write_space = sk_stream_write_space;
	sock_set_flag(sk, SOCK_USE_WRITE_QUEUE);
	icsk->icsk_sync_mss = tcp_sync_mss;

	sk->sk_sndbuf = READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_wmem[1]);
	sk->sk_rcvbuf = READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_rmem[1]);
	atomic_inc(&tcp_sockets_allocated);
	sk->sk_route_forced_caps = NETIF_F_GSO;
}

void tcp_set_state(struct sock *sk, int state)
{
	const int oldstate = sk->sk_state;
	struct net *net = sock_net(sk);

	switch (state) {
	case TCP_ESTABLISHED:
		if (oldstate != TCP_ESTABLISHED)
			tcp_stat_add(net, TCP_MIB_CURRESTAB, 1);
		break;
	case TCP_CLOSE_WAIT:
		if (oldstate == TCP_SYN_RECV)
			tcp_stat_add(net, TCP_MIB_CURRESTAB, 1);
		break;
	case TCP_CLOSE:
		if (oldstate == TCP_CLOSE_WAIT || oldstate == TCP_ESTABLISHED)
			tcp_stat_add(net, TCP_MIB_ESTABRESETS, 1);
		sk->sk_prot->unhash(sk);
		if (inet_csk(sk)->icsk_bind_hash && !(sk->sk_userlocks & SOCK_BINDPORT_LOCK))
			inet_put_port(sk);
		[[fallthrough]];
	default:
		if (oldstate == TCP_ESTABLISHED || oldstate == TCP_CLOSE_WAIT)
			tcp_stat_add(net, TCP_MIB_CURRESTAB, -1);
	}

	inet_sk_state_store(sk, state);
}

int tcp_close_state(struct sock *sk)
{
	const int next = new_state[sk->sk_state];
	tcp_set_state(sk, next & TCP_STATE_MASK);
	return next & TCP_ACTION_FIN;
}

void tcp_shutdown(struct sock *sk, int how)
{
	if (!(how & SEND_SHUTDOWN))
		return;
	if ((1 << sk->sk_state) & (TCPF_ESTABLISHED | TCPF_SYN_SENT | TCPF_CLOSE_WAIT)) {
		if (tcp_close_state(sk))
			tcp_send_fin(sk);
	}
}

void tcp_write_queue_purge(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb;

	// A queued packet's time-sorted link lies over its route and
	// destructor words: cleared, so that freeing it touches neither.
	auto free_queued = [sk](struct sk_buff *skb) {
		skb->_skb_refdst = 0;
		skb->destructor = nullptr;
		sk_wmem_free_skb(sk, skb);
	};
	while ((skb = __skb_dequeue(&sk->sk_write_queue)))
		free_queued(skb);
	struct rb_root *rtx = &tcp_rtx_queue_root(sk);
	struct rb_node *p = rb_first(rtx);
	while (p) {
		skb = rb_entry(p, struct sk_buff, rbnode);
		p = rb_next(p);
		rb_erase(&skb->rbnode, rtx);
		free_queued(skb);
	}
	tp->highest_sack = nullptr;
	INIT_LIST_HEAD(&tp->tsorted_sent_queue);
	sk_mem_reclaim(sk);
	tp->lost_skb_hint = nullptr;
	tp->retransmit_skb_hint = nullptr;
	tp->packets_out = 0;
	inet_csk(sk)->icsk_backoff = 0;
}

void tcp_clear_xmit_timers(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (hrtimer_try_to_cancel(&tp->pacing_timer) == 1)
		__sock_put(sk);
	if (hrtimer_try_to_cancel(&tp->compressed_ack_timer) == 1)
		__sock_put(sk);
	inet_csk_clear_xmit_timers(sk);
}

void tcp_done(struct sock *sk)
{
	if (sk->sk_state == TCP_SYN_SENT || sk->sk_state == TCP_SYN_RECV)
		tcp_stat_add(sock_net(sk), TCP_MIB_ATTEMPTFAILS, 1);

	tcp_set_state(sk, TCP_CLOSE);
	tcp_clear_xmit_timers(sk);
	WRITE_ONCE(sk->sk_shutdown, SHUTDOWN_MASK);

	if (!sock_flag(sk, SOCK_DEAD))
		sk->sk_state_change(sk);
	else
		inet_csk_destroy_sock(sk);
}

int tcp_disconnect(struct sock *sk, int flags)
{
	struct inet_sock *inet = inet_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	const int old_state = sk->sk_state;

	if (old_state != TCP_CLOSE)
		tcp_set_state(sk, TCP_CLOSE);

	if (old_state == TCP_LISTEN) {
		inet_csk_listen_stop(sk);
	} else if (tp->repair) {
		sk->sk_err = ECONNABORTED;
	} else if (((1 << old_state) & TCPF_RESET_WORTHY) ||
		   (tp->snd_nxt != tp->write_seq && ((1 << old_state) & (TCPF_CLOSING | TCPF_LAST_ACK)))) {
		tcp_send_active_reset(sk, in_softirq() ? GFP_ATOMIC : GFP_KERNEL);
		sk->sk_err = ECONNRESET;
	} else if (old_state == TCP_SYN_SENT) {
		sk->sk_err = ECONNRESET;
	}

	tcp_clear_xmit_timers(sk);
	__skb_queue_purge(&sk->sk_receive_queue);
	WRITE_ONCE(tp->copied_seq, tp->rcv_nxt);
	tp->urg_data = 0;
	tcp_write_queue_purge(sk);
	tcp_fastopen_active_disable_ofo_check(sk);
	skb_rbtree_purge(&tp->out_of_order_queue);
	tp->ooo_last_skb = nullptr;

	inet->inet_dport = 0;
	if (!(sk->sk_userlocks & SOCK_BINDADDR_LOCK)) {
		inet->inet_saddr = 0;
		inet->inet_rcv_saddr = 0;
	}

	WRITE_ONCE(sk->sk_shutdown, 0);
	sock_reset_flag(sk, SOCK_DONE);
	tp->srtt_us = 0;
	tp->mdev_us = 1000000;
	tp->rcv_rtt_last_tsecr = 0;

	// A later connect to the same peer starts beyond anything this one
	// sent; 0 would mean "choose a fresh ISN", so it is never left there.
	u32 seq = tp->write_seq + tp->max_window + 2;
	if (!seq)
		seq = 1;
	WRITE_ONCE(tp->write_seq, seq);

	icsk->icsk_rto = TCP_TIMEOUT_INIT;
	icsk->icsk_rto_min = TCP_RTO_MIN;
	icsk->icsk_delack_max = TCP_DELACK_MAX;
	tp->snd_ssthresh = TCP_INFINITE_SSTHRESH;
	tp->snd_cwnd = TCP_INIT_CWND;
	icsk->icsk_backoff = 0;
	icsk->icsk_probes_out = 0;
	tp->is_cwnd_limited = 0;
	icsk->icsk_probes_tstamp = 0;
	tp->snd_cwnd_cnt = 0;
	tp->max_packets_out = 0;
	tp->window_clamp = 0;
	tp->delivered = 0;
	tp->delivered_ce = 0;

	// Congestion control starts over with the same algorithm.
	if (icsk->icsk_ca_ops->release)
		icsk->icsk_ca_ops->release(sk);
	memset(icsk->icsk_ca_priv, 0, sizeof(icsk->icsk_ca_priv));
	icsk->icsk_ca_initialized = 0;
	tcp_set_ca_state(sk, TCP_CA_Open);

	tp->is_sack_reneg = 0;
	tp->retrans_out = 0;
	tp->lost_out = 0;
	tp->undo_marker = 0;
	tp->undo_retrans = -1;
	tp->total_retrans = 0;
	memset(&icsk->icsk_ack, 0, sizeof(icsk->icsk_ack));
	icsk->icsk_ack.rcv_mss = TCP_MIN_MSS;
	memset(&tp->rx_opt, 0, sizeof(tp->rx_opt));

	__sk_dst_reset(sk);
	dst_release(xchg(&sk->sk_rx_dst, nullptr));

	tp->compressed_ack = 0;
	tp->segs_in = 0;
	tp->segs_out = 0;
	tp->bytes_sent = 0;
	tp->bytes_acked = 0;
	tp->bytes_received = 0;
	tp->bytes_retrans = 0;
	tp->data_segs_in = 0;
	tp->data_segs_out = 0;
	tp->rate_app_limited = 1;
	tp->duplicate_sack[0].start_seq = 0;
	tp->duplicate_sack[0].end_seq = 0;
	tp->dsack_dups = 0;
	tp->reord_seen = 0;
	tp->retrans_out = 0;
	tp->sacked_out = 0;
	tp->tlp_high_seq = 0;
	tp->last_oow_ack_time = 0;
	tp->app_limited = ~0U;
	tp->rack.mstamp = 0;
	tp->rack.advanced = 0;
	tp->rack.reo_wnd_steps = 1;
	tp->rack.last_delivered = 0;
	tp->rack.reo_wnd_persist = 0;
	tp->rack.dsack_seen = 0;
	tp->rcv_ooopack = 0;
	tp->syn_data_acked = 0;

	tcp_free_fastopen_req(tp);
	inet->defer_connect = 0;
	tp->fastopen_client_fail = 0;

	WARN_ON_ONCE(inet->inet_num && !icsk->icsk_bind_hash);

	if (sk->sk_frag.page) {
		put_page(sk->sk_frag.page);
		sk->sk_frag.page = nullptr;
		sk->sk_frag.offset = 0;
	}

	sk->sk_error_report(sk);
	return 0;
}

void __tcp_close(struct sock *sk, long timeout)
{
	struct sk_buff *skb;
	u32 data_was_unread = 0;

	WRITE_ONCE(sk->sk_shutdown, SHUTDOWN_MASK);

	if (sk->sk_state == TCP_LISTEN) {
		tcp_set_state(sk, TCP_CLOSE);
		inet_csk_listen_stop(sk);
		goto adjudge_to_death;
	}

	// What the user never read; a FIN takes a sequence number but is no data.
	while ((skb = __skb_dequeue(&sk->sk_receive_queue))) {
		u32 len = TCP_SKB_CB(skb)->end_seq - TCP_SKB_CB(skb)->seq;
		if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)
			len--;
		data_was_unread += len;
		__kfree_skb(skb);
	}
	sk_mem_reclaim(sk);

	if (sk->sk_state == TCP_CLOSE)
		goto adjudge_to_death;

	if (unlikely(tcp_sk(sk)->repair)) {
		sk->sk_prot->disconnect(sk, 0);
	} else if (data_was_unread) {
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPABORTONCLOSE);
		tcp_set_state(sk, TCP_CLOSE);
		tcp_send_active_reset(sk, sk->sk_allocation);
	} else if (sock_flag(sk, SOCK_LINGER) && !sk->sk_lingertime) {
		sk->sk_prot->disconnect(sk, 0);
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPABORTONDATA);
	} else if (tcp_close_state(sk)) {
		tcp_send_fin(sk);
	}

	sk_stream_wait_close(sk, timeout);

adjudge_to_death:
	const int state = sk->sk_state;
	sock_hold(sk);
	sock_orphan(sk);

	local_bh_disable();
	bh_lock_sock(sk);
	__release_sock(sk);
	atomic_inc(&tcp_orphan_count);

	// The backlog closed it, and that path destroyed it.
	if (state != TCP_CLOSE && sk->sk_state == TCP_CLOSE)
		goto out;

	if (sk->sk_state == TCP_FIN_WAIT2) {
		struct tcp_sock *tp = tcp_sk(sk);
		if (READ_ONCE(tp->linger2) < 0) {
			tcp_set_state(sk, TCP_CLOSE);
			tcp_send_active_reset(sk, GFP_ATOMIC);
			NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPABORTONLINGER);
		} else {
			const int tmo = tcp_fin_time(sk);
			if (tmo > TCP_TIMEWAIT_LEN) {
				inet_csk_reset_keepalive_timer(sk, tmo - TCP_TIMEWAIT_LEN);
			} else {
				tcp_time_wait(sk, TCP_FIN_WAIT2, tmo);
				goto out;
			}
		}
	}
	if (sk->sk_state != TCP_CLOSE) {
		sk_mem_reclaim(sk);
		if (tcp_check_oom(sk, 0)) {
			tcp_set_state(sk, TCP_CLOSE);
			tcp_send_active_reset(sk, GFP_ATOMIC);
			NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPABORTONMEMORY);
		} else if (!check_net(sock_net(sk))) {
			tcp_set_state(sk, TCP_CLOSE);
		}
	}

	if (sk->sk_state == TCP_CLOSE)
		inet_csk_destroy_sock(sk);

out:
	bh_unlock_sock(sk);
	local_bh_enable();
}

void tcp_close(struct sock *sk, long timeout)
{
	lock_sock(sk);
	__tcp_close(sk, timeout);
	release_sock(sk);
	sock_put(sk);
}

int tcp_abort(struct sock *sk, int err)
{
	if (!sk_fullsock(sk)) {
		if (sk->sk_state == TCP_NEW_SYN_RECV) {
			struct request_sock *req = reinterpret_cast<struct request_sock *>(sk);
			local_bh_disable();
			inet_csk_reqsk_queue_drop(req->rsk_listener, req);
			local_bh_enable();
			return 0;
		}
		return -EOPNOTSUPP;
	}

	lock_sock(sk);
	if (sk->sk_state == TCP_LISTEN) {
		tcp_set_state(sk, TCP_CLOSE);
		inet_csk_listen_stop(sk);
	}

	local_bh_disable();
	bh_lock_sock(sk);
	if (!sock_flag(sk, SOCK_DEAD)) {
		sk->sk_err = err;
		sk->sk_error_report(sk);
		if ((1 << sk->sk_state) & TCPF_RESET_WORTHY)
			tcp_send_active_reset(sk, GFP_ATOMIC);
		tcp_done(sk);
	}
	bh_unlock_sock(sk);
	local_bh_enable();
	tcp_write_queue_purge(sk);
	release_sock(sk);
	return 0;
}

void __init tcp_init(void)
{
	atomic_set(&tcp_sockets_allocated, 0);
	timer_setup(&tcp_orphan_timer, tcp_orphan_update, TIMER_DEFERRABLE);
	mod_timer(&tcp_orphan_timer, jiffies + TCP_ORPHAN_TIMER_PERIOD);

	inet_hashinfo_init(&tcp_hashinfo);
	inet_hashinfo2_init(&tcp_hashinfo, "tcp_listen_portaddr_hash", thash_entries, 21, 0, 64 * 1024);

	tcp_hashinfo.bind_bucket_cachep = kmem_cache_create("tcp_bind_bucket", sizeof(struct inet_bind_bucket), 0,
							    SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);

	unsigned int ehash_mask = 0;
	tcp_hashinfo.ehash = static_cast<struct inet_ehash_bucket *>(
		alloc_large_system_hash("TCP established", sizeof(struct inet_ehash_bucket), thash_entries, 17, 0,
					nullptr, &ehash_mask, 0, thash_entries ? 0 : 512 * 1024));
	tcp_hashinfo.ehash_mask = ehash_mask;
	for (unsigned int i = 0; i <= ehash_mask; i++)
		INIT_HLIST_NULLS_HEAD(&tcp_hashinfo.ehash[i].chain, i);

	if (inet_ehash_locks_alloc(&tcp_hashinfo))
		panic("TCP: failed to alloc ehash_locks");

	unsigned int bhash_log = 0;
	tcp_hashinfo.bhash = static_cast<struct inet_bind_hashbucket *>(
		alloc_large_system_hash("TCP bind", sizeof(struct inet_bind_hashbucket), tcp_hashinfo.ehash_mask + 1,
					17, 0, &bhash_log, nullptr, 0, 64 * 1024));
	tcp_hashinfo.bhash_size = 1U << bhash_log;
	for (unsigned int i = 0; i < tcp_hashinfo.bhash_size; i++) {
		spin_lock_init(&tcp_hashinfo.bhash[i].lock);
		INIT_HLIST_HEAD(&tcp_hashinfo.bhash[i].chain);
	}

	sysctl_tcp_max_orphans = int(tcp_hashinfo.ehash_mask + 1) / 2;

	const unsigned long pages = nr_free_buffer_pages();
	long limit = long(pages / 16);
	if (limit < 128)
		limit = 128;
	sysctl_tcp_mem[0] = limit / 4 * 3;
	sysctl_tcp_mem[1] = limit;
	sysctl_tcp_mem[2] = sysctl_tcp_mem[0] * 2;

	const unsigned long bytes = pages << (PAGE_SHIFT - 7);
	struct netns_ipv4 *ip = &init_net.ipv4;
	ip->sysctl_tcp_wmem[0] = 4096;
	ip->sysctl_tcp_wmem[1] = 16384;
	ip->sysctl_tcp_wmem[2] = int(ovrin::max(65536UL, ovrin::min(4UL * 1024 * 1024, bytes)));
	ip->sysctl_tcp_rmem[0] = 4096;
	ip->sysctl_tcp_rmem[1] = 131072;
	ip->sysctl_tcp_rmem[2] = int(ovrin::max(131072UL, ovrin::min(6UL * 1024 * 1024, bytes)));

	pr_info("TCP: Hash tables configured (established %u bind %u)\n", tcp_hashinfo.ehash_mask + 1,
		tcp_hashinfo.bhash_size);

	tcp_v4_init();
	tcp_metrics_init();
	BUG_ON(tcp_register_congestion_control(&tcp_reno) != 0);
	tcp_tasklet_init();
}
}
