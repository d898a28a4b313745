// What a send's socket-level control messages carry (descriptors and
// credentials), checked and collected into a cookie for the family.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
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
__END_DECLS
