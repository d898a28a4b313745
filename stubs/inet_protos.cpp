// Stand-ins for the IPv4 transports not built yet, as the inet family
// registers and creates them: ping sockets.  Each gives socket creation what it needs (an object
// of the family's size, a slab cache, close); none has a table to enter
// sockets in.
#include <ovrin/errno.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ping.h>
#include <ovrin/sock.h>

namespace {

void standin_close(struct sock *sk, long timeout)
{
	sk_common_release(sk);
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

// Ping sockets: the default group range admits nobody.
int ping_standin_init(struct sock *sk)
{
	return -EACCES;
}

} // namespace

extern "C" {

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
}
