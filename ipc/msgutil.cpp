// Message buffers: building a message from user memory in page-sized
// pieces, copying it back out, duplicating and freeing it.
#include <asm/uaccess.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/msg.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

static_assert(DATALEN_MSG == 4072 && DATALEN_SEG == 4092, "a message piece fills a page");

namespace {

inline size_t min_len(size_t a, size_t b)
{
	return a < b ? a : b;
}

inline void *msg_text(struct msg_msg *msg)
{
	return msg + 1;
}

inline void *seg_text(struct msg_msgseg *seg)
{
	return seg + 1;
}

// The header and an empty chain of segments for `len` bytes of text.
struct msg_msg *alloc_msg(size_t len)
{
	size_t alen = min_len(len, DATALEN_MSG);
	auto *msg = static_cast<struct msg_msg *>(kmalloc(sizeof(struct msg_msg) + alen, GFP_KERNEL_ACCOUNT));
	if (!msg)
		return nullptr;
	msg->next = nullptr;
	msg->security = nullptr;
	if (security_msg_msg_alloc(msg)) {
		kfree(msg);
		return nullptr;
	}
	len -= alen;
	struct msg_msgseg **pseg = &msg->next;
	while (len > 0) {
		_cond_resched();
		alen = min_len(len, DATALEN_SEG);
		auto *seg =
			static_cast<struct msg_msgseg *>(kmalloc(sizeof(struct msg_msgseg) + alen, GFP_KERNEL_ACCOUNT));
		if (!seg) {
			free_msg(msg);
			return nullptr;
		}
		seg->next = nullptr;
		*pseg = seg;
		pseg = &seg->next;
		len -= alen;
	}
	return msg;
}

} // namespace

extern "C" {

struct msg_msg *load_msg(user_ptr<const void> src, size_t len)
{
	struct msg_msg *msg = alloc_msg(len);
	if (!msg)
		return static_cast<struct msg_msg *>(ERR_PTR(-ENOMEM));

	size_t alen = min_len(len, DATALEN_MSG);
	auto from = src.cast<const char>();
	if (copy_from_user(msg_text(msg), from, alen))
		goto fault;
	for (struct msg_msgseg *seg = msg->next; seg; seg = seg->next) {
		len -= alen;
		from = from + alen;
		alen = min_len(len, DATALEN_SEG);
		if (copy_from_user(seg_text(seg), from, alen))
			goto fault;
	}
	return msg;

fault:
	free_msg(msg);
	return static_cast<struct msg_msg *>(ERR_PTR(-EFAULT));
}

int store_msg(user_ptr<void> dest, struct msg_msg *msg, size_t len)
{
	size_t alen = min_len(len, DATALEN_MSG);
	auto to = dest.cast<char>();
	if (copy_to_user(to, msg_text(msg), alen))
		return -1;
	for (struct msg_msgseg *seg = msg->next; seg; seg = seg->next) {
		len -= alen;
		to = to + alen;
		alen = min_len(len, DATALEN_SEG);
		if (copy_to_user(to, seg_text(seg), alen))
			return -1;
	}
	return 0;
}

void free_msg(struct msg_msg *msg)
{
	struct msg_msgseg *seg = msg->next;
	security_msg_msg_free(msg);
	kfree(msg);
	while (seg) {
		struct msg_msgseg *next = seg->next;
		_cond_resched();
		kfree(seg);
		seg = next;
	}
}

struct msg_msg *copy_msg(struct msg_msg *src, struct msg_msg *dst)
{
	size_t len = src->m_ts;
	if (src->m_ts > dst->m_ts)
		return static_cast<struct msg_msg *>(ERR_PTR(-EINVAL));

	size_t alen = min_len(len, DATALEN_MSG);
	memcpy(msg_text(dst), msg_text(src), alen);
	struct msg_msgseg *dseg = dst->next;
	for (struct msg_msgseg *sseg = src->next; sseg; sseg = sseg->next, dseg = dseg->next) {
		len -= alen;
		alen = min_len(len, DATALEN_SEG);
		memcpy(seg_text(dseg), seg_text(sseg), alen);
	}
	dst->m_type = src->m_type;
	dst->m_ts = src->m_ts;
	return dst;
}

} // extern "C"
