// The socket system calls: creation of sockets and pairs, binding,
// connecting, listening and accepting, names, single and vectored sends
// and receives, their batched forms, shutdown and options.  Each call
// checks what it copies in (and, for what it will write back, that it can
// be written: an address, a control buffer) before it changes anything,
// so a bad argument consumes nothing: no connection is dequeued, no
// datagram read, no descriptor received.
#include <ovrin/audit.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/module.h>
#include <ovrin/poll.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>

#include "socket_internal.h"

namespace {

// An address the call will write back, checked before anything is
// consumed: its length readable and writable and not negative, and the
// bytes that could be written writable.
int check_addr_out(user_ptr<void> uaddr, user_ptr<int> ulen)
{
	int len;
	if (get_user(len, ulen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (put_user(len, ulen))
		return -EFAULT;
	size_t n = size_t(len) < sizeof(sockaddr_storage_t) ? size_t(len) : sizeof(sockaddr_storage_t);
	if (n) {
		sockaddr_storage_t probe;
		if (copy_from_user(&probe, uaddr, n) || copy_to_user(uaddr, &probe, n))
			return -EFAULT;
	}
	return 0;
}

// A control buffer a receive writes into, checked the same way: each of
// its pages writable.
int check_control_out(user_ptr<void> ctl, size_t len)
{
	if (!len)
		return 0;
	unsigned long start = ctl.addr(), end = start + len - 1;
	if (end < start)
		return -EFAULT;
	for (unsigned long a = start;;) {
		char c;
		if (get_user(c, user_ptr<char>(a)) || put_user(c, user_ptr<char>(a)))
			return -EFAULT;
		unsigned long next = (a & ~(PAGE_SIZE - 1)) + PAGE_SIZE;
		if (next == 0 || next > end)
			return 0;
		a = next;
	}
}

// The flags socket, socketpair and accept4 take with the type.
constexpr int SOCK_FLAGS = SOCK_CLOEXEC | SOCK_NONBLOCK;
static_assert(SOCK_CLOEXEC == int(OPEN_CLOSE_ON_EXEC) && SOCK_NONBLOCK == int(OPEN_NONBLOCK),
	      "the socket flags are the open flags");

long do_socket(int family, int type, int protocol)
{
	int flags = type & ~SOCK_TYPE_MASK;
	if (flags & ~SOCK_FLAGS)
		return -EINVAL;
	type &= SOCK_TYPE_MASK;
	struct socket *sock;
	int retval = sock_create(family, type, protocol, &sock);
	if (retval < 0)
		return retval;
	return sock_map_fd(sock, flags);
}

long do_socketpair(int family, int type, int protocol, user_ptr<int> usockvec)
{
	int flags = type & ~SOCK_TYPE_MASK;
	if (flags & ~SOCK_FLAGS)
		return -EINVAL;
	type &= SOCK_TYPE_MASK;
	// Descriptors first, written out before anything is made: a bad
	// vector costs nothing.
	int fd1 = get_unused_fd_flags(unsigned(flags));
	if (fd1 < 0)
		return fd1;
	int fd2 = get_unused_fd_flags(unsigned(flags));
	if (fd2 < 0) {
		put_unused_fd(unsigned(fd1));
		return fd2;
	}
	struct socket *sock1, *sock2;
	struct file *newfile1, *newfile2;
	int err = -EFAULT;
	if (put_user(fd1, usockvec) || put_user(fd2, usockvec + 1))
		goto out;
	err = sock_create(family, type, protocol, &sock1);
	if (unlikely(err < 0))
		goto out;
	err = sock_create(family, type, protocol, &sock2);
	if (unlikely(err < 0)) {
		sock_release(sock1);
		goto out;
	}
	err = security_socket_socketpair(sock1, sock2);
	if (!err)
		err = sock1->ops->socketpair(sock1, sock2);
	if (unlikely(err < 0)) {
		sock_release(sock2);
		sock_release(sock1);
		goto out;
	}
	newfile1 = sock_alloc_file(sock1, flags, nullptr);
	if (IS_ERR(newfile1)) {
		err = int(PTR_ERR(newfile1));
		sock_release(sock2);
		goto out;
	}
	newfile2 = sock_alloc_file(sock2, flags, nullptr);
	if (IS_ERR(newfile2)) {
		err = int(PTR_ERR(newfile2));
		fput(newfile1);
		goto out;
	}
	audit_fd_pair(fd1, fd2);
	fd_install(unsigned(fd1), newfile1);
	fd_install(unsigned(fd2), newfile2);
	return 0;
out:
	put_unused_fd(unsigned(fd2));
	put_unused_fd(unsigned(fd1));
	return err;
}

long do_accept4_file(struct file *file, unsigned file_flags, user_ptr<struct sockaddr> upeer_sockaddr,
		     user_ptr<int> upeer_addrlen, int flags)
{
	if (flags & ~SOCK_FLAGS)
		return -EINVAL;
	int newfd = __get_unused_fd_flags(unsigned(flags), rlimit(RLIMIT_NOFILE));
	if (unlikely(newfd < 0))
		return newfd;
	struct file *newfile = do_accept(file, file_flags, upeer_sockaddr, upeer_addrlen, flags);
	if (IS_ERR(newfile)) {
		put_unused_fd(unsigned(newfd));
		return PTR_ERR(newfile);
	}
	fd_install(unsigned(newfd), newfile);
	return newfd;
}

long do_accept4(int fd, user_ptr<struct sockaddr> upeer_sockaddr, user_ptr<int> upeer_addrlen, int flags)
{
	ovrin::fd_ref f(fdget(unsigned(fd)));
	if (!f)
		return -EBADF;
	return do_accept4_file(f.file(), 0, upeer_sockaddr, upeer_addrlen, flags);
}

long do_getname(int fd, user_ptr<struct sockaddr> usockaddr, user_ptr<int> usockaddr_len, int peer)
{
	ovrin::socket_fd sfd(fd);
	struct socket *sock = sfd.get();
	if (!sock)
		return sfd.error();
	sockaddr_storage_t address;
	int err = peer ? security_socket_getpeername(sock) : security_socket_getsockname(sock);
	if (!err) {
		err = sock->ops->getname(sock, reinterpret_cast<struct sockaddr *>(&address), peer);
		if (err >= 0)
			err = move_addr_to_user(&address, err, usockaddr.cast<void>(), usockaddr_len);
	}
	return err;
}

long do_sendto(int fd, user_ptr<void> buff, size_t len, unsigned int flags, user_ptr<struct sockaddr> addr,
	       int addr_len)
{
	struct msghdr msg = {};
	struct iovec iov;
	int err = int(import_single_range(WRITE, buff, len, &iov, &msg.msg_iter));
	if (unlikely(err))
		return err;
	ovrin::socket_fd sfd(fd);
	struct socket *sock = sfd.get();
	if (!sock)
		return sfd.error();
	sockaddr_storage_t address;
	if (addr) {
		err = move_addr_to_kernel(addr.cast<void>(), addr_len, &address);
		if (err < 0)
			return err;
		msg.msg_name = &address;
		msg.msg_namelen = addr_len;
	}
	if (sock->file->f_flags & OPEN_NONBLOCK)
		flags |= MSG_DONTWAIT;
	msg.msg_flags = flags;
	err = sock_sendmsg(sock, &msg);
	return err;
}

long do_recvfrom(int fd, user_ptr<void> ubuf, size_t size, unsigned int flags, user_ptr<struct sockaddr> addr,
		 user_ptr<int> addr_len)
{
	struct msghdr msg = {};
	struct iovec iov;
	int err = int(import_single_range(READ, ubuf, size, &iov, &msg.msg_iter));
	if (unlikely(err))
		return err;
	ovrin::socket_fd sfd(fd);
	struct socket *sock = sfd.get();
	if (!sock)
		return sfd.error();
	sockaddr_storage_t address;
	if (addr) {
		err = check_addr_out(addr.cast<void>(), addr_len);
		if (err)
			return err;
		msg.msg_name = &address;
	}
	if (sock->file->f_flags & OPEN_NONBLOCK)
		flags |= MSG_DONTWAIT;
	err = sock_recvmsg(sock, &msg, int(flags));
	if (err >= 0 && addr) {
		int err2 = move_addr_to_user(&address, msg.msg_namelen, addr.cast<void>(), addr_len);
		if (err2 < 0)
			err = err2;
	}
	return err;
}

// The header and its vector copied in, the vector imported for the
// direction (READ when save_addr asks for the user's address pointer).
int copy_msghdr_from_user(struct msghdr *kmsg, user_ptr<struct user_msghdr> umsg, user_ptr<struct sockaddr> *save_addr,
			  struct iovec **iov)
{
	user_ptr<struct iovec> uiov;
	size_t nr_segs;
	int err = __copy_msghdr_from_user(kmsg, umsg, save_addr, &uiov, &nr_segs);
	if (err)
		return err;
	ssize_t n = import_iovec(save_addr ? READ : WRITE, uiov, unsigned(nr_segs), UIO_FASTIOV, iov, &kmsg->msg_iter);
	return n < 0 ? int(n) : 0;
}

// Every message is the send hook's, a batch's repeats to one address
// too: the task's policy may change while the batch waits for room.
long ____sys_sendmsg(struct socket *sock, struct msghdr *msg_sys, unsigned int flags, unsigned int allowed_msghdr_flags)
{
	// A small control buffer fits on the stack; a larger one is charged
	// to the socket's option memory.
	unsigned char ctl[sizeof(struct cmsghdr) + 20] __aligned(sizeof(size_t));
	unsigned char *ctl_buf = ctl;
	size_t ctl_len;
	int err = -ENOBUFS;
	if (msg_sys->msg_controllen > INT_MAX)
		return err;
	flags |= msg_sys->msg_flags & allowed_msghdr_flags;
	ctl_len = msg_sys->msg_controllen;
	if (ctl_len) {
		if (ctl_len > sizeof ctl) {
			ctl_buf = static_cast<unsigned char *>(sock_kmalloc(sock->sk, int(ctl_len), GFP_KERNEL));
			if (!ctl_buf)
				return err;
		}
		err = -EFAULT;
		if (copy_from_user(ctl_buf, msg_sys->msg_control_user, ctl_len))
			goto out_freectl;
		msg_sys->msg_control = ctl_buf;
		msg_sys->msg_control_is_user = false;
	}
	msg_sys->msg_flags = flags;
	if (sock->file->f_flags & OPEN_NONBLOCK)
		msg_sys->msg_flags |= MSG_DONTWAIT;
	err = sock_sendmsg(sock, msg_sys);
out_freectl:
	if (ctl_buf != ctl)
		sock_kfree_s(sock->sk, ctl_buf, int(ctl_len));
	return err;
}

long ___sys_sendmsg(struct socket *sock, user_ptr<struct user_msghdr> msg, struct msghdr *msg_sys, unsigned int flags,
		    unsigned int allowed_msghdr_flags)
{
	sockaddr_storage_t address;
	struct iovec iovstack[UIO_FASTIOV], *iov = iovstack;
	msg_sys->msg_name = &address;
	int err = sendmsg_copy_msghdr(msg_sys, msg, flags, &iov);
	if (err < 0)
		return err;
	long ret = ____sys_sendmsg(sock, msg_sys, flags, allowed_msghdr_flags);
	kfree(iov);
	return ret;
}

long ____sys_recvmsg(struct socket *sock, struct msghdr *msg_sys, user_ptr<struct user_msghdr> msg,
		     user_ptr<struct sockaddr> uaddr, unsigned int flags, int nosec)
{
	user_ptr<void> cmsg_ptr = msg_sys->msg_control_user;
	sockaddr_storage_t addr;
	msg_sys->msg_name = &addr;
	msg_sys->msg_flags = flags & MSG_CMSG_CLOEXEC;
	// Whatever is written back is checked first: the header's written
	// fields and the address.
	struct user_msghdr probe;
	if (copy_from_user(&probe, msg, sizeof probe) || copy_to_user(msg, &probe, sizeof probe))
		return -EFAULT;
	if (uaddr) {
		int err = check_addr_out(uaddr.cast<void>(), user_member(msg, msg_namelen));
		if (err)
			return err;
	}
	if (int err = check_control_out(cmsg_ptr, msg_sys->msg_controllen))
		return err;
	msg_sys->msg_namelen = 0;
	if (sock->file->f_flags & OPEN_NONBLOCK)
		flags |= MSG_DONTWAIT;
	int err = nosec ? sock_recvmsg_nosec(sock, msg_sys, int(flags)) : sock_recvmsg(sock, msg_sys, int(flags));
	if (err < 0)
		return err;
	int len = err;
	if (uaddr) {
		err = move_addr_to_user(&addr, msg_sys->msg_namelen, uaddr.cast<void>(), user_member(msg, msg_namelen));
		if (err < 0)
			return err;
	}
	if (put_user(msg_sys->msg_flags, user_member(msg, msg_flags)))
		return -EFAULT;
	if (put_user(size_t(msg_sys->msg_control_user.addr() - cmsg_ptr.addr()), user_member(msg, msg_controllen)))
		return -EFAULT;
	return len;
}

long ___sys_recvmsg(struct socket *sock, user_ptr<struct user_msghdr> msg, struct msghdr *msg_sys, unsigned int flags,
		    int nosec)
{
	struct iovec iovstack[UIO_FASTIOV], *iov = iovstack;
	user_ptr<struct sockaddr> uaddr;
	int err = recvmsg_copy_msghdr(msg_sys, msg, flags, &uaddr, &iov);
	if (err < 0)
		return err;
	long ret = ____sys_recvmsg(sock, msg_sys, msg, uaddr, flags, nosec);
	kfree(iov);
	return ret;
}

long do_sendmmsg(int fd, user_ptr<struct mmsghdr> mmsg, unsigned int vlen, unsigned int flags)
{
	if (vlen > UIO_MAXIOV)
		vlen = UIO_MAXIOV;
	ovrin::socket_fd sfd(fd);
	struct socket *sock = sfd.get();
	if (!sock)
		return sfd.error();
	struct msghdr msg_sys = {};
	unsigned int oflags = flags;
	unsigned int datagrams = 0;
	long ret = 0;
	flags |= MSG_BATCH;
	while (datagrams < vlen) {
		user_ptr<struct mmsghdr> entry = mmsg + long(datagrams);
		if (datagrams == vlen - 1)
			flags = oflags;
		ret = ___sys_sendmsg(sock, entry.cast<struct user_msghdr>(), &msg_sys, flags, MSG_EOR);
		if (ret < 0)
			break;
		if (put_user(unsigned(ret), user_member(entry, msg_len))) {
			ret = -EFAULT;
			break;
		}
		++datagrams;
		// A short send ends the batch.
		if (msg_data_left(&msg_sys))
			break;
		cond_resched();
	}
	return datagrams ? long(datagrams) : ret;
}

long do_recvmmsg(int fd, user_ptr<struct mmsghdr> mmsg, unsigned int vlen, unsigned int flags,
		 struct timespec64 *timeout)
{
	struct timespec64 end_time;
	if (timeout && poll_select_set_timeout(&end_time, timeout->tv_sec, timeout->tv_nsec))
		return -EINVAL;
	ovrin::socket_fd sfd(fd);
	struct socket *sock = sfd.get();
	if (!sock)
		return sfd.error();
	long datagrams = 0;
	long ret = 0;
	struct msghdr msg_sys = {};
	if (likely(!(flags & MSG_ERRQUEUE))) {
		ret = sock_error(sock->sk);
		if (ret)
			return ret;
	}
	while (datagrams < long(vlen)) {
		user_ptr<struct mmsghdr> entry = mmsg + datagrams;
		// The count is written back after the receive: it must be
		// writable before.
		unsigned int count;
		if (get_user(count, user_member(entry, msg_len)) || put_user(count, user_member(entry, msg_len))) {
			ret = -EFAULT;
			break;
		}
		// The receive hook asks for each datagram after the first
		// here (sock_recvmsg asks for the first): the batch may have
		// waited for it while the task's policy changed.  A refusal
		// ends the batch with what it has, and is no error of the
		// socket's for the next call.
		if (datagrams) {
			struct msghdr next = {};
			if (security_socket_recvmsg(sock, &next, 0, int(flags)))
				break;
		}
		ret = ___sys_recvmsg(sock, entry.cast<struct user_msghdr>(), &msg_sys, flags & ~MSG_WAITFORONE,
				     int(datagrams));
		if (ret < 0)
			break;
		if (put_user(unsigned(ret), user_member(entry, msg_len))) {
			ret = -EFAULT;
			break;
		}
		ret = 0;
		++datagrams;
		// After the first, only what is already there.
		if (flags & MSG_WAITFORONE)
			flags |= MSG_DONTWAIT;
		if (timeout) {
			struct timespec64 now;
			ktime_get_ts64(&now);
			*timeout = timespec64_sub(end_time, now);
			if (timeout->tv_sec < 0) {
				timeout->tv_sec = timeout->tv_nsec = 0;
				break;
			}
			if (timeout->tv_nsec == 0 && timeout->tv_sec == 0)
				break;
		}
		if (msg_sys.msg_flags & MSG_OOB)
			break;
		cond_resched();
	}
	if (ret && datagrams) {
		// The batch returns what it got; a real error is kept for the
		// next call.
		if (ret != -EAGAIN)
			sock->sk->sk_err = int(-ret);
		ret = 0;
	}
	return datagrams ? datagrams : ret;
}

} // namespace

extern "C" {

int move_addr_to_kernel(user_ptr<void> uaddr, int ulen, sockaddr_storage_t *kaddr)
{
	if (ulen < 0 || ulen > int(sizeof(sockaddr_storage_t)))
		return -EINVAL;
	if (ulen == 0)
		return 0;
	if (copy_from_user(kaddr, uaddr, size_t(ulen)))
		return -EFAULT;
	return audit_sockaddr(ulen, kaddr);
}

int move_addr_to_user(sockaddr_storage_t *kaddr, int klen, user_ptr<void> uaddr, user_ptr<int> ulen)
{
	BUG_ON(klen > int(sizeof(sockaddr_storage_t)));
	int len;
	if (get_user(len, ulen))
		return -EFAULT;
	if (len > klen)
		len = klen;
	if (len < 0)
		return -EINVAL;
	if (len && copy_to_user(uaddr, kaddr, size_t(len)))
		return -EFAULT;
	// The full length: a caller sees when its buffer was too short.
	return put_user(klen, ulen) ? -EFAULT : 0;
}

int __copy_msghdr_from_user(struct msghdr *kmsg, user_ptr<struct user_msghdr> umsg,
			    user_ptr<struct sockaddr> *save_addr, user_ptr<struct iovec> *uiov, size_t *nsegs)
{
	struct user_msghdr msg;
	if (copy_from_user(&msg, umsg, sizeof msg))
		return -EFAULT;
	kmsg->msg_control_is_user = true;
	kmsg->msg_control_user = msg.msg_control;
	kmsg->msg_controllen = msg.msg_controllen;
	kmsg->msg_flags = msg.msg_flags;
	kmsg->msg_namelen = msg.msg_name ? msg.msg_namelen : 0;
	if (kmsg->msg_namelen < 0)
		return -EINVAL;
	if (kmsg->msg_namelen > int(sizeof(sockaddr_storage_t)))
		kmsg->msg_namelen = sizeof(sockaddr_storage_t);
	if (save_addr)
		*save_addr = msg.msg_name.cast<struct sockaddr>();
	if (msg.msg_name && kmsg->msg_namelen) {
		if (!save_addr) {
			int err = move_addr_to_kernel(msg.msg_name, kmsg->msg_namelen,
						      static_cast<sockaddr_storage_t *>(kmsg->msg_name));
			if (err < 0)
				return err;
		}
	} else {
		kmsg->msg_name = nullptr;
		kmsg->msg_namelen = 0;
	}
	if (msg.msg_iovlen > UIO_MAXIOV)
		return -EMSGSIZE;
	kmsg->msg_iocb = nullptr;
	*uiov = msg.msg_iov;
	*nsegs = msg.msg_iovlen;
	return 0;
}

int sendmsg_copy_msghdr(struct msghdr *msg, user_ptr<struct user_msghdr> umsg, unsigned, struct iovec **iov)
{
	return copy_msghdr_from_user(msg, umsg, nullptr, iov);
}

int recvmsg_copy_msghdr(struct msghdr *msg, user_ptr<struct user_msghdr> umsg, unsigned,
			user_ptr<struct sockaddr> *uaddr, struct iovec **iov)
{
	return copy_msghdr_from_user(msg, umsg, uaddr, iov);
}

long __sys_sendmsg_sock(struct socket *sock, struct msghdr *msg, unsigned int flags)
{
	return ____sys_sendmsg(sock, msg, flags, 0);
}

long __sys_recvmsg_sock(struct socket *sock, struct msghdr *msg, user_ptr<struct user_msghdr> umsg,
			user_ptr<struct sockaddr> uaddr, unsigned int flags)
{
	return ____sys_recvmsg(sock, msg, umsg, uaddr, flags, 0);
}

int __sys_shutdown_sock(struct socket *sock, int how)
{
	int err = security_socket_shutdown(sock, how);
	if (!err)
		err = sock->ops->shutdown(sock, how);
	return err;
}

int __sys_connect_file(struct file *file, sockaddr_storage_t *address, int addrlen, int file_flags)
{
	int err;
	struct socket *sock = sock_from_file(file, &err);
	if (!sock)
		return err;
	err = security_socket_connect(sock, reinterpret_cast<struct sockaddr *>(address), addrlen);
	if (err)
		return err;
	return sock->ops->connect(sock, reinterpret_cast<struct sockaddr *>(address), addrlen,
				  int(sock->file->f_flags) | file_flags);
}

struct file *do_accept(struct file *file, unsigned file_flags, user_ptr<struct sockaddr> upeer_sockaddr,
		       user_ptr<int> upeer_addrlen, int flags)
{
	int err;
	struct socket *sock = sock_from_file(file, &err);
	if (!sock)
		return static_cast<struct file *>(ERR_PTR(err));
	if (upeer_sockaddr) {
		err = check_addr_out(upeer_sockaddr.cast<void>(), upeer_addrlen);
		if (err)
			return static_cast<struct file *>(ERR_PTR(err));
	}
	struct socket *newsock = sock_alloc();
	if (!newsock)
		return static_cast<struct file *>(ERR_PTR(-ENFILE));
	newsock->type = sock->type;
	// The new socket holds its ops' module as every socket does: its
	// release (here on any failure, or at its last close) lets go of it.
	// The listener's own hold keeps the module from going meanwhile.
	newsock->ops = sock->ops;
	__module_get(newsock->ops->owner);
	struct file *newfile = sock_alloc_file(newsock, flags, sock->sk->sk_prot_creator->name);
	if (IS_ERR(newfile))
		return newfile;
	err = security_socket_accept(sock, newsock);
	if (err)
		goto out_fd;
	err = sock->ops->accept(sock, newsock, int(sock->file->f_flags | file_flags), false);
	if (err < 0)
		goto out_fd;
	if (upeer_sockaddr) {
		sockaddr_storage_t address;
		int len = newsock->ops->getname(newsock, reinterpret_cast<struct sockaddr *>(&address), 2);
		if (len < 0) {
			err = -ECONNABORTED;
			goto out_fd;
		}
		err = move_addr_to_user(&address, len, upeer_sockaddr.cast<void>(), upeer_addrlen);
		if (err < 0)
			goto out_fd;
	}
	return newfile;
out_fd:
	fput(newfile);
	return static_cast<struct file *>(ERR_PTR(err));
}

long sys_socket(int family, int type, int protocol)
{
	return do_socket(family, type, protocol);
}

long sys_socketpair(int family, int type, int protocol, user_ptr<int> usockvec)
{
	return do_socketpair(family, type, protocol, usockvec);
}

long sys_bind(int fd, user_ptr<struct sockaddr> umyaddr, int addrlen)
{
	ovrin::socket_fd sfd(fd);
	struct socket *sock = sfd.get();
	if (!sock)
		return sfd.error();
	sockaddr_storage_t address;
	int err = move_addr_to_kernel(umyaddr.cast<void>(), addrlen, &address);
	if (!err) {
		err = security_socket_bind(sock, reinterpret_cast<struct sockaddr *>(&address), addrlen);
		if (!err)
			err = sock->ops->bind(sock, reinterpret_cast<struct sockaddr *>(&address), addrlen);
	}
	return err;
}

long sys_listen(int fd, int backlog)
{
	ovrin::socket_fd sfd(fd);
	struct socket *sock = sfd.get();
	if (!sock)
		return sfd.error();
	int somaxconn = READ_ONCE(sock_net(sock->sk)->core.sysctl_somaxconn);
	if (unsigned(backlog) > unsigned(somaxconn))
		backlog = somaxconn;
	int err = security_socket_listen(sock, backlog);
	if (!err)
		err = sock->ops->listen(sock, backlog);
	return err;
}

long sys_connect(int fd, user_ptr<struct sockaddr> uservaddr, int addrlen)
{
	ovrin::fd_ref f(fdget(unsigned(fd)));
	if (!f)
		return -EBADF;
	int err;
	if (!sock_from_file(f.file(), &err))
		return err;
	sockaddr_storage_t address;
	err = move_addr_to_kernel(uservaddr.cast<void>(), addrlen, &address);
	if (!err)
		err = __sys_connect_file(f.file(), &address, addrlen, 0);
	return err;
}

long sys_accept4(int fd, user_ptr<struct sockaddr> upeer_sockaddr, user_ptr<int> upeer_addrlen, int flags)
{
	return do_accept4(fd, upeer_sockaddr, upeer_addrlen, flags);
}

long sys_accept(int fd, user_ptr<struct sockaddr> upeer_sockaddr, user_ptr<int> upeer_addrlen)
{
	return do_accept4(fd, upeer_sockaddr, upeer_addrlen, 0);
}

long sys_getsockname(int fd, user_ptr<struct sockaddr> usockaddr, user_ptr<int> usockaddr_len)
{
	return do_getname(fd, usockaddr, usockaddr_len, 0);
}

long sys_getpeername(int fd, user_ptr<struct sockaddr> usockaddr, user_ptr<int> usockaddr_len)
{
	return do_getname(fd, usockaddr, usockaddr_len, 1);
}

long sys_sendto(int fd, user_ptr<void> buff, size_t len, unsigned int flags, user_ptr<struct sockaddr> addr,
		int addr_len)
{
	return do_sendto(fd, buff, len, flags, addr, addr_len);
}

long sys_send(int fd, user_ptr<void> buff, size_t len, unsigned int flags)
{
	return do_sendto(fd, buff, len, flags, user_ptr<struct sockaddr>(0), 0);
}

long sys_recvfrom(int fd, user_ptr<void> ubuf, size_t size, unsigned int flags, user_ptr<struct sockaddr> addr,
		  user_ptr<int> addr_len)
{
	return do_recvfrom(fd, ubuf, size, flags, addr, addr_len);
}

long sys_recv(int fd, user_ptr<void> ubuf, size_t size, unsigned int flags)
{
	return do_recvfrom(fd, ubuf, size, flags, user_ptr<struct sockaddr>(0), user_ptr<int>(0));
}

long sys_setsockopt(int fd, int level, int optname, user_ptr<char> optval, int optlen)
{
	if (optlen < 0)
		return -EINVAL;
	ovrin::socket_fd sfd(fd);
	struct socket *sock = sfd.get();
	if (!sock)
		return sfd.error();
	int err = security_socket_setsockopt(sock, level, optname);
	if (!err) {
		sockptr_t val = USER_SOCKPTR(optval.cast<void>());
		if (level == SOL_SOCKET && !test_bit(SOCK_CUSTOM_SOCKOPT, &sock->flags))
			err = sock_setsockopt(sock, level, optname, val, unsigned(optlen));
		else if (unlikely(!sock->ops->setsockopt))
			err = -EOPNOTSUPP;
		else
			err = sock->ops->setsockopt(sock, level, optname, val, unsigned(optlen));
	}
	return err;
}

long sys_getsockopt(int fd, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen)
{
	ovrin::socket_fd sfd(fd);
	struct socket *sock = sfd.get();
	if (!sock)
		return sfd.error();
	int err = security_socket_getsockopt(sock, level, optname);
	if (!err) {
		if (level == SOL_SOCKET)
			err = sock_getsockopt(sock, level, optname, optval, optlen);
		else if (unlikely(!sock->ops->getsockopt))
			err = -EOPNOTSUPP;
		else
			err = sock->ops->getsockopt(sock, level, optname, optval, optlen);
	}
	return err;
}

long sys_shutdown(int fd, int how)
{
	ovrin::socket_fd sfd(fd);
	struct socket *sock = sfd.get();
	if (!sock)
		return sfd.error();
	int err = __sys_shutdown_sock(sock, how);
	return err;
}

long sys_sendmsg(int fd, user_ptr<struct user_msghdr> msg, unsigned int flags)
{
	ovrin::socket_fd sfd(fd);
	struct socket *sock = sfd.get();
	if (!sock)
		return sfd.error();
	struct msghdr msg_sys = {};
	return ___sys_sendmsg(sock, msg, &msg_sys, flags, 0);
}

long sys_recvmsg(int fd, user_ptr<struct user_msghdr> msg, unsigned int flags)
{
	ovrin::socket_fd sfd(fd);
	struct socket *sock = sfd.get();
	if (!sock)
		return sfd.error();
	struct msghdr msg_sys = {};
	return ___sys_recvmsg(sock, msg, &msg_sys, flags, 0);
}

long sys_sendmmsg(int fd, user_ptr<struct mmsghdr> mmsg, unsigned int vlen, unsigned int flags)
{
	return do_sendmmsg(fd, mmsg, vlen, flags);
}

long sys_recvmmsg(int fd, user_ptr<struct mmsghdr> mmsg, unsigned int vlen, unsigned int flags,
		  user_ptr<struct __kernel_timespec> timeout)
{
	if (!timeout)
		return do_recvmmsg(fd, mmsg, vlen, flags, nullptr);
	struct timespec64 timeout_sys;
	if (get_timespec64(&timeout_sys, timeout))
		return -EFAULT;
	long datagrams = do_recvmmsg(fd, mmsg, vlen, flags, &timeout_sys);
	if (datagrams > 0 && put_timespec64(&timeout_sys, timeout))
		datagrams = -EFAULT;
	return datagrams;
}

long sys_recvmmsg_time32(int fd, user_ptr<struct mmsghdr> mmsg, unsigned int vlen, unsigned int flags,
			 user_ptr<struct old_timespec32> timeout)
{
	if (!timeout)
		return do_recvmmsg(fd, mmsg, vlen, flags, nullptr);
	struct timespec64 timeout_sys;
	if (get_old_timespec32(&timeout_sys, timeout))
		return -EFAULT;
	long datagrams = do_recvmmsg(fd, mmsg, vlen, flags, &timeout_sys);
	if (datagrams > 0 && put_old_timespec32(&timeout_sys, timeout))
		datagrams = -EFAULT;
	return datagrams;
}

} // extern "C"
