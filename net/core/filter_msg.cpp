// Helpers of socket-message programs: how many bytes the verdict covers
// or holds back, and reshaping the message's ring of page fragments
// (making a range linear, inserting room, removing bytes).  Every
// reshaping keeps the ring valid when it fails and, when it succeeds,
// leaves the sender's append position and the program's linear window
// recomputed from the new ring.
#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/skmsg.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>

namespace {

constexpr gfp_t BLOCK_GFP = GFP_ATOMIC | __GFP_COMP | __GFP_NOWARN;

struct sk_msg *as_msg(u64 r)
{
	return reinterpret_cast<struct sk_msg *>(unsigned(r));
}

u64 err(int e)
{
	return u64(s64(e));
}

struct scatterlist *elem(struct sk_msg *msg, u32 i)
{
	return &msg->sg.data[i];
}

bool shared(const struct sk_msg *msg, u32 i)
{
	return msg->sg.copy & (1UL << i);
}

void set_shared(struct sk_msg *msg, u32 i, bool on)
{
	if (on)
		msg->sg.copy |= 1UL << i;
	else
		msg->sg.copy &= ~(1UL << i);
}

// A slot takes another's entry and shared bit; the source is left empty.
void move_slot(struct sk_msg *msg, u32 to, u32 from)
{
	msg->sg.data[to] = msg->sg.data[from];
	set_shared(msg, to, shared(msg, from));
	msg->sg.data[from] = {};
	set_shared(msg, from, false);
}

// A page block of at least len bytes, zeroed: the room a program is
// given is never what the page held before.
struct page *alloc_block(u32 len)
{
	return alloc_pages(BLOCK_GFP | __GFP_ZERO, unsigned(get_order(len)));
}

// The slot holding byte start and the message offset of its first byte;
// end of the ring (offset = size) when start is at or past the end.
u32 find_slot(struct sk_msg *msg, u32 start, u32 *offset)
{
	u32 i = msg->sg.start, off = 0;
	while (i != msg->sg.end) {
		u32 len = elem(msg, i)->length;
		if (start < off + len)
			break;
		off += len;
		i = sk_msg_iter_next(i);
	}
	*offset = off;
	return i;
}

// Makes room for n slots at pos by moving pos..end up by n.
void open_gap(struct sk_msg *msg, u32 pos, u32 n)
{
	u32 from = msg->sg.end;
	u32 to = from;
	for (u32 k = 0; k < n; k++)
		to = sk_msg_iter_next(to);
	msg->sg.end = to;
	while (from != pos) {
		from = sk_msg_iter_prev(from);
		to = sk_msg_iter_prev(to);
		move_slot(msg, to, from);
	}
}

// Closes the n empty slots starting at pos by moving the slots behind
// them down.
void close_gap(struct sk_msg *msg, u32 pos, u32 n)
{
	if (!n)
		return;
	u32 from = pos;
	for (u32 k = 0; k < n; k++)
		from = sk_msg_iter_next(from);
	u32 to = pos;
	while (from != msg->sg.end) {
		move_slot(msg, to, from);
		from = sk_msg_iter_next(from);
		to = sk_msg_iter_next(to);
	}
	msg->sg.end = to;
}

void reset_curr(struct sk_msg *msg)
{
	if (!msg->sg.size) {
		msg->sg.curr = msg->sg.start;
		msg->sg.copybreak = 0;
	} else {
		msg->sg.curr = sk_msg_iter_prev(msg->sg.end);
		msg->sg.copybreak = msg->sg.data[msg->sg.curr].length;
	}
}

// The window a program reads after a change: its first slot, unless that
// page is shared (or there is none).
void compute_data_pointers(struct sk_msg *msg)
{
	struct scatterlist *sge = elem(msg, msg->sg.start);
	if (msg->sg.start == msg->sg.end || shared(msg, msg->sg.start) || !sg_page(sge)) {
		msg->data = nullptr;
		msg->data_end = nullptr;
		return;
	}
	msg->data = sg_virt(sge);
	msg->data_end = static_cast<u8 *>(msg->data) + sge->length;
}

void ring_changed(struct sk_msg *msg)
{
	reset_curr(msg);
	compute_data_pointers(msg);
}

// A slot's bytes become front, len bytes of zeroed room at off, back.
int copy_slot_with_gap(struct sk_msg *msg, u32 i, u32 off, u32 gap, u32 cut)
{
	struct scatterlist *sge = elem(msg, i);
	u32 back = sge->length - off - cut;
	struct page *page = alloc_block(off + gap + back);
	if (!page)
		return -ENOMEM;
	u8 *to = static_cast<u8 *>(page_address(page));
	const u8 *from = static_cast<const u8 *>(sg_virt(sge));
	memcpy(to, from, off);
	memcpy(to + off + gap, from + off + cut, back);
	put_page(sg_page(sge));
	sg_set_page(sge, page, off + gap + back, 0);
	set_shared(msg, i, false);
	return 0;
}

} // namespace

