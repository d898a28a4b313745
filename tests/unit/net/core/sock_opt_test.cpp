// Socket-level options: the value's first four bytes read as an integer
// (shorter -EINVAL, unreadable -EFAULT), buffers capped by rmem_max and
// wmem_max, time-outs, the filter options handed to the socket filters
// under the socket lock, reading options back, the options that are one
// flag or one integer of the socket, the options that need a right (as an
// unprivileged user and as root of a user namespace that does not own
// the socket's network namespace), option memory through a kernel
// pointer, and the answers of families without an operation.
#include "../socket_fixture.h"
#include "../cred_fixture.h"
#include "../../kernel/deferred.h"

#include <ovrin/net.h>
#include <ovrin/sock_reuseport.h>
#include <ovrin/time64.h>

using namespace socktest;

OVTEST(sock_opt, the_value_is_an_integer_read_first)
{
	session s;
	long fd = new_socket(SOCK_DGRAM);
	int val = 1;
	// Shorter than an integer, or unreadable.
	EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_KEEPALIVE, ovtest_user(&val).cast<char>(), 3), -EINVAL);
	EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_KEEPALIVE, ovtest_user(&val).cast<char>(), -1), -EINVAL);
	{
		user_limit limit;
		EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_KEEPALIVE, user_limit::bad<char>(), 4), -EFAULT);
	}
	EXPECT_FALSE(sock_flag(sk_of(fd), SOCK_KEEPOPEN));
	// Options only read, and unknown ones.
	EXPECT_EQ(setsockopt_int(fd, SO_TYPE, 1), -ENOPROTOOPT);
	EXPECT_EQ(setsockopt_int(fd, 4242, 1), -ENOPROTOOPT);
	// Another level is the family's.
	EXPECT_EQ(sys_setsockopt(int(fd), 99, 1, ovtest_user(&val).cast<char>(), 4), -ENOPROTOOPT);

	// Set and read back.
	const struct {
		int opt, set, get;
	} cases[] = {
		{SO_KEEPALIVE, 5, 1}, {SO_REUSEADDR, 1, 1}, {SO_REUSEPORT, 1, 1}, {SO_BROADCAST, 1, 1},
		{SO_OOBINLINE, 1, 1}, {SO_PRIORITY, 6, 6},  {SO_RCVLOWAT, 0, 1},  {SO_RCVLOWAT, -1, 0x7fffffff},
		{SO_MARK, 9, 9},      {SO_DONTROUTE, 1, 1}, {SO_KEEPALIVE, 0, 0},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(setsockopt_int(fd, c.opt, c.set), 0);
		int got;
		EXPECT_EQ(getsockopt_int(fd, c.opt, &got), 0);
		if (got != c.get)
			ovtest_printf("  option %d\n", c.opt);
		EXPECT_EQ(got, c.get);
	}
	close(fd);
}

OVTEST(sock_opt, buffers_are_capped_by_the_system_maximums)
{
	session s;
	long fd = new_socket(SOCK_DGRAM);
	struct sock *sk = sk_of(fd);
	const struct {
		int opt, val, expect;
	} cases[] = {
		// Twice the value (the overhead), at most twice the maximum...
		{SO_SNDBUF, 10000, 20000},
		{SO_SNDBUF, 1 << 30, 2 * sysctl_wmem_max},
		{SO_RCVBUF, 10000, 20000},
		{SO_RCVBUF, 1 << 30, 2 * sysctl_rmem_max},
		// ...and never below the minimum.
		{SO_SNDBUF, 1, int(SOCK_MIN_SNDBUF)},
		{SO_RCVBUF, -5, int(SOCK_MIN_RCVBUF)},
		// The forced forms pass the maximum.
		{SO_SNDBUFFORCE, 1 << 22, 1 << 23},
		{SO_RCVBUFFORCE, 1 << 22, 1 << 23},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(setsockopt_int(fd, c.opt, c.val), 0);
		int got;
		EXPECT_EQ(getsockopt_int(fd,
					 c.opt == SO_SNDBUFFORCE   ? SO_SNDBUF
					 : c.opt == SO_RCVBUFFORCE ? SO_RCVBUF
								   : c.opt,
					 &got),
			  0);
		EXPECT_EQ(got, c.expect);
	}
	// The user fixed them: the system leaves them alone.
	EXPECT_EQ(int(sk->sk_userlocks), SOCK_SNDBUF_LOCK | SOCK_RCVBUF_LOCK);
	close(fd);
}

