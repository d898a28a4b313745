// The TCP send path: the size goal, what leaves and with which PSH marks
// (end of call, MSG_MORE, end of record, forced push), waiting for the
// connection and for room, the errors of a broken or closed stream with
// their signal, partial copies, pages handed over without a copy, the
// fragment limit and the backlog processed in the middle of a long
// write.
#include "tcp_calls_fixture.h"

#include <ovrin/signal.h>
#include <ovrin/sched.h>

using namespace tcpcalls;

namespace {

// Packets on the write queue (not sent yet).
unsigned int queued_packets(struct sock *sk)
{
	unsigned int n = 0;
	for (struct sk_buff *skb = tcp_send_head(sk); skb; skb = tcp_skb_is_last(sk, skb) ? nullptr : skb->next)
		n++;
	return n;
}

int write_space_calls;
void count_write_space(struct sock *)
{
	write_space_calls++;
}

} // namespace

OVTEST(tcp_calls_send, the_size_goal_is_whole_segments_within_the_device_limit_and_half_the_window)
{
	struct {
		const char *name;
		unsigned int gso_max_size;
		u16 gso_max_segs;
		u32 max_window;
		int flags;
		int goal;
	} cases[] = {
		{"half of a 64 KiB window", 65536, 64, 65535, 0, 22 * 1460},
		{"a large window: the device limit less header room", 65536, 64, 1 << 20, 0, 44 * 1460},
		{"the device's segment cap", 65536, 10, 1 << 20, 0, 10 * 1460},
		{"out-of-band data: one segment", 65536, 64, 1 << 20, MSG_OOB, 1460},
		{"a tiny window still gets one segment", 65536, 64, 500, 0, 1460},
		{"no device limit known", 0, 64, 1 << 20, 0, 1460},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		k.sk()->sk_gso_max_size = c.gso_max_size;
		k.sk()->sk_gso_max_segs = c.gso_max_segs;
		k.tp()->max_window = c.max_window;
		k.tp()->gso_segs = 0;
		int goal = 0;
		lock_sock(k.sk());
		k.set_mss(1460);
		EXPECT_EQ(tcp_send_mss(k.sk(), &goal, c.flags), 1460);
		release_sock(k.sk());
		EXPECT_EQ(goal, c.goal);
	}
}

OVTEST(tcp_calls_send, a_write_leaves_as_segments_of_the_stream_with_psh_on_the_last)
{
	conn k;
	const u32 start = k.tp()->write_seq;
	ASSERT_EQ(k.send(4000), 4000);
	EXPECT_EQ(k.tp()->write_seq, start + 4000);
	u32 next = start, last_flags = 0;
	unsigned int bytes = 0;
	const unsigned int n = k.each_sent([&](const tcppeer::parsed &p) {
		EXPECT_EQ(p.seq, next);
		EXPECT_TRUE(p.tcp_csum_ok);
		EXPECT_TRUE(holds_pattern(p.data, (p.len < 256U ? p.len : 256U), p.seq));
		next += p.len;
		bytes += p.len;
		last_flags = p.flags;
	});
	EXPECT_EQ(n, 3U);
	EXPECT_EQ(bytes, 4000U);
	EXPECT_TRUE(last_flags & tcppeer::PSH);
	EXPECT_EQ(k.tp()->snd_nxt, start + 4000);
}

