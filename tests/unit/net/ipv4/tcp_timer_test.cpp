// TCP's timers in simulated time: unanswered SYNs and the connect
// timeout, retransmission timeouts with their backoff and give-up, thin
// streams' linear timeouts, zero-window probing and its give-up,
// keepalive's kill time, and the timers that find the socket owned.
// The peer never answers; where an ACK matters its effect is applied as
// ACK processing would.
#include "tcp_timewait_fixture.h"
#include "../../../../net/ipv4/tcp_output_internal.h"
#include "../../kernel/time/pass_time.h"

#include <ovrin/jiffies.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/timekeeping.h>
#include <ovrin/inet_timewait_sock.h>
#include <uapi/ovrin/errno.h>

using namespace tcptest;
using time_test::pass_jiffies;

namespace {

// The case's namespace with the timers' and transmission's settings at
// their defaults (the unit image runs no per-namespace set-up), and the
// timer wheel caught up with the time earlier cases moved on, so that a
// timer runs when it is due.
struct timer_fixture : tcp_fixture {
	timer_fixture()
	{
		if (!net()->ipv4.tcp_congestion_control)
			tcp_sk_init(net());
		time_test::run_timers();
	}
	// What left holds the device: it goes before the device does.
	~timer_fixture() { peer_of(0).drain(); }
};

// The earliest expiry among the socket's pending wheel timers, or 0.
unsigned long next_expiry(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const struct timer_list *timers[] = {&icsk->icsk_retransmit_timer, &icsk->icsk_delack_timer, &sk->sk_timer};
	unsigned long best = 0;
	bool any = false;
	for (const struct timer_list *t : timers) {
		if (timer_pending(t) && (!any || time_before(t->expires, best))) {
			best = t->expires;
			any = true;
		}
	}
	return any ? best : 0;
}

// Moves time on to the socket's next timer and a tick at a time after
// it until the wheel has run it (a far timer runs late, as on the
// board); false when no timer is pending.
bool run_next_timer(struct sock *sk)
{
	const unsigned long e = next_expiry(sk);
	if (!e)
		return false;
	if (time_after(e, jiffies))
		pass_jiffies(e - jiffies);
	else
		pass_jiffies(1);
	return true;
}

// Moves time on a tick at a time until done() holds, at most limit
// ticks: whether it came.
template <typename F>
bool step_until(unsigned long limit, F done)
{
	for (unsigned long i = 0; i < limit && !done(); i++)
		pass_jiffies(1);
	return done();
}

// When each timeout of an episode came (jiffies after start) and when
// the connection ended (0: it did not).
struct timeline {
	unsigned long at[40] = {};
	unsigned int n = 0;
	unsigned long closed = 0;
};

// Runs the socket's timers until it closes or limit jiffies passed,
// noting each new count of `count`.
template <typename F>
timeline run(struct sock *sk, unsigned long limit, F count)
{
	timeline tl;
	const unsigned long start = jiffies;
	unsigned int last = count();
	while (sk->sk_state != TCP_CLOSE && time_before(jiffies, start + limit)) {
		if (!run_next_timer(sk))
			break;
		const unsigned int now = count();
		if (now != last && tl.n < ARRAY_SIZE(tl.at))
			tl.at[tl.n++] = jiffies - start;
		last = now;
	}
	if (sk->sk_state == TCP_CLOSE)
		tl.closed = jiffies - start;
	return tl;
}

// A timer armed for d jiffies runs at d, or later by less than its wheel
// level's granularity (at most an eighth of d).
void expect_after(ovtest *t, unsigned long got, unsigned long want, const char *what)
{
	t->context = what;
	EXPECT_GE(got, want);
	EXPECT_LE(got, want + want / 8 + 1);
}

// n segments of len bytes sent as the send calls would send them, the
// retransmission timer armed for the current RTO.
void send_data(struct sock *sk, unsigned int n, unsigned int len)
{
	struct tcp_sock *tp = tcp_sk(sk);
	lock_sock(sk);
	for (unsigned int i = 0; i < n; i++) {
		struct sk_buff *skb = tcp_stream_alloc(sk, len, GFP_KERNEL);
		u8 *p = static_cast<u8 *>(skb_put(skb, len));
		for (unsigned int j = 0; j < len; j++)
			p[j] = u8(j);
		TCP_SKB_CB(skb)->seq = tp->write_seq;
		TCP_SKB_CB(skb)->end_seq = tp->write_seq + len;
		TCP_SKB_CB(skb)->tcp_flags = TCPHDR_ACK | TCPHDR_PSH;
		tcp_skb_pcount_set(skb, 0);
		tp->write_seq += len;
		__skb_queue_tail(&sk->sk_write_queue, skb);
	}
	tcp_write_xmit(sk, tcp_current_mss(sk), TCP_NAGLE_OFF, 0, GFP_ATOMIC);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, inet_csk(sk)->icsk_rto, TCP_RTO_MAX);
	release_sock(sk);
}

