// Socket-lookup programs as the TCP listener look-up and the UDP look-up
// run them: a drop refuses, a pass with a socket selects it (against a
// drop of another program, unless its own verdict drops), a later program
// sees and may replace an earlier selection, a selected member of a
// reuseport group gives way to the group's choice unless the program
// said not to, a detached program's stand-in runs nothing, and a UDP
// socket connected to the sender wins before any program runs.  No map a
// verified program could take a socket from exists, so the programs are
// built here around the sockets' addresses.
#include "ovtest.h"
#include "../ipv4/tcp_fixture.h"
#include "../ipv4/udp_fixture.h"

#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/net_namespace.h>
#include <ovrin/string.h>
#include <uapi/ovrin/bpf.h>
#include <uapi/ovrin/bpf_ctx.h>
#include <uapi/ovrin/in.h>

namespace {

using ipv4test::addr;

struct bpf_prog *make_prog(const struct bpf_insn *insns, u32 len)
{
	struct bpf_prog *prog = bpf_prog_alloc(bpf_prog_size(len), 0);
	if (!prog)
		return nullptr;
	prog->type = BPF_PROG_TYPE_SK_LOOKUP;
	prog->len = len;
	memcpy(prog->insnsi, insns, len * sizeof(*insns));
	prog->bpf_func = bpf_prog_entry(0);
	return prog;
}

// return verdict;
struct bpf_prog *verdict_prog(u32 verdict)
{
	const struct bpf_insn insns[] = {BPF_MOV64_IMM(BPF_REG_0, s32(verdict)), BPF_EXIT_INSN()};
	return make_prog(insns, ARRAY_SIZE(insns));
}

// bpf_sk_lookup_assign(ctx, sk, flags); return verdict;
struct bpf_prog *assigning_prog(struct sock *sk, u32 flags, u32 verdict = SK_PASS)
{
	const struct bpf_insn insns[] = {
		BPF_LD_IMM64(BPF_REG_2, reinterpret_cast<unsigned long>(sk)),
		BPF_MOV64_IMM(BPF_REG_3, s32(flags)),
		BPF_EMIT_CALL(bpf_sk_lookup_assign),
		BPF_MOV64_IMM(BPF_REG_0, s32(verdict)),
		BPF_EXIT_INSN(),
	};
	return make_prog(insns, ARRAY_SIZE(insns));
}

constexpr unsigned int MAX_PROGS = 3;

// A case's programs, in attach order, as a namespace's run array; the
// look-ups run them while it lives.  Programs it made are freed with it.
struct attached {
	struct net *net;
	struct bpf_prog_array *array;
	struct bpf_prog *progs[MAX_PROGS] = {};
	attached(struct net *n, struct bpf_prog *const (&list)[MAX_PROGS]) : net(n)
	{
		unsigned int cnt = 0;
		while (cnt < MAX_PROGS && list[cnt])
			cnt++;
		array = bpf_prog_array_alloc(cnt, GFP_KERNEL);
		for (unsigned int i = 0; i < cnt; i++) {
			array->items[i].prog = list[i];
			if (list[i] != &dummy_bpf_prog)
				progs[i] = list[i];
		}
		WRITE_ONCE(net->bpf.run_array[NETNS_BPF_SK_LOOKUP], cnt ? array : nullptr);
		static_branch_inc(&bpf_sk_lookup_enabled);
	}
	~attached()
	{
		WRITE_ONCE(net->bpf.run_array[NETNS_BPF_SK_LOOKUP], nullptr);
		static_branch_dec(&bpf_sk_lookup_enabled);
		synchronize_rcu();
		bpf_prog_array_free(array);
		for (struct bpf_prog *p : progs)
			if (p)
				__bpf_prog_free(p);
	}
	attached(const attached &) = delete;
	attached &operator=(const attached &) = delete;
};

struct sock *tcp_listener_for(struct net *net, u16 sport, u16 port)
{
	rcu_read_lock();
	struct sock *sk = __inet_lookup_listener(net, &tcp_hashinfo, nullptr, 0, tcptest::PEER, htons(sport),
						 tcptest::LOCAL, port, 0, 0);
	rcu_read_unlock();
	return sk;
}

struct sock *udp_socket_for(struct net *net, u16 sport, u16 port)
{
	rcu_read_lock();
	struct sock *sk = __udp4_lib_lookup(net, tcptest::PEER, htons(sport), tcptest::LOCAL, htons(port), 0, 0,
					    &udp_table, nullptr);
	rcu_read_unlock();
	return sk;
}

enum { TABLE, OTHER, NONE };
enum step_kind { END, PASS, DROP, SELECT, SELECT_REPLACE, SELECT_BUT_DROP, STAND_IN };
struct step {
	step_kind kind;
	int whom; // TABLE or OTHER, for the selecting steps
};
struct lookup_case {
	const char *name;
	step steps[MAX_PROGS];
	int result;
};

// What the tables give for the port is TABLE; OTHER is a socket of
// another port that only a program can lead to.
const lookup_case lookup_cases[] = {
	{"a pass leaves it to the tables", {{PASS, 0}}, TABLE},
	{"a drop refuses", {{DROP, 0}}, NONE},
	{"a selection overrides an earlier drop", {{DROP, 0}, {SELECT, OTHER}}, OTHER},
	{"a later drop does not undo a selection", {{SELECT, OTHER}, {DROP, 0}}, OTHER},
	{"a later program cannot select over a selection", {{SELECT, OTHER}, {SELECT, TABLE}}, OTHER},
	{"a later program may replace the selection", {{SELECT, OTHER}, {SELECT_REPLACE, TABLE}}, TABLE},
	{"a selection whose verdict drops refuses", {{SELECT_BUT_DROP, OTHER}}, NONE},
	{"the next program starts from the selection kept, not the one dropped",
	 {{SELECT_BUT_DROP, OTHER}, {PASS, 0}},
	 NONE},
	{"a detached program's stand-in runs nothing", {{STAND_IN, 0}}, TABLE},
	{"a drop after a stand-in refuses", {{STAND_IN, 0}, {DROP, 0}}, NONE},
};

template <typename Lookup>
void run_lookup_cases(struct ovtest *t, struct net *net, int protocol, struct sock *const (&socks)[2], u16 port,
		      Lookup lookup)
{
	for (const lookup_case &c : lookup_cases) {
		t->context = c.name;
		struct bpf_prog *progs[MAX_PROGS] = {};
		for (unsigned int i = 0; i < MAX_PROGS && c.steps[i].kind != END; i++) {
			struct sock *sk = socks[c.steps[i].whom];
			switch (c.steps[i].kind) {
			case PASS:
				progs[i] = verdict_prog(SK_PASS);
				break;
			case DROP:
				progs[i] = verdict_prog(SK_DROP);
				break;
			case SELECT:
				progs[i] = assigning_prog(sk, 0);
				break;
			case SELECT_REPLACE:
				progs[i] = assigning_prog(sk, BPF_SK_LOOKUP_F_REPLACE);
				break;
			case SELECT_BUT_DROP:
				progs[i] = assigning_prog(sk, 0, SK_DROP);
				break;
			default:
				progs[i] = &dummy_bpf_prog;
				break;
			}
			ASSERT_TRUE(progs[i]);
		}
		ASSERT_EQ(socks[TABLE]->sk_protocol, protocol);
		attached a(net, progs);
		EXPECT_EQ(lookup(net, 4000, port), c.result == NONE ? nullptr : socks[c.result]);
	}
	t->context = nullptr;
	// Gone with the last program: the tables decide alone again.
	EXPECT_EQ(lookup(net, 4000, port), socks[TABLE]);
}

} // namespace

