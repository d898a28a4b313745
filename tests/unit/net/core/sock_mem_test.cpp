// A socket's memory: charges in whole pages of its protocol's pool,
// pressure entered above the second limit and left at or below the
// first, the hard limit that only minimum shares pass (and a stream
// sender whose cut buffer still holds its queue), option memory within
// optmem_max, packets within twice the send buffer, senders that wait
// for room and wake when it returns, and the page fragments a stream's
// data is copied into.
#include "../socket_fixture.h"
#include "../../kernel/actors.h"

#include <ovrin/mm.h>
#include <ovrin/net.h>
#include <ovrin/string.h>

using namespace socktest;

namespace {

// A testsock socket of the type, without a file.
struct sock *bare(int type)
{
	testsock::setup();
	struct sock *sk = sk_alloc(&init_net, testsock::FAMILY, GFP_KERNEL, &testsock::proto, 1);
	BUG_ON(!sk);
	sock_init_data(nullptr, sk);
	sk->sk_type = u16(type);
	return sk;
}

long pool()
{
	return atomic_long_read(&testsock::memory_allocated);
}

// The protocol's limits and shares for the length of a test.
struct limits {
	long mem[3];
	int wmem0, rmem0;
	limits()
	{
		memcpy(mem, testsock::mem, sizeof mem);
		wmem0 = testsock::wmem[0];
		rmem0 = testsock::rmem[0];
	}
	~limits()
	{
		memcpy(testsock::mem, mem, sizeof mem);
		testsock::wmem[0] = wmem0;
		testsock::rmem[0] = rmem0;
		testsock::memory_pressure = 0;
	}
	limits(const limits &) = delete;
};

} // namespace

OVTEST(sock_mem, charges_are_whole_pages_of_the_pool)
{
	struct sock *sk = bare(SOCK_DGRAM);
	const struct {
		int size, kind, pages;
	} cases[] = {
		{1, SK_MEM_RECV, 1},
		{4096, SK_MEM_SEND, 1},
		{4097, SK_MEM_RECV, 2},
		{12288, SK_MEM_SEND, 3},
	};
	for (const auto &c : cases) {
		long before = pool();
		EXPECT_EQ(__sk_mem_schedule(sk, c.size, c.kind), 1);
		EXPECT_EQ(pool(), before + c.pages);
		EXPECT_EQ(sk->sk_forward_alloc, c.pages * 4096);
		// Using part of it leaves the rest forward; reclaiming returns
		// whole pages only.
		sk_mem_charge(sk, c.size);
		sk_mem_reclaim(sk);
		EXPECT_EQ(sk->sk_forward_alloc, c.pages * 4096 - c.size);
		EXPECT_EQ(pool(), before + c.pages);
		sk_mem_uncharge(sk, c.size);
		sk_mem_reclaim(sk);
		EXPECT_EQ(sk->sk_forward_alloc, 0);
		EXPECT_EQ(pool(), before);
	}
	// What is already forward needs no new charge.
	EXPECT_EQ(__sk_mem_schedule(sk, 100, SK_MEM_RECV), 1);
	long before = pool();
	EXPECT_TRUE(sk_rmem_schedule(sk, nullptr, 4000));
	EXPECT_EQ(pool(), before);
	sk_mem_reclaim(sk);
	sock_put(sk);
}