// A connect whose SYN is out with its timer armed.
int connect_syn(tsock &s)
{
	const int err = s.connect(PEER, PEER_PORT);
	if (err != -EINPROGRESS)
		return err;
	struct sock *sk = s.sk();
	struct tcp_sock *tp = s.tp();
	if (!tcp_rtx_queue_empty(sk))
		return 0;
	// A connect that queued no SYN itself: the SYN as it would have left.
	lock_sock(sk);
	tcp_mstamp_refresh(tp);
	struct sk_buff *skb = tcp_stream_alloc(sk, 0, GFP_KERNEL);
	TCP_SKB_CB(skb)->seq = tp->write_seq;
	TCP_SKB_CB(skb)->end_seq = tp->write_seq + 1;
	TCP_SKB_CB(skb)->tcp_flags = TCPHDR_SYN;
	tcp_skb_pcount_set(skb, 1);
	skb->skb_mstamp_ns = tp->tcp_clock_cache;
	tp->write_seq = tp->snd_nxt = tp->write_seq + 1;
	tcp_rbtree_insert(&tcp_rtx_queue_root(sk), skb);
	tp->packets_out = 1;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, inet_csk(sk)->icsk_rto, TCP_RTO_MAX);
	release_sock(sk);
	return 0;
}

} // namespace

OVTEST(tcp_timer, unanswered_syns_go_again_at_1_3_7_15_31_63_s_and_connect_times_out_at_127_s)
{
	timer_fixture f;
	tsock s(f.net());
	ASSERT_EQ(connect_syn(s), 0);
	struct sock *sk = s.sk();
	struct inet_connection_sock *icsk = inet_csk(sk);
	const unsigned long timeouts = netstat(f.net(), OVRIN_MIB_TCPTIMEOUTS);
	timeline tl = run(sk, 200 * HZ, [icsk] { return unsigned(icsk->icsk_retransmits); });

	ASSERT_EQ(tl.n, 6U);
	unsigned long prev = 0;
	for (unsigned int i = 0; i < 6; i++) {
		// Each wait doubles from one second.
		expect_after(t, tl.at[i] - prev, (1UL << i) * HZ, "SYN retransmission");
		prev = tl.at[i];
	}
	expect_after(t, tl.closed - prev, 64UL * HZ, "give-up");
	t->context = "";
	EXPECT_GE(tl.closed, 127UL * HZ);
	EXPECT_EQ(sk->sk_state, TCP_CLOSE);
	EXPECT_EQ(sock_error(sk), -ETIMEDOUT);
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPTIMEOUTS), timeouts + 7);
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPABORTONTIMEOUT), 1UL);
	EXPECT_EQ(tcpstat(f.net(), TCP_MIB_ATTEMPTFAILS), 1UL);
}

OVTEST(tcp_timer, the_syn_retry_count_of_the_socket_overrides_the_namespace)
{
	timer_fixture f;
	tsock s(f.net());
	ASSERT_EQ(connect_syn(s), 0);
	struct sock *sk = s.sk();
	struct inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_syn_retries = 2;
	timeline tl = run(sk, 200 * HZ, [icsk] { return unsigned(icsk->icsk_retransmits); });
	EXPECT_EQ(tl.n, 2U);
	// 1 + 2 + 4 s.
	expect_after(t, tl.closed, 7UL * HZ, "give-up");
	EXPECT_EQ(sock_error(sk), -ETIMEDOUT);
}

