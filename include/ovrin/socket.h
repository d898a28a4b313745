// Messages of the socket calls as the kernel holds them: the message
// header (the data as an iterator, the name and the control buffer, which
// may be user or kernel memory), the user's header with its user-space
// pointers, control messages and their helpers, and the calls' shared
// forms that other subsystems reach (the *_sock forms with a header
// already copied in, connect and accept of a file).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/uio.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/socket.h>
#include <uapi/ovrin/time.h>

struct file;
struct kiocb;
struct socket;
struct sock;
struct sk_buff;

typedef __kernel_sa_family_t sa_family_t;
typedef struct __kernel_sockaddr_storage sockaddr_storage_t;

// The longest address the calls copy in or out.
#define MAX_SOCK_ADDR 128

struct msghdr {
	// The address (kernel memory) and its length.
	void *msg_name;
	int msg_namelen;
	// The data, as the call passed it.
	struct iov_iter msg_iter;
	// The control buffer: the user's, or (msg_control_is_user false) a
	// kernel buffer.
	union {
		void *msg_control;
		user_ptr<void> msg_control_user;
	};
	bool msg_control_is_user : 1;
	size_t msg_controllen;
	unsigned int msg_flags;
	struct kiocb *msg_iocb;
};

// The header as a program hands it over.
struct user_msghdr {
	user_ptr<void> msg_name;
	int msg_namelen;
	user_ptr<struct iovec> msg_iov;
	size_t msg_iovlen;
	user_ptr<void> msg_control;
	size_t msg_controllen;
	unsigned int msg_flags;
};

struct mmsghdr {
	struct user_msghdr msg_hdr;
	unsigned int msg_len;
};

static_assert(sizeof(struct user_msghdr) == 28 && __builtin_offsetof(struct user_msghdr, msg_control) == 16,
	      "the user's message header");
static_assert(sizeof(struct mmsghdr) == 32 && __builtin_offsetof(struct mmsghdr, msg_len) == 28,
	      "one message of a batch");

// The 64-bit receive stamp of SO_TIMESTAMP_NEW.
struct __kernel_sock_timeval {
	s64 tv_sec;
	s64 tv_usec;
};

// Control messages in a kernel buffer.
#define __CMSG_NXTHDR(ctl, len, cmsg) __cmsg_nxthdr((ctl), (len), (cmsg))
#define __CMSG_FIRSTHDR(ctl, len) \
	((len) >= sizeof(struct cmsghdr) ? static_cast<struct cmsghdr *>(ctl) : static_cast<struct cmsghdr *>(nullptr))
#define for_each_cmsghdr(cmsg, msg)                                                   \
	for (cmsg = __CMSG_FIRSTHDR((msg)->msg_control, (msg)->msg_controllen); cmsg; \
	     cmsg = __CMSG_NXTHDR((msg)->msg_control, (msg)->msg_controllen, cmsg))

inline struct cmsghdr *__cmsg_nxthdr(void *ctl, size_t size, struct cmsghdr *cmsg)
{
	unsigned char *next = reinterpret_cast<unsigned char *>(cmsg) + CMSG_ALIGN(cmsg->cmsg_len);
	if (size_t(next + sizeof(struct cmsghdr) - static_cast<unsigned char *>(ctl)) > size)
		return nullptr;
	return reinterpret_cast<struct cmsghdr *>(next);
}

inline bool cmsg_ok(const struct cmsghdr *cmsg, const void *ctl, size_t size)
{
	size_t at = size_t(reinterpret_cast<const char *>(cmsg) - static_cast<const char *>(ctl));
	return cmsg->cmsg_len >= sizeof(struct cmsghdr) && cmsg->cmsg_len <= size - at;
}

inline size_t msg_data_left(const struct msghdr *msg)
{
	return iov_iter_count(&msg->msg_iter);
}

__BEGIN_DECLS
// Appends one control message to a receive call's control buffer; when
// it does not fit whole, sets MSG_CTRUNC (and puts what fits of the
// header and data).  0, or -EFAULT when the user buffer faults.
int put_cmsg(struct msghdr *msg, int level, int type, int len, void *data);
// The three stamps of SCM_TIMESTAMPING in the old and the 64-bit layout.
void put_cmsg_scm_timestamping(struct msghdr *msg, struct scm_timestamping *tss);
void put_cmsg_scm_timestamping64(struct msghdr *msg, struct scm_timestamping64 *tss);
// A received packet's software stamp as the socket asked for it
// (SO_TIMESTAMP or SO_TIMESTAMPNS, in the old or the new layout), and the
// three stamps of SCM_TIMESTAMPING in the layout the socket asked for.
void put_cmsg_recv_stamp(struct msghdr *msg, const struct sock *sk, const struct timespec64 *stamp);
void put_cmsg_timestamping(struct msghdr *msg, const struct sock *sk, const struct timespec64 *tss);

// Copies a socket address in: -EINVAL for a length outside
// 0..sizeof(sockaddr_storage), -EFAULT when it cannot be read; 0 for an
// empty one.
int move_addr_to_kernel(user_ptr<void> uaddr, int ulen, sockaddr_storage_t *kaddr);
// Copies an address out, cut to the user's length, and writes the full
// length back: 0, -EINVAL (negative length) or -EFAULT.
int move_addr_to_user(sockaddr_storage_t *kaddr, int klen, user_ptr<void> uaddr, user_ptr<int> ulen);

// Copies a user message header in and checks it: the address (into
// *save_addr's storage when given), the control buffer and the vector.
// *save_addr is set to the user's address pointer when asked for.
int __copy_msghdr_from_user(struct msghdr *kmsg, user_ptr<struct user_msghdr> umsg,
			    user_ptr<struct sockaddr> *save_addr, user_ptr<struct iovec> *uiov, size_t *nsegs);
// The same for a send: the vector imported into kmsg's iterator (*iov
// set to what must be freed, or null).
int sendmsg_copy_msghdr(struct msghdr *msg, user_ptr<struct user_msghdr> umsg, unsigned flags, struct iovec **iov);
int recvmsg_copy_msghdr(struct msghdr *msg, user_ptr<struct user_msghdr> umsg, unsigned flags,
			user_ptr<struct sockaddr> *uaddr, struct iovec **iov);

// The call forms other subsystems use on a socket they hold, with the
// header already copied in.
long __sys_sendmsg_sock(struct socket *sock, struct msghdr *msg, unsigned int flags);
long __sys_recvmsg_sock(struct socket *sock, struct msghdr *msg, user_ptr<struct user_msghdr> umsg,
			user_ptr<struct sockaddr> uaddr, unsigned int flags);
int __sys_shutdown_sock(struct socket *sock, int how);
// Connects the socket of a file (flags: the file's, for non-blocking).
int __sys_connect_file(struct file *file, sockaddr_storage_t *address, int addrlen, int file_flags);
// Accepts on the socket of a file: the new connection's file, or an
// error pointer; the peer's address goes to upeer_sockaddr when given,
// whose length is checked before anything is dequeued.
struct file *do_accept(struct file *file, unsigned file_flags, user_ptr<struct sockaddr> upeer_sockaddr,
		       user_ptr<int> upeer_addrlen, int flags);
__END_DECLS
