// The inet family: its start-up, the protocol switch that maps a socket
// type and protocol to a transport, the socket-call tables and the
// operations they share, and the kernel control sockets.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct msghdr;
struct net;
struct packet_type;
struct page;
struct proto;
struct proto_ops;
struct sock;
struct sockaddr;
struct socket;

// One entry of the protocol switch.
struct inet_protosw {
	struct list_head list;
	unsigned short type;
	unsigned short protocol;
	struct proto *prot;
	const struct proto_ops *ops;
	unsigned char flags;
};

// inet_protosw flags.
#define INET_PROTOSW_REUSE 0x01
#define INET_PROTOSW_PERMANENT 0x02
#define INET_PROTOSW_ICSK 0x04

__BEGIN_DECLS
// The IPv4 handler of the device core.
extern struct packet_type ip_packet_type;
int inet_init(void);

// A kernel socket of family/type/protocol in net that never receives
// (taken out of its transport's tables), usable from softirq context.
int inet_ctl_sock_create(struct sock **sk, unsigned short family, unsigned short type, unsigned char protocol,
			 struct net *net);

// The protocol switch.  Registration failures are logged; unregistering
// returns once no creation can still see the entry.
void inet_register_protosw(struct inet_protosw *p);
void inet_unregister_protosw(struct inet_protosw *p);

// The socket-call tables of stream, datagram and raw/ping sockets.
extern const struct proto_ops inet_stream_ops;
extern const struct proto_ops inet_dgram_ops;
extern const struct proto_ops inet_sockraw_ops;

// The operations the tables and the transports share.
int inet_release(struct socket *sock);
void inet_sock_destruct(struct sock *sk);
int inet_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len);
// flags: BIND_* below.
int __inet_bind(struct sock *sk, struct sockaddr *uaddr, int addr_len, u32 flags);
int inet_dgram_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags);
int inet_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags);
int __inet_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags, int is_sendmsg);
int inet_listen(struct socket *sock, int backlog);
int inet_accept(struct socket *sock, struct socket *newsock, int flags, bool kern);
int inet_getname(struct socket *sock, struct sockaddr *uaddr, int peer);
int inet_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg);
int inet_shutdown(struct socket *sock, int how);
int inet_send_prepare(struct sock *sk);
int inet_sendmsg(struct socket *sock, struct msghdr *msg, size_t size);
ssize_t inet_sendpage(struct socket *sock, struct page *page, int offset, size_t size, int flags);
int inet_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags);
int inet_sk_rebuild_header(struct sock *sk);
void inet_sk_set_state(struct sock *sk, int state);
void inet_sk_state_store(struct sock *sk, int newstate);
// Milliseconds since midnight UTC, network order.
__be32 inet_current_timestamp(void);
int inet_recv_error(struct sock *sk, struct msghdr *msg, int len, int *addr_len);

// The namespace's ephemeral port range (inclusive).
void inet_get_local_port_range(struct net *net, int *low, int *high);

// Connecting a datagram socket (the second takes no lock), renewing its
// cached route when the owner lets go, and the common disconnect.
int ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len);
int __ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len);
void ip4_datagram_release_cb(struct sock *sk);
int __udp_disconnect(struct sock *sk, int flags);
__END_DECLS

// __inet_bind flags: bind the address only (no port yet); take the
// socket lock.
#define BIND_FORCE_ADDRESS_NO_PORT 0x01
#define BIND_WITH_LOCK 0x02
// Asked by a BPF program (which runs with the socket locked).
#define BIND_FROM_BPF 0x04
