// Waits of a socket's reader, writer and connector: a datagram or stream
// receive that sleeps ends on data, an error, shutdown, its time-out or a
// signal (-ERESTARTSYS when it would have waited for ever, -EINTR with a
// time-out); a connect that waits for the listener; accept that waits
// for a connection.
#include "../socket_fixture.h"
#include "../../kernel/actors.h"

#include <ovrin/sched_signal.h>
#include <stubs/sched.h>

using namespace socktest;

namespace {

enum ending { DATA, ERROR, SHUTDOWN, TIMEOUT, SIGNAL, SIGNAL_WITH_TIMEOUT };

constinit long waiter_fd = -1;
constinit long got = 0;
char buf[32];

} // namespace

OVTEST(sock_wait, a_receive_ends_on_each_of_its_conditions)
{
	actors::scene sc;
	session s;
	const struct {
		int type;
		ending how;
		long expect;
	} cases[] = {
		{SOCK_DGRAM, DATA, 3},
		{SOCK_DGRAM, ERROR, -ECONNRESET},
		{SOCK_DGRAM, SHUTDOWN, 0},
		{SOCK_DGRAM, TIMEOUT, -EAGAIN},
		{SOCK_DGRAM, SIGNAL, -ERESTARTSYS},
		{SOCK_DGRAM, SIGNAL_WITH_TIMEOUT, -EINTR},
		{SOCK_STREAM, DATA, 3},
		{SOCK_STREAM, ERROR, -ECONNRESET},
		{SOCK_STREAM, SHUTDOWN, 0},
		{SOCK_STREAM, TIMEOUT, -EAGAIN},
		{SOCK_STREAM, SIGNAL, -ERESTARTSYS},
		{SOCK_STREAM, SIGNAL_WITH_TIMEOUT, -EINTR},
	};
	for (const auto &c : cases) {
		int fds[2];
		ASSERT_EQ(sys_socketpair(testsock::FAMILY, c.type, 0, ovtest_user(fds)), 0);
		waiter_fd = fds[1];
		struct sock *sk = sk_of(fds[1]);
		if (c.how == TIMEOUT || c.how == SIGNAL_WITH_TIMEOUT) {
			struct __kernel_old_timeval tv = {0, 8000}; // two ticks
			ASSERT_EQ(sys_setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO_OLD, ovtest_user(&tv).cast<char>(),
						 sizeof tv),
				  0);
		}
		{
			got = 1;
			sc.run(sc.A, [] { got = recv(waiter_fd, buf, sizeof buf); });
			EXPECT_TRUE(sc.A.busy());
			switch (c.how) {
			case DATA:
				EXPECT_EQ(send(fds[0], "abc", 3), 3);
				break;
			case ERROR:
				lock_sock(sk);
				sk->sk_err = ECONNRESET;
				sk->sk_error_report(sk);
				release_sock(sk);
				break;
			case SHUTDOWN:
				EXPECT_EQ(sys_shutdown(fds[1], SHUT_RD), 0);
				break;
			case TIMEOUT:
				actors::pass_ticks(1);
				EXPECT_TRUE(sc.A.busy());
				actors::pass_ticks(2);
				break;
			case SIGNAL:
			case SIGNAL_WITH_TIMEOUT:
				stub_set_signal(sc.A, true, false);
				signal_wake_up_state(sc.A, 0);
				break;
			}
			actors::settle();
			EXPECT_FALSE(sc.A.busy());
			if (got != c.expect)
				ovtest_printf("  case: type %d, ending %d\n", c.type, int(c.how));
			EXPECT_EQ(got, c.expect);
			stub_set_signal(sc.A, false, false);
		}
		close(fds[0]);
		close(fds[1]);
	}
}

namespace {

constinit long listener = -1, client = -1;
constinit long connected = 1, accepted = -1;

} // namespace

OVTEST(sock_wait, a_connect_waits_for_the_accept)
{
	actors::scene sc;
	session s;
	listener = new_socket(SOCK_STREAM);
	client = new_socket(SOCK_STREAM);
	ASSERT_EQ(bind(listener, 701), 0);
	ASSERT_EQ(sys_listen(int(listener), 2), 0);
	sc.run(sc.A, [] { connected = connect(client, 701); });
	EXPECT_TRUE(sc.A.busy());
	EXPECT_EQ(int(sk_of(client)->sk_state), TCP_SYN_SENT);
	// An accept that finds it pending ends the connect.
	sc.run(sc.B, [] { accepted = sys_accept(int(listener), user_ptr<struct sockaddr>(0), user_ptr<int>(0)); });
	actors::settle();
	EXPECT_FALSE(sc.A.busy());
	EXPECT_FALSE(sc.B.busy());
	EXPECT_EQ(connected, 0);
	EXPECT_TRUE(accepted >= 0);
	// And an accept that waits ends at the next connection.
	long second = new_socket(SOCK_STREAM | SOCK_NONBLOCK);
	sc.run(sc.B, [] { accepted = sys_accept(int(listener), user_ptr<struct sockaddr>(0), user_ptr<int>(0)); });
	EXPECT_TRUE(sc.B.busy());
	long first = accepted;
	EXPECT_EQ(connect(second, 701), -EINPROGRESS);
	actors::settle();
	EXPECT_FALSE(sc.B.busy());
	EXPECT_TRUE(accepted >= 0 && accepted != first);
	EXPECT_EQ(int(sk_of(second)->sk_state), TCP_ESTABLISHED);
	close(first);
	close(accepted);
	close(second);
	close(client);
	close(listener);
}
