// The TCP socket object: the counters of state changes, the ports a
// closed socket keeps, shutdown and close per state (a reset for unread
// data, the FIN_WAIT2 life of an orphan), disconnect's next sequence
// number, and the out-of-memory verdict.
#include "tcp_fixture.h"

#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_timewait_sock.h>

using namespace tcptest;

namespace {

// Queues a received segment of len payload bytes (and a FIN) on sk.
void queue_received(struct sock *sk, u32 seq, u32 len, bool fin)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	TCP_SKB_CB(skb)->seq = seq;
	TCP_SKB_CB(skb)->end_seq = seq + len + (fin ? 1 : 0);
	TCP_SKB_CB(skb)->tcp_flags = TCPHDR_ACK | (fin ? TCPHDR_FIN : 0);
	__skb_queue_tail(&sk->sk_receive_queue, skb);
}

} // namespace

OVTEST(tcp_socket, state_changes_count_establishments_and_resets_once)
{
	struct {
		const char *name;
		int from, to;
		long curr_estab, estab_resets;
	} cases[] = {
		{"SYN_SENT to ESTABLISHED", TCP_SYN_SENT, TCP_ESTABLISHED, 1, 0},
		{"ESTABLISHED to ESTABLISHED", TCP_ESTABLISHED, TCP_ESTABLISHED, 0, 0},
		{"SYN_RECV to CLOSE_WAIT", TCP_SYN_RECV, TCP_CLOSE_WAIT, 1, 0},
		{"ESTABLISHED to FIN_WAIT1", TCP_ESTABLISHED, TCP_FIN_WAIT1, -1, 0},
		{"CLOSE_WAIT to LAST_ACK", TCP_CLOSE_WAIT, TCP_LAST_ACK, -1, 0},
		{"ESTABLISHED to CLOSE", TCP_ESTABLISHED, TCP_CLOSE, -1, 1},
		{"CLOSE_WAIT to CLOSE", TCP_CLOSE_WAIT, TCP_CLOSE, -1, 1},
		{"SYN_SENT to CLOSE", TCP_SYN_SENT, TCP_CLOSE, 0, 0},
		{"FIN_WAIT2 to CLOSE", TCP_FIN_WAIT2, TCP_CLOSE, 0, 0},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		tcp_fixture f;
		tsock s(f.net());
		lock_sock(s.sk());
		s.sk()->sk_state = u8(c.from);
		const unsigned long estab = tcpstat(f.net(), TCP_MIB_CURRESTAB);
		tcp_set_state(s.sk(), c.to);
		EXPECT_EQ(s.sk()->sk_state, c.to);
		EXPECT_EQ(long(tcpstat(f.net(), TCP_MIB_CURRESTAB) - estab), c.curr_estab);
		EXPECT_EQ(tcpstat(f.net(), TCP_MIB_ESTABRESETS), static_cast<unsigned long>(c.estab_resets));
		s.sk()->sk_state = TCP_CLOSE;
		release_sock(s.sk());
	}
}

OVTEST(tcp_socket, only_a_port_chosen_by_connect_goes_with_the_close_state)
{
	tcp_fixture f;
	tsock bound(f.net());
	ASSERT_EQ(bound.bind(0, 7070), 0);
	ASSERT_EQ(bound.connect(PEER, PEER_PORT), -EINPROGRESS);
	tsock chosen(f.net());
	ASSERT_EQ(chosen.connect(PEER, PEER_PORT), -EINPROGRESS);
	ASSERT_NE(chosen.port(), 0);
	tsock *both[] = {&bound, &chosen};
	for (tsock *s : both) {
		lock_sock(s->sk());
		tcp_set_state(s->sk(), TCP_CLOSE);
		release_sock(s->sk());
	}
	EXPECT_EQ(bound.port(), 7070);
	EXPECT_TRUE(inet_csk(bound.sk())->icsk_bind_hash != nullptr);
	EXPECT_EQ(chosen.port(), 0);
	EXPECT_TRUE(inet_csk(chosen.sk())->icsk_bind_hash == nullptr);
}

