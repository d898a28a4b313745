// The kstrto* parsers over user text: a bounded copy into a buffer on the
// stack, terminated, then the kernel-text parser.  The bound is the longest
// text a value of the type can have (sign, binary digits, a newline), so a
// longer text is cut and then refused by the parser.
#include <ovrin/errno.h>
#include <ovrin/kstrtox.h>
#include <ovrin/uaccess.h>

namespace {

// Characters copied for a type of bits bits.
constexpr size_t text_limit(size_t bits)
{
	return 1 + bits + 1;
}

template <size_t LIMIT, class T, class Parse>
int from_user(user_ptr<const char> s, size_t count, unsigned int base, T *res, Parse parse)
{
	char buf[LIMIT + 1];
	if (count > LIMIT)
		count = LIMIT;
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return parse(buf, base, res);
}

} // namespace

static_assert(text_limit(64) == 66 && text_limit(32) == 34 && text_limit(16) == 18 && text_limit(8) == 10,
	      "user text bounds");

extern "C" int kstrtoull_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned long long *res)
{
	return from_user<text_limit(64)>(s, count, base, res, kstrtoull);
}

extern "C" int kstrtoll_from_user(user_ptr<const char> s, size_t count, unsigned int base, long long *res)
{
	return from_user<text_limit(64)>(s, count, base, res, kstrtoll);
}

extern "C" int kstrtoul_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned long *res)
{
	return from_user<text_limit(32)>(s, count, base, res, kstrtoul);
}

extern "C" int kstrtol_from_user(user_ptr<const char> s, size_t count, unsigned int base, long *res)
{
	return from_user<text_limit(32)>(s, count, base, res, kstrtol);
}

extern "C" int kstrtouint_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned int *res)
{
	return from_user<text_limit(32)>(s, count, base, res, kstrtouint);
}

extern "C" int kstrtoint_from_user(user_ptr<const char> s, size_t count, unsigned int base, int *res)
{
	return from_user<text_limit(32)>(s, count, base, res, kstrtoint);
}

extern "C" int kstrtou16_from_user(user_ptr<const char> s, size_t count, unsigned int base, u16 *res)
{
	return from_user<text_limit(16)>(s, count, base, res, kstrtou16);
}

extern "C" int kstrtos16_from_user(user_ptr<const char> s, size_t count, unsigned int base, s16 *res)
{
	return from_user<text_limit(16)>(s, count, base, res, kstrtos16);
}

extern "C" int kstrtou8_from_user(user_ptr<const char> s, size_t count, unsigned int base, u8 *res)
{
	return from_user<text_limit(8)>(s, count, base, res, kstrtou8);
}

extern "C" int kstrtos8_from_user(user_ptr<const char> s, size_t count, unsigned int base, s8 *res)
{
	return from_user<text_limit(8)>(s, count, base, res, kstrtos8);
}

extern "C" int kstrtobool_from_user(user_ptr<const char> s, size_t count, bool *res)
{
	return from_user<3>(s, count, 0, res,
			    [](const char *buf, unsigned int, bool *r) { return kstrtobool(buf, r); });
}