OVTEST(sock_opt, time_outs)
{
	session s;
	long fd = new_socket(SOCK_DGRAM);
	struct sock *sk = sk_of(fd);
	const struct {
		long sec, usec;
		long expect; // ret, or the jiffies set
		bool is_error;
	} cases[] = {
		{1, 0, HZ, false},
		{0, 1, 1, false},
		{0, 4000, 1, false},
		{0, 4001, 2, false},
		{0, 0, MAX_SCHEDULE_TIMEOUT, false},
		// A negative time-out does not wait.
		{-1, 0, 0, false},
		{0, -1, -EDOM, true},
		{0, 1000000, -EDOM, true},
	};
	for (const auto &c : cases) {
		struct __kernel_old_timeval tv = {c.sec, c.usec};
		long ret =
			sys_setsockopt(int(fd), SOL_SOCKET, SO_RCVTIMEO_OLD, ovtest_user(&tv).cast<char>(), sizeof tv);
		if (c.is_error) {
			EXPECT_EQ(ret, c.expect);
			continue;
		}
		EXPECT_EQ(ret, 0);
		EXPECT_EQ(sk->sk_rcvtimeo, c.expect);
	}
	// The new form takes 64-bit seconds; reading back gives the record.
	struct __kernel_sock_timeval ntv = {2, 500000};
	EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_SNDTIMEO_NEW, ovtest_user(&ntv).cast<char>(), sizeof ntv), 0);
	EXPECT_EQ(sk->sk_sndtimeo, 2 * HZ + HZ / 2);
	EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_SNDTIMEO_NEW, ovtest_user(&ntv).cast<char>(), 8), -EINVAL);
	struct __kernel_sock_timeval back = {};
	int len = sizeof back;
	EXPECT_EQ(sys_getsockopt(int(fd), SOL_SOCKET, SO_SNDTIMEO_NEW, ovtest_user(&back).cast<char>(),
				 ovtest_user(&len)),
		  0);
	EXPECT_EQ(len, int(sizeof back));
	EXPECT_EQ(back.tv_sec, 2);
	EXPECT_EQ(back.tv_usec, 500000);
	struct __kernel_old_timeval old = {};
	len = sizeof old;
	EXPECT_EQ(
		sys_getsockopt(int(fd), SOL_SOCKET, SO_SNDTIMEO_OLD, ovtest_user(&old).cast<char>(), ovtest_user(&len)),
		0);
	EXPECT_EQ(len, int(sizeof old));
	EXPECT_EQ(old.tv_sec, 2);
	close(fd);
}

