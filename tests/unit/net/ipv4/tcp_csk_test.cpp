// The connection-socket core: bind's port search (the lower half first
// with SO_REUSEADDR, the whole of a short range at once), the reuse rules
// of one port, listening, accepting, a closing listener's children, and
// the SYN-ACK timer of pending requests in simulated time (its schedule,
// the young/old rule and deferred accept).
#include "tcp_hash_fixture.h"

#include <uapi/ovrin/fcntl.h>

using namespace tcphash;
using time_test::pass_jiffies;

namespace {

const __be32 LOCAL = addr(10, 0, 0, 1);
const __be32 OTHER = addr(10, 0, 0, 9);
const __be32 PEER = addr(10, 0, 0, 2);

struct search_case {
	const char *name;
	int low, high;
	bool reuseaddr;
	int binds;
	// Each bind's port lies in [from, to); the bind after the last
	// fails when fail is set.
	struct {
		int from, to;
	} in[8];
	bool fail;
};

const search_case search_cases[] = {
	{"reuseaddr: lower half, then upper half",
	 40000,
	 40007,
	 true,
	 8,
	 {{40000, 40004},
	  {40000, 40004},
	  {40000, 40004},
	  {40000, 40004},
	  {40004, 40008},
	  {40004, 40008},
	  {40004, 40008},
	  {40004, 40008}},
	 true},
	{"reuseaddr below 4 ports: the whole range at once",
	 40000,
	 40001,
	 true,
	 2,
	 {{40000, 40002}, {40000, 40002}},
	 true},
	{"plain: the odd ports first, then the even",
	 40000,
	 40007,
	 false,
	 8,
	 {{40001, 40008},
	  {40001, 40008},
	  {40001, 40008},
	  {40001, 40008},
	  {40000, 40007},
	  {40000, 40007},
	  {40000, 40007},
	  {40000, 40007}},
	 true},
};

} // namespace

OVTEST(tcp_csk, bind_searches_the_range_in_halves_and_parities)
{
	for (const search_case &c : search_cases) {
		t->context = c.name;
		own_net n;
		port_range(n.net, c.low, c.high);
		csock s[8];
		bool parity_ok = true;
		for (int i = 0; i < c.binds; i++) {
			s[i].open(n.net);
			s[i].sk->sk_reuse = c.reuseaddr ? SK_CAN_REUSE : SK_NO_REUSE;
			ASSERT_EQ(s[i].bind(0, 0), 0);
			int p = s[i].port();
			EXPECT_TRUE(p >= c.in[i].from && p < c.in[i].to);
			if (!c.reuseaddr && (p % 2) != (i < c.binds / 2 ? 1 : 0))
				parity_ok = false;
		}
		EXPECT_TRUE(parity_ok);
		csock last(n.net);
		last.sk->sk_reuse = c.reuseaddr ? SK_CAN_REUSE : SK_NO_REUSE;
		EXPECT_EQ(last.bind(0, 0), c.fail ? 1 : 0);
	}
}

