// The network core's settings (net.core in /proc/sys) and services every
// network layer shares: the message rate limit.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/init.h>
#include <ovrin/skbuff.h>
#include <ovrin/types.h>

// What a socket's buffers are charged per packet, and the default and
// smallest buffer sizes built from it.
#define SK_MEM_OVERHEAD SKB_TRUESIZE(256)
#define SK_MEM_PACKETS 256
#define SK_WMEM_MAX (SK_MEM_OVERHEAD * SK_MEM_PACKETS)
#define SK_RMEM_MAX (SK_MEM_OVERHEAD * SK_MEM_PACKETS)
#define SOCK_MIN_SNDBUF (2 * (2048 + SKB_DATA_ALIGN(sizeof(struct sk_buff))))
#define SOCK_MIN_RCVBUF (2048 + SKB_DATA_ALIGN(sizeof(struct sk_buff)))

__BEGIN_DECLS
// Socket buffer limits and defaults (bytes).
extern int sysctl_wmem_max;
extern int sysctl_rmem_max;
extern int sysctl_wmem_default;
extern int sysctl_rmem_default;
// Option memory a socket may hold (bytes).
extern int sysctl_optmem_max;
// Fragments a stream socket puts into one packet.
extern int sysctl_max_skb_frags;
// Packets a CPU's receive backlog holds.
extern int netdev_max_backlog;
// Packets one transmit round may send: dev_weight times
// dev_weight_tx_bias.
extern int weight_p;
extern int dev_weight_tx_bias;
extern int dev_tx_weight;
// Bytes of freed routing-trie nodes after which the trie's writer waits
// for a grace period.
extern unsigned int sysctl_fib_sync_mem;
// Where a new namespace's IPv4 device defaults come from (0-3).
extern int sysctl_devconf_inherit_init_net;

// Whether a networking message may be printed now: a shared limit of
// bursts of 10 every 5 seconds.
int net_ratelimit(void);

// Registers net.core (start-up).
int sysctl_core_init(void);
__END_DECLS

// ---------------------------------------------------------------------
// The socket object of a socket file: the family's operations, the
// transport socket behind it, and the wait queue and notification list
// its file's readers, writers and owners share.

#include <ovrin/poll.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sockptr.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/socket.h>

struct fasync_struct;
struct file;
struct pipe_inode_info;
struct inode;
struct msghdr;
struct net;
struct page;
struct poll_table_struct;
struct seq_file;
struct sock;
struct sockaddr;
struct socket;
struct vm_area_struct;
struct kvec;

// Families the table holds.
#define NPROTO AF_MAX

typedef enum {
	SS_FREE = 0,
	SS_UNCONNECTED,
	SS_CONNECTING,
	SS_CONNECTED,
	SS_DISCONNECTING,
} socket_state;

// Bits of socket_wq.flags.
#define SOCKWQ_ASYNC_NOSPACE 0
#define SOCKWQ_ASYNC_WAITDATA 1
// Bits of socket.flags.
#define SOCK_NOSPACE 2
#define SOCK_PASSCRED 3
#define SOCK_PASSSEC 4
#define SOCK_CUSTOM_SOCKOPT 5

// What sock_wake_async is told.
enum {
	SOCK_WAKE_IO,
	SOCK_WAKE_WAITD,
	SOCK_WAKE_SPACE,
	SOCK_WAKE_URG,
};

struct socket_wq {
	struct wait_queue_head wait;
	struct fasync_struct *fasync_list;
	unsigned long flags;
	struct rcu_head rcu;
};

struct socket {
	socket_state state;
	short type;
	unsigned long flags;
	// The file, once there is one; sock_release without one frees the
	// inode itself.
	struct file *file;
	struct sock *sk;
	const struct proto_ops *ops;
	struct socket_wq wq;
};

