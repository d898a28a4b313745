// Error values carried in pointers: the top 4095 addresses are never valid
// objects, so a negative errno fits in a pointer result.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/errno.h>

#define IS_ERR_VALUE(x) unlikely((unsigned long)(void *)(x) >= (unsigned long)-MAX_ERRNO)

inline void *ERR_PTR(long error)
{
	return (void *)error;
}

inline long PTR_ERR(const void *ptr)
{
	return (long)ptr;
}

inline bool IS_ERR(const void *ptr)
{
	return IS_ERR_VALUE((unsigned long)ptr);
}

inline bool IS_ERR_OR_NULL(const void *ptr)
{
	return unlikely(!ptr) || IS_ERR_VALUE((unsigned long)ptr);
}
