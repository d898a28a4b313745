// Socket diagnostics of the inet families as the protocols' handler
// modules see it (the module inet_diag offers it to tcp_diag, udp_diag
// and raw_diag): a protocol's handler, the dump's request data, the
// record of one socket, the filter, and the walks of a connection
// table.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inet_timewait_sock.h>
#include <ovrin/tcp_states.h>
#include <ovrin/types.h>
#include <uapi/ovrin/inet_diag.h>

struct bpf_sk_storage_diag;
struct inet_hashinfo;
struct net;
struct netlink_callback;
struct nlattr;
struct nlmsghdr;
struct sk_buff;
struct sock;
struct user_namespace;

// What a dump keeps from its request: the attributes (the filter was
// checked as the dump started), the socket-storage maps asked for, the
// protocol whose handler answers (held in handler during a step), the
// requester's user namespace and right to the administrator's fields,
// and the last record's result.
struct inet_diag_dump_data {
	struct nlattr *req_nlas[__INET_DIAG_REQ_MAX];
	struct bpf_sk_storage_diag *bpf_stg_diag;
	const struct inet_diag_handler *handler;
	struct user_namespace *user_ns;
	u32 protocol;
	bool net_admin;
	int err;
};

// A protocol's handler.  dump puts the sockets the request asks for
// from where the callback's arguments say the last step stopped; find
// gives the one socket a request names, referenced (sock_gen_put), or an
// error pointer (-ENOENT); get_info fills the record's queue lengths
// (info null) or the protocol's information record (idiag_info_size
// bytes, as attribute idiag_type); get_aux puts the protocol's own
// attributes.  Without get_info the queues are the datagram ones.
struct inet_diag_handler {
	void (*dump)(struct sk_buff *skb, struct netlink_callback *cb, const struct inet_diag_req_v2 *r);
	struct sock *(*find)(struct net *net, const struct inet_diag_req_v2 *r);
	void (*get_info)(struct sock *sk, struct inet_diag_msg *r, void *info);
	int (*get_aux)(struct sock *sk, bool net_admin, struct sk_buff *skb);
	u16 idiag_type;
	u16 idiag_info_size;
	u32 protocol;
};

// What the filter looks at.
struct inet_diag_entry {
	const __be32 *saddr;
	const __be32 *daddr;
	u16 sport;
	u16 dport;
	u16 family;
	u16 userlocks;
	u32 ifindex;
	u32 mark;
	u64 cgroup_id;
};

// A table of plain chains of sockets linked by sk_node: n heads
// head_stride bytes apart, each under the lock lock_stride bytes on from
// the last (0: one lock for all); match, when set, tells the sockets of
// the table the request is for.
struct inet_diag_chains {
	void *heads;
	size_t head_stride;
	void *locks;
	size_t lock_stride;
	unsigned int n;
	bool (*match)(const struct sock *sk, const struct inet_diag_req_v2 *r);
};

// A socket's source port: a full socket keeps its own after it gave its
// port back (a dying socket's record still shows it), a TIME-WAIT socket
// its own copy; a request socket has only its number.
inline __be16 inet_diag_sport(const struct sock *sk)
{
	if (sk->sk_state == TCP_TIME_WAIT)
		return inet_twsk(sk)->tw_sport;
	if (sk->sk_state == TCP_NEW_SYN_RECV)
		return htons(sk->sk_num);
	return inet_sk(sk)->inet_sport;
}

__BEGIN_DECLS
// A protocol's handler: 0, -EINVAL (no such protocol), -EEXIST.
int inet_diag_register(const struct inet_diag_handler *h);
void inet_diag_unregister(const struct inet_diag_handler *h);

// The record of a full socket (with the attributes the request asks
// for), a TIME-WAIT socket or a request socket: 0 or -EMSGSIZE.
int inet_sk_diag_fill(struct sock *sk, struct sk_buff *skb, struct netlink_callback *cb,
		      const struct inet_diag_req_v2 *req, u16 nlmsg_flags, bool net_admin);
// The record of any socket (a full, TIME-WAIT or request socket), as its
// kind asks, its result kept in the dump data.
int inet_diag_fill_any(struct sock *sk, struct sk_buff *skb, struct netlink_callback *cb,
		       const struct inet_diag_req_v2 *r, u16 nlmsg_flags);
// Whether the dump's filter (none: every socket) takes the socket.
bool inet_diag_bc_sk(const struct nlattr *bc, struct sock *sk);
// The checks of a filter as the dump starts: 0, -EINVAL for any
// operation, jump or operand that does not hold, -EPERM for a mark
// condition without CAP_NET_ADMIN over the namespace.
int inet_diag_bc_audit(const struct nlattr *attr, const struct sk_buff *skb);
// Runs a checked filter on what it looks at.
bool inet_diag_bc_run(const struct nlattr *bc, const struct inet_diag_entry *entry);
// Whether the socket matches the request's identity for one-socket
// requests (ports, addresses, device; the cookie is checked after).
bool inet_diag_id_match(const struct sock *sk, const struct inet_diag_req_v2 *r);
// The request's dump data.
struct inet_diag_dump_data *inet_diag_data(const struct netlink_callback *cb);
// The sockets of a connection table (listeners, connections, TIME-WAIT
// and request sockets) of the dump's namespace, and the one a request
// names.
void inet_diag_dump_icsk(struct inet_hashinfo *hashinfo, struct sk_buff *skb, struct netlink_callback *cb,
			 const struct inet_diag_req_v2 *r);
struct sock *inet_diag_find_icsk(struct inet_hashinfo *hashinfo, struct net *net, const struct inet_diag_req_v2 *r);
// The same of a table of plain chains.
void inet_diag_dump_chains(const struct inet_diag_chains *t, struct sk_buff *skb, struct netlink_callback *cb,
			   const struct inet_diag_req_v2 *r);
struct sock *inet_diag_find_chains(const struct inet_diag_chains *t, struct net *net, const struct inet_diag_req_v2 *r);
__END_DECLS
