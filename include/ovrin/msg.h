// Message buffers of both message-queue flavours: a header with the first
// part of the text, then a chain of page-sized segments.  No allocation is
// larger than a page.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct msg_msgseg;

struct msg_msg {
	struct list_head m_list;
	long m_type; // System V: the type; POSIX: the priority
	size_t m_ts; // text length in bytes
	struct msg_msgseg *next;
	void *security;
	// the text follows
};

struct msg_msgseg {
	struct msg_msgseg *next;
	// the text follows
};

#define DATALEN_MSG (4096 - sizeof(struct msg_msg))
#define DATALEN_SEG (4096 - sizeof(struct msg_msgseg))

__BEGIN_DECLS
// Builds a message from `len` bytes of user memory; `m_ts` is left for
// the caller.  -ENOMEM or -EFAULT as an error pointer.
struct msg_msg *load_msg(user_ptr<const void> src, size_t len);
// Copies `len` bytes (no more than the message holds) out; -1 on a fault.
int store_msg(user_ptr<void> dest, struct msg_msg *msg, size_t len);
void free_msg(struct msg_msg *msg);
// Copies `src` into `dst`, which must have been built for at least as
// long a text; -EINVAL when it was not.  `dst` gets the type and length.
struct msg_msg *copy_msg(struct msg_msg *src, struct msg_msg *dst);
__END_DECLS
