// Tristate numbers: what is known about the bits of a 64-bit value.  A
// bit set in mask is unknown; a clear one is known and equals that bit
// of value.  Every operation keeps value & mask == 0.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct tnum {
	u64 value;
	u64 mask;
};

#define TNUM(_v, _m)                    \
	(struct tnum)                   \
	{                               \
		.value = _v, .mask = _m \
	}

__BEGIN_DECLS
extern const struct tnum tnum_unknown;

struct tnum tnum_const(u64 value);
struct tnum tnum_range(u64 min, u64 max);
struct tnum tnum_lshift(struct tnum a, u8 shift);
struct tnum tnum_rshift(struct tnum a, u8 shift);
struct tnum tnum_arshift(struct tnum a, u8 min_shift, u8 insn_bitness);
struct tnum tnum_add(struct tnum a, struct tnum b);
struct tnum tnum_sub(struct tnum a, struct tnum b);
struct tnum tnum_and(struct tnum a, struct tnum b);
struct tnum tnum_or(struct tnum a, struct tnum b);
struct tnum tnum_xor(struct tnum a, struct tnum b);
struct tnum tnum_mul(struct tnum a, struct tnum b);
// The numbers both a and b may be.
struct tnum tnum_intersect(struct tnum a, struct tnum b);
// Truncated to the low size bytes.
struct tnum tnum_cast(struct tnum a, u8 size);
// Every number a may be is a multiple of size (a power of two, or 0).
bool tnum_is_aligned(struct tnum a, u64 size);
// Every number b may be, a may be too.
bool tnum_in(struct tnum a, struct tnum b);
// "(value; mask)", cut to size; the length the whole text needs.
int tnum_strn(char *str, size_t size, struct tnum a);
// The 64 bits as '0', '1' or 'x', most significant first; 64.
int tnum_sbin(char *str, size_t size, struct tnum a);
struct tnum tnum_subreg(struct tnum a);
struct tnum tnum_clear_subreg(struct tnum a);
struct tnum tnum_const_subreg(struct tnum a, u32 value);
__END_DECLS

inline bool tnum_is_const(struct tnum a)
{
	return !a.mask;
}

inline bool tnum_equals_const(struct tnum a, u64 b)
{
	return tnum_is_const(a) && a.value == b;
}

inline bool tnum_is_unknown(struct tnum a)
{
	return !~a.mask;
}

inline bool tnum_subreg_is_const(struct tnum a)
{
	return !(u32)a.mask;
}
