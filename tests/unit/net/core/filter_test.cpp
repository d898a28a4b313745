// Socket filters: classic programs attached through the socket option
// drop and trim what a socket receives; the option's bad input keeps the
// previous filter and charges nothing; the option-memory charge at its
// limit; reading the classic program back; classic reuseport programs.
#include "../socket_fixture.h"
#include "../../kernel/deferred.h"
#include "skb_fixture.h"

#include <ovrin/sock_reuseport.h>
#include <ovrin/sysctl.h>

using namespace socktest;

namespace {

// The user's record of a program (pointer as a 32-bit word).
struct user_fprog {
	unsigned short len;
	u32 filter;
};

long attach(long fd, struct sock_filter *insns, unsigned short len, int opt = SO_ATTACH_FILTER)
{
	user_fprog fprog = {len, insns ? u32(ovtest_user(insns).addr()) : 0};
	return sys_setsockopt(int(fd), SOL_SOCKET, opt, ovtest_user(&fprog).cast<char>(), sizeof fprog);
}

struct sk_buff *text_packet(const char *text)
{
	size_t len = strlen(text);
	struct sk_buff *skb = alloc_skb(unsigned(len + 16), GFP_KERNEL);
	skb_reserve(skb, 2);
	skb_put_data(skb, text, unsigned(len));
	return skb;
}

// len instructions: A = 1 repeated, then return A.
struct long_program {
	struct sock_filter insns[BPF_MAXINSNS];
	struct sock_filter *of(unsigned int len)
	{
		for (unsigned int i = 0; i + 1 < len; i++)
			insns[i] = BPF_STMT(BPF_LD | BPF_IMM, 1);
		insns[len - 1] = BPF_STMT(BPF_RET | BPF_A, 0);
		return insns;
	}
};
constinit long_program big;

} // namespace

OVTEST(sk_filter, a_classic_filter_drops_and_trims_what_a_socket_receives)
{
	session s;
	long fd = bound_dgram(821);
	struct sock *sk = sk_of(fd);
	// Packets starting with 'x' are dropped; others keep 3 bytes.
	struct sock_filter insns[] = {
		BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 'x', 0, 1),
		BPF_STMT(BPF_RET | BPF_K, 0),
		BPF_STMT(BPF_RET | BPF_K, 3),
	};
	ASSERT_EQ(attach(fd, insns, 4), 0);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), int(bpf_prog_size(sk->sk_filter->prog->len)));

	long tx = new_socket(SOCK_DGRAM);
	EXPECT_EQ(send_to(tx, "xyz123", 6, 821), 6);
	EXPECT_EQ(send_to(tx, "abcdef", 6, 821), 6);
	char buf[16] = {};
	EXPECT_EQ(recv(fd, buf, sizeof buf, MSG_DONTWAIT), 3);
	EXPECT_EQ(memcmp(buf, "abc", 3), 0);
	EXPECT_EQ(recv(fd, buf, sizeof buf, MSG_DONTWAIT), -EAGAIN);

	// Straight through the receive filter: the answer against the cap.
	const struct {
		u32 answer;
		unsigned int cap;
		int result;
		unsigned int len;
	} cases[] = {
		{0, 1, -EPERM, 100}, {1, 1, 0, 1},     {1, 8, 0, 8},
		{99, 1, 0, 99},	     {100, 1, 0, 100}, {0xffffffff, 1, 0, 100},
	};
	char text[101];
	memset(text, 'a', 100);
	text[100] = 0;
	for (const auto &c : cases) {
		struct sock_filter answer[] = {BPF_STMT(BPF_RET | BPF_K, c.answer)};
		ASSERT_EQ(attach(fd, answer, 1), 0);
		struct sk_buff *skb = text_packet(text);
		EXPECT_EQ(sk_filter_trim_cap(sk, skb, c.cap), c.result);
		EXPECT_EQ(skb->len, c.len);
		EXPECT_TRUE(skb->sk == nullptr);
		kfree_skb(skb);
	}
	// A packet beyond its linear data is trimmed in its fragments.
	struct sock_filter keep[] = {BPF_STMT(BPF_RET | BPF_K, skb_test::layered_packet::FRAG1 + 5)};
	ASSERT_EQ(attach(fd, keep, 1), 0);
	{
		skb_test::layered_packet pkt;
		struct sk_buff *skb = pkt.build();
		EXPECT_EQ(sk_filter_trim_cap(sk, skb, 1), 0);
		EXPECT_EQ(skb->len, unsigned(skb_test::layered_packet::FRAG1 + 5));
		u8 last;
		EXPECT_EQ(skb_copy_bits(skb, int(skb->len) - 1, &last, 1), 0);
		EXPECT_EQ(last, pkt.flat[skb->len - 1]);
		kfree_skb(skb);
	}
	close(tx);
	close(fd);
	rcu_test::grace_period();
	rcu_test::run_workers();
}