namespace {

struct reuse_case {
	const char *name;
	int opt_a, opt_b; // 0, SO_REUSEADDR or SO_REUSEPORT
	u32 uid_a, uid_b;
	__be32 addr_a, addr_b;
	int dev_a, dev_b;
	bool a_listens;
	int result; // of b's bind: 0 or 1
};

const reuse_case reuse_cases[] = {
	{"no options, same wildcard", 0, 0, 0, 0, 0, 0, 0, 0, false, 1},
	{"no options, two addresses", 0, 0, 0, 0, LOCAL, OTHER, 0, 0, false, 0},
	{"no options, an address under the wildcard", 0, 0, 0, 0, 0, LOCAL, 0, 0, false, 1},
	{"no options, two devices", 0, 0, 0, 0, 0, 0, 1, 2, false, 0},
	{"no options, one device", 0, 0, 0, 0, 0, 0, 1, 0, false, 1},
	{"SO_REUSEADDR on both, none listening", SO_REUSEADDR, SO_REUSEADDR, 0, 0, 0, 0, 0, 0, false, 0},
	{"SO_REUSEADDR on both, one listening", SO_REUSEADDR, SO_REUSEADDR, 0, 0, 0, 0, 0, 0, true, 1},
	{"SO_REUSEADDR on one side", SO_REUSEADDR, 0, 0, 0, 0, 0, 0, 0, false, 1},
	{"SO_REUSEPORT, one owner", SO_REUSEPORT, SO_REUSEPORT, 1000, 1000, 0, 0, 0, 0, false, 0},
	{"SO_REUSEPORT, one owner, listening", SO_REUSEPORT, SO_REUSEPORT, 1000, 1000, 0, 0, 0, 0, true, 0},
	{"SO_REUSEPORT, two owners", SO_REUSEPORT, SO_REUSEPORT, 1000, 1001, 0, 0, 0, 0, false, 1},
	{"SO_REUSEPORT on one side", SO_REUSEPORT, 0, 1000, 1000, 0, 0, 0, 0, false, 1},
};

void set_opt(struct sock *sk, int opt)
{
	if (opt == SO_REUSEADDR)
		sk->sk_reuse = SK_CAN_REUSE;
	if (opt == SO_REUSEPORT)
		sk->sk_reuseport = 1;
}

} // namespace

OVTEST(tcp_csk, binding_a_used_port_follows_the_reuse_rules)
{
	for (const reuse_case &c : reuse_cases) {
		t->context = c.name;
		own_net n;
		csock a(n.net, c.uid_a), b(n.net, c.uid_b);
		set_opt(a.sk, c.opt_a);
		set_opt(b.sk, c.opt_b);
		a.sk->sk_bound_dev_if = c.dev_a;
		b.sk->sk_bound_dev_if = c.dev_b;
		ASSERT_EQ(a.bind(c.addr_a, 6000), 0);
		if (c.a_listens)
			ASSERT_EQ(a.listen(), 0);
		EXPECT_EQ(b.bind(c.addr_b, 6000), c.result);
		// A refused bind leaves the socket as it was.
		if (c.result)
			EXPECT_TRUE(b.port() == 0 && inet_csk(b.sk)->icsk_bind_hash == nullptr);
		else
			EXPECT_EQ(b.port(), 6000);
	}
	// A third owner joins a group of one uid only.
	own_net n;
	csock a(n.net, 1000), b(n.net, 1000), c(n.net, 1001);
	a.sk->sk_reuseport = b.sk->sk_reuseport = c.sk->sk_reuseport = 1;
	ASSERT_EQ(a.bind(0, 6000), 0);
	ASSERT_EQ(b.bind(0, 6000), 0);
	EXPECT_EQ(c.bind(0, 6000), 1);
}

OVTEST(tcp_csk, listen_takes_its_port_or_fails_with_eaddrinuse_and_stays_closed)
{
	own_net n;
	csock a(n.net), b(n.net);
	a.sk->sk_reuse = b.sk->sk_reuse = SK_CAN_REUSE;
	ASSERT_EQ(a.bind(0, 6000), 0);
	ASSERT_EQ(b.bind(0, 6000), 0);
	ASSERT_EQ(a.listen(), 0);
	EXPECT_EQ(a.sk->sk_state, TCP_LISTEN);
	EXPECT_EQ(ntohs(a.inet()->inet_sport), 6000);
	EXPECT_TRUE(listener(n.net, PEER, 1, LOCAL, 6000) == a.sk);
	// Both allowed reuse while neither listened; now b cannot listen.
	EXPECT_EQ(b.listen(), -EADDRINUSE);
	EXPECT_EQ(b.sk->sk_state, TCP_CLOSE);
	EXPECT_TRUE(sk_unhashed(b.sk));
	// An unbound socket listens on a port of its own.
	port_range(n.net, 41000, 41009);
	csock c(n.net);
	ASSERT_EQ(c.listen(), 0);
	EXPECT_TRUE(c.port() >= 41000 && c.port() <= 41009);
	EXPECT_TRUE(listener(n.net, PEER, 1, LOCAL, c.port()) == c.sk);
}