OVTEST(sk_lookup_run, the_tcp_listener_look_up_runs_the_namespace_s_programs)
{
	tcptest::tcp_fixture f;
	tcptest::tsock table(f.net()), other(f.net());
	ASSERT_EQ(table.bind(tcptest::LOCAL, 8080), 0);
	ASSERT_EQ(kernel_listen(table.sock, 4), 0);
	ASSERT_EQ(other.bind(tcptest::LOCAL, 8090), 0);
	ASSERT_EQ(kernel_listen(other.sock, 4), 0);
	struct sock *const socks[2] = {table.sk(), other.sk()};
	run_lookup_cases(t, f.net(), IPPROTO_TCP, socks, 8080, tcp_listener_for);
}

OVTEST(sk_lookup_run, the_udp_look_up_runs_them_after_a_connected_socket)
{
	tcptest::tcp_fixture f;
	udptest::usock table(f.net()), other(f.net()), conn(f.net());
	ASSERT_EQ(table.bind(0, 5000), 0);
	ASSERT_EQ(other.bind(tcptest::LOCAL, 5001), 0);
	struct sock *const socks[2] = {table.sk(), other.sk()};
	run_lookup_cases(t, f.net(), IPPROTO_UDP, socks, 5000, udp_socket_for);

	// The peer's datagrams reach the socket connected to it, whatever the
	// programs say; others' are refused.
	ASSERT_EQ(conn.bind(tcptest::LOCAL, 5002), 0);
	ASSERT_EQ(conn.connect(tcptest::PEER, 4000), 0);
	struct bpf_prog *drop[MAX_PROGS] = {verdict_prog(SK_DROP)};
	ASSERT_TRUE(drop[0]);
	attached a(f.net(), drop);
	EXPECT_EQ(udp_socket_for(f.net(), 4000, 5002), conn.sk());
	EXPECT_EQ(udp_socket_for(f.net(), 4001, 5002), nullptr);
}