OVTEST(sk_filter, bad_input_keeps_the_previous_filter)
{
	session s;
	long fd = new_socket(SOCK_DGRAM);
	struct sock *sk = sk_of(fd);
	struct sock_filter good[] = {BPF_STMT(BPF_RET | BPF_K, 7)};
	ASSERT_EQ(attach(fd, good, 1), 0);
	struct sk_filter *first = sk->sk_filter;
	int charged = atomic_read(&sk->sk_omem_alloc);
	struct sock_filter bad_code[] = {BPF_STMT(0x21, 0), BPF_STMT(BPF_RET | BPF_A, 0)};
	user_fprog fprog = {1, u32(ovtest_user(good).addr())};
	const struct {
		const char *what;
		long result;
	} cases[] = {
		{"a header of 4 bytes",
		 sys_setsockopt(int(fd), SOL_SOCKET, SO_ATTACH_FILTER, ovtest_user(&fprog).cast<char>(), 4)},
		{"a header of 12 bytes",
		 sys_setsockopt(int(fd), SOL_SOCKET, SO_ATTACH_FILTER, ovtest_user(&fprog).cast<char>(), 12)},
		{"no instructions", attach(fd, good, 0)},
		{"4097 instructions", attach(fd, big.of(BPF_MAXINSNS), BPF_MAXINSNS + 1)},
		{"a null pointer", attach(fd, nullptr, 1)},
		{"a code the check refuses", attach(fd, bad_code, 2)},
		{"a type of descriptor other than a program", setsockopt_int(fd, SO_ATTACH_BPF, int(fd))},
	};
	const long expect[] = {-EINVAL, -EINVAL, -EINVAL, -EINVAL, -EINVAL, -EINVAL, -EINVAL};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		if (cases[i].result != expect[i])
			ovtest_printf("  %s\n", cases[i].what);
		EXPECT_EQ(cases[i].result, expect[i]);
	}
	{
		user_limit limit;
		fprog.filter = u32(user_limit::bad<void>().addr());
		EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_ATTACH_FILTER, ovtest_user(&fprog).cast<char>(),
					 sizeof fprog),
			  -EFAULT);
	}
	EXPECT_TRUE(sk->sk_filter == first);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), charged);
	// 4096 instructions pass the length check.
	EXPECT_EQ(attach(fd, big.of(BPF_MAXINSNS), BPF_MAXINSNS), -ENOMEM);
	EXPECT_TRUE(sk->sk_filter == first);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), charged);
	close(fd);
	rcu_test::grace_period();
	rcu_test::run_workers();
}

