// Out-of-line user copies and the zero check of user structures.
#include <asm/memory.h>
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

// Reads each page's first byte of the range and writes it back: a
// destructive read (a signal, a counter, a queued record) that faults its
// destination in first keeps what it takes in the common case.
extern "C" int fault_in_user_range(user_ptr<void> uaddr, size_t size)
{
	if (!size)
		return 0;
	unsigned long start = uaddr.addr();
	unsigned long end = start + size - 1;
	if (end < start || !access_ok(uaddr, size))
		return -EFAULT;
	for (unsigned long a = start;; a = (a | (PAGE_SIZE - 1)) + 1) {
		user_ptr<u8> p(a);
		u8 c;
		if (get_user(c, p) || put_user(c, p))
			return -EFAULT;
		if ((a | (PAGE_SIZE - 1)) >= end)
			return 0;
	}
}
