// Message buffers of both message-queue flavours: a header with the first
// part of the text, the rest in a chain of segments, no piece larger than
// a page.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct msg_msgseg;

struct msg_msg {
	// In a queue's list, or a priority node's.
	struct list_head m_list;
	// System V: the type; POSIX: the priority.
	long m_type;
	// Bytes of text.
	size_t m_ts;
	struct msg_msgseg *next;
	void *security;
	// The text follows.
};

__BEGIN_DECLS
// A message holding len bytes from src (m_ts not set), or an error
// pointer: -ENOMEM, -EFAULT or the security hook's refusal.
struct msg_msg *load_msg(user_ptr<const void> src, size_t len);
// Copies len bytes of the message to dst: 0, or -1 when a copy faulted.
int store_msg(user_ptr<void> dst, struct msg_msg *msg, size_t len);
void free_msg(struct msg_msg *msg);
__END_DECLS