OVTEST(sk_filter, the_charge_against_optmem_max)
{
	session s;
	ASSERT_EQ(sysctl_optmem_max, 10240);
	long fd = new_socket(SOCK_DGRAM);
	struct sock *sk = sk_of(fd);
	// n loads and a return convert to the prologue (3), n moves and an
	// exit: program size = header + 8 * (n + 4).
	int header = int(bpf_prog_size(0));
	int fit = (10240 - 1 - header) / 8 - 4; // the largest size below 10240
	unsigned short reach = u16(fit + 1 + 1);
	EXPECT_TRUE(int(bpf_prog_size(reach - 1 + 4)) >= 10240);
	EXPECT_EQ(attach(fd, big.of(reach), reach), -ENOMEM);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), 0);
	EXPECT_TRUE(sk->sk_filter == nullptr);
	EXPECT_EQ(attach(fd, big.of(fit + 1), u16(fit + 1)), 0);
	EXPECT_TRUE(atomic_read(&sk->sk_omem_alloc) < 10240);
	// Replacing by the same size needs room for both at once.
	struct sk_filter *first = sk->sk_filter;
	EXPECT_EQ(attach(fd, big.of(fit + 1), u16(fit + 1)), -ENOMEM);
	EXPECT_TRUE(sk->sk_filter == first);
	EXPECT_EQ(setsockopt_int(fd, SO_DETACH_FILTER, 0), 0);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), 0);
	// Other option memory counts too.
	atomic_add(100, &sk->sk_omem_alloc);
	EXPECT_EQ(attach(fd, big.of(fit + 1), u16(fit + 1)), -ENOMEM);
	atomic_sub(100, &sk->sk_omem_alloc);
	EXPECT_EQ(attach(fd, big.of(fit + 1), u16(fit + 1)), 0);
	close(fd);
	rcu_test::grace_period();
	rcu_test::run_workers();
}

OVTEST(sk_filter, reading_the_classic_program_back)
{
	session s;
	long fd = new_socket(SOCK_DGRAM);
	struct sock_filter insns[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
		BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 10, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, 10),
		BPF_STMT(BPF_RET | BPF_A, 0),
	};
	ASSERT_EQ(attach(fd, insns, 4), 0);
	struct sock_filter back[5] = {};
	const struct {
		int len;
		long result;
		int len_after;
	} cases[] = {
		{0, 0, 4},
		{3, -EINVAL, 3},
		{4, 0, 4},
		{5, 0, 4},
	};
	for (const auto &c : cases) {
		int len = c.len;
		EXPECT_EQ(sys_getsockopt(int(fd), SOL_SOCKET, SO_GET_FILTER, ovtest_user(back).cast<char>(),
					 ovtest_user(&len)),
			  c.result);
		EXPECT_EQ(len, c.len_after);
	}
	EXPECT_EQ(memcmp(back, insns, sizeof insns), 0);
	close(fd);
	rcu_test::grace_period();
	rcu_test::run_workers();
}

OVTEST(sk_filter, classic_reuseport_programs)
{
	session s;
	long fd = new_socket(SOCK_DGRAM);
	struct sock_filter insns[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
	// Not in a group and not asking for one.
	EXPECT_EQ(attach(fd, insns, 1, SO_ATTACH_REUSEPORT_CBPF), -EINVAL);
	ASSERT_EQ(setsockopt_int(fd, SO_REUSEPORT, 1), 0);
	EXPECT_EQ(attach(fd, nullptr, 1, SO_ATTACH_REUSEPORT_CBPF), -EINVAL);
	EXPECT_EQ(attach(fd, insns, 1, SO_ATTACH_REUSEPORT_CBPF), 0);
	struct sock_reuseport *reuse = sk_of(fd)->sk_reuseport_cb;
	ASSERT_TRUE(reuse != nullptr);
	ASSERT_TRUE(reuse->prog != nullptr);
	EXPECT_TRUE(reuse->prog->orig_prog != nullptr);
	// Nothing charged to the socket.
	EXPECT_EQ(atomic_read(&sk_of(fd)->sk_omem_alloc), 0);
	// Locked: refused before anything is built.
	ASSERT_EQ(setsockopt_int(fd, SO_LOCK_FILTER, 1), 0);
	EXPECT_EQ(attach(fd, insns, 1, SO_ATTACH_REUSEPORT_CBPF), -EPERM);
	EXPECT_EQ(setsockopt_int(fd, SO_DETACH_REUSEPORT_BPF, 0), 0);
	reuseport_detach_sock(sk_of(fd));
	close(fd);
	rcu_test::grace_period();
	rcu_test::run_workers();
}