namespace {

// Requests of a test listener: the SYN-ACK "retransmission" records when
// it ran.
struct syn_record {
	int rtx;
	unsigned long at[16];
	int fail_from; // retransmissions from this one on fail (0: never)
};
syn_record syn_recs[16];
int reqs_freed;

int rtx_syn_ack(const struct sock *, struct request_sock *req)
{
	syn_record &r = syn_recs[ntohs(inet_rsk(req)->ir_rmt_port)];
	if (r.rtx < 16)
		r.at[r.rtx] = jiffies;
	r.rtx++;
	return 0;
}

void req_destructor(struct request_sock *)
{
	reqs_freed++;
}

struct request_sock_ops test_rsk_ops = {
	.family = PF_INET,
	.obj_size = sizeof(struct inet_request_sock),
	.rtx_syn_ack = rtx_syn_ack,
	.destructor = req_destructor,
};

// A pending request of lsk from PEER:index, entered in the tables with
// its timer armed for one second.
struct request_sock *add_request(struct sock *lsk, u16 index, bool acked = false)
{
	struct request_sock *req = reqsk_alloc(&test_rsk_ops, lsk, true);
	BUG_ON(!req);
	struct inet_request_sock *ireq = inet_rsk(req);
	ireq->ireq_net = sock_net(lsk);
	ireq->ireq_family = AF_INET;
	ireq->ir_loc_addr = LOCAL;
	ireq->ir_rmt_addr = PEER;
	ireq->ir_num = inet_sk(lsk)->inet_num;
	ireq->ir_rmt_port = htons(index);
	ireq->acked = acked;
	syn_recs[index] = {};
	inet_csk_reqsk_queue_hash_add(lsk, req, TCP_TIMEOUT_INIT);
	reqsk_put(req); // the caller's reference
	return req;
}

// Lets time pass tick by tick up to seconds s since start.  In longer
// steps a timer re-armed from its callback would be filed against a
// wheel clock still catching up, a level coarser than its delay asks.
void run_until(unsigned long start, unsigned long s)
{
	while (time_before(jiffies, start + s * HZ))
		pass_jiffies(1);
}

} // namespace

OVTEST(tcp_csk, an_unanswered_request_gets_syn_acks_at_1_3_7_15_31_s_and_goes_at_63_s)
{
	own_net n;
	n.net->ipv4.sysctl_tcp_synack_retries = 5;
	csock l(n.net);
	ASSERT_EQ(l.bind(LOCAL, 8000), 0);
	ASSERT_EQ(l.listen(128), 0);
	reqs_freed = 0;
	unsigned long start = jiffies;
	struct request_sock *req = add_request(l.sk, 1);
	// The request is in the established table, young.
	EXPECT_TRUE(established(n.net, PEER, 1, LOCAL, 8000) == reinterpret_cast<struct sock *>(req));
	EXPECT_EQ(inet_csk_reqsk_queue_len(l.sk), 1);
	EXPECT_EQ(reqsk_queue_len_young(&inet_csk(l.sk)->icsk_accept_queue), 1);
	run_until(start, 62);
	const unsigned long want[] = {1, 3, 7, 15, 31};
	ASSERT_EQ(syn_recs[1].rtx, 5);
	unsigned long slack = 0;
	for (int i = 0; i < 5; i++) {
		t->context = "retransmission time";
		unsigned long at = syn_recs[1].at[i] - start;
		// The timer wheel may run a far timer late by up to an eighth
		// of its delay, and each late run delays the next.
		slack += (want[i] - (i ? want[i - 1] : 0)) * HZ / 8 + 1;
		EXPECT_TRUE(at >= want[i] * HZ && at <= want[i] * HZ + slack);
	}
	t->context = nullptr;
	EXPECT_EQ(reqsk_queue_len_young(&inet_csk(l.sk)->icsk_accept_queue), 0);
	EXPECT_EQ(reqs_freed, 0);
	run_until(start, 63 + 9);
	EXPECT_EQ(syn_recs[1].rtx, 5);
	EXPECT_EQ(reqs_freed, 1);
	EXPECT_EQ(inet_csk_reqsk_queue_len(l.sk), 0);
	EXPECT_TRUE(established(n.net, PEER, 1, LOCAL, 8000) == nullptr);
}

