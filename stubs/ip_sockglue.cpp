// Stand-in for the IPv4 socket glue (options of level SOL_IP, control
// messages and the socket error queue) until it is built: no IP option
// can be set or read, a send's socket-level control messages are honoured
// and IP-level ones refused, no control message is added to a read, an
// ICMP error is never queued, and a locally detected error is recorded,
// never queued.
#include <ovrin/errno.h>
#include <ovrin/ip.h>
#include <ovrin/sock.h>
#include "ip_sockglue.h"

extern "C" {

constinit struct stub_ip_local_error_record stub_ip_local_error = {};

void ip_local_error(struct sock *sk, int err, __be32 daddr, __be16 port, u32 info)
{
	stub_ip_local_error.reported++;
	stub_ip_local_error.sk = sk;
	stub_ip_local_error.err = err;
	stub_ip_local_error.daddr = daddr;
	stub_ip_local_error.port = port;
	stub_ip_local_error.info = info;
}

int ip_setsockopt(struct sock *, int, int, sockptr_t, unsigned int)
{
	return -ENOPROTOOPT;
}

int ip_getsockopt(struct sock *, int, int, user_ptr<char>, user_ptr<int>)
{
	return -ENOPROTOOPT;
}

int ip_cmsg_send(struct sock *sk, struct msghdr *msg, struct ipcm_cookie *ipc, bool)
{
	struct cmsghdr *cmsg;
	for_each_cmsghdr(cmsg, msg) {
		if (!cmsg_ok(cmsg, msg->msg_control, msg->msg_controllen))
			return -EINVAL;
		if (cmsg->cmsg_level == SOL_SOCKET) {
			if (int err = __sock_cmsg_send(sk, msg, cmsg, &ipc->sockc))
				return err;
			continue;
		}
		if (cmsg->cmsg_level == SOL_IP)
			return -EINVAL;
	}
	return 0;
}

void ip_cmsg_recv_offset(struct msghdr *, struct sock *, struct sk_buff *, int, int)
{
}

void ip_icmp_error(struct sock *, struct sk_buff *, int, __be16, u32, u8 *)
{
}

} // extern "C"
