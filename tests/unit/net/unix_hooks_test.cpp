// The security hooks of UNIX sockets: a module that refuses a stream
// connection leaves the connector unconnected and the listener with
// nothing to accept; one that refuses a datagram leaves the receiver's
// queue empty, whether the datagram goes by name or by connection; the
// hooks see the sockets involved.
#include "socket_fixture.h"

#include "../security/hook_fixture.h"

#include <ovrin/af_unix.h>
#include <ovrin/net_namespace.h>

using namespace socktest;

namespace {

struct unix_name {
	struct sockaddr_un a;
	int len;
	explicit unix_name(const char *name)
	{
		memset(&a, 0, sizeof a);
		a.sun_family = AF_UNIX;
		int n = int(strlen(name));
		memcpy(a.sun_path + 1, name, size_t(n));
		len = 3 + n;
	}
	user_ptr<struct sockaddr> user() { return ovtest_user(&a).cast<struct sockaddr>(); }
};

long unix_socket(int type)
{
	if (af_unix_init())
		return -1;
	return sys_socket(AF_UNIX, type, 0);
}

struct seen_args {
	struct sock *sock, *other, *newsk;
	struct socket *ssock, *osock;
	int calls;
};
constinit seen_args seen = {};

int refuse_connect(struct sock *sock, struct sock *other, struct sock *newsk)
{
	seen.sock = sock;
	seen.other = other;
	seen.newsk = newsk;
	seen.calls++;
	return -EACCES;
}

int refuse_send(struct socket *sock, struct socket *other)
{
	seen.ssock = sock;
	seen.osock = other;
	seen.calls++;
	return -EPERM;
}

} // namespace

OVTEST(unix_hooks, a_refused_connection_is_never_made)
{
	session s;
	unix_name name("hooked-listener");
	long l = unix_socket(SOCK_STREAM);
	ASSERT_TRUE(l >= 0);
	ASSERT_EQ(sys_bind(int(l), name.user(), name.len), 0);
	ASSERT_EQ(sys_listen(int(l), 4), 0);
	long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	{
		seen = {};
		qfxtest::hook refuse(QFX_HOOK_INIT(unix_stream_connect, refuse_connect));
		EXPECT_EQ(sys_connect(int(c), name.user(), name.len), -EACCES);
	}
	EXPECT_EQ(seen.calls, 1);
	EXPECT_TRUE(seen.sock == sk_of(c));
	EXPECT_TRUE(seen.other == sk_of(l));
	EXPECT_TRUE(seen.newsk != nullptr && seen.newsk != seen.other && seen.newsk != seen.sock);
	// Nothing queued, the connector still free to connect.
	EXPECT_EQ(skb_queue_len(&sk_of(l)->sk_receive_queue), 0u);
	EXPECT_EQ(sk_of(c)->sk_state, TCP_CLOSE);
	EXPECT_EQ(sys_connect(int(c), name.user(), name.len), 0);
	EXPECT_EQ(skb_queue_len(&sk_of(l)->sk_receive_queue), 1u);
	close(c);
	close(l);
}

OVTEST(unix_hooks, a_refused_datagram_is_never_queued)
{
	session s;
	unix_name name("hooked-receiver");
	long r = unix_socket(SOCK_DGRAM);
	ASSERT_TRUE(r >= 0);
	ASSERT_EQ(sys_bind(int(r), name.user(), name.len), 0);
	long w = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	char byte = 'x';
	{
		seen = {};
		qfxtest::hook refuse(QFX_HOOK_INIT(unix_may_send, refuse_send));
		EXPECT_EQ(sys_sendto(int(w), ovtest_user(&byte), 1, 0, name.user(), name.len), -EPERM);
		EXPECT_EQ(seen.calls, 1);
		EXPECT_TRUE(seen.ssock == sock_of(w));
		EXPECT_TRUE(seen.osock == sock_of(r));
		EXPECT_EQ(sys_connect(int(w), name.user(), name.len), -EPERM);
	}
	EXPECT_EQ(skb_queue_len(&sk_of(r)->sk_receive_queue), 0u);
	// Connected while no module refused, then refused by connection.
	ASSERT_EQ(sys_connect(int(w), name.user(), name.len), 0);
	{
		qfxtest::hook refuse(QFX_HOOK_INIT(unix_may_send, refuse_send));
		EXPECT_EQ(sys_send(int(w), ovtest_user(&byte), 1, 0), -EPERM);
	}
	EXPECT_EQ(skb_queue_len(&sk_of(r)->sk_receive_queue), 0u);
	EXPECT_EQ(sys_send(int(w), ovtest_user(&byte), 1, 0), 1);
	EXPECT_EQ(skb_queue_len(&sk_of(r)->sk_receive_queue), 1u);
	close(w);
	close(r);
}