// A program selecting a member of a reuseport group gets the group's
// choice for the four-tuple, or the member itself when it says so.
OVTEST(sk_lookup_run, a_selected_reuseport_member_gives_way_to_its_group_unless_told_not_to)
{
	tcptest::tcp_fixture f;
	tcptest::tsock a(f.net()), b(f.net());
	udptest::usock ua(f.net()), ub(f.net());
	tcptest::tsock *listeners[] = {&a, &b};
	udptest::usock *receivers[] = {&ua, &ub};
	for (tcptest::tsock *s : listeners) {
		s->sk()->sk_reuseport = 1;
		ASSERT_EQ(s->bind(tcptest::LOCAL, 8100), 0);
		ASSERT_EQ(kernel_listen(s->sock, 4), 0);
	}
	for (udptest::usock *s : receivers) {
		ASSERT_EQ(s->setopt(SOL_SOCKET, SO_REUSEPORT, 1), 0);
		ASSERT_EQ(s->bind(tcptest::LOCAL, 6100), 0);
	}
	struct {
		const char *name;
		struct sock *first, *second;
		struct sock *(*lookup)(struct net *, u16, u16);
		u16 port;
	} groups[] = {
		{"tcp", a.sk(), b.sk(), tcp_listener_for, 8100},
		{"udp", ua.sk(), ub.sk(), udp_socket_for, 6100},
	};
	for (const auto &g : groups) {
		t->context = g.name;
		// A peer port the group gives to its second member.
		u16 sport = 1000;
		while (sport < 1100 && g.lookup(f.net(), sport, g.port) != g.second)
			sport++;
		ASSERT_TRUE(sport < 1100);
		{
			struct bpf_prog *progs[MAX_PROGS] = {assigning_prog(g.first, 0)};
			ASSERT_TRUE(progs[0]);
			attached at(f.net(), progs);
			EXPECT_EQ(g.lookup(f.net(), sport, g.port), g.second);
		}
		struct bpf_prog *progs[MAX_PROGS] = {assigning_prog(g.first, BPF_SK_LOOKUP_F_NO_REUSEPORT)};
		ASSERT_TRUE(progs[0]);
		attached at(f.net(), progs);
		EXPECT_EQ(g.lookup(f.net(), sport, g.port), g.first);
	}
	t->context = nullptr;
}
