// Stand-in for the message buffers until they are built: a message is one
// allocation, header and text together.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/msg.h>
#include <ovrin/slab.h>
#include <ovrin/uaccess.h>

extern "C" {

struct msg_msg *load_msg(user_ptr<const void> src, size_t len)
{
	auto *msg = static_cast<struct msg_msg *>(kmalloc(sizeof(struct msg_msg) + len, GFP_KERNEL));
	if (!msg)
		return static_cast<struct msg_msg *>(ERR_PTR(-ENOMEM));
	msg->next = nullptr;
	msg->security = nullptr;
	if (copy_from_user(msg + 1, src, len)) {
		kfree(msg);
		return static_cast<struct msg_msg *>(ERR_PTR(-EFAULT));
	}
	return msg;
}

int store_msg(user_ptr<void> dst, struct msg_msg *msg, size_t len)
{
	return copy_to_user(dst, msg + 1, len) ? -1 : 0;
}

void free_msg(struct msg_msg *msg)
{
	kfree(msg);
}

} // extern "C"