OVTEST(tcp_calls_send, more_to_come_and_end_of_record_decide_what_shares_a_segment)
{
	struct {
		const char *name;
		int first_flags;
		unsigned int sent_early;
		unsigned int segments;
	} cases[] = {
		{"MSG_MORE holds a partial segment, the next call joins it", MSG_MORE, 0, 1},
		{"MSG_EOR ends the packet: it leaves alone, the next data starts another", MSG_MORE | MSG_EOR, 100, 2},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		ASSERT_EQ(k.send(100, c.first_flags), 100);
		EXPECT_EQ(k.each_sent([](const tcppeer::parsed &) {}), 0U);
		ASSERT_EQ(k.send(100, MSG_MORE), 100);
		unsigned int early = 0;
		k.each_sent([&](const tcppeer::parsed &p) { early += p.len; });
		EXPECT_EQ(early, c.sent_early);
		// The last call without MSG_MORE lets everything go, PSH at the end.
		ASSERT_EQ(k.send(10), 10);
		u8 flags = 0;
		unsigned int bytes = 0;
		EXPECT_EQ(k.each_sent([&](const tcppeer::parsed &p) {
			bytes += p.len;
			flags = p.flags;
		}) + (early ? 1 : 0),
			  c.segments);
		EXPECT_EQ(bytes + early, 210U);
		EXPECT_TRUE(flags & tcppeer::PSH);
	}
}

OVTEST(tcp_calls_send, corked_data_past_half_the_largest_window_is_pushed_with_psh)
{
	struct {
		const char *name;
		u32 max_window;
		bool psh;
	} cases[] = {
		{"half the window passed: forced push", 4000, true},
		{"within half the window: no PSH while corked", 65535, false},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		k.tp()->max_window = c.max_window;
		k.sk()->sk_gso_max_segs = 1;
		ASSERT_EQ(k.send(6000, MSG_MORE), 6000);
		bool any_psh = false;
		const unsigned int n = k.each_sent([&](const tcppeer::parsed &p) {
			EXPECT_EQ(p.len, 1460U);
			any_psh |= (p.flags & tcppeer::PSH) != 0;
		});
		// The full segments leave; the partial tail waits for more.
		EXPECT_EQ(n, 4U);
		EXPECT_EQ(any_psh, c.psh);
		EXPECT_EQ(k.tp()->write_seq - k.tp()->snd_nxt, 6000U - 4 * 1460);
	}
}

OVTEST(tcp_calls_send, a_small_write_waits_while_earlier_packets_are_in_the_device)
{
	struct {
		const char *name;
		int autocorking;
		unsigned int segments;
		unsigned long corked;
	} cases[] = {
		{"auto-corking: held until the device lets go", 1, 1, 1},
		{"without it: sent at once", 0, 2, 0},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		k.f.net()->ipv4.sysctl_tcp_autocorking = c.autocorking;
		// The first packet stays in the device until the peer reads it.
		ASSERT_EQ(k.send(1460), 1460);
		ASSERT_EQ(k.send(100), 100);
		EXPECT_EQ(test_bit(TSQ_THROTTLED, &k.sk()->sk_tsq_flags), c.corked != 0);
		EXPECT_EQ(netstat(k.f.net(), OVRIN_MIB_TCPAUTOCORKING), c.corked);
		EXPECT_EQ(k.each_sent([](const tcppeer::parsed &) {}), c.segments);
	}
}

OVTEST(tcp_calls_send, out_of_band_data_moves_the_urgent_pointer_to_its_end)
{
	conn k;
	ASSERT_EQ(k.send(10, MSG_OOB), 10);
	EXPECT_EQ(k.tp()->snd_up, k.tp()->write_seq);
	tcppeer::parsed p = k.peer.next();
	ASSERT_TRUE(p.valid);
	EXPECT_TRUE(p.flags & tcppeer::URG);
	EXPECT_EQ(p.urg_ptr, 10);
}

