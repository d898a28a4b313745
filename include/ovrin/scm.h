// What a send's socket-level control messages carry (descriptors and
// credentials), checked and collected into a cookie for the family.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/gfp.h>
#include <ovrin/types.h>
#include <uapi/ovrin/socket.h>

struct cmsghdr;
struct file;
struct msghdr;
struct pid;
struct socket;
struct user_struct;

struct scm_fp_list {
	short count;
	short max;
	struct user_struct *user;
	struct file *fp[SCM_MAX_FD];
};

// Who sent a message.
struct scm_creds {
	u32 pid;
	kuid_t uid;
	kgid_t gid;
};

struct scm_cookie {
	struct pid *pid;
	struct scm_fp_list *fp;
	struct scm_creds creds;
	u32 secid;
};

__BEGIN_DECLS
// Collects the socket-level messages of msg (its control buffer in
// kernel memory) into p: 0, or -EINVAL for a malformed or unknown one,
// an SCM_RIGHTS message to another family than UNIX, or a descriptor
// that is an io_uring instance; -EBADF, -EPERM, -ESRCH.  On error p is
// released.
int __scm_send(struct socket *sock, struct msghdr *msg, struct scm_cookie *p);
// Takes the descriptors of one SCM_RIGHTS message into *fplp: their
// number, or a negative errno.
int scm_fp_copy(struct cmsghdr *cmsg, struct scm_fp_list **fplp);
// Releases the descriptors and the credentials' pid of a cookie.
void __scm_destroy(struct scm_cookie *scm);
void scm_destroy(struct scm_cookie *scm);
// A fresh cookie (with the sender's credentials when forcecreds), then
// __scm_send when there is a control buffer.
int scm_send(struct socket *sock, struct msghdr *msg, struct scm_cookie *scm, bool forcecreds);

// A copy of a descriptor list with references of its own, or null.
struct scm_fp_list *scm_fp_dup(const struct scm_fp_list *fpl, gfp_t gfp);
// A received message's sender into the cookie: its pid (a reference,
// and its number as the receiver sees it) and ids.
void scm_set_cred(struct scm_cookie *scm, struct pid *pid, kuid_t uid, kgid_t gid);
// The cookie's descriptors as new descriptors of the receiver, in an
// SCM_RIGHTS message (close-on-exec with MSG_CMSG_CLOEXEC); those that
// do not fit stay in the cookie and MSG_CTRUNC is set.
void scm_detach_fds(struct msghdr *msg, struct scm_cookie *scm);
// What a receiver gets of the cookie: the credentials when the socket
// asked for them (SO_PASSCRED), as its namespaces see them, and the
// descriptors; the cookie is released.  Without a control buffer
// anything there was to give sets MSG_CTRUNC.
void scm_recv(struct socket *sock, struct msghdr *msg, struct scm_cookie *scm, int flags);
__END_DECLS