OVTEST(tcp_socket, shutting_down_the_sending_side_closes_only_where_a_fin_belongs)
{
	struct {
		const char *name;
		int from, to;
		int fins;
	} cases[] = {
		{"ESTABLISHED", TCP_ESTABLISHED, TCP_FIN_WAIT1, 1}, {"CLOSE_WAIT", TCP_CLOSE_WAIT, TCP_LAST_ACK, 1},
		{"SYN_SENT", TCP_SYN_SENT, TCP_CLOSE, 0},	    {"SYN_RECV", TCP_SYN_RECV, TCP_SYN_RECV, 0},
		{"FIN_WAIT1", TCP_FIN_WAIT1, TCP_FIN_WAIT1, 0},	    {"FIN_WAIT2", TCP_FIN_WAIT2, TCP_FIN_WAIT2, 0},
		{"LAST_ACK", TCP_LAST_ACK, TCP_LAST_ACK, 0},	    {"CLOSING", TCP_CLOSING, TCP_CLOSING, 0},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		tcp_fixture f;
		tsock s(f.net());
		lock_sock(s.sk());
		s.sk()->sk_state = u8(c.from);
		tcp_shutdown(s.sk(), RCV_SHUTDOWN);
		EXPECT_EQ(s.sk()->sk_state, c.from);
		// A FIN takes a sequence number (the unconnected socket cannot
		// send it: it stays queued).
		const u32 write_seq = s.tp()->write_seq;
		tcp_shutdown(s.sk(), SEND_SHUTDOWN);
		EXPECT_EQ(s.sk()->sk_state, c.to);
		EXPECT_EQ(s.tp()->write_seq - write_seq, u32(c.fins));
		// A second request changes nothing more.
		tcp_shutdown(s.sk(), SHUTDOWN_MASK);
		EXPECT_EQ(s.sk()->sk_state, c.from == TCP_CLOSE_WAIT ? TCP_LAST_ACK : c.to);
		EXPECT_EQ(s.tp()->write_seq - write_seq, u32(c.fins));
		s.sk()->sk_state = TCP_CLOSE;
		release_sock(s.sk());
	}
}

// Closing a connection: unread data (a FIN is no data) turns the close
// into a reset, else a FIN starts the orderly close.
OVTEST(tcp_socket, close_with_unread_data_resets_instead_of_sending_a_fin)
{
	struct {
		const char *name;
		u32 len;
		bool fin;
		bool reset;
	} cases[] = {
		{"unread bytes", 10, false, true},
		{"unread bytes and a FIN", 1, true, true},
		{"only a FIN", 0, true, false},
		{"nothing", 0, false, false},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		tcp_fixture f;
		tsock s(f.net());
		ASSERT_EQ(s.establish(), 0);
		struct sock *sk = s.sk();
		if (c.len || c.fin)
			queue_received(sk, 5001, c.len, c.fin);
		const int orphans = atomic_read(&tcp_orphan_count);
		const tcppeer::peer p = f.peer_of(s.port());
		sock_hold(sk);
		s.release();
		EXPECT_EQ(tcpstat(f.net(), TCP_MIB_OUTRSTS), c.reset ? 1UL : 0UL);
		if (c.reset)
			EXPECT_EQ(sent_with(p, tcppeer::RST | tcppeer::ACK), 1);
		else
			EXPECT_EQ(sent_with(p, tcppeer::FIN | tcppeer::ACK), 1);
		EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPABORTONCLOSE), c.reset ? 1UL : 0UL);
		EXPECT_EQ(sk->sk_state, c.reset ? TCP_CLOSE : TCP_FIN_WAIT1);
		EXPECT_TRUE(sock_flag(sk, SOCK_DEAD));
		EXPECT_TRUE(skb_queue_empty(&sk->sk_receive_queue));
		if (!c.reset) {
			// The orphan lives on until its connection ends.
			EXPECT_EQ(atomic_read(&tcp_orphan_count), orphans + 1);
			local_bh_disable();
			bh_lock_sock(sk);
			tcp_done(sk);
			bh_unlock_sock(sk);
			local_bh_enable();
		}
		EXPECT_EQ(atomic_read(&tcp_orphan_count), orphans);
		sock_put(sk);
	}
}