OVTEST(sock_opt, the_filter_options)
{
	session s;
	long fd = new_socket(SOCK_DGRAM);
	struct sock *sk = sk_of(fd);
	static struct bpf_prog *prog = answer_prog(-1);
	static struct bpf_prog *not_a_filter = answer_prog(1, BPF_PROG_TYPE_SK_REUSEPORT);
	long pfd = prog_fd(prog), other = prog_fd(not_a_filter);
	u32 ufd = u32(pfd);
	int len;
	// No filter yet: nothing to detach, nothing to read back.
	EXPECT_EQ(setsockopt_int(fd, SO_DETACH_FILTER, 0), -ENOENT);
	len = 0;
	EXPECT_EQ(sys_getsockopt(int(fd), SOL_SOCKET, SO_GET_FILTER, user_ptr<char>(0), ovtest_user(&len)), 0);
	EXPECT_EQ(len, 0);
	// A descriptor is exactly a 32-bit number, of a socket filter.
	EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_ATTACH_BPF, ovtest_user(&ufd).cast<char>(), 8), -EINVAL);
	EXPECT_EQ(setsockopt_int(fd, SO_ATTACH_BPF, int(other)), -EINVAL);
	EXPECT_EQ(setsockopt_int(fd, SO_ATTACH_BPF, 999), -EBADF);
	EXPECT_EQ(setsockopt_int(fd, SO_ATTACH_BPF, int(pfd)), 0);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), int(bpf_prog_size(prog->len)));
	// Loaded by descriptor: there is no classic program to read back.
	len = 0;
	EXPECT_EQ(sys_getsockopt(int(fd), SOL_SOCKET, SO_GET_FILTER, user_ptr<char>(0), ovtest_user(&len)), -EACCES);
	// A classic program: exactly the header's size; it replaces the
	// descriptor's and reads back.
	struct sock_filter insns[1] = {{0x06, 0, 0, 0xffff}};
	struct {
		unsigned short len;
		u32 filter;
	} fprog = {1, u32(ovtest_user(insns).addr())};
	EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_ATTACH_FILTER, ovtest_user(&fprog).cast<char>(), 4), -EINVAL);
	EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_ATTACH_FILTER, ovtest_user(&fprog).cast<char>(), sizeof fprog),
		  0);
	len = 0;
	EXPECT_EQ(sys_getsockopt(int(fd), SOL_SOCKET, SO_GET_FILTER, user_ptr<char>(0), ovtest_user(&len)), 0);
	EXPECT_EQ(len, 1);
	EXPECT_TRUE(sk->sk_filter != nullptr);
	// Locking: no more changes, and no unlocking.
	int locked;
	EXPECT_EQ(getsockopt_int(fd, SO_LOCK_FILTER, &locked), 0);
	EXPECT_EQ(locked, 0);
	EXPECT_EQ(setsockopt_int(fd, SO_LOCK_FILTER, 1), 0);
	EXPECT_EQ(getsockopt_int(fd, SO_LOCK_FILTER, &locked), 0);
	EXPECT_EQ(locked, 1);
	EXPECT_TRUE(sock_flag(sk, SOCK_FILTER_LOCKED));
	EXPECT_EQ(setsockopt_int(fd, SO_DETACH_FILTER, 0), -EPERM);
	EXPECT_EQ(setsockopt_int(fd, SO_ATTACH_BPF, int(pfd)), -EPERM);
	EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_ATTACH_FILTER, ovtest_user(&fprog).cast<char>(), sizeof fprog),
		  -EPERM);
	EXPECT_EQ(setsockopt_int(fd, SO_LOCK_FILTER, 0), -EPERM);
	EXPECT_EQ(setsockopt_int(fd, SO_LOCK_FILTER, 1), 0);
	// The reuseport options reach the group: a socket neither in a group
	// nor marked for one.
	EXPECT_EQ(setsockopt_int(fd, SO_DETACH_REUSEPORT_BPF, 0), -EINVAL);
	EXPECT_EQ(setsockopt_int(fd, SO_ATTACH_REUSEPORT_EBPF, int(pfd)), -EPERM);
	close(fd);

	// A charge that would reach optmem_max is refused, the old filter
	// kept.
	fd = new_socket(SOCK_DGRAM);
	sk = sk_of(fd);
	EXPECT_EQ(setsockopt_int(fd, SO_ATTACH_BPF, int(pfd)), 0);
	struct sk_filter *first = sk->sk_filter;
	int max = sysctl_optmem_max;
	sysctl_optmem_max = 2 * int(bpf_prog_size(prog->len));
	EXPECT_EQ(setsockopt_int(fd, SO_ATTACH_BPF, int(pfd)), -ENOMEM);
	EXPECT_TRUE(sk->sk_filter == first);
	sysctl_optmem_max = max;
	// Replacing: the old one uncharged once the new one is in.
	EXPECT_EQ(setsockopt_int(fd, SO_ATTACH_BPF, int(pfd)), 0);
	EXPECT_TRUE(sk->sk_filter != first);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), int(bpf_prog_size(prog->len)));
	EXPECT_EQ(setsockopt_int(fd, SO_DETACH_FILTER, 0), 0);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), 0);
	rcu_test::grace_period();
	EXPECT_EQ(prog_refs(prog), 0);
	close(fd);
	// A reuseport socket without a group makes one for the program.
	fd = new_socket(SOCK_DGRAM);
	EXPECT_EQ(setsockopt_int(fd, SO_REUSEPORT, 1), 0);
	EXPECT_EQ(setsockopt_int(fd, SO_DETACH_REUSEPORT_BPF, 0), -ENOENT);
	EXPECT_EQ(setsockopt_int(fd, SO_ATTACH_REUSEPORT_EBPF, int(pfd)), 0);
	EXPECT_TRUE(sk_of(fd)->sk_reuseport_cb != nullptr);
	// A selection program needs an inet stream or datagram socket.
	EXPECT_EQ(setsockopt_int(fd, SO_ATTACH_REUSEPORT_EBPF, int(other)), -ENOTSUPP);
	EXPECT_EQ(setsockopt_int(fd, SO_DETACH_REUSEPORT_BPF, 0), 0);
	reuseport_detach_sock(sk_of(fd));
	close(fd);
	close(pfd);
	close(other);
	rcu_test::grace_period();
}

