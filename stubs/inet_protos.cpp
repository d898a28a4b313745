// Stand-ins for the IPv4 transports not built yet, as the inet family
// registers and creates them: TCP (with the stream socket calls that are
// TCP's) and ping sockets.  Each gives socket creation what it needs (an object
// of the family's size, a slab cache, close); none has a table to enter
// sockets in.
#include <ovrin/errno.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ping.h>
#include <ovrin/poll.h>
#include <uapi/ovrin/epoll.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>

namespace {

void standin_close(struct sock *sk, long timeout)
{
	sk_common_release(sk);
}

int standin_unsupported(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	return -EOPNOTSUPP;
}

int standin_sendmsg(struct sock *sk, struct msghdr *msg, size_t len)
{
	return -EOPNOTSUPP;
}

int standin_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags, int *addr_len)
{
	return -EOPNOTSUPP;
}

int standin_hash(struct sock *sk)
{
	return 0;
}

void standin_unhash(struct sock *sk) {}

int standin_no_port(struct sock *sk, unsigned short snum)
{
	return -EOPNOTSUPP;
}

int standin_disconnect(struct sock *sk, int flags)
{
	return 0;
}

// Ping sockets: the default group range admits nobody.
int ping_standin_init(struct sock *sk)
{
	return -EACCES;
}

} // namespace

extern "C" {

constinit struct proto tcp_prot = {
	.close = standin_close,
	.connect = standin_unsupported,
	.disconnect = standin_disconnect,
	.sendmsg = standin_sendmsg,
	.recvmsg = standin_recvmsg,
	.hash = standin_hash,
	.unhash = standin_unhash,
	.get_port = standin_no_port,
	.obj_size = sizeof(struct inet_sock),
	.name = "TCP",
};

constinit struct proto ping_prot = {
	.close = standin_close,
	.connect = ip4_datagram_connect,
	.disconnect = __udp_disconnect,
	.init = ping_standin_init,
	.sendmsg = standin_sendmsg,
	.recvmsg = standin_recvmsg,
	.hash = standin_hash,
	.unhash = standin_unhash,
	.get_port = standin_no_port,
	.obj_size = sizeof(struct inet_sock),
	.name = "PING",
};

// TCP's stream calls: nothing is ever connected.
__poll_t tcp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait)
{
	return EPOLLOUT | EPOLLWRNORM | EPOLLHUP;
}

int tcp_mmap(struct file *file, struct socket *sock, struct vm_area_struct *vma)
{
	return -ENODEV;
}

int tcp_peek_len(struct socket *sock)
{
	return 0;
}

int tcp_sendmsg_locked(struct sock *sk, struct msghdr *msg, size_t size)
{
	return -EPIPE;
}

int tcp_sendpage_locked(struct sock *sk, struct page *page, int offset, size_t size, int flags)
{
	return -EPIPE;
}

int tcp_set_rcvlowat(struct sock *sk, int val)
{
	return 0;
}
}