// With the modelled timeouts the count of SYN retransmissions and the
// time since the SYN agree on when to give up.  A SYN whose timeout is
// shorter than a second shows that the count decides: exactly the set
// number of retransmissions, long before the modelled time has passed.
OVTEST(tcp_timer, a_syn_on_a_short_timeout_is_retransmitted_exactly_the_set_number_of_times)
{
	static const struct {
		const char *row;
		int namespace_retries;
		u8 socket_retries;
		unsigned int want;
	} rows[] = {
		{"the namespace's default", 6, 0, 6},
		{"the namespace's 3", 3, 0, 3},
		{"the socket's 2 over the namespace's 6", 6, 2, 2},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		timer_fixture f;
		const int saved = f.net()->ipv4.sysctl_tcp_syn_retries;
		f.net()->ipv4.sysctl_tcp_syn_retries = r.namespace_retries;
		tsock s(f.net());
		ASSERT_EQ(connect_syn(s), 0);
		struct sock *sk = s.sk();
		struct inet_connection_sock *icsk = inet_csk(sk);
		icsk->icsk_syn_retries = r.socket_retries;
		lock_sock(sk);
		icsk->icsk_rto = TCP_RTO_MIN;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, TCP_RTO_MIN, TCP_RTO_MAX);
		release_sock(sk);
		timeline tl = run(sk, 200 * HZ, [icsk] { return unsigned(icsk->icsk_retransmits); });
		EXPECT_EQ(tl.n, r.want);
		EXPECT_EQ(sk->sk_state, TCP_CLOSE);
		EXPECT_EQ(sock_error(sk), -ETIMEDOUT);
		// 200 ms doubling: (2^(n+1) - 1) x 200 ms, not the modelled
		// (2^(n+1) - 1) s.
		expect_after(t, tl.closed, ((2UL << r.want) - 1) * TCP_RTO_MIN, "give-up");
		f.net()->ipv4.sysctl_tcp_syn_retries = saved;
	}
	t->context = "";
}

OVTEST(tcp_timer, an_unanswered_connection_backs_off_to_120_s_and_gives_up_after_15_timeouts_at_924_6_s)
{
	timer_fixture f;
	tsock s(f.net());
	ASSERT_EQ(s.establish(), 0);
	struct sock *sk = s.sk();
	struct inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_rto = TCP_RTO_MIN;
	send_data(sk, 2, 100);
	ASSERT_EQ(s.tp()->packets_out, 2U);
	timeline tl = run(sk, 1000 * HZ, [icsk] { return unsigned(icsk->icsk_retransmits); });

	ASSERT_EQ(tl.n, 15U);
	unsigned long prev = 0;
	for (unsigned int i = 0; i < 15; i++) {
		// 200 ms doubling, never beyond 120 s.
		const unsigned long want = i < 10 ? TCP_RTO_MIN << i : TCP_RTO_MAX;
		expect_after(t, tl.at[i] - prev, want, "timeout");
		prev = tl.at[i];
	}
	expect_after(t, tl.closed - prev, TCP_RTO_MAX, "give-up");
	t->context = "";
	// 51.15 s of doubling, then six waits of 120 s: 924.6 s.
	EXPECT_GE(tl.closed, 231150UL);
	EXPECT_EQ(sk->sk_state, TCP_CLOSE);
	EXPECT_EQ(sock_error(sk), -ETIMEDOUT);
	EXPECT_TRUE(tcp_rtx_queue_empty(sk));
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPABORTONTIMEOUT), 1UL);
}

