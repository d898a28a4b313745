// A message a process sends through a socket as a message program sees
// it: a ring of page fragments, the linear window the program may touch
// directly, and what the verdict holds back or covers.
#pragma once

#include <ovrin/scatterlist.h>
#include <ovrin/types.h>

// At most this many slots of the ring are in use at once; the ring has
// one more, so that a full ring's end never meets its start.
#define MAX_MSG_FRAGS 17
#define NR_MSG_FRAG_IDS (MAX_MSG_FRAGS + 1)

struct sock;

struct sk_msg_sg {
	u32 start;	    // first slot in use
	u32 curr;	    // slot the sender appends to
	u32 end;	    // slot after the last in use
	u32 size;	    // bytes in the message
	u32 copybreak;	    // bytes of curr already filled
	unsigned long copy; // bit per slot: its page is shared, never written
	struct scatterlist data[NR_MSG_FRAG_IDS];
};

struct sk_msg {
	struct sk_msg_sg sg;
	void *data; // linear window of the first slot
	void *data_end;
	u32 apply_bytes;
	u32 cork_bytes;
	struct sock *sk;
};

inline u32 sk_msg_iter_next(u32 i)
{
	return i + 1 == NR_MSG_FRAG_IDS ? 0 : i + 1;
}

inline u32 sk_msg_iter_prev(u32 i)
{
	return i ? i - 1 : NR_MSG_FRAG_IDS - 1;
}

inline u32 sk_msg_elem_used(const struct sk_msg *msg)
{
	return msg->sg.end >= msg->sg.start ? msg->sg.end - msg->sg.start
					    : msg->sg.end + NR_MSG_FRAG_IDS - msg->sg.start;
}