OVTEST(tcp_calls_send, a_broken_or_closed_stream_refuses_with_its_error_and_sigpipe_unless_asked_not_to)
{
	struct {
		const char *name;
		bool shut_down;
		int sk_err;
		int flags;
		int result;
		bool sigpipe;
	} cases[] = {
		{"sending side shut down", true, 0, 0, -EPIPE, true},
		{"sending side shut down, MSG_NOSIGNAL", true, 0, MSG_NOSIGNAL, -EPIPE, false},
		{"reset by the peer: its error, no signal", false, ECONNRESET, 0, -ECONNRESET, false},
	};
	sigset_t blocked = current->blocked;
	sigaddset(&current->blocked, SIGPIPE);
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		if (c.shut_down)
			k.sk()->sk_shutdown |= SEND_SHUTDOWN;
		k.sk()->sk_err = c.sk_err;
		const u32 seq = k.tp()->write_seq;
		EXPECT_EQ(k.send(100, c.flags), c.result);
		EXPECT_EQ(sigismember(&current->pending.signal, SIGPIPE), c.sigpipe);
		EXPECT_EQ(k.tp()->write_seq, seq);
		EXPECT_TRUE(tcp_write_queue_empty(k.sk()));
		flush_signals(current);
	}
	current->blocked = blocked;
}

OVTEST(tcp_calls_send, a_connection_not_yet_open_is_waited_for_and_a_closed_one_refused)
{
	struct {
		const char *name;
		int state;
		int flags;
		int result;
	} cases[] = {
		{"SYN_SENT, MSG_DONTWAIT", TCP_SYN_SENT, MSG_DONTWAIT, -EAGAIN},
		{"SYN_RECV, MSG_DONTWAIT", TCP_SYN_RECV, MSG_DONTWAIT, -EAGAIN},
		{"CLOSE", TCP_CLOSE, MSG_NOSIGNAL, -EPIPE},
		{"CLOSE_WAIT still sends", TCP_CLOSE_WAIT, 0, 100},
		{"MSG_FASTOPEN once connected", TCP_ESTABLISHED, MSG_FASTOPEN, -EISCONN},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		k.sk()->sk_state = u8(c.state);
		EXPECT_EQ(k.send(100, c.flags), c.result);
		k.sk()->sk_state = TCP_ESTABLISHED;
	}
}

OVTEST(tcp_calls_send, a_fault_returns_what_was_queued_before_it_or_efault_with_nothing_queued)
{
	static u8 good[6000];
	conn k;
	for (size_t i = 0; i < sizeof good; i++)
		good[i] = pattern(k.tp()->write_seq + u32(i));
	// Nothing queued: nothing kept on the write queue, the stream as it was.
	k.tp()->snd_wnd = 0;
	{
		user_limit lim;
		const struct iovec bad[] = {{user_limit::bad(), 1000}};
		const u32 seq = k.tp()->write_seq;
		EXPECT_EQ(k.send_user(bad, 1, 1000), -EFAULT);
		EXPECT_EQ(k.tp()->write_seq, seq);
		EXPECT_TRUE(tcp_write_queue_empty(k.sk()));
		EXPECT_EQ(k.sk()->sk_wmem_queued, 0);
	}
	// A fault after data was queued: the count of what was queued, and
	// exactly those bytes in the stream.
	k.tp()->snd_wnd = 65535;
	{
		user_limit lim;
		const struct iovec iov[] = {{ovtest_user(good), sizeof good}, {user_limit::bad(), 4000}};
		const u32 seq = k.tp()->write_seq;
		const int r = k.send_user(iov, 2, sizeof good + 4000);
		ASSERT_TRUE(r > 0);
		EXPECT_LE(r, int(sizeof good));
		EXPECT_EQ(k.tp()->write_seq, seq + u32(r));
		unsigned int bytes = 0;
		k.each_sent([&](const tcppeer::parsed &p) {
			EXPECT_TRUE(holds_pattern(p.data, (p.len < 256U ? p.len : 256U), p.seq));
			bytes += p.len;
		});
		EXPECT_EQ(bytes, unsigned(r));
	}
}

OVTEST(tcp_calls_send, without_room_a_nonblocking_writer_gets_what_fit_then_eagain)
{
	conn k;
	// Nothing leaves, so the queue only grows.
	k.tp()->snd_wnd = 0;
	k.sk()->sk_sndbuf = 16384;
	const int r = k.send(40000, MSG_DONTWAIT);
	EXPECT_GT(r, 0);
	EXPECT_LT(r, 40000);
	EXPECT_GE(k.sk()->sk_wmem_queued, k.sk()->sk_sndbuf);
	const u32 seq = k.tp()->write_seq;
	EXPECT_EQ(k.send(100, MSG_DONTWAIT), -EAGAIN);
	EXPECT_EQ(k.tp()->write_seq, seq);
	EXPECT_TRUE(test_bit(SOCK_NOSPACE, &k.s.sock->flags));
}

