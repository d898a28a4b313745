// Option memory of the socket calls: a value that is either in user space
// (a program's setsockopt) or in the kernel (a kernel socket's own
// caller).  Copies through it fail (-EFAULT) only for user memory.
#pragma once

#include <ovrin/errno.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/user_ptr.h>

struct sockptr_t {
	void *kernel;
	user_ptr<void> user;
	bool is_kernel;
};

inline sockptr_t KERNEL_SOCKPTR(void *p)
{
	return sockptr_t{p, user_ptr<void>(0), true};
}

inline sockptr_t USER_SOCKPTR(user_ptr<void> p)
{
	return sockptr_t{nullptr, p, false};
}

inline bool sockptr_is_kernel(sockptr_t p)
{
	return p.is_kernel;
}

inline bool sockptr_is_null(sockptr_t p)
{
	return p.is_kernel ? !p.kernel : !p.user;
}

inline int copy_from_sockptr_offset(void *dst, sockptr_t src, size_t offset, size_t size)
{
	if (src.is_kernel) {
		memcpy(dst, static_cast<char *>(src.kernel) + offset, size);
		return 0;
	}
	return copy_from_user(dst, src.user.cast<const char>() + long(offset), size) ? -EFAULT : 0;
}

inline int copy_from_sockptr(void *dst, sockptr_t src, size_t size)
{
	return copy_from_sockptr_offset(dst, src, 0, size);
}

inline int copy_to_sockptr_offset(sockptr_t dst, size_t offset, const void *src, size_t size)
{
	if (dst.is_kernel) {
		memcpy(static_cast<char *>(dst.kernel) + offset, src, size);
		return 0;
	}
	return copy_to_user(dst.user.cast<char>() + long(offset), src, size) ? -EFAULT : 0;
}

inline int copy_to_sockptr(sockptr_t dst, const void *src, size_t size)
{
	return copy_to_sockptr_offset(dst, 0, src, size);
}