OVTEST(sock_opt, reading_options_back)
{
	session s;
	long fd = new_socket(SOCK_STREAM);
	int val = 0;
	int len = -1;
	EXPECT_EQ(sys_getsockopt(int(fd), SOL_SOCKET, SO_TYPE, ovtest_user(&val).cast<char>(), ovtest_user(&len)),
		  -EINVAL);
	// A short length gets what fits.
	val = 0;
	len = 1;
	EXPECT_EQ(sys_getsockopt(int(fd), SOL_SOCKET, SO_TYPE, ovtest_user(&val).cast<char>(), ovtest_user(&len)), 0);
	EXPECT_EQ(len, 1);
	EXPECT_EQ(val, SOCK_STREAM);
	{
		user_limit limit;
		EXPECT_EQ(sys_getsockopt(int(fd), SOL_SOCKET, SO_TYPE, ovtest_user(&val).cast<char>(),
					 user_limit::bad<int>()),
			  -EFAULT);
		len = 4;
		EXPECT_EQ(sys_getsockopt(int(fd), SOL_SOCKET, SO_TYPE, user_limit::bad<char>(), ovtest_user(&len)),
			  -EFAULT);
	}
	// A cookie needs room for 64 bits.
	u64 cookie = 0;
	len = 4;
	EXPECT_EQ(sys_getsockopt(int(fd), SOL_SOCKET, SO_COOKIE, ovtest_user(&cookie).cast<char>(), ovtest_user(&len)),
		  -EINVAL);
	len = 8;
	EXPECT_EQ(sys_getsockopt(int(fd), SOL_SOCKET, SO_COOKIE, ovtest_user(&cookie).cast<char>(), ovtest_user(&len)),
		  0);
	EXPECT_EQ(cookie, sock_gen_cookie(sk_of(fd)));
	struct linger ling = {1, 7};
	EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_LINGER, ovtest_user(&ling).cast<char>(), sizeof ling), 0);
	ling = {};
	len = sizeof ling;
	EXPECT_EQ(sys_getsockopt(int(fd), SOL_SOCKET, SO_LINGER, ovtest_user(&ling).cast<char>(), ovtest_user(&len)),
		  0);
	EXPECT_EQ(ling.l_onoff, 1);
	EXPECT_EQ(ling.l_linger, 7);
	EXPECT_EQ(getsockopt_int(fd, 4242, &val), -ENOPROTOOPT);
	close(fd);
}

OVTEST(sock_opt, option_memory_of_the_kernel_and_of_a_program)
{
	session s;
	long fd = new_socket(SOCK_DGRAM);
	struct sock *sk = sk_of(fd);
	// A kernel pointer never faults.
	int val = 1;
	EXPECT_EQ(sock_setsockopt(sk->sk_socket, SOL_SOCKET, SO_BROADCAST, KERNEL_SOCKPTR(&val), sizeof val), 0);
	EXPECT_TRUE(sock_flag(sk, SOCK_BROADCAST));
	int got = 0, len = sizeof got;
	EXPECT_EQ(sk_getsockopt(sk, SOL_SOCKET, SO_BROADCAST, KERNEL_SOCKPTR(&got), KERNEL_SOCKPTR(&len)), 0);
	EXPECT_EQ(got, 1);
	char buf[4] = {1, 2, 3, 4}, out[4] = {};
	sockptr_t k = KERNEL_SOCKPTR(buf);
	EXPECT_EQ(copy_from_sockptr_offset(out, k, 1, 3), 0);
	EXPECT_EQ(out[0], 2);
	user_limit limit;
	EXPECT_EQ(copy_from_sockptr(out, USER_SOCKPTR(user_limit::bad()), 4), -EFAULT);
	EXPECT_EQ(copy_to_sockptr_offset(USER_SOCKPTR(user_limit::bad()), 0, out, 4), -EFAULT);
	EXPECT_TRUE(sockptr_is_null(USER_SOCKPTR(user_ptr<void>(0))));
	close(fd);
}

