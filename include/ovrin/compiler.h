// Compiler attributes and helpers used across the kernel.
#pragma once

#include <ovrin/types.h>

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
// The caller's return address: the call site of the function using it.
#define _RET_IP_ ((unsigned long)__builtin_return_address(0))

#define __always_inline inline __attribute__((__always_inline__))
#define noinline __attribute__((__noinline__))
#define __noreturn __attribute__((__noreturn__))
#define __packed __attribute__((__packed__))
#define __aligned(x) __attribute__((__aligned__(x)))
#define __section(s) __attribute__((__section__(s)))
#define __used __attribute__((__used__))
#define __maybe_unused __attribute__((__unused__))
#define __weak __attribute__((__weak__))
#define __printf(a, b) __attribute__((__format__(printf, a, b)))
#define __scanf(a, b) __attribute__((__format__(scanf, a, b)))
#define __cold __attribute__((__cold__))
#define __must_check __attribute__((__warn_unused_result__))

// Functions that must not carry the profiling prologue: code that runs
// before tracing is ready, and tracing itself.
#define notrace __attribute__((__no_instrument_function__))

// Start-up code and data, freed once the system is up.
#define __init __section(".init.text") __cold notrace
#define __initdata __section(".init.data")
#define __initconst __section(".init.rodata")

// Marks the raw user addresses that the assembly user-access routines take
// (asm/uaccess.h); everything above them carries a user_ptr
// (<ovrin/user_ptr.h>), which the compiler keeps apart from kernel pointers.
#define __user

// Marks a pointer to device registers or I/O memory: reached only through
// the I/O accessors.
#define __iomem

#define barrier() __asm__ __volatile__("" ::: "memory")

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#define container_of(ptr, type, member) ((type *)((char *)(ptr) - __builtin_offsetof(type, member)))
#define offsetof(type, member) __builtin_offsetof(type, member)

#define READ_ONCE(x) (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, val) (*(volatile __typeof__(x) *)&(x) = (val))

#define __stringify_1(x) #x
#define __stringify(x) __stringify_1(x)

#ifdef __cplusplus
#define __BEGIN_DECLS extern "C" {
#define __END_DECLS }
#else
#define __BEGIN_DECLS
#define __END_DECLS
#endif
