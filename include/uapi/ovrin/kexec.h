/* kexec_load: the flags, the architecture field and the segment record
 * (the kernel has its own, with the buffer a user pointer). */
#pragma once

#include "types.h"

/* The image is started on a panic or oops, from the crash region. */
#define KEXEC_ON_CRASH 0x00000001
#define KEXEC_PRESERVE_CONTEXT 0x00000002
/* The top half names the image's architecture: 0 or ARM. */
#define KEXEC_ARCH_MASK 0xffff0000
#define KEXEC_ARCH_DEFAULT (0 << 16)
#define KEXEC_ARCH_ARM (40 << 16)

#define KEXEC_SEGMENT_MAX 16

#ifndef __KERNEL__
/* One piece of the image: bufsz bytes at buf for memsz bytes of physical
 * memory at mem (the rest zeroed). */
struct kexec_segment {
	const void *buf;
	__kernel_size_t bufsz;
	const void *mem;
	__kernel_size_t memsz;
};
#endif