OVTEST(tcp_timer, a_recorded_icmp_error_is_the_error_a_timeout_reports)
{
	timer_fixture f;
	f.net()->ipv4.sysctl_tcp_retries2 = 1;
	tsock s(f.net());
	ASSERT_EQ(s.establish(), 0);
	struct sock *sk = s.sk();
	send_data(sk, 1, 100);
	sk->sk_err_soft = EHOSTUNREACH;
	run(sk, 100 * HZ, [] { return 0U; });
	EXPECT_EQ(sk->sk_state, TCP_CLOSE);
	EXPECT_EQ(sock_error(sk), -EHOSTUNREACH);
}

OVTEST(tcp_timer, thin_streams_keep_their_rto_for_six_timeouts_others_double_it)
{
	struct {
		const char *name;
		bool thin_lto;
		unsigned int packets;
		u32 ssthresh;
		unsigned int linear; // timeouts at the RTT-based RTO before doubling
	} cases[] = {
		{"thin, linear timeouts on", true, 3, 10, 6},
		{"thin, linear timeouts off", false, 3, 10, 0},
		{"four packets out is not thin", true, 4, 10, 0},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		timer_fixture f;
		tsock s(f.net());
		ASSERT_EQ(s.establish(), 0);
		struct sock *sk = s.sk();
		struct tcp_sock *tp = s.tp();
		struct inet_connection_sock *icsk = inet_csk(sk);
		tp->thin_lto = c.thin_lto;
		tp->snd_ssthresh = c.ssthresh;
		// RTT 150 ms and variance 50 ms: an RTO of 200 ms (50 jiffies).
		tp->srtt_us = 8 * 150000;
		tp->rttvar_us = 50000;
		icsk->icsk_rto = 50;
		send_data(sk, c.packets, 100);
		ASSERT_EQ(tp->packets_out, c.packets);
		timeline tl = run(sk, 120 * HZ, [icsk] { return unsigned(icsk->icsk_retransmits); });
		ASSERT_TRUE(tl.n >= 8);
		unsigned long prev = 0, rto = 50;
		for (unsigned int i = 0; i < 8; i++) {
			expect_after(t, tl.at[i] - prev, rto, c.name);
			prev = tl.at[i];
			// The i+1-th timeout set the next wait.
			if (i + 1 > c.linear)
				rto *= 2;
		}
		EXPECT_EQ(sk->sk_state, TCP_ESTABLISHED);
	}
}

OVTEST(tcp_timer, zero_window_probes_give_up_after_retries2_unless_acks_keep_coming)
{
	struct {
		const char *name;
		bool peer_answers;  // each probe is answered (the window stays 0)
		u32 user_timeout;   // ms
		unsigned long ends; // jiffies after the first probe, 0: open at 2000 s
	} cases[] = {
		{"silent peer", false, 0, 1},
		{"answering peer", true, 0, 0},
		{"answering peer, user timeout 60 s", true, 60000, 60 * HZ},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		timer_fixture f;
		tsock s(f.net());
		ASSERT_EQ(s.establish(), 0);
		struct sock *sk = s.sk();
		struct tcp_sock *tp = s.tp();
		struct inet_connection_sock *icsk = inet_csk(sk);
		icsk->icsk_user_timeout = c.user_timeout;
		// The peer's window is closed: the data waits and the probe timer
		// runs.
		tp->snd_wnd = 0;
		send_data(sk, 1, 100);
		ASSERT_EQ(tp->packets_out, 0U);
		lock_sock(sk);
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, icsk->icsk_rto, TCP_RTO_MAX);
		release_sock(sk);
		unsigned long first = 0;
		unsigned int probes = 0;
		const unsigned long start = jiffies;
		while (sk->sk_state != TCP_CLOSE && time_before(jiffies, start + 2000 * HZ)) {
			const u8 before = icsk->icsk_probes_out;
			if (!run_next_timer(sk))
				break;
			if (icsk->icsk_probes_out != before) {
				probes++;
				if (!first)
					first = jiffies;
				// ACK processing: an answer that keeps the window closed
				// resets the probe count.
				if (c.peer_answers) {
					icsk->icsk_probes_out = 0;
					tp->rcv_tstamp = u32(jiffies);
				}
			}
		}
		if (!c.ends) {
			EXPECT_EQ(sk->sk_state, TCP_ESTABLISHED);
		} else if (!c.user_timeout) {
			// retries2 probes, then the next timeout gives up.
			EXPECT_EQ(probes, 15U);
			EXPECT_EQ(sk->sk_state, TCP_CLOSE);
			EXPECT_EQ(sock_error(sk), -ETIMEDOUT);
		} else {
			EXPECT_EQ(sk->sk_state, TCP_CLOSE);
			EXPECT_GE(jiffies - first, c.ends);
			// Probing stops with the user timeout, not a backed-off wait
			// later.
			EXPECT_LE(jiffies - first, c.ends + c.ends / 8 + 2);
		}
	}
}