// A family's socket calls.  Slots a family cannot serve hold the
// sock_no_* answers.
struct proto_ops {
	int family;
	// The module whose code serves the socket (null: the image), held
	// while the socket lives.
	struct module *owner;
	int (*release)(struct socket *sock);
	int (*bind)(struct socket *sock, struct sockaddr *myaddr, int sockaddr_len);
	int (*connect)(struct socket *sock, struct sockaddr *vaddr, int sockaddr_len, int flags);
	int (*socketpair)(struct socket *sock1, struct socket *sock2);
	int (*accept)(struct socket *sock, struct socket *newsock, int flags, bool kern);
	// The address length, or a negative errno.
	int (*getname)(struct socket *sock, struct sockaddr *addr, int peer);
	__poll_t (*poll)(struct file *file, struct socket *sock, struct poll_table_struct *wait);
	int (*ioctl)(struct socket *sock, unsigned int cmd, unsigned long arg);
	int (*gettstamp)(struct socket *sock, user_ptr<void> userstamp, bool timeval, bool time32);
	int (*listen)(struct socket *sock, int len);
	int (*shutdown)(struct socket *sock, int flags);
	int (*setsockopt)(struct socket *sock, int level, int optname, sockptr_t optval, unsigned int optlen);
	int (*getsockopt)(struct socket *sock, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen);
	void (*show_fdinfo)(struct seq_file *m, struct socket *sock);
	int (*sendmsg)(struct socket *sock, struct msghdr *m, size_t total_len);
	int (*recvmsg)(struct socket *sock, struct msghdr *m, size_t total_len, int flags);
	int (*mmap)(struct file *file, struct socket *sock, struct vm_area_struct *vma);
	ssize_t (*sendpage)(struct socket *sock, struct page *page, int offset, size_t size, int flags);
	int (*set_peek_off)(struct sock *sk, int val);
	int (*peek_len)(struct socket *sock);
	int (*sendmsg_locked)(struct sock *sk, struct msghdr *msg, size_t size);
	int (*sendpage_locked)(struct sock *sk, struct page *page, int offset, size_t size, int flags);
	int (*set_rcvlowat)(struct sock *sk, int val);
	// Hands received data to a pipe without copying (null: through
	// the socket's reads).
	ssize_t (*splice_read)(struct socket *sock, loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
			       unsigned int flags);
};

// A family: how a socket of it is made.
struct net_proto_family {
	int family;
	int (*create)(struct net *net, struct socket *sock, int protocol, int kern);
	struct module *owner;
};

__BEGIN_DECLS
// The family table: 0, -ENOBUFS (family out of range) or -EEXIST.
int sock_register(const struct net_proto_family *fam);
// Takes the family out; returns once no creation can still see it.
void sock_unregister(int family);
bool sock_is_registered(int family);

// A new socket of the family: 0 with *res set, or a negative errno
// (-EAFNOSUPPORT for a family nobody registered, -EINVAL for a bad type).
// kern: made by the kernel for itself (no permission checks of the
// caller, no namespace reference).
int __sock_create(struct net *net, int family, int type, int proto, struct socket **res, int kern);
int sock_create(int family, int type, int proto, struct socket **res);
int sock_create_kern(struct net *net, int family, int type, int proto, struct socket **res);
// A bare socket of sock's type with no transport (accept's new socket).
int sock_create_lite(int family, int type, int proto, struct socket **res);
// A socket object on sockfs, or null.
struct socket *sock_alloc(void);
// Closes the transport and frees the socket (with its inode when no file
// holds it).
void sock_release(struct socket *sock);
// The file of a socket (consumed on failure): the file, or an error
// pointer.
struct file *sock_alloc_file(struct socket *sock, int flags, const char *dname);
// The socket behind a file, or null with *err -ENOTSOCK.
struct socket *sock_from_file(struct file *file, int *err);
// The socket of the caller's descriptor with a reference on its file
// (dropped with sockfd_put), or null with *err -EBADF or -ENOTSOCK.
struct socket *sockfd_lookup(int fd, int *err);
void sockfd_put(struct socket *sock);

// Send and receive through the family, after the security hooks: bytes
// or a negative errno.
int sock_sendmsg(struct socket *sock, struct msghdr *msg);
int sock_recvmsg(struct socket *sock, struct msghdr *msg, int flags);
// The same from kernel buffers.
int kernel_sendmsg(struct socket *sock, struct msghdr *msg, struct kvec *vec, size_t num, size_t len);
int kernel_recvmsg(struct socket *sock, struct msghdr *msg, struct kvec *vec, size_t num, size_t len, int flags);
int kernel_bind(struct socket *sock, struct sockaddr *addr, int addrlen);
int kernel_listen(struct socket *sock, int backlog);
int kernel_accept(struct socket *sock, struct socket **newsock, int flags);
int kernel_connect(struct socket *sock, struct sockaddr *addr, int addrlen, int flags);
int kernel_getsockname(struct socket *sock, struct sockaddr *addr);
int kernel_getpeername(struct socket *sock, struct sockaddr *addr);
int kernel_sock_shutdown(struct socket *sock, int how);

// Asynchronous notification (SIGIO, SIGURG) of the socket's owner.
int sock_wake_async(struct socket_wq *wq, int how, int band);

// A descriptor arrived in this process (fd passing, pidfd_getfd): a
// socket takes the receiver's class id and priority index.
void __receive_sock(struct file *file);

// Start-up of the socket layer: sockfs, and the classifier programs.
int sock_init(void);
__END_DECLS