OVTEST(sock_mem, pressure_and_the_hard_limit)
{
	limits saved;
	struct sock *sk = bare(SOCK_DGRAM), *small = bare(SOCK_DGRAM);
	long base = pool();
	testsock::mem[0] = base + 2;
	testsock::mem[1] = base + 4;
	testsock::mem[2] = base + 6;
	testsock::rmem[0] = 1000;
	testsock::wmem[0] = 1000;
	testsock::memory_pressure = 0;
	// sk holds more than the minimum share, small holds nothing.
	atomic_set(&sk->sk_rmem_alloc, 5000);
	refcount_set(&sk->sk_wmem_alloc, 5000);
	const struct {
		struct sock *who;
		int kind;
		int pages; // charged by this step
		int expect;
		long pool_after; // above base
		unsigned long pressure;
	} steps[] = {
		{sk, SK_MEM_RECV, 2, 1, 2, 0},
		// Past the first limit, not past the second: no pressure yet.
		{sk, SK_MEM_RECV, 2, 1, 4, 0},
		// Past the second: pressure, still granted up to the third.
		{sk, SK_MEM_SEND, 1, 1, 5, 1},
		{sk, SK_MEM_RECV, 1, 1, 6, 1},
		// Past the third: refused with nothing charged, but for a
		// socket under its minimum share.
		{sk, SK_MEM_RECV, 1, 0, 6, 1},
		{sk, SK_MEM_SEND, 1, 0, 6, 1},
		{small, SK_MEM_RECV, 1, 1, 7, 1},
		{small, SK_MEM_SEND, 1, 1, 8, 1},
	};
	for (const auto &st : steps) {
		int forward = st.who->sk_forward_alloc;
		EXPECT_EQ(__sk_mem_schedule(st.who, st.pages * 4096, st.kind), st.expect);
		EXPECT_EQ(pool() - base, st.pool_after);
		EXPECT_EQ(st.who->sk_forward_alloc, forward + (st.expect ? st.pages * 4096 : 0));
		EXPECT_EQ(testsock::memory_pressure, st.pressure);
	}
	// Giving back: pressure stays until the pool is below the first
	// limit.
	__sk_mem_reclaim(small, 2 * 4096);
	__sk_mem_reclaim(sk, 4 * 4096);
	EXPECT_EQ(pool() - base, 2);
	EXPECT_EQ(testsock::memory_pressure, 1UL);
	__sk_mem_reclaim(sk, 4096);
	EXPECT_EQ(pool() - base, 1);
	EXPECT_EQ(testsock::memory_pressure, 0UL);
	// A charge at or below the first limit leaves pressure too.
	testsock::memory_pressure = 1;
	EXPECT_EQ(__sk_mem_schedule(sk, 4096, SK_MEM_RECV), 1);
	EXPECT_EQ(pool() - base, 2);
	EXPECT_EQ(testsock::memory_pressure, 0UL);
	__sk_mem_reclaim(sk, sk->sk_forward_alloc);
	EXPECT_EQ(pool(), base);
	atomic_set(&sk->sk_rmem_alloc, 0);
	refcount_set(&sk->sk_wmem_alloc, 1);
	sock_put(sk);
	sock_put(small);
}

OVTEST(sock_mem, a_stream_sender_over_the_hard_limit_cuts_its_send_buffer)
{
	limits saved;
	struct sock *sk = bare(SOCK_STREAM);
	long base = pool();
	testsock::mem[0] = testsock::mem[1] = testsock::mem[2] = base;
	testsock::wmem[0] = 0;
	const struct {
		int queued, sndbuf;
		bool locked;
		int sndbuf_after;
		int granted;
	} cases[] = {
		// Cut to half the queue, never below 4480; still above what is
		// queued: granted.
		{1000, 100000, false, 4480, 1},
		{10000, 100000, false, 5000, 0},
		{20000, 8000, false, 8000, 0},
		{7000, 9000, false, 4480, 0},
		// A buffer the user set stays.
		{10000, 100000, true, 100000, 1},
	};
	for (const auto &c : cases) {
		sk->sk_wmem_queued = c.queued;
		sk->sk_sndbuf = c.sndbuf;
		sk->sk_userlocks = c.locked ? SOCK_SNDBUF_LOCK : 0;
		EXPECT_EQ(__sk_mem_schedule(sk, 4096, SK_MEM_SEND), c.granted);
		EXPECT_EQ(sk->sk_sndbuf, c.sndbuf_after);
		EXPECT_EQ(pool() - base, long(c.granted));
		__sk_mem_reclaim(sk, sk->sk_forward_alloc);
	}
	// A receive charge is never a stream sender's.
	sk->sk_wmem_queued = 0;
	atomic_set(&sk->sk_rmem_alloc, 10000);
	sk->sk_sndbuf = 100000;
	sk->sk_userlocks = 0;
	EXPECT_EQ(__sk_mem_schedule(sk, 4096, SK_MEM_RECV), 0);
	EXPECT_EQ(sk->sk_sndbuf, 100000);
	atomic_set(&sk->sk_rmem_alloc, 0);
	sock_put(sk);
}