OVTEST(tcp_timer, a_shrunk_window_is_given_up_only_after_240_s_of_ack_silence_too)
{
	struct {
		const char *name;
		unsigned long ack_every; // jiffies between the peer's ACKs, 0: none
		bool closes;
	} cases[] = {
		{"silent peer", 0, true},
		{"peer acking every 30 s", 30 * HZ, false},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		timer_fixture f;
		tsock s(f.net());
		ASSERT_EQ(s.establish(), 0);
		struct sock *sk = s.sk();
		struct tcp_sock *tp = s.tp();
		struct inet_connection_sock *icsk = inet_csk(sk);
		send_data(sk, 1, 100);
		ASSERT_EQ(tp->packets_out, 1U);
		// The peer took back its window under the data sent.
		tp->snd_wnd = 0;
		tp->rcv_tstamp = u32(jiffies);
		const unsigned long start = jiffies;
		unsigned long last_ack = jiffies;
		while (sk->sk_state != TCP_CLOSE && time_before(jiffies, start + 600 * HZ)) {
			if (!run_next_timer(sk))
				break;
			if (c.ack_every && jiffies - last_ack >= c.ack_every) {
				// A window-less ACK that acknowledges nothing new.
				tp->rcv_tstamp = u32(jiffies);
				last_ack = jiffies;
			}
		}
		EXPECT_EQ(sk->sk_state == TCP_CLOSE, c.closes);
		if (c.closes) {
			EXPECT_GE(jiffies - start, 240UL * HZ);
			EXPECT_EQ(sock_error(sk), -ETIMEDOUT);
		}
		// No backoff while the peer's window is shrunk.
		if (!c.closes)
			EXPECT_EQ(icsk->icsk_backoff, 0);
	}
}

OVTEST(tcp_timer, an_orphan_probing_a_zero_window_is_killed_once_its_backed_off_rto_reaches_120_s)
{
	// Backoff counts far past the word size must saturate at 120 s, not
	// wrap to a short RTO that keeps the orphan probing.
	struct {
		const char *name;
		u8 backoff;
		bool killed;
	} cases[] = {
		{"backoff 3: RTO 8 s, alive", 3, false},
		{"backoff 7: RTO 128 s, dead", 7, true},
		{"backoff 32", 32, true},
		{"backoff 40", 40, true},
		{"backoff 64", 64, true},
		{"backoff 200", 200, true},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		timer_fixture f;
		f.net()->ipv4.sysctl_tcp_retries2 = 255;
		tsock s(f.net());
		ASSERT_EQ(s.establish(), 0);
		struct sock *sk = s.sk();
		struct tcp_sock *tp = s.tp();
		struct inet_connection_sock *icsk = inet_csk(sk);
		// Data waits behind a closed window; the socket is closed and
		// lives on as an orphan that probes.
		tp->snd_wnd = 0;
		send_data(sk, 1, 100);
		sock_hold(sk);
		s.release();
		ASSERT_TRUE(sock_flag(sk, SOCK_DEAD));
		ASSERT_NE(sk->sk_state, TCP_CLOSE);
		const unsigned long aborts = netstat(f.net(), OVRIN_MIB_TCPABORTONTIMEOUT);
		local_bh_disable();
		bh_lock_sock(sk);
		icsk->icsk_backoff = c.backoff;
		icsk->icsk_probes_out = 1;
		icsk->icsk_probes_tstamp = u32(jiffies);
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, 1, TCP_RTO_MAX);
		bh_unlock_sock(sk);
		local_bh_enable();
		pass_jiffies(2);
		EXPECT_EQ(sk->sk_state == TCP_CLOSE, c.killed);
		EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPABORTONTIMEOUT), aborts + (c.killed ? 1 : 0));
		if (!c.killed) {
			EXPECT_EQ(icsk->icsk_probes_out, 2);
			local_bh_disable();
			bh_lock_sock(sk);
			tcp_done(sk);
			bh_unlock_sock(sk);
			local_bh_enable();
		}
		sock_put(sk);
	}
}

