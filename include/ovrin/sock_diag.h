// Socket diagnostics' core: the table of the families' handlers that
// answer NETLINK_SOCK_DIAG requests (each a module loaded on demand), the
// helpers they share (cookies, the socket-memory array, destruction on
// request), and the notice a listener of the destroy groups gets of a
// socket that went away.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct nlmsghdr;
struct sk_buff;
struct sock;
struct user_namespace;

// A family's handler: dump answers SOCK_DIAG_BY_FAMILY (a dump or one
// socket), get_info puts a dying socket's record for the destroy groups,
// destroy answers SOCK_DESTROY (none: -EOPNOTSUPP).
struct sock_diag_handler {
	u8 family;
	int (*dump)(struct sk_buff *skb, struct nlmsghdr *nlh);
	int (*get_info)(struct sk_buff *skb, struct sock *sk);
	int (*destroy)(struct sk_buff *skb, struct nlmsghdr *nlh);
};

__BEGIN_DECLS
// A family's handler: 0, -EINVAL (no such family), -EBUSY (taken).
int sock_diag_register(const struct sock_diag_handler *h);
void sock_diag_unregister(const struct sock_diag_handler *h);
// What answers the old inet request types (18 and 19).
void sock_diag_register_inet_compat(int (*fn)(struct sk_buff *skb, struct nlmsghdr *nlh));
void sock_diag_unregister_inet_compat(int (*fn)(struct sk_buff *skb, struct nlmsghdr *nlh));
// Asks for the module of a family's handler (protocol 0) or of one of
// its protocols: 0, or -ENOENT for an inet protocol the system lacks.
int sock_load_diag_module(int family, int protocol);
// 0 when cookie (two words, low first) is the socket's or all ones,
// else -ESTALE; the socket's cookie into two words.
int sock_diag_check_cookie(struct sock *sk, const u32 *cookie);
void sock_diag_save_cookie(struct sock *sk, u32 *cookie);
// The user namespace the socket that sent a request was opened in: the
// one the owners' ids are told in.
struct user_namespace *sock_diag_user_ns(const struct sk_buff *skb);
// The SK_MEMINFO_* array as attribute attrtype: 0 or -EMSGSIZE.
int sock_diag_put_meminfo(struct sock *sk, struct sk_buff *skb, int attrtype);
// Kills a socket with err for SOCK_DESTROY: its protocol's diag_destroy
// (-EOPNOTSUPP without one), for the holder of CAP_NET_ADMIN over the
// socket's namespace (-EPERM).
int sock_diag_destroy(struct sock *sk, int err);
// Set once any socket joined a destroy group: until then a socket's end
// costs no look at the groups.
extern bool sock_diag_destroy_listened;
// Whether the socket's namespace has listeners of its destroy group; the
// last put of such a socket ends here instead of sk_destruct, which runs
// once the notice is sent.
bool sock_diag_has_destroy_listeners(const struct sock *sk);
void sock_diag_broadcast_destroy(struct sock *sk);
// The kernel socket of every namespace.
int sock_diag_init(void);
__END_DECLS
