// Iterator files over sockets: the netlink, TCP and UDP sockets of the
// reader's network namespace, each shown once however small the reads
// (so that walks stop and start again between sockets), none of another
// namespace, an unbound UDP socket not at all, and the final call once.
#include "../../net/core/netdev_fixture.h"
#include "../../net/socket_fixture.h"
#include "iter_fixture.h"

#include <ovrin/bpf.h>
#include <uapi/ovrin/in.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/nsproxy.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/udp.h>
#include <uapi/ovrin/netlink.h>

namespace {

// What the program saw: the sockets shown (with how often), whether one
// was of another namespace or out of its bucket, and the final calls.
struct {
	const struct sock *shown[64];
	u32 times[64];
	u32 nshown, finals;
	bool foreign, wrong_bucket, wrong_uid;
} seen;

void note_sock(const struct sock *sk)
{
	if (!net_eq(sock_net(sk), current->nsproxy->net_ns))
		seen.foreign = true;
	for (u32 i = 0; i < seen.nshown; i++)
		if (seen.shown[i] == sk) {
			seen.times[i]++;
			return;
		}
	if (seen.nshown < 64) {
		seen.shown[seen.nshown] = sk;
		seen.times[seen.nshown++] = 1;
	}
}

u32 times_shown(const struct sock *sk)
{
	for (u32 i = 0; i < seen.nshown; i++)
		if (seen.shown[i] == sk)
			return seen.times[i];
	return 0;
}

unsigned int show_netlink(const void *ctx, const struct bpf_insn *)
{
	auto *c = static_cast<const struct bpf_iter__netlink *>(ctx);
	if (!c->sk) {
		seen.finals++;
		return 0;
	}
	auto *sk = reinterpret_cast<const struct sock *>(c->sk);
	note_sock(sk);
	seq_printf(c->meta->seq, "%u\n", sk->sk_protocol);
	return 0;
}

unsigned int show_udp(const void *ctx, const struct bpf_insn *)
{
	auto *c = static_cast<const struct bpf_iter__udp *>(ctx);
	if (!c->udp_sk) {
		seen.finals++;
		return 0;
	}
	auto *sk = reinterpret_cast<const struct sock *>(c->udp_sk);
	note_sock(sk);
	if (unsigned(c->bucket) != udp_hashfn(sock_net(sk), sk->sk_num, udp_table.mask))
		seen.wrong_bucket = true;
	if (c->uid != 0)
		seen.wrong_uid = true;
	seq_printf(c->meta->seq, "%u\n", sk->sk_num);
	return 0;
}

unsigned int show_tcp(const void *ctx, const struct bpf_insn *)
{
	auto *c = static_cast<const struct bpf_iter__tcp *>(ctx);
	if (!c->sk_common) {
		seen.finals++;
		return 0;
	}
	auto *sk = reinterpret_cast<const struct sock *>(c->sk_common);
	note_sock(sk);
	if (c->uid != 0)
		seen.wrong_uid = true;
	seq_printf(c->meta->seq, "%u\n", sk->sk_num);
	return 0;
}

// Reads the iterator file of a new link on target two bytes at a time:
// what the last read returned (0 at the end), or the link's or file's
// error.
long read_all(const char *target, unsigned int (*fn)(const void *, const struct bpf_insn *))
{
	seen = {};
	long link = bpftest::make_link(bpftest::iter_prog(target, fn));
	if (link < 0)
		return link;
	long fd = bpftest::iter_fd(link);
	long n = fd;
	if (fd >= 0) {
		static char buf[2];
		while ((n = sys_read(unsigned(fd), ovtest_user(buf), sizeof(buf))) > 0)
			;
		socktest::close(fd);
	}
	socktest::close(link);
	bpftest::settle();
	return n;
}

long inet_bound(int type, u16 port)
{
	long fd = sys_socket(AF_INET, type, 0);
	if (fd < 0 || !port)
		return fd;
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	return sys_bind(int(fd), ovtest_user(&a).cast<struct sockaddr>(), sizeof(a)) ? -1 : fd;
}

} // namespace

OVTEST(bpf_iter_net, netlink_sockets_of_the_namespace)
{
	netdevtest::own_net other;
	struct socket *far = nullptr;
	ASSERT_EQ(sock_create_kern(other.net, AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, &far), 0);
	long fds[3];
	for (auto &fd : fds) {
		fd = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
		ASSERT_TRUE(fd >= 0);
	}
	EXPECT_EQ(read_all("netlink", show_netlink), 0);
	for (long fd : fds)
		EXPECT_EQ(times_shown(socktest::sk_of(fd)), 1u);
	EXPECT_EQ(times_shown(far->sk), 0u);
	EXPECT_FALSE(seen.foreign);
	for (u32 i = 0; i < seen.nshown; i++)
		EXPECT_EQ(seen.times[i], 1u);
	EXPECT_EQ(seen.finals, 1u);
	for (long fd : fds)
		socktest::close(fd);
	sock_release(far);
}

OVTEST(bpf_iter_net, udp_sockets_of_the_namespace)
{
	netdevtest::own_net other;
	struct socket *far = nullptr;
	ASSERT_EQ(sock_create_kern(other.net, AF_INET, SOCK_DGRAM, IPPROTO_UDP, &far), 0);
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(40101);
	ASSERT_EQ(kernel_bind(far, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)), 0);
	static const u16 ports[] = {40101, 40102, 40103, 40104};
	long fds[4];
	for (u32 i = 0; i < 4; i++) {
		fds[i] = inet_bound(SOCK_DGRAM, ports[i]);
		ASSERT_TRUE(fds[i] >= 0);
	}
	long unbound = inet_bound(SOCK_DGRAM, 0);
	ASSERT_TRUE(unbound >= 0);
	EXPECT_EQ(read_all("udp", show_udp), 0);
	for (long fd : fds)
		EXPECT_EQ(times_shown(socktest::sk_of(fd)), 1u);
	EXPECT_EQ(times_shown(socktest::sk_of(unbound)), 0u);
	EXPECT_EQ(times_shown(far->sk), 0u);
	EXPECT_FALSE(seen.foreign);
	EXPECT_FALSE(seen.wrong_bucket);
	EXPECT_FALSE(seen.wrong_uid);
	EXPECT_EQ(seen.finals, 1u);
	for (long fd : fds)
		socktest::close(fd);
	socktest::close(unbound);
	sock_release(far);
}

OVTEST(bpf_iter_net, tcp_sockets_of_the_namespace)
{
	netdevtest::own_net other;
	struct socket *far = nullptr;
	ASSERT_EQ(sock_create_kern(other.net, AF_INET, SOCK_STREAM, IPPROTO_TCP, &far), 0);
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(40201);
	ASSERT_EQ(kernel_bind(far, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)), 0);
	ASSERT_EQ(kernel_listen(far, 1), 0);
	long fds[3];
	for (u32 i = 0; i < 3; i++) {
		fds[i] = inet_bound(SOCK_STREAM, u16(40201 + i));
		ASSERT_TRUE(fds[i] >= 0);
		ASSERT_EQ(sys_listen(int(fds[i]), 1), 0);
	}
	EXPECT_EQ(read_all("tcp", show_tcp), 0);
	for (long fd : fds)
		EXPECT_EQ(times_shown(socktest::sk_of(fd)), 1u);
	EXPECT_EQ(times_shown(far->sk), 0u);
	EXPECT_FALSE(seen.foreign);
	EXPECT_FALSE(seen.wrong_uid);
	EXPECT_EQ(seen.finals, 1u);
	for (long fd : fds)
		socktest::close(fd);
	sock_release(far);
}