OVTEST(tcp_timer, an_orphan_in_fin_wait2_becomes_a_time_wait_socket_for_the_rest_of_its_fin_timeout)
{
	timer_fixture f;
	tsock s(f.net());
	ASSERT_EQ(s.establish(), 0);
	struct sock *sk = s.sk();
	const u16 port = s.port();
	lock_sock(sk);
	tcp_set_state(sk, TCP_FIN_WAIT2);
	s.tp()->linger2 = 90 * HZ;
	release_sock(sk);
	sock_hold(sk);
	s.release();
	// A full socket for 30 s, then TIME-WAIT in FIN_WAIT2 for 30 s more.
	const unsigned long start = jiffies;
	ASSERT_TRUE(timer_pending(&sk->sk_timer));
	while (sk->sk_state != TCP_CLOSE && time_before(jiffies, start + 60 * HZ))
		run_next_timer(sk);
	EXPECT_EQ(sk->sk_state, TCP_CLOSE);
	expect_after(t, jiffies - start, 30UL * HZ, "hand-over");
	t->context = "";
	struct sock *tw = twtest::lookup(f.net(), LOCAL, port, PEER, PEER_PORT);
	ASSERT_TRUE(tw && tw->sk_state == TCP_TIME_WAIT);
	EXPECT_EQ(inet_twsk(tw)->tw_substate, TCP_FIN_WAIT2);
	EXPECT_EQ(twtest::time_left(tw), 30L * HZ);
	twtest::kill(tw);
	sock_put(sk);
}

OVTEST(tcp_timer, keepalive_probes_9_times_75_s_apart_after_7200_s_then_resets)
{
	timer_fixture f;
	tsock s(f.net());
	ASSERT_EQ(s.establish(), 0);
	struct sock *sk = s.sk();
	struct tcp_sock *tp = s.tp();
	lock_sock(sk);
	tp->rcv_tstamp = inet_csk(sk)->icsk_ack.lrcvtime = u32(jiffies);
	sk->sk_prot->keepalive(sk, 1);
	sock_set_flag(sk, SOCK_KEEPOPEN);
	release_sock(sk);
	const unsigned long resets = tcpstat(f.net(), TCP_MIB_OUTRSTS);
	timeline tl = run(sk, 9000 * HZ, [&f] { return unsigned(netstat(f.net(), OVRIN_MIB_TCPKEEPALIVE)); });

	ASSERT_EQ(tl.n, 9U);
	expect_after(t, tl.at[0], 7200UL * HZ, "first probe");
	for (unsigned int i = 1; i < 9; i++)
		expect_after(t, tl.at[i] - tl.at[i - 1], 75UL * HZ, "next probe");
	expect_after(t, tl.closed - tl.at[8], 75UL * HZ, "kill");
	t->context = "";
	EXPECT_GE(tl.closed, (7200UL + 9 * 75) * HZ);
	EXPECT_EQ(sk->sk_state, TCP_CLOSE);
	EXPECT_EQ(sock_error(sk), -ETIMEDOUT);
	EXPECT_EQ(tcpstat(f.net(), TCP_MIB_OUTRSTS), resets + 1);
}