OVTEST(sock_opt, families_without_an_operation)
{
	struct socket sock = {};
	const struct {
		const char *what;
		long got;
	} cases[] = {
		{"socketpair", sock_no_socketpair(&sock, &sock)},
		{"accept", sock_no_accept(&sock, &sock, 0, false)},
		{"listen", sock_no_listen(&sock, 1)},
		{"mmap", sock_no_mmap(nullptr, &sock, nullptr)},
		{"bind", sock_no_bind(&sock, nullptr, 0)},
		{"connect", sock_no_connect(&sock, nullptr, 0, 0)},
		{"getname", sock_no_getname(&sock, nullptr, 0)},
		{"ioctl", sock_no_ioctl(&sock, 0, 0)},
		{"shutdown", sock_no_shutdown(&sock, 0)},
		{"sendmsg", sock_no_sendmsg(&sock, nullptr, 0)},
		{"recvmsg", sock_no_recvmsg(&sock, nullptr, 0, 0)},
	};
	for (const auto &c : cases) {
		if (c.got != -EOPNOTSUPP)
			ovtest_printf("  %s\n", c.what);
		EXPECT_EQ(c.got, long(-EOPNOTSUPP));
	}
	// Without ioctls of its own, a family's socket answers -ENOTTY.
	session s;
	long fd = new_socket(SOCK_DGRAM);
	EXPECT_EQ(sys_ioctl(unsigned(fd), 0x1234, 0), -ENOTTY);
	// The last packet's time: none yet.
	struct __kernel_timespec ts;
	EXPECT_EQ(sys_ioctl(unsigned(fd), 0x8906, ovtest_user(&ts).addr()), -ENOENT);
	close(fd);
}

OVTEST(sock_opt, flag_options_set_and_read_back_one_flag)
{
	session s;
	const struct {
		const char *name;
		int opt;
		enum sock_flags flag;
		bool settable; // else only read back: the setter has a rule of its own
	} cases[] = {
		{"debug", SO_DEBUG, SOCK_DBG, true},
		{"do not route", SO_DONTROUTE, SOCK_LOCALROUTE, true},
		{"broadcast", SO_BROADCAST, SOCK_BROADCAST, true},
		{"keep-alive", SO_KEEPALIVE, SOCK_KEEPOPEN, true},
		{"urgent data inline", SO_OOBINLINE, SOCK_URGINLINE, true},
		{"drop counts", SO_RXQ_OVFL, SOCK_RXQ_OVFL, true},
		{"wifi status", SO_WIFI_STATUS, SOCK_WIFI_STATUS, true},
		{"no frame check", SO_NOFCS, SOCK_NOFCS, true},
		{"error queue wakes select", SO_SELECT_ERR_QUEUE, SOCK_SELECT_ERR_QUEUE, true},
		{"filter locked", SO_LOCK_FILTER, SOCK_FILTER_LOCKED, false},
		{"zero copy", SO_ZEROCOPY, SOCK_ZEROCOPY, false},
	};
	for (const auto &c : cases) {
		long fd = new_socket(SOCK_DGRAM);
		struct sock *sk = sk_of(fd);
		t->context = c.name;
		int got = -1;
		ASSERT_EQ(getsockopt_int(fd, c.opt, &got), 0);
		EXPECT_EQ(got, 0);
		if (c.settable) {
			// Any non-zero value sets the flag; it reads back as 1.
			EXPECT_EQ(setsockopt_int(fd, c.opt, 7), 0);
			EXPECT_TRUE(sock_flag(sk, c.flag));
		} else {
			sock_set_flag(sk, c.flag);
		}
		ASSERT_EQ(getsockopt_int(fd, c.opt, &got), 0);
		EXPECT_EQ(got, 1);
		// A one-byte buffer gets one byte.
		unsigned char byte = 0xff;
		int len = 1;
		ASSERT_EQ(
			sys_getsockopt(int(fd), SOL_SOCKET, c.opt, ovtest_user(&byte).cast<char>(), ovtest_user(&len)),
			0);
		EXPECT_EQ(len, 1);
		EXPECT_EQ(byte, 1);
		if (c.settable) {
			EXPECT_EQ(setsockopt_int(fd, c.opt, 0), 0);
			EXPECT_FALSE(sock_flag(sk, c.flag));
			ASSERT_EQ(getsockopt_int(fd, c.opt, &got), 0);
			EXPECT_EQ(got, 0);
		}
		// Short or unreadable values change nothing.
		EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, c.opt, ovtest_user(&got).cast<char>(), 2), -EINVAL);
		{
			user_limit limit;
			EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, c.opt, user_limit::bad<char>(), 4), -EFAULT);
		}
		EXPECT_EQ(sock_flag(sk, c.flag), !c.settable);
		close(fd);
	}
	// Zero-copy keeps its rule: only the inet families can pin pages.
	long fd = new_socket(SOCK_DGRAM);
	EXPECT_EQ(setsockopt_int(fd, SO_ZEROCOPY, 1), -ENOTSUPP);
	EXPECT_FALSE(sock_flag(sk_of(fd), SOCK_ZEROCOPY));
	// A locked filter stays locked.
	EXPECT_EQ(setsockopt_int(fd, SO_LOCK_FILTER, 1), 0);
	EXPECT_EQ(setsockopt_int(fd, SO_LOCK_FILTER, 0), -EPERM);
	close(fd);
}

