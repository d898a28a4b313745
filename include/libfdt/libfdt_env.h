// The kernel's environment for the device-tree library's headers.
//
// The library (Debian's build, linked as a static archive) ships an
// environment header that pulls in the C library; this one stands in its
// place and offers the same names from the kernel's own headers: the fixed
// width types, the big-endian fdt16/32/64 types with their byte swaps, and
// the string and memory routines.  The build puts this folder ahead of the
// library's header folder, so libfdt.h's <libfdt_env.h> finds this one.
#pragma once

#include <ovrin/limits.h>
#include <ovrin/string.h>
#include <ovrin/types.h>

typedef u16 fdt16_t;
typedef u32 fdt32_t;
typedef u64 fdt64_t;

static inline u16 fdt16_to_cpu(fdt16_t x)
{
	return __builtin_bswap16(x);
}
static inline fdt16_t cpu_to_fdt16(u16 x)
{
	return __builtin_bswap16(x);
}
static inline u32 fdt32_to_cpu(fdt32_t x)
{
	return __builtin_bswap32(x);
}
static inline fdt32_t cpu_to_fdt32(u32 x)
{
	return __builtin_bswap32(x);
}
static inline u64 fdt64_to_cpu(fdt64_t x)
{
	return __builtin_bswap64(x);
}
static inline fdt64_t cpu_to_fdt64(u64 x)
{
	return __builtin_bswap64(x);
}