OVTEST(tcp_socket, an_orphan_in_fin_wait2_lingers_by_linger2_the_fin_timeout_and_its_rto)
{
	struct {
		const char *name;
		int linger2;
		u32 rto;
		// Handed to TIME-WAIT for this long, or kept with its keepalive
		// timer armed this far ahead, or reset (both 0).
		int time_wait;
		unsigned long keepalive;
	} cases[] = {
		{"namespace default, rto 200 ms", 0, 50, 15000, 0},   {"linger2 90 s", 90 * 250, 50, 0, 30 * 250},
		{"rto 20 s raises it to 70 s", 0, 5000, 0, 10 * 250}, {"linger2 10 s", 10 * 250, 50, 10 * 250, 0},
		{"linger2 1 s, rto 1 s: 3.5 s", 250, 250, 875, 0},    {"negative linger2: reset", -1, 50, 0, 0},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		tcp_fixture f;
		tsock s(f.net());
		ASSERT_EQ(s.establish(), 0);
		struct sock *sk = s.sk();
		lock_sock(sk);
		tcp_set_state(sk, TCP_FIN_WAIT2);
		s.tp()->linger2 = c.linger2;
		inet_csk(sk)->icsk_rto = c.rto;
		release_sock(sk);
		const int orphans = atomic_read(&tcp_orphan_count);
		const u16 port = s.port();
		const tcppeer::peer p = f.peer_of(port);
		sock_hold(sk);
		s.release();
		// The TIME-WAIT socket that took the connection's place, if any.
		struct sock *tw =
			__inet_lookup_established(f.net(), &tcp_hashinfo, PEER, htons(PEER_PORT), LOCAL, port, 0, 0);
		if (tw && tw->sk_state != TCP_TIME_WAIT) {
			sock_put(tw);
			tw = nullptr;
		}
		EXPECT_EQ(tw != nullptr, c.time_wait != 0);
		if (tw) {
			EXPECT_EQ(tw->sk_state, TCP_TIME_WAIT);
			EXPECT_EQ(inet_twsk(tw)->tw_substate, TCP_FIN_WAIT2);
			EXPECT_EQ(long(inet_twsk(tw)->tw_timer.expires - jiffies), long(c.time_wait));
			local_bh_disable();
			inet_twsk_deschedule_put(inet_twsk(tw));
			local_bh_enable();
		}
		if (c.keepalive) {
			EXPECT_EQ(sk->sk_state, TCP_FIN_WAIT2);
			EXPECT_TRUE(timer_pending(&sk->sk_timer));
			EXPECT_EQ(sk->sk_timer.expires - jiffies, c.keepalive);
			local_bh_disable();
			bh_lock_sock(sk);
			tcp_done(sk);
			bh_unlock_sock(sk);
			local_bh_enable();
		}
		const bool reset = c.linger2 < 0;
		// Nothing but the reset leaves: no FIN in FIN_WAIT2.
		EXPECT_EQ(tcpstat(f.net(), TCP_MIB_OUTRSTS), reset ? 1UL : 0UL);
		EXPECT_EQ(sent_with(p, 0), reset ? 1 : 0);
		EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPABORTONLINGER), reset ? 1UL : 0UL);
		EXPECT_EQ(sk->sk_state, TCP_CLOSE);
		EXPECT_EQ(atomic_read(&tcp_orphan_count), orphans);
		sock_put(sk);
	}
}

