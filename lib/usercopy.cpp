// Out-of-line user copies and the zero check of user structures.
#include <ovrin/errno.h>
#include <ovrin/uaccess.h>

// Copies n bytes from user memory; returns the bytes not copied, which are
// zeroed in the destination so that no stale kernel data survives.
extern "C" unsigned long _copy_from_user(void *to, user_ptr<const void> from, unsigned long n)
{
	return copy_from_user(to, from, n);
}

extern "C" unsigned long _copy_to_user(user_ptr<void> to, const void *from, unsigned long n)
{
	return copy_to_user(to, from, n);
}

namespace {

// The low n bytes of a little-endian word.
inline u32 low_bytes(unsigned n)
{
	return n >= 4 ? ~0u : (1u << (8 * n)) - 1;
}

} // namespace

// 1 when the size bytes at from are all zero, 0 when not, -EFAULT on a
// fault or a range outside user memory.  Reads whole aligned words; the
// bytes of the first and last word outside the range are ignored.
extern "C" int check_zeroed_user(user_ptr<const void> from, size_t size)
{
	if (unlikely(!size))
		return 1;
	unsigned long addr = from.addr();
	unsigned align = addr & 3;
	user_ptr<const u32> p(addr - align);
	size += align;
	if (!access_ok(p, size))
		return -EFAULT;
	u32 val;
	if (get_user(val, p))
		return -EFAULT;
	val &= ~low_bytes(align);
	while (size > 4) {
		if (val)
			return 0;
		p++;
		size -= 4;
		if (get_user(val, p))
			return -EFAULT;
	}
	val &= low_bytes(unsigned(size));
	return val == 0;
}
