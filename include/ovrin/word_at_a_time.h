// Finding the terminator of a string a 32-bit word at a time, shared by the
// string copies of kernel and user memory.
#pragma once

#include <ovrin/types.h>

// Bit 7 of each byte of the little-endian word w that is zero, and possibly
// of higher bytes (false ones, from the borrow out of a zero byte): the
// lowest flagged byte is always the first zero.
static constexpr inline u32 zero_bytes(u32 w)
{
	return (w - 0x01010101u) & ~w & 0x80808080u;
}