OVTEST(sock_mem, option_memory_within_optmem_max)
{
	struct sock *sk = bare(SOCK_DGRAM);
	int max = sysctl_optmem_max;
	// The whole limit at once, or more, is refused; the running total
	// must stay below it.
	EXPECT_TRUE(sock_kmalloc(sk, max, GFP_KERNEL) == nullptr);
	EXPECT_TRUE(sock_kmalloc(sk, max + 1, GFP_KERNEL) == nullptr);
	EXPECT_TRUE(sock_kmalloc(sk, -1, GFP_KERNEL) == nullptr);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), 0);
	void *a = sock_kmalloc(sk, max - 100, GFP_KERNEL);
	ASSERT_TRUE(a != nullptr);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), max - 100);
	void *b = sock_kmalloc(sk, 99, GFP_KERNEL);
	ASSERT_TRUE(b != nullptr);
	EXPECT_TRUE(sock_kmalloc(sk, 1, GFP_KERNEL) == nullptr);
	sock_kfree_s(sk, b, 99);
	sock_kzfree_s(sk, a, max - 100);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), 0);
	sock_put(sk);
}

OVTEST(sock_mem, a_send_control_buffer_is_option_memory)
{
	session s;
	long a = bound_dgram(601), b = bound_dgram(602);
	static char ctl[12000];
	memset(ctl, 0, sizeof ctl);
	char data[4] = "abc";
	struct iovec iov = {ovtest_user(data).cast<void>(), 3};
	sockaddr_ts to = at(602);
	struct user_msghdr msg = {};
	msg.msg_name = ovtest_user(&to).cast<void>();
	msg.msg_namelen = sizeof to;
	msg.msg_iov = ovtest_user(&iov);
	msg.msg_iovlen = 1;
	msg.msg_control = ovtest_user(ctl).cast<void>();
	// Beyond optmem_max: no room for the copy.
	msg.msg_controllen = size_t(sysctl_optmem_max);
	EXPECT_EQ(sys_sendmsg(int(a), ovtest_user(&msg), 0), -ENOBUFS);
	// Within it: an empty message of another level, charged while the
	// send lasts.
	auto *cm = reinterpret_cast<struct cmsghdr *>(ctl);
	cm->cmsg_len = 4000;
	cm->cmsg_level = 99;
	msg.msg_controllen = 4000;
	EXPECT_EQ(sys_sendmsg(int(a), ovtest_user(&msg), 0), 3);
	EXPECT_EQ(atomic_read(&sk_of(a)->sk_omem_alloc), 0);
	char buf[4];
	EXPECT_EQ(recv(b, buf, sizeof buf, MSG_DONTWAIT), 3);
	close(a);
	close(b);
}

OVTEST(sock_mem, packets_within_twice_the_send_buffer)
{
	struct sock *sk = bare(SOCK_DGRAM);
	sk->sk_sndbuf = 4096;
	struct sk_buff *held[16];
	int n = 0;
	while (n < 16 && (held[n] = sock_wmalloc(sk, 500, 0, GFP_KERNEL)) != nullptr)
		n++;
	// Granted while below twice the buffer: the last one passed the
	// line.
	EXPECT_TRUE(n > 0 && n < 16);
	EXPECT_TRUE(int(refcount_read(&sk->sk_wmem_alloc)) >= 2 * 4096);
	EXPECT_TRUE(int(refcount_read(&sk->sk_wmem_alloc)) - int(held[n - 1]->truesize) < 2 * 4096);
	struct sk_buff *forced = sock_wmalloc(sk, 500, 1, GFP_KERNEL);
	EXPECT_TRUE(forced != nullptr);
	kfree_skb(forced);
	while (n)
		kfree_skb(held[--n]);
	EXPECT_EQ(refcount_read(&sk->sk_wmem_alloc), 1U);
	sock_put(sk);
}

namespace {

constinit long waiting_fd = -1;
constinit long sent = 0;
char chunk[2048];

} // namespace

OVTEST(sock_mem, a_blocked_datagram_sender_wakes_when_space_returns)
{
	actors::scene sc;
	session s;
	long a = bound_dgram(611), b = bound_dgram(612);
	struct sock *ska = sk_of(a), *skb_ = sk_of(b);
	ska->sk_sndbuf = 4 * int(sizeof chunk);
	// The receiver is owned: what comes stays in its backlog, still
	// charged to the sender.
	lock_sock(skb_);
	int sends = 0;
	while (send_to(a, chunk, sizeof chunk, 612, MSG_DONTWAIT) == long(sizeof chunk))
		sends++;
	EXPECT_TRUE(sends >= 2);
	EXPECT_EQ(send_to(a, chunk, sizeof chunk, 612, MSG_DONTWAIT), -EAGAIN);
	EXPECT_TRUE(test_bit(SOCK_NOSPACE, &sock_of(a)->flags));

	waiting_fd = a;
	sc.run(sc.A, [] { sent = send_to(waiting_fd, chunk, sizeof chunk, 612); });
	EXPECT_TRUE(sc.A.busy());
	// The receiver lets go: the backlog moves to its queue, the
	// sender's memory comes back and wakes it.
	release_sock(skb_);
	actors::settle();
	EXPECT_FALSE(sc.A.busy());
	EXPECT_EQ(sent, long(sizeof chunk));
	for (int i = 0; i <= sends; i++)
		EXPECT_EQ(recv(b, chunk, sizeof chunk, MSG_DONTWAIT), long(sizeof chunk));
	close(a);
	close(b);
}

