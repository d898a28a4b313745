// Strict number parsing for configuration input: the whole text must be one
// number (an optional trailing newline aside) that fits the result type.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

// _parse_integer() sets this bit in its result when the value overflowed.
#define KSTRTOX_OVERFLOW (1U << 31)

__BEGIN_DECLS
const char *_parse_integer_fixup_radix(const char *s, unsigned int *base);
unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *res, size_t max_chars);
unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *res);

int __must_check kstrtoull(const char *s, unsigned int base, unsigned long long *res);
int __must_check kstrtoll(const char *s, unsigned int base, long long *res);
int __must_check _kstrtoul(const char *s, unsigned int base, unsigned long *res);
int __must_check _kstrtol(const char *s, unsigned int base, long *res);
int __must_check kstrtouint(const char *s, unsigned int base, unsigned int *res);
int __must_check kstrtoint(const char *s, unsigned int base, int *res);
int __must_check kstrtou16(const char *s, unsigned int base, u16 *res);
int __must_check kstrtos16(const char *s, unsigned int base, s16 *res);
int __must_check kstrtou8(const char *s, unsigned int base, u8 *res);
int __must_check kstrtos8(const char *s, unsigned int base, s8 *res);
int __must_check kstrtobool(const char *s, bool *res);

// The same over at most count bytes of user text: a copy of up to 66
// characters for 64-bit results, 34 for 32-bit, 18 for 16-bit, 10 for
// 8-bit and 3 for kstrtobool, terminated and parsed; -EFAULT when the
// copy faults.
int __must_check kstrtoull_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned long long *res);
int __must_check kstrtoll_from_user(user_ptr<const char> s, size_t count, unsigned int base, long long *res);
int __must_check kstrtoul_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned long *res);
int __must_check kstrtol_from_user(user_ptr<const char> s, size_t count, unsigned int base, long *res);
int __must_check kstrtouint_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned int *res);
int __must_check kstrtoint_from_user(user_ptr<const char> s, size_t count, unsigned int base, int *res);
int __must_check kstrtou16_from_user(user_ptr<const char> s, size_t count, unsigned int base, u16 *res);
int __must_check kstrtos16_from_user(user_ptr<const char> s, size_t count, unsigned int base, s16 *res);
int __must_check kstrtou8_from_user(user_ptr<const char> s, size_t count, unsigned int base, u8 *res);
int __must_check kstrtos8_from_user(user_ptr<const char> s, size_t count, unsigned int base, s8 *res);
int __must_check kstrtobool_from_user(user_ptr<const char> s, size_t count, bool *res);
__END_DECLS

inline int __must_check kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return _kstrtoul(s, base, res);
}

inline int __must_check kstrtol(const char *s, unsigned int base, long *res)
{
	return _kstrtol(s, base, res);
}

inline int __must_check kstrtou64(const char *s, unsigned int base, u64 *res)
{
	return kstrtoull(s, base, res);
}

inline int __must_check kstrtos64(const char *s, unsigned int base, s64 *res)
{
	return kstrtoll(s, base, res);
}

inline int __must_check kstrtou32(const char *s, unsigned int base, u32 *res)
{
	return kstrtouint(s, base, res);
}

inline int __must_check kstrtos32(const char *s, unsigned int base, s32 *res)
{
	return kstrtoint(s, base, res);
}