namespace {

struct retry_case {
	const char *name;
	int retries; // tcp_synack_retries
	int backlog;
	int requests;
	u8 defer;    // deferred-accept rounds
	bool acked;  // the final ACK came (no data yet)
	int rtx;     // SYN-ACKs each request gets
	int cut_n;   // ... but for this many, cut short
	int cut_rtx; // to this many
	int rounds;  // timer runs until the last request goes
};

// A full queue (2 x qlen above max(8, backlog)) of requests whose timers
// all ran once cuts their retries down to 2, until so many went that the
// queue is no longer full (10 requests: 6 go after 2 SYN-ACKs, the other
// 4 get all 5).
const retry_case retry_cases[] = {
	{"a short queue: every retry", 5, 8, 3, 0, false, 5, 0, 0, 6},
	{"a full queue of old requests", 5, 8, 10, 0, false, 5, 6, 2, 6},
	{"a big backlog keeps the queue short", 5, 128, 10, 0, false, 5, 0, 0, 6},
	{"two retries are never cut", 2, 8, 10, 0, false, 2, 0, 0, 3},
	{"deferred accept, ACKed: no SYN-ACK before round d - 1", 5, 8, 1, 3, true, 3, 0, 0, 6},
	{"deferred accept, ACKed, d above the retries: kept until d", 3, 8, 1, 5, true, 1, 0, 0, 6},
	{"deferred accept, not ACKed: as without", 5, 8, 1, 3, false, 5, 0, 0, 6},
};

} // namespace

OVTEST(tcp_csk, request_retries_follow_the_young_old_rule_and_deferred_accept)
{
	for (const retry_case &c : retry_cases) {
		t->context = c.name;
		own_net n;
		n.net->ipv4.sysctl_tcp_synack_retries = u8(c.retries);
		csock l(n.net);
		ASSERT_EQ(l.bind(LOCAL, 8000), 0);
		ASSERT_EQ(l.listen(c.backlog), 0);
		inet_csk(l.sk)->icsk_accept_queue.rskq_defer_accept = c.defer;
		reqs_freed = 0;
		for (int i = 0; i < c.requests; i++)
			add_request(l.sk, u16(i + 1), c.acked);
		// The timer's k-th run comes at 2^k - 1 s (capped delays far
		// beyond these rounds).
		unsigned long start = jiffies;
		int rounds = 0;
		while (reqs_freed < c.requests && rounds < 10) {
			rounds++;
			run_until(start, (1UL << rounds) - 1 + (1UL << rounds) / 4);
		}
		EXPECT_EQ(reqs_freed, c.requests);
		EXPECT_EQ(rounds, c.rounds);
		int full = 0, cut = 0;
		for (int i = 0; i < c.requests; i++) {
			if (syn_recs[i + 1].rtx == c.rtx)
				full++;
			else if (syn_recs[i + 1].rtx == c.cut_rtx)
				cut++;
		}
		EXPECT_EQ(cut, c.cut_n);
		EXPECT_EQ(full, c.requests - c.cut_n);
		EXPECT_EQ(inet_csk_reqsk_queue_len(l.sk), 0);
	}
}

namespace {

// A child ready for accept, as the handshake's end leaves it.
struct sock *queue_child(struct sock *lsk, u16 index)
{
	struct request_sock *req = reqsk_alloc(&test_rsk_ops, lsk, true);
	BUG_ON(!req);
	inet_rsk(req)->ir_rmt_port = index;
	struct sock *child = sk_alloc(sock_net(lsk), PF_INET, GFP_KERNEL, lsk->sk_prot, 1);
	BUG_ON(!child);
	sock_init_data(nullptr, child);
	inet_sk_set_state(child, TCP_ESTABLISHED);
	BUG_ON(inet_csk_reqsk_queue_add(lsk, req, child) != child);
	return child;
}

} // namespace

