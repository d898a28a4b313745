// strnlen_user: the length of a user string including its NUL, reading
// aligned words from the one that holds the first byte.
#include <ovrin/errno.h>
#include <ovrin/uaccess.h>
#include <ovrin/word_at_a_time.h>

// Position of the NUL plus one; count + 1 when there is none within count
// bytes; 0 on a fault, for an address at or past the limit, or count <= 0.
extern "C" long strnlen_user(user_ptr<const char> str, long count)
{
	if (unlikely(count <= 0))
		return 0;
	unsigned long limit = user_addr_max();
	unsigned long src = str.addr();
	if (unlikely(src >= limit))
		return 0;
	unsigned long max = limit - src;
	const bool count_limits = max >= static_cast<unsigned long>(count);
	if (count_limits)
		max = static_cast<unsigned long>(count);

	unsigned align = src & 3;
	user_ptr<const u32> p(src - align);
	max += align; // positions are counted from the aligned word
	u32 c;
	if (get_user(c, p))
		return 0;
	// The bytes before the string are not part of it: make them non-zero.
	c |= align ? (1u << (8 * align)) - 1 : 0;
	for (unsigned long res = 0;;) {
		u32 z = zero_bytes(c);
		if (z) {
			unsigned long pos = res + unsigned(__builtin_ctz(z)) / 8;
			if (pos < max)
				return long(pos + 1 - align);
			break;
		}
		res += 4;
		if (res >= max)
			break;
		if (get_user(c, ++p))
			return 0;
	}
	return count_limits ? count + 1 : 0;
}