OVTEST(tcp_timer, keepalive_waits_out_traffic_and_a_received_segment)
{
	timer_fixture f;
	f.net()->ipv4.sysctl_tcp_keepalive_time = 100 * HZ;
	tsock s(f.net());
	ASSERT_EQ(s.establish(), 0);
	struct sock *sk = s.sk();
	struct tcp_sock *tp = s.tp();
	lock_sock(sk);
	tp->rcv_tstamp = inet_csk(sk)->icsk_ack.lrcvtime = u32(jiffies);
	sk->sk_prot->keepalive(sk, 1);
	sock_set_flag(sk, SOCK_KEEPOPEN);
	release_sock(sk);
	const unsigned long start = jiffies;
	// Data received 40 s in: the silence is counted from there.
	pass_jiffies(40 * HZ);
	inet_csk(sk)->icsk_ack.lrcvtime = u32(jiffies);
	while (!netstat(f.net(), OVRIN_MIB_TCPKEEPALIVE) && time_before(jiffies, start + 400 * HZ))
		run_next_timer(sk);
	EXPECT_GE(jiffies - start, 140UL * HZ);
	EXPECT_LE(jiffies - start, 140UL * HZ + 100UL * HZ / 8 + 1);
}

OVTEST(tcp_timer, timers_that_find_the_socket_owned_wait_for_its_release)
{
	timer_fixture f;
	tsock s(f.net());
	ASSERT_EQ(s.establish(), 0);
	struct sock *sk = s.sk();
	struct tcp_sock *tp = s.tp();
	struct inet_connection_sock *icsk = inet_csk(sk);
	const unsigned long locked = netstat(f.net(), OVRIN_MIB_DELAYEDACKLOCKED);
	const unsigned long acks = netstat(f.net(), OVRIN_MIB_DELAYEDACKS);

	lock_sock(sk);
	// A delayed ACK owed, its timer due in 40 ms.
	icsk->icsk_ack.ato = TCP_ATO_MIN;
	inet_csk_schedule_ack(sk);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, TCP_ATO_MIN, TCP_RTO_MAX);
	// Keepalive due now.
	tp->rcv_tstamp = icsk->icsk_ack.lrcvtime = u32(jiffies);
	sock_set_flag(sk, SOCK_KEEPOPEN);
	inet_csk_reset_keepalive_timer(sk, 1);
	const unsigned long due = sk->sk_timer.expires;
	// The keepalive timer looks again in 12 jiffies.
	ASSERT_TRUE(step_until(8, [sk, due] { return sk->sk_timer.expires != due; }));
	EXPECT_TRUE(timer_pending(&sk->sk_timer));
	EXPECT_EQ(long(sk->sk_timer.expires - jiffies), 12L);
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPKEEPALIVE), 0UL);
	// The delayed ACK is deferred, counted as locked, not sent.
	ASSERT_TRUE(step_until(2 * TCP_ATO_MIN,
			       [&f, locked] { return netstat(f.net(), OVRIN_MIB_DELAYEDACKLOCKED) != locked; }));
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_DELAYEDACKLOCKED), locked + 1);
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_DELAYEDACKS), acks);
	EXPECT_TRUE(test_bit(TCP_DELACK_TIMER_DEFERRED, &sk->sk_tsq_flags));
	EXPECT_TRUE(inet_csk_ack_scheduled(sk));
	release_sock(sk);
	// The release ran the deferred ACK: the delay was missed, so the
	// next one waits twice as long.
	EXPECT_FALSE(test_bit(TCP_DELACK_TIMER_DEFERRED, &sk->sk_tsq_flags));
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_DELAYEDACKS), acks + 1);
	EXPECT_EQ(icsk->icsk_ack.ato, 2 * TCP_ATO_MIN);
	inet_csk_delete_keepalive_timer(sk);
}

