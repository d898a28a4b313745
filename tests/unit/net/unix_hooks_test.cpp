// The security hooks of UNIX sockets: a module that refuses a stream
// connection leaves the connector unconnected and the listener with
// nothing to accept; one that refuses a datagram leaves the receiver's
// queue empty, whether the datagram goes by name or by connection; one
// that refuses a descriptor passed in a message keeps it out of the
// receiver's table; the hooks see the sockets and files involved.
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

namespace {

constinit struct file *received = nullptr;

int refuse_receive(struct file *file)
{
	received = file;
	seen.calls++;
	return -EACCES;
}

// Sends fd over w with one byte and receives it on r: the descriptor that
// arrived, or -1, and the flags of the receive.
int pass_descriptor(long w, long r, long fd, unsigned int *flags)
{
	char byte = 'x';
	struct iovec iov = {ovtest_user(&byte).cast<void>(), 1};
	alignas(8) char ctl[CMSG_SPACE(sizeof(int))] = {};
	auto *cm = reinterpret_cast<struct cmsghdr *>(ctl);
	cm->cmsg_len = CMSG_LEN(sizeof(int));
	cm->cmsg_level = SOL_SOCKET;
	cm->cmsg_type = SCM_RIGHTS;
	int sent = int(fd);
	memcpy(CMSG_DATA(cm), &sent, sizeof sent);
	struct user_msghdr out = {};
	out.msg_iov = ovtest_user(&iov);
	out.msg_iovlen = 1;
	out.msg_control = ovtest_user(ctl).cast<void>();
	out.msg_controllen = sizeof ctl;
	if (sys_sendmsg(int(w), ovtest_user(&out), 0) != 1)
		return -2;
	memset(ctl, 0, sizeof ctl);
	struct user_msghdr in = out;
	if (sys_recvmsg(int(r), ovtest_user(&in), 0) != 1)
		return -2;
	*flags = in.msg_flags;
	if (in.msg_controllen < CMSG_LEN(sizeof(int)) || cm->cmsg_type != SCM_RIGHTS)
		return -1;
	int got;
	memcpy(&got, CMSG_DATA(cm), sizeof got);
	return got;
}

} // namespace

OVTEST(unix_hooks, a_refused_descriptor_is_never_installed)
{
	session s;
	int sv[2];
	ASSERT_TRUE(af_unix_init() == 0);
	ASSERT_EQ(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, ovtest_user(sv)), 0);
	long passed = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	ASSERT_TRUE(passed >= 0);
	// The lowest free descriptor, which a receive would take.
	long free_fd = sys_dup(unsigned(passed));
	close(free_fd);
	unsigned int flags = 0;
	{
		seen = {};
		received = nullptr;
		qfxtest::hook refuse(QFX_HOOK_INIT(file_receive, refuse_receive));
		EXPECT_EQ(pass_descriptor(sv[0], sv[1], passed, &flags), -1);
		EXPECT_EQ(seen.calls, 1);
		EXPECT_TRUE(received == sock_of(passed)->file);
		// The reader learns that a descriptor was dropped.
		EXPECT_TRUE(flags & MSG_CTRUNC);
	}
	// The descriptor the refusal would have taken is still free.
	long next = sys_dup(unsigned(passed));
	EXPECT_EQ(next, free_fd);
	close(next);
	int got = pass_descriptor(sv[0], sv[1], passed, &flags);
	EXPECT_EQ(got, int(free_fd));
	EXPECT_FALSE(flags & MSG_CTRUNC);
	if (got >= 0)
		EXPECT_TRUE(sock_of(got) == sock_of(passed));
	close(got);
	close(passed);
	close(sv[0]);
	close(sv[1]);
}
