// What the socket-file code shares with the socket calls: sending and
// receiving without the security hooks (a batch checks its first message
// only), a socket's descriptor, and the socket of a descriptor held
// without a reference of its own.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/file.h>

struct msghdr;
struct socket;

__BEGIN_DECLS
int sock_sendmsg_nosec(struct socket *sock, struct msghdr *msg);
int sock_recvmsg_nosec(struct socket *sock, struct msghdr *msg, int flags);
// A descriptor for the socket (released on failure): the descriptor or a
// negative errno.
int sock_map_fd(struct socket *sock, int flags);
// The socket of descriptor fd, *f holding the file until fdput; null with
// *err -EBADF or -ENOTSOCK.
struct socket *sockfd_lookup_light(int fd, int *err, struct fd *f);
__END_DECLS