OVTEST(tcp_calls_send, an_empty_stream_refused_for_room_wakes_the_write_space_callback)
{
	conn k;
	k.sk()->sk_sndbuf = 0;
	write_space_calls = 0;
	k.sk()->sk_write_space = count_write_space;
	EXPECT_EQ(k.send(100, MSG_DONTWAIT), -EAGAIN);
	EXPECT_EQ(write_space_calls, 1);
	k.sk()->sk_write_space = sk_stream_write_space;
}

OVTEST(tcp_calls_send, pages_are_handed_over_by_reference_and_copied_without_scatter_gather)
{
	conn k;
	k.tp()->snd_wnd = 0;
	k.sk()->sk_gso_max_segs = 64;
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(page != nullptr);
	memset(page_address(page), 0x5a, PAGE_SIZE);
	const int refs = page_ref_count(page);
	lock_sock(k.sk());
	EXPECT_EQ(do_tcp_sendpages(k.sk(), page, 100, 1000, MSG_MORE), 1000);
	EXPECT_EQ(do_tcp_sendpages(k.sk(), page, 1100, 500, MSG_MORE), 500);
	release_sock(k.sk());
	// The second range continues the first: one fragment, one reference.
	struct sk_buff *skb = tcp_send_head(k.sk());
	ASSERT_TRUE(skb != nullptr);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 1);
	EXPECT_TRUE(skb_frag_page(&skb_shinfo(skb)->frags[0]) == page);
	EXPECT_EQ(skb_frag_size(&skb_shinfo(skb)->frags[0]), 1500U);
	EXPECT_EQ(page_ref_count(page), refs + 1);
	EXPECT_TRUE(skb_shinfo(skb)->tx_flags & SKBTX_SHARED_FRAG);
	EXPECT_EQ(k.tp()->write_seq - k.tp()->snd_una, 1500U);
	// A route without scatter-gather gets a copy through sendmsg.
	k.sk()->sk_route_caps &= ~NETIF_F_SG;
	lock_sock(k.sk());
	EXPECT_EQ(tcp_sendpage_locked(k.sk(), page, 0, 200, 0), 200);
	release_sock(k.sk());
	EXPECT_EQ(page_ref_count(page), refs + 1);
	EXPECT_EQ(k.tp()->write_seq - k.tp()->snd_una, 1700U);
	lock_sock(k.sk());
	tcp_write_queue_purge(k.sk());
	release_sock(k.sk());
	EXPECT_EQ(page_ref_count(page), refs);
	put_page(page);
}

OVTEST(tcp_calls_send, a_packet_with_the_most_fragments_is_closed_with_psh)
{
	conn k;
	k.tp()->snd_wnd = 0;
	k.sk()->sk_gso_max_segs = 64;
	const int saved = sysctl_max_skb_frags;
	sysctl_max_skb_frags = 2;
	struct page *pages[4];
	for (auto &p : pages)
		p = alloc_page(GFP_KERNEL);
	lock_sock(k.sk());
	for (auto *p : pages)
		EXPECT_EQ(do_tcp_sendpages(k.sk(), p, 0, 1000, MSG_MORE), 1000);
	release_sock(k.sk());
	sysctl_max_skb_frags = saved;
	EXPECT_EQ(queued_packets(k.sk()), 2U);
	struct sk_buff *first = tcp_send_head(k.sk());
	EXPECT_EQ(skb_shinfo(first)->nr_frags, 2);
	EXPECT_TRUE(TCP_SKB_CB(first)->tcp_flags & TCPHDR_PSH);
	EXPECT_EQ(k.tp()->pushed_seq, TCP_SKB_CB(first)->end_seq);
	lock_sock(k.sk());
	tcp_write_queue_purge(k.sk());
	release_sock(k.sk());
	for (auto *p : pages)
		put_page(p);
}

