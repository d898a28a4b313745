// Fixed-width and kernel-wide scalar types.  The kernel includes no C library
// header: these are the only definitions of the basic types.
#pragma once

typedef unsigned char u8;
typedef signed char s8;
typedef unsigned short u16;
typedef signed short s16;
typedef unsigned int u32;
typedef signed int s32;
typedef unsigned long long u64;
typedef signed long long s64;

typedef u8 uint8_t;
typedef s8 int8_t;
typedef u16 uint16_t;
typedef s16 int16_t;
typedef u32 uint32_t;
typedef s32 int32_t;
typedef u64 uint64_t;
typedef s64 int64_t;

typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;
typedef long ssize_t;
typedef long off_t;
typedef unsigned long uintptr_t;
typedef long intptr_t;

typedef u32 phys_addr_t;
typedef u32 dma_addr_t;
typedef s64 loff_t;
typedef unsigned int gfp_t;
typedef unsigned short umode_t;
typedef u32 uid_t;
typedef int pid_t;
typedef u32 gid_t;
typedef u32 dev_t;
typedef unsigned long ino_t;

typedef u16 __le16;
typedef u16 __be16;
typedef u32 __le32;
typedef u32 __be32;
typedef u64 __le64;
typedef u64 __be64;
typedef u32 dev_t; // device number: see kdev_t.h

#ifndef __cplusplus
typedef _Bool bool;
#define true 1
#define false 0
#endif

#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void *)0)
#endif

static_assert(sizeof(u64) == 8 && sizeof(long) == 4 && sizeof(void *) == 4, "ILP32 target");
