// Byte order: the processor is little-endian, network headers big-endian.
// The conversions are their own inverses; the __be types only document
// which order a value is in.
#pragma once

#include <ovrin/types.h>

static constexpr inline __be16 htons(u16 x)
{
	return __builtin_bswap16(x);
}

static constexpr inline u16 ntohs(__be16 x)
{
	return __builtin_bswap16(x);
}

static constexpr inline __be32 htonl(u32 x)
{
	return __builtin_bswap32(x);
}

static constexpr inline u32 ntohl(__be32 x)
{
	return __builtin_bswap32(x);
}

#define cpu_to_be16(x) htons(x)
#define be16_to_cpu(x) ntohs(x)
#define cpu_to_be32(x) htonl(x)
#define be32_to_cpu(x) ntohl(x)