OVTEST(sock_opt, integer_options_read_back_what_the_socket_holds)
{
	session s;
	const struct {
		const char *name;
		int opt;
		void (*prepare)(struct sock *sk);
		int expect;
	} cases[] = {
		{"type", SO_TYPE, nullptr, SOCK_DGRAM},
		{"protocol", SO_PROTOCOL, nullptr, 0},
		{"domain", SO_DOMAIN, nullptr, testsock::FAMILY},
		{"not listening", SO_ACCEPTCONN, nullptr, 0},
		{"send low-water mark is always 1", SO_SNDLOWAT, nullptr, 1},
		{"send buffer", SO_SNDBUF, [](struct sock *sk) { sk->sk_sndbuf = 12345; }, 12345},
		{"receive buffer", SO_RCVBUF, [](struct sock *sk) { sk->sk_rcvbuf = 23456; }, 23456},
		{"no checksum", SO_NO_CHECK, [](struct sock *sk) { sk->sk_no_check_tx = 1; }, 1},
		{"priority", SO_PRIORITY, [](struct sock *sk) { sk->sk_priority = 99; }, 99},
		{"mark", SO_MARK, [](struct sock *sk) { sk->sk_mark = 0x8000'0001u; }, int(0x8000'0001u)},
		{"incoming CPU", SO_INCOMING_CPU, [](struct sock *sk) { sk->sk_incoming_cpu = 3; }, 3},
		{"incoming NAPI id", SO_INCOMING_NAPI_ID, [](struct sock *sk) { sk->sk_napi_id = 77; }, 77},
		{"bound device index", SO_BINDTOIFINDEX, [](struct sock *sk) { sk->sk_bound_dev_if = 5; }, 5},
		{"time-stamping flags, old", SO_TIMESTAMPING_OLD, [](struct sock *sk) { sk->sk_tsflags = 0x41; }, 0x41},
		{"time-stamping flags, new", SO_TIMESTAMPING_NEW, [](struct sock *sk) { sk->sk_tsflags = 0x41; }, 0x41},
		{"pass credentials", SO_PASSCRED,
		 [](struct sock *sk) { set_bit(SOCK_PASSCRED, &sk->sk_socket->flags); }, 1},
		{"pass security", SO_PASSSEC, [](struct sock *sk) { set_bit(SOCK_PASSSEC, &sk->sk_socket->flags); }, 1},
		// The time-stamp options each read one of the four kinds.
		{"time stamps, old", SO_TIMESTAMP_OLD, [](struct sock *sk) { sock_set_flag(sk, SOCK_RCVTSTAMP); }, 1},
		{"time stamps, old, not ns", SO_TIMESTAMPNS_OLD,
		 [](struct sock *sk) { sock_set_flag(sk, SOCK_RCVTSTAMP); }, 0},
		{"time stamps, old, not new", SO_TIMESTAMP_NEW,
		 [](struct sock *sk) { sock_set_flag(sk, SOCK_RCVTSTAMP); }, 0},
		{"ns time stamps, new", SO_TIMESTAMPNS_NEW,
		 [](struct sock *sk) {
			 sock_set_flag(sk, SOCK_RCVTSTAMPNS);
			 sock_set_flag(sk, SOCK_TSTAMP_NEW);
		 },
		 1},
		{"ns time stamps are not plain ones", SO_TIMESTAMP_OLD,
		 [](struct sock *sk) {
			 sock_set_flag(sk, SOCK_RCVTSTAMP);
			 sock_set_flag(sk, SOCK_RCVTSTAMPNS);
		 },
		 0},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		long fd = new_socket(SOCK_DGRAM);
		if (c.prepare)
			c.prepare(sk_of(fd));
		int got = -1;
		EXPECT_EQ(getsockopt_int(fd, c.opt, &got), 0);
		EXPECT_EQ(got, c.expect);
		// A two-byte buffer gets the integer's first two bytes.
		u16 half = 0xffff;
		int len = 2;
		EXPECT_EQ(
			sys_getsockopt(int(fd), SOL_SOCKET, c.opt, ovtest_user(&half).cast<char>(), ovtest_user(&len)),
			0);
		EXPECT_EQ(len, 2);
		EXPECT_EQ(half, u16(c.expect));
		close(fd);
	}
	// What is only read cannot be set.
	long fd = new_socket(SOCK_DGRAM);
	const int read_only[] = {SO_TYPE, SO_PROTOCOL, SO_DOMAIN, SO_ERROR, SO_ACCEPTCONN, SO_SNDLOWAT};
	for (int opt : read_only)
		EXPECT_EQ(setsockopt_int(fd, opt, 1), -ENOPROTOOPT);
	close(fd);
}