OVTEST(tcp_csk, accept_takes_children_in_order_and_never_blocks_when_told_not_to)
{
	own_net n;
	csock l(n.net);
	int err = 0;
	// Not listening.
	EXPECT_TRUE(inet_csk_accept(l.sk, O_NONBLOCK, &err, true) == nullptr);
	EXPECT_EQ(err, -EINVAL);
	ASSERT_EQ(l.bind(LOCAL, 8000), 0);
	ASSERT_EQ(l.listen(), 0);
	// Empty: at once, whether by the flag or a zero receive time-out.
	err = 0;
	EXPECT_TRUE(inet_csk_accept(l.sk, O_NONBLOCK, &err, true) == nullptr);
	EXPECT_EQ(err, -EAGAIN);
	l.sk->sk_rcvtimeo = 0;
	err = 0;
	EXPECT_TRUE(inet_csk_accept(l.sk, 0, &err, true) == nullptr);
	EXPECT_EQ(err, -EAGAIN);
	reqs_freed = 0;
	struct sock *c1 = queue_child(l.sk, 1);
	struct sock *c2 = queue_child(l.sk, 2);
	EXPECT_EQ(l.sk->sk_ack_backlog, 2u);
	EXPECT_TRUE(inet_csk_accept(l.sk, O_NONBLOCK, &err, true) == c1);
	EXPECT_TRUE(inet_csk_accept(l.sk, O_NONBLOCK, &err, true) == c2);
	EXPECT_EQ(l.sk->sk_ack_backlog, 0u);
	// Each request went with its accept.
	EXPECT_EQ(reqs_freed, 2);
	sock_put(c1);
	sock_put(c2);
}

OVTEST(tcp_csk, a_closing_listener_disconnects_and_destroys_its_waiting_children)
{
	own_net n;
	csock l(n.net);
	ASSERT_EQ(l.bind(LOCAL, 8000), 0);
	ASSERT_EQ(l.listen(), 0);
	reqs_freed = 0;
	for (u16 i = 1; i <= 3; i++)
		queue_child(l.sk, i);
	EXPECT_EQ(l.sk->sk_ack_backlog, 3u);
	inet_csk_listen_stop(l.sk);
	EXPECT_EQ(rec.disconnects, 3);
	EXPECT_EQ(rec.destroys, 3);
	EXPECT_EQ(reqs_freed, 3);
	EXPECT_EQ(l.sk->sk_ack_backlog, 0u);
	EXPECT_EQ(atomic_read(&orphans), 0);
	// A child finished after the listener stopped listening is not
	// queued: it is destroyed too.
	inet_sk_set_state(l.sk, TCP_CLOSE);
	struct request_sock *req = reqsk_alloc(&test_rsk_ops, l.sk, true);
	struct sock *child = sk_alloc(n.net, PF_INET, GFP_KERNEL, &prot, 1);
	sock_init_data(nullptr, child);
	EXPECT_TRUE(inet_csk_reqsk_queue_add(l.sk, req, child) == nullptr);
	EXPECT_EQ(rec.destroys, 4);
	reqsk_put(req);
	inet_sk_set_state(l.sk, TCP_LISTEN);
}

// A backed-off timeout never wraps: from some back-off on it stays at the
// cap, however large the count grows (up to the 255 retries allowed).
OVTEST(tcp_csk, a_backed_off_timeout_stays_at_its_cap)
{
	struct inet_connection_sock icsk = {};
	icsk.icsk_rto = 200;
	const struct {
		u8 backoff;
		unsigned long want;
	} cases[] = {{0, 200},	  {3, 1600},   {10, 30000},  {31, 30000}, {32, 30000},
		     {63, 30000}, {64, 30000}, {200, 30000}, {255, 30000}};
	for (const auto &c : cases) {
		icsk.icsk_backoff = c.backoff;
		EXPECT_EQ(inet_csk_rto_backoff(&icsk, 30000), c.want);
	}
}
