// IPv4 multicast routing as start-up reaches it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/sockptr.h>

struct sock;

// The socket options of multicast routing (level SOL_IP).
#define MRT_BASE 200
#define MRT_MAX (MRT_BASE + 12)

__BEGIN_DECLS
int ip_mr_init(void);
int ip_mroute_setsockopt(struct sock *sk, int optname, sockptr_t optval, unsigned int optlen);
int ip_mroute_getsockopt(struct sock *sk, int optname, user_ptr<char> optval, user_ptr<int> optlen);
__END_DECLS