OVTEST(sock_opt, options_that_need_a_right)
{
	session s;
	auto refused = [&](const char *who) {
		t->context = who;
		long fd = new_socket(SOCK_DGRAM);
		struct sock *sk = sk_of(fd);
		int sndbuf = sk->sk_sndbuf, rcvbuf = sk->sk_rcvbuf;
		const struct {
			int opt, val, err;
		} cases[] = {
			{SO_DEBUG, 1, -EACCES}, {SO_SNDBUFFORCE, 1 << 20, -EPERM}, {SO_RCVBUFFORCE, 1 << 20, -EPERM},
			{SO_MARK, 5, -EPERM},	{SO_PRIORITY, 7, -EPERM},
		};
		for (const auto &c : cases)
			EXPECT_EQ(setsockopt_int(fd, c.opt, c.val), c.err);
		EXPECT_FALSE(sock_flag(sk, SOCK_DBG));
		EXPECT_EQ(sk->sk_sndbuf, sndbuf);
		EXPECT_EQ(sk->sk_rcvbuf, rcvbuf);
		EXPECT_EQ(sk->sk_mark, 0u);
		EXPECT_EQ(sk->sk_priority, 0u);
		// What needs no right: turning debugging off, priorities up to 6.
		EXPECT_EQ(setsockopt_int(fd, SO_DEBUG, 0), 0);
		EXPECT_EQ(setsockopt_int(fd, SO_PRIORITY, 6), 0);
		// Transmit times on a clock other than the monotonic one.
		struct sock_txtime txt = {CLOCK_REALTIME, 0};
		EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_TXTIME, ovtest_user(&txt).cast<char>(), sizeof txt),
			  -EPERM);
		txt.clockid = CLOCK_MONOTONIC;
		EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_TXTIME, ovtest_user(&txt).cast<char>(), sizeof txt),
			  0);
		close(fd);
	};
	{
		credtest::nobody n;
		refused("unprivileged");
	}
	{
		credtest::root_of_child_userns child;
		refused("root of a child user namespace");
	}
	// With the rights, each is taken.
	long fd = new_socket(SOCK_DGRAM);
	EXPECT_EQ(setsockopt_int(fd, SO_DEBUG, 1), 0);
	EXPECT_EQ(setsockopt_int(fd, SO_MARK, 5), 0);
	EXPECT_EQ(setsockopt_int(fd, SO_PRIORITY, 7), 0);
	int got = 0;
	ASSERT_EQ(getsockopt_int(fd, SO_DEBUG, &got), 0);
	EXPECT_EQ(got, 1);
	ASSERT_EQ(getsockopt_int(fd, SO_MARK, &got), 0);
	EXPECT_EQ(got, 5);
	ASSERT_EQ(getsockopt_int(fd, SO_PRIORITY, &got), 0);
	EXPECT_EQ(got, 7);
	close(fd);
}
