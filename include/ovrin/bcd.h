// Binary-coded decimal bytes (two decimal digits a byte), as real-time
// clocks keep their fields.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
unsigned int _bcd2bin(unsigned char val);
unsigned char _bin2bcd(unsigned int val);
__END_DECLS

#define bcd2bin(x) (__builtin_constant_p((u8)(x)) ? (((x)&0x0f) + ((x) >> 4) * 10) : _bcd2bin(x))
#define bin2bcd(x) (__builtin_constant_p((u8)(x)) ? (u8)((((x) / 10) << 4) + (x) % 10) : _bin2bcd(x))
