// The netlink socket's own record: its port and groups, the destination
// it is connected to, its options, and the dump it runs.
#pragma once

#include <ovrin/mutex.h>
#include <ovrin/netlink.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <ovrin/wait.h>

// Groups a protocol may have.
#define NLGRPBITS 64u

// Options and kinds (netlink_sock.flags).
#define NETLINK_F_KERNEL_SOCKET 0x1
#define NETLINK_F_RECV_PKTINFO 0x2
#define NETLINK_F_BROADCAST_SEND_ERROR 0x4
#define NETLINK_F_RECV_NO_ENOBUFS 0x8
#define NETLINK_F_LISTEN_ALL_NSID 0x10
#define NETLINK_F_CAP_ACK 0x20
#define NETLINK_F_EXT_ACK 0x40
#define NETLINK_F_STRICT_CHK 0x80

// State bits: a message was lost; the socket takes nothing until its
// queue is empty again.
#define NETLINK_S_CONGESTED 0

// sk_state.
#define NETLINK_UNCONNECTED 0
#define NETLINK_CONNECTED 1

struct netlink_sock {
	struct sock sk;
	// Port, binding and groups: under the table lock.
	u32 portid;
	bool bound;
	unsigned long groups[NLGRPBITS / BITS_PER_LONG];
	u32 dst_portid;
	u32 dst_group;
	u32 flags;
	unsigned long state;
	// Senders waiting for room.
	struct wait_queue_head wait;
	// The dump: under cb_mutex.
	bool cb_running;
	int dump_done_errno;
	struct netlink_callback cb;
	struct mutex *cb_mutex;
	struct mutex cb_def_mutex;
	void (*netlink_rcv)(struct sk_buff *skb);
	struct module *module;
	// On the protocol's list.
	struct list_head node;
};

inline struct netlink_sock *nlk_sk(const struct sock *sk)
{
	return reinterpret_cast<struct netlink_sock *>(const_cast<struct sock *>(sk));
}

// What the kernel sockets of a protocol registered: its groups and
// rights, the join and leave callbacks, the dump lock.
struct netlink_table {
	struct list_head socks;
	unsigned int groups;
	unsigned int flags;
	struct mutex *cb_mutex;
	int (*bind)(struct net *net, int group);
	void (*unbind)(struct net *net, int group);
	// Kernel sockets of the protocol (one per namespace that has one).
	int registered;
};

__BEGIN_DECLS
extern struct netlink_table nl_table[MAX_LINKS];
// Guards nl_table and every socket's port, binding and groups.
extern spinlock_t nl_table_lock;
extern const struct bpf_iter_reg netlink_reg_info;
int nl_setsockopt(struct socket *sock, int level, int optname, sockptr_t optval, unsigned int optlen);
int nl_getsockopt(struct socket *sock, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen);
__END_DECLS

inline bool allowed(const struct socket *sock, unsigned int flag)
{
	return (nl_table[sock->sk->sk_protocol].flags & flag) || ns_capable(sock_net(sock->sk)->user_ns, CAP_NET_ADMIN);
}
