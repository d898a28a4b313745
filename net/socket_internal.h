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

namespace ovrin {

// The socket of a descriptor, its file held (sockfd_lookup_light) until
// the holder goes out of scope.  Empty when the descriptor is not open
// (error() -EBADF) or not a socket (-ENOTSOCK).
class [[nodiscard]] socket_fd {
public:
	explicit socket_fd(int fd) : sock_(sockfd_lookup_light(fd, &err_, &f_)) {}
	~socket_fd()
	{
		if (sock_)
			fdput(f_);
	}
	socket_fd(const socket_fd &) = delete;
	socket_fd &operator=(const socket_fd &) = delete;
	struct socket *get() const { return sock_; }
	int error() const { return err_; }

private:
	// Set by the look-up, before sock_ is.
	struct fd f_ = {};
	int err_ = 0;
	struct socket *sock_;
};

} // namespace ovrin