namespace {

constinit long writer_fd = -1, reader_fd = -1;
constinit long written = 0;
char big[40000];

} // namespace

OVTEST(sock_mem, a_stream_writer_waits_for_half_its_queue_to_be_read)
{
	actors::scene sc;
	session s;
	int fds[2];
	ASSERT_EQ(sys_socketpair(testsock::FAMILY, SOCK_STREAM, 0, ovtest_user(fds)), 0);
	writer_fd = fds[0];
	reader_fd = fds[1];
	struct sock *w = sk_of(writer_fd);
	w->sk_sndbuf = 16384;
	w->sk_userlocks = SOCK_SNDBUF_LOCK;
	for (size_t i = 0; i < sizeof big; i++)
		big[i] = char(i * 7);
	sc.run(sc.A, [] { written = send(writer_fd, big, sizeof big); });
	EXPECT_TRUE(sc.A.busy());
	int queued = w->sk_wmem_queued;
	EXPECT_TRUE(queued >= 16384);
	static char got[sizeof big];
	size_t have = 0;
	// One packet read frees less than half of what is queued: the
	// writer sleeps on.
	long n = recv(reader_fd, got, sizeof chunk, MSG_DONTWAIT);
	EXPECT_EQ(n, long(sizeof chunk));
	have += size_t(n);
	actors::settle();
	EXPECT_TRUE(sc.A.busy());
	EXPECT_TRUE(w->sk_wmem_queued < queued);
	// Reading on lets it write the rest.
	while (have < sizeof big) {
		n = recv(reader_fd, got + have, sizeof got - have, MSG_DONTWAIT);
		if (n == -EAGAIN) {
			actors::settle();
			continue;
		}
		ASSERT_TRUE(n > 0);
		have += size_t(n);
	}
	actors::settle();
	EXPECT_FALSE(sc.A.busy());
	EXPECT_EQ(written, long(sizeof big));
	EXPECT_EQ(memcmp(got, big, sizeof big), 0);
	EXPECT_EQ(w->sk_wmem_queued, 0);
	close(writer_fd);
	close(reader_fd);
}

// A socket's page fragment: a fresh one is a block of 32 KiB, taken
// again whole while nobody else holds it, kept while a piece fits, and
// replaced once the packets that share it leave no room.
OVTEST(sock_mem, fragments_are_carved_from_32_kib_blocks)
{
	struct page_frag pf = {};
	ASSERT_TRUE(skb_page_frag_refill(32, &pf, GFP_KERNEL));
	struct page *block = pf.page;
	EXPECT_EQ(pf.size, 32768u);
	EXPECT_EQ(pf.offset, 0u);
	EXPECT_TRUE(PageHead(block));
	EXPECT_EQ(compound_order(block), 3u);
	// Only the fragment holds it: used up or not, it starts over.
	pf.offset = 32000;
	ASSERT_TRUE(skb_page_frag_refill(32, &pf, GFP_KERNEL));
	EXPECT_TRUE(pf.page == block);
	EXPECT_EQ(pf.offset, 0u);
	// A packet holds a piece: room after it is kept, none means a new block.
	get_page(block);
	pf.offset = 30000;
	ASSERT_TRUE(skb_page_frag_refill(32, &pf, GFP_KERNEL));
	EXPECT_TRUE(pf.page == block);
	EXPECT_EQ(pf.offset, 30000u);
	pf.offset = 32760;
	ASSERT_TRUE(skb_page_frag_refill(32, &pf, GFP_KERNEL));
	EXPECT_TRUE(pf.page != block);
	EXPECT_EQ(pf.size, 32768u);
	EXPECT_EQ(page_ref_count(block), 1);
	put_page(block);
	put_page(pf.page);
}