OVTEST(tcp_socket, disconnect_resets_the_connection_and_never_leaves_write_seq_zero)
{
	struct {
		const char *name;
		u32 write_seq, max_window, expected;
	} cases[] = {
		{"wraps to 0: 1 instead", 0xfffffffe, 0, 1},
		{"wraps past 0", 0xfffffffe, 1, 1},
		{"just below the wrap", 0xfffffffd, 0, 0xffffffff},
		{"window and wrap", 0xfffffff0, 14, 1},
		{"ordinary", 100, 1000, 1102},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		tcp_fixture f;
		tsock s(f.net());
		ASSERT_EQ(s.establish(), 0);
		struct tcp_sock *tp = s.tp();
		lock_sock(s.sk());
		tp->write_seq = tp->snd_nxt = c.write_seq;
		tp->max_window = c.max_window;
		tp->srtt_us = 800;
		inet_csk(s.sk())->icsk_backoff = 3;
		EXPECT_EQ(tcp_disconnect(s.sk(), 0), 0);
		EXPECT_EQ(tp->write_seq, c.expected);
		EXPECT_EQ(s.sk()->sk_state, TCP_CLOSE);
		EXPECT_EQ(s.sk()->sk_err, ECONNRESET);
		EXPECT_EQ(tcpstat(f.net(), TCP_MIB_OUTRSTS), 1UL);
		EXPECT_EQ(s.sk()->sk_dport, 0);
		EXPECT_EQ(inet_sk(s.sk())->inet_saddr, 0U);
		EXPECT_EQ(tp->srtt_us, 0U);
		EXPECT_EQ(tp->snd_cwnd, 10U);
		EXPECT_EQ(inet_csk(s.sk())->icsk_backoff, 0);
		release_sock(s.sk());
	}
}

OVTEST(tcp_socket, out_of_memory_spares_a_socket_with_little_queued)
{
	struct {
		const char *name;
		int queued;
		bool over_hard_limit;
		int orphans, shift;
		bool kill;
	} cases[] = {
		{"4480 queued, over the limit", 4480, true, 0, 0, false},
		{"4481 queued, over the limit", 4481, true, 0, 0, true},
		{"much queued, under the limit", 100000, false, 0, 0, false},
		{"orphans at the limit", 0, false, 8, 0, false},
		{"orphans over the limit", 0, false, 9, 0, true},
		{"orphans at half the limit, shift 1", 0, false, 4, 1, false},
		{"orphans over half the limit, shift 1", 0, false, 5, 1, true},
	};
	const long mem2 = sysctl_tcp_mem[2];
	const int max_orphans = sysctl_tcp_max_orphans;
	const int orphan_cache = tcp_orphan_cache;
	const long allocated = atomic_long_read(&tcp_memory_allocated);
	for (const auto &c : cases) {
		t->context = c.name;
		tcp_fixture f;
		tsock s(f.net());
		sysctl_tcp_mem[2] = allocated + (c.over_hard_limit ? -1 : 1000);
		sysctl_tcp_max_orphans = 8;
		tcp_orphan_cache = c.orphans;
		s.sk()->sk_wmem_queued = c.queued;
		EXPECT_EQ(tcp_check_oom(s.sk(), c.shift), c.kill);
		s.sk()->sk_wmem_queued = 0;
	}
	sysctl_tcp_mem[2] = mem2;
	sysctl_tcp_max_orphans = max_orphans;
	tcp_orphan_cache = orphan_cache;
}

OVTEST(tcp_socket, a_new_socket_starts_closed_with_the_initial_values)
{
	tcp_fixture f;
	tsock s(f.net());
	struct tcp_sock *tp = s.tp();
	const struct inet_connection_sock *icsk = inet_csk(s.sk());
	EXPECT_EQ(s.sk()->sk_state, TCP_CLOSE);
	EXPECT_EQ(icsk->icsk_rto, 250U);
	EXPECT_EQ(icsk->icsk_rto_min, 50U);
	EXPECT_EQ(tp->snd_cwnd, 10U);
	EXPECT_EQ(tp->mss_cache, 536U);
	EXPECT_EQ(tp->snd_ssthresh, 0x7fffffffU);
	EXPECT_EQ(tp->mdev_us, 1000000U);
	EXPECT_EQ(tp->app_limited, 0xffffffffU);
	EXPECT_EQ(s.sk()->sk_sndbuf, f.net()->ipv4.sysctl_tcp_wmem[1]);
	EXPECT_EQ(s.sk()->sk_rcvbuf, f.net()->ipv4.sysctl_tcp_rmem[1]);
	EXPECT_TRUE(icsk->icsk_af_ops == &ipv4_specific);
}