OVTEST(tcp_timer, the_delayed_ack_timer_adapts_ato_and_leaves_interactive_mode)
{
	struct {
		const char *name;
		bool pingpong;
		u32 ato, rto;
		u32 ato_after;
	} cases[] = {
		{"bulk: doubled", false, 20, 250, 40},
		{"bulk: at most the RTO", false, 40, 50, 50},
		{"interactive: back to the minimum", true, 40, 250, TCP_ATO_MIN},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		timer_fixture f;
		tsock s(f.net());
		ASSERT_EQ(s.establish(), 0);
		struct sock *sk = s.sk();
		struct inet_connection_sock *icsk = inet_csk(sk);
		const unsigned long acks = netstat(f.net(), OVRIN_MIB_DELAYEDACKS);
		lock_sock(sk);
		icsk->icsk_ack.pingpong = c.pingpong;
		icsk->icsk_ack.ato = c.ato;
		icsk->icsk_rto = c.rto;
		inet_csk_schedule_ack(sk);
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, 5, TCP_RTO_MAX);
		release_sock(sk);
		step_until(8, [&f, acks] { return netstat(f.net(), OVRIN_MIB_DELAYEDACKS) != acks; });
		EXPECT_EQ(netstat(f.net(), OVRIN_MIB_DELAYEDACKS), acks + 1);
		EXPECT_EQ(icsk->icsk_ack.ato, c.ato_after);
		EXPECT_FALSE(inet_csk_in_pingpong_mode(sk));
	}
}

OVTEST(tcp_timer, a_timer_that_fires_before_its_time_only_rearms)
{
	timer_fixture f;
	tsock s(f.net());
	ASSERT_EQ(s.establish(), 0);
	struct sock *sk = s.sk();
	struct inet_connection_sock *icsk = inet_csk(sk);
	send_data(sk, 1, 100);
	lock_sock(sk);
	// The event moved later while the wheel timer stayed.
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, 10, TCP_RTO_MAX);
	icsk->icsk_timeout = jiffies + 100;
	release_sock(sk);
	const unsigned long due = icsk->icsk_retransmit_timer.expires;
	ASSERT_TRUE(step_until(20, [icsk, due] { return icsk->icsk_retransmit_timer.expires != due; }));
	EXPECT_EQ(icsk->icsk_retransmits, 0);
	EXPECT_TRUE(timer_pending(&icsk->icsk_retransmit_timer));
	EXPECT_EQ(icsk->icsk_retransmit_timer.expires, icsk->icsk_timeout);
	const unsigned long later = icsk->icsk_timeout;
	EXPECT_TRUE(step_until(100, [icsk] { return icsk->icsk_retransmits != 0; }));
	EXPECT_TRUE(time_after_eq(jiffies, later));
}

OVTEST(tcp_timer, retransmission_timeouts_follow_the_modelled_boundary)
{
	// The boundary a count of backoffs stands for: doubling from the base
	// RTO up to 120 s, then 120 s each.
	struct {
		const char *name;
		int state;
		unsigned int boundary;
		u32 ms; // the time it stands for
	} cases[] = {
		{"established, 15", TCP_ESTABLISHED, 15, 924600}, {"established, 3", TCP_ESTABLISHED, 3, 3000},
		{"established, 9", TCP_ESTABLISHED, 9, 204600},	  {"SYN_SENT, 6", TCP_SYN_SENT, 6, 127000},
		{"SYN_SENT, 8", TCP_SYN_SENT, 8, 367000},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		timer_fixture f;
		tsock s(f.net());
		struct sock *sk = s.sk();
		struct tcp_sock *tp = s.tp();
		sk->sk_state = u8(c.state);
		inet_csk(sk)->icsk_retransmits = 1;
		tcp_mstamp_refresh(tp);
		const u32 now = u32(tp->tcp_mstamp / 1000);
		tp->retrans_stamp = now - c.ms + 1;
		EXPECT_FALSE(tcp_retransmits_timed_out(sk, c.boundary, 0));
		tp->retrans_stamp = now - c.ms;
		EXPECT_TRUE(tcp_retransmits_timed_out(sk, c.boundary, 0));
		// A given timeout replaces the model.
		EXPECT_FALSE(tcp_retransmits_timed_out(sk, c.boundary, c.ms + 1));
		inet_csk(sk)->icsk_retransmits = 0;
		EXPECT_FALSE(tcp_retransmits_timed_out(sk, c.boundary, 0));
		sk->sk_state = TCP_CLOSE;
	}
}