namespace {
u32 backlog_seen_at;
int record_backlog(struct sock *sk, struct sk_buff *skb)
{
	backlog_seen_at = tcp_sk(sk)->write_seq;
	kfree_skb(skb);
	return 0;
}
} // namespace

OVTEST(tcp_calls_send, a_long_write_processes_the_backlog_after_sixteen_new_packets)
{
	conn k;
	k.tp()->snd_wnd = 0;
	k.sk()->sk_gso_max_segs = 1;
	struct sock *sk = k.sk();
	sk->sk_backlog_rcv = record_backlog;
	backlog_seen_at = 0;
	lock_sock(sk);
	// A segment that came while the writer owned the socket.
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	ASSERT_EQ(sk_add_backlog(sk, skb, 1 << 20), 0);
	const u32 start = k.tp()->write_seq;
	static u8 buf[20 * 1460];
	struct kvec v = {buf, sizeof buf};
	struct msghdr msg = {};
	iov_iter_kvec(&msg.msg_iter, WRITE, &v, 1, sizeof buf);
	EXPECT_EQ(tcp_sendmsg_locked(sk, &msg, sizeof buf), int(sizeof buf));
	EXPECT_EQ(backlog_seen_at, start + 16 * 1460);
	release_sock(sk);
	sk->sk_backlog_rcv = sk->sk_prot->backlog_rcv;
}

OVTEST(tcp_calls_send, a_purge_frees_sent_and_unsent_packets_cleanly)
{
	conn k;
	ASSERT_EQ(k.send(2000), 2000);
	k.tp()->snd_wnd = 0;
	ASSERT_EQ(k.send(3000), 3000);
	EXPECT_FALSE(tcp_rtx_queue_empty(k.sk()));
	EXPECT_FALSE(tcp_write_queue_empty(k.sk()));
	lock_sock(k.sk());
	tcp_write_queue_purge(k.sk());
	release_sock(k.sk());
	EXPECT_TRUE(tcp_rtx_queue_empty(k.sk()));
	EXPECT_TRUE(tcp_write_queue_empty(k.sk()));
	EXPECT_EQ(k.sk()->sk_wmem_queued, 0);
}

OVTEST(tcp_calls_send, in_repair_mode_writes_go_to_the_chosen_queue)
{
	struct {
		const char *name;
		u8 queue;
		int result;
		u32 write_seq_moved;
		u32 rcv_nxt_moved;
	} cases[] = {
		{"no queue chosen", 0, -EINVAL, 0, 0},
		{"the receive queue: as if received", 1, 100, 0, 100},
		{"the send queue: counted as sent, never transmitted", 2, 100, 100, 0},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		conn k;
		k.tp()->repair = 1;
		k.tp()->repair_queue = c.queue;
		const u32 seq = k.tp()->write_seq, rcv = k.tp()->rcv_nxt;
		EXPECT_EQ(k.send(100), c.result);
		EXPECT_EQ(k.tp()->write_seq - seq, c.write_seq_moved);
		EXPECT_EQ(k.tp()->rcv_nxt - rcv, c.rcv_nxt_moved);
		EXPECT_EQ(k.each_sent([](const tcppeer::parsed &) {}), 0U);
		if (c.queue == 2) {
			struct sk_buff *skb = tcp_rtx_queue_head(k.sk());
			ASSERT_TRUE(skb != nullptr);
			EXPECT_TRUE(TCP_SKB_CB(skb)->sacked & TCPCB_REPAIRED);
			EXPECT_EQ(k.tp()->snd_nxt, k.tp()->write_seq);
		}
		k.tp()->repair = 0;
	}
}