extern "C" {

u64 bpf_msg_apply_bytes(u64 msg, u64 bytes, u64, u64, u64)
{
	as_msg(msg)->apply_bytes = u32(bytes);
	return 0;
}

u64 bpf_msg_cork_bytes(u64 msg, u64 bytes, u64, u64, u64)
{
	as_msg(msg)->cork_bytes = u32(bytes);
	return 0;
}

u64 bpf_msg_pull_data(u64 msg_arg, u64 start_arg, u64 end_arg, u64 flags, u64)
{
	struct sk_msg *msg = as_msg(msg_arg);
	u32 start = u32(start_arg), end = u32(end_arg);
	if (flags || end <= start)
		return err(-EINVAL);
	u32 offset;
	u32 first = find_slot(msg, start, &offset);
	if (first == msg->sg.end)
		return err(-EINVAL);
	u32 need = end - offset;
	if (shared(msg, first) || need > elem(msg, first)->length) {
		// Gather the slots up to the one that completes the range.
		u32 bytes = 0, last = first;
		do {
			bytes += elem(msg, last)->length;
			last = sk_msg_iter_next(last);
		} while (bytes < need && last != msg->sg.end);
		if (bytes < need)
			return err(-EINVAL);
		struct page *page = alloc_pages(BLOCK_GFP, unsigned(get_order(bytes)));
		if (!page)
			return err(-ENOMEM);
		u8 *to = static_cast<u8 *>(page_address(page));
		u32 slots = 0;
		for (u32 i = first; i != last; i = sk_msg_iter_next(i), slots++) {
			struct scatterlist *sge = elem(msg, i);
			memcpy(to, sg_virt(sge), sge->length);
			to += sge->length;
			put_page(sg_page(sge));
			*sge = {};
			set_shared(msg, i, false);
		}
		sg_set_page(elem(msg, first), page, bytes, 0);
		close_gap(msg, sk_msg_iter_next(first), slots - 1);
	}
	ring_changed(msg);
	msg->data = static_cast<u8 *>(sg_virt(elem(msg, first))) + (start - offset);
	msg->data_end = static_cast<u8 *>(msg->data) + (end - start);
	return 0;
}

u64 bpf_msg_push_data(u64 msg_arg, u64 start_arg, u64 len_arg, u64 flags, u64)
{
	struct sk_msg *msg = as_msg(msg_arg);
	u32 start = u32(start_arg), len = u32(len_arg);
	if (flags)
		return err(-EINVAL);
	if (!len)
		return 0;
	if (start > msg->sg.size)
		return err(-EINVAL);
	if (u64(msg->sg.size) + len > 0xffffffffu)
		return err(-ENOMEM); // more than any block could hold
	u32 offset;
	u32 i = find_slot(msg, start, &offset);
	u32 off = start - offset;
	u32 free = MAX_MSG_FRAGS - sk_msg_elem_used(msg);
	if (!free || (free == 1 && off)) {
		// No slot to spare: the slot is copied with the room inside it
		// (at the end of the last slot for an append).
		if (i == msg->sg.end) {
			i = sk_msg_iter_prev(i);
			off = elem(msg, i)->length;
		}
		int e = copy_slot_with_gap(msg, i, off, len, 0);
		if (e)
			return err(e);
	} else {
		struct page *page = alloc_block(len);
		if (!page)
			return err(-ENOMEM);
		if (off) {
			// The slot keeps its front; its rest follows the new room.
			struct scatterlist rest = *elem(msg, i);
			rest.offset += off;
			rest.length -= off;
			get_page(sg_page(&rest));
			elem(msg, i)->length = off;
			bool was_shared = shared(msg, i);
			i = sk_msg_iter_next(i);
			open_gap(msg, i, 2);
			msg->sg.data[sk_msg_iter_next(i)] = rest;
			set_shared(msg, sk_msg_iter_next(i), was_shared);
		} else {
			open_gap(msg, i, 1);
		}
		sg_set_page(elem(msg, i), page, len, 0);
		set_shared(msg, i, false);
	}
	if (msg->sk)
		sk_mem_charge(msg->sk, int(len));
	msg->sg.size += len;
	ring_changed(msg);
	return 0;
}

u64 bpf_msg_pop_data(u64 msg_arg, u64 start_arg, u64 len_arg, u64 flags, u64)
{
	struct sk_msg *msg = as_msg(msg_arg);
	u32 start = u32(start_arg), len = u32(len_arg);
	if (flags)
		return err(-EINVAL);
	if (!len)
		return 0;
	if (start >= msg->sg.size || u64(start) + len > msg->sg.size)
		return err(-EINVAL);
	u32 offset;
	u32 i = find_slot(msg, start, &offset);
	u32 off = start - offset;
	u32 left = len;
	if (off) {
		struct scatterlist *sge = elem(msg, i);
		if (off + left < sge->length) {
			// The range ends inside this slot: its back part goes to a
			// slot of its own sharing the page, or, with no slot to spare,
			// front and back are copied into one block.
			if (sk_msg_elem_used(msg) == MAX_MSG_FRAGS) {
				int e = copy_slot_with_gap(msg, i, off, 0, left);
				if (e)
					return err(e);
			} else {
				struct scatterlist rest = *sge;
				rest.offset += off + left;
				rest.length -= off + left;
				get_page(sg_page(&rest));
				sge->length = off;
				bool was_shared = shared(msg, i);
				u32 next = sk_msg_iter_next(i);
				open_gap(msg, next, 1);
				msg->sg.data[next] = rest;
				set_shared(msg, next, was_shared);
			}
			left = 0;
		} else {
			left -= sge->length - off;
			sge->length = off;
			i = sk_msg_iter_next(i);
		}
	}
	while (left) {
		struct scatterlist *sge = elem(msg, i);
		if (left < sge->length) {
			sge->offset += left;
			sge->length -= left;
			break;
		}
		left -= sge->length;
		put_page(sg_page(sge));
		*sge = {};
		set_shared(msg, i, false);
		close_gap(msg, i, 1);
	}
	if (msg->sk)
		sk_mem_uncharge(msg->sk, int(len));
	msg->sg.size -= len;
	ring_changed(msg);
	return 0;
}

#define MSG_PROTO(name, ...)                                   \
	constinit const struct bpf_func_proto name##_proto = { \
		.func = name,                                  \
		.ret_type = RET_INTEGER,                       \
		.arg_type = {ARG_PTR_TO_CTX, __VA_ARGS__},     \
	};
MSG_PROTO(bpf_msg_apply_bytes, ARG_ANYTHING)
MSG_PROTO(bpf_msg_cork_bytes, ARG_ANYTHING)
MSG_PROTO(bpf_msg_pull_data, ARG_ANYTHING, ARG_ANYTHING, ARG_ANYTHING)
MSG_PROTO(bpf_msg_push_data, ARG_ANYTHING, ARG_ANYTHING, ARG_ANYTHING)
MSG_PROTO(bpf_msg_pop_data, ARG_ANYTHING, ARG_ANYTHING, ARG_ANYTHING)
#undef MSG_PROTO

} // extern "C"
