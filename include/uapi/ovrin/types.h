/* The fixed-width types of the system-call interface, for C and C++ alike,
 * with nothing from any C library.  Every other header here includes this
 * one; they include each other by quoted name, so that the same text works
 * for user programs (with include/uapi on the path) and for the kernel
 * (which reaches them as <uapi/ovrin/...>). */
#pragma once

typedef unsigned char __u8;
typedef signed char __s8;
typedef unsigned short __u16;
typedef signed short __s16;
typedef unsigned int __u32;
typedef signed int __s32;
typedef unsigned long long __u64;
typedef signed long long __s64;

typedef long __kernel_long_t;
typedef unsigned long __kernel_ulong_t;
typedef __SIZE_TYPE__ __kernel_size_t;
typedef long __kernel_ssize_t;
typedef long __kernel_off_t;
typedef long long __kernel_loff_t;
typedef int __kernel_pid_t;
typedef unsigned int __kernel_uid_t;
typedef unsigned int __kernel_gid_t;
typedef unsigned short __kernel_mode_t;
typedef long __kernel_time_t;
typedef int __kernel_clockid_t;
typedef int __kernel_timer_t;

/* A host program that takes only the numbers (the fuzzer's generator,
 * built for the host's tests as well as for the board) defines
 * __OVRIN_UAPI_NUMBERS_ONLY: the records' layout checks, which hold for
 * 32-bit ARM EABI alone, are then left out. */
#if defined(__OVRIN_UAPI_NUMBERS_ONLY) && !defined(__arm__)
#ifdef __cplusplus
#define __uapi_check(cond, what) static_assert(true, what)
#else
#define __uapi_check(cond, what) _Static_assert(1, what)
#endif
#elif defined(__cplusplus)
#define __uapi_check(cond, what) static_assert(cond, what)
#else
#define __uapi_check(cond, what) _Static_assert(cond, what)
#endif
#define __uapi_offset(type, member) __builtin_offsetof(type, member)

/* The records are laid out for 32-bit ARM EABI; their size checks hold
 * there.  A host program may still take the numbers from these headers,
 * and the host tests compile the user library's formatter with them. */
#ifdef __arm__
__uapi_check(sizeof(long) == 4 && sizeof(void *) == 4 && sizeof(__u64) == 8, "32-bit ARM EABI");
#endif
