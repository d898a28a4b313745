// The standard header the decompression libraries' own headers include:
// the kernel's fixed-width types and the constant and limit macros.
#pragma once
#include <ovrin/limits.h>
#include <ovrin/types.h>
#define UINT32_C(c) c##U
#define UINT64_C(c) c##ULL
#define UINT32_MAX U32_MAX
#define UINT64_MAX U64_MAX
