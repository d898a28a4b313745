// UNIX-domain sockets as other subsystems see them: a socket's bound
// address (a path in the file system or an abstract name) and its peer,
// the record the family keeps in each packet (the sender's credentials
// and the descriptors it carries), and the family's start-up.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/dcache.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/refcount.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/un.h>

struct pid;
struct scm_fp_list;

// A bound name: len bytes of name (the family field first), shared by a
// listener and the connections it accepted.
struct unix_address {
	refcount_t refcnt;
	int len;
	struct sockaddr_un name[];
};

struct unix_sock {
	struct sock sk;
	// Set once, under bindlock; read without it after a look at it.
	struct unix_address *addr;
	// The socket inode of a path name (empty for abstract names).
	struct path path;
	// One reader at a time (a stream read takes several packets).
	struct mutex iolock;
	struct mutex bindlock;
	// The connected peer, under lock.
	struct sock *peer;
	// The collector's list this socket is on while in flight, and how
	// many in-flight descriptors refer to its file (under the
	// collector's lock).
	struct list_head link;
	long inflight;
	unsigned long gc_flags;
	// State, peer and shutdown changes.
	spinlock_t lock;
	// Senders waiting for room in this socket's receive queue (and
	// connectors waiting for room in a listener's backlog).
	struct wait_queue_head peer_wait;
	// Relays a wake-up of the peer's peer_wait to this socket's own
	// pollers (connected datagram sockets polling for write space).
	struct wait_queue_entry peer_wake;
};

inline struct unix_sock *unix_sk(const struct sock *sk)
{
	return reinterpret_cast<struct unix_sock *>(const_cast<struct sock *>(sk));
}

// What a packet of the family carries besides data: who sent it (a
// reference on the pid, and the ids), its descriptors, and how much of a
// stream packet has been read.
struct unix_skb_parms {
	struct pid *pid;
	kuid_t uid;
	kgid_t gid;
	struct scm_fp_list *fp;
	u32 consumed;
};

static_assert(sizeof(struct unix_skb_parms) <= sizeof(((struct sk_buff *)nullptr)->cb), "fits the control block");

#define UNIXCB(skb) (*reinterpret_cast<struct unix_skb_parms *>(const_cast<char *>((skb)->cb)))

__BEGIN_DECLS
// The family's start-up: the protocol, the family and /proc/net/unix.
int af_unix_init(void);
// The UNIX socket of a file, or null.
struct sock *unix_get_socket(struct file *filp);
// Frees what only in-flight descriptors keep alive (cycles of sockets
// holding each other in their queues).
void unix_gc(void);
// Descriptors in flight, all users together.
unsigned int unix_inflight_count(void);
__END_DECLS
