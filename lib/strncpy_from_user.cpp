// strncpy_from_user: a NUL-terminated user string into a kernel buffer,
// a word at a time where alignment allows.
#include <ovrin/errno.h>
#include <ovrin/uaccess.h>
#include <ovrin/word_at_a_time.h>

namespace {

long do_strncpy(char *dst, unsigned long src, long count, unsigned long max)
{
	long res = 0;
	if (!((reinterpret_cast<unsigned long>(dst) | src) & 3)) {
		while (max >= 4) {
			u32 c;
			if (get_user(c, user_ptr<const u32>(src + res)))
				break; // finish byte by byte up to the fault
			u32 z = zero_bytes(c);
			if (z) {
				unsigned idx = unsigned(__builtin_ctz(z)) / 8;
				// The bytes after the NUL are not the caller's data.
				*reinterpret_cast<u32 *>(dst + res) = idx == 3 ? c : c & ((1u << (8 * (idx + 1))) - 1);
				return res + long(idx);
			}
			*reinterpret_cast<u32 *>(dst + res) = c;
			res += 4;
			max -= 4;
		}
	}
	while (max) {
		char c;
		if (get_user(c, user_ptr<const char>(src + res)))
			return -EFAULT;
		dst[res] = c;
		if (!c)
			return res;
		res++;
		max--;
	}
	// Out of bytes: the caller's count is a result, the address limit a fault.
	return res >= count ? res : -EFAULT;
}

} // namespace

// Length of the string copied (without its NUL); count when no NUL lies
// within count bytes (dst is then not terminated); -EFAULT on a fault or
// when the address limit ends the string early.
extern "C" long strncpy_from_user(char *dst, user_ptr<const char> src, long count)
{
	if (unlikely(count <= 0))
		return 0;
	unsigned long limit = user_addr_max();
	unsigned long src_addr = src.addr();
	if (unlikely(src_addr >= limit))
		return -EFAULT;
	unsigned long max = limit - src_addr;
	if (max > static_cast<unsigned long>(count))
		max = static_cast<unsigned long>(count);
	return do_strncpy(dst, src_addr, count, max);
}
