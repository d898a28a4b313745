// Memory domains and the domain access control register.
//
// Every mapping belongs to one of four domains: 0 kernel, 1 user, 2 I/O,
// 3 vectors.  While the kernel runs, the user domain has no access, so a
// stray kernel pointer into user space faults instead of reading user data;
// the user-access routines switch it to client access (permissions checked
// against the page tables) for their own duration only.
#pragma once

#define DOMAIN_KERNEL 0
#define DOMAIN_USER 1
#define DOMAIN_IO 2
#define DOMAIN_VECTORS 3

#define DOMAIN_NOACCESS 0
#define DOMAIN_CLIENT 1
#define DOMAIN_MANAGER 3

#define domain_mask(dom) (3 << (2 * (dom)))
#define domain_val(dom, type) ((type) << (2 * (dom)))

// Kernel running: user domain closed (0x51).
#define DACR_KERNEL                                                                            \
	(domain_val(DOMAIN_KERNEL, DOMAIN_CLIENT) | domain_val(DOMAIN_USER, DOMAIN_NOACCESS) | \
	 domain_val(DOMAIN_IO, DOMAIN_CLIENT) | domain_val(DOMAIN_VECTORS, DOMAIN_CLIENT))
// User access open, as while user code runs (0x55).
#define DACR_UACCESS (DACR_KERNEL | domain_val(DOMAIN_USER, DOMAIN_CLIENT))

#ifndef __ASSEMBLY__
#include <asm/cp15.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

static_assert(DACR_KERNEL == 0x51 && DACR_UACCESS == 0x55, "domain register values");

static __always_inline u32 get_domain(void)
{
	return u32(cp15_read<3>());
}

static __always_inline void set_domain(u32 v)
{
	cp15_write<3>(v);
}

// Opens the user domain and returns the previous register value, which the
// caller hands back to uaccess_restore when its access is done.
static __always_inline u32 uaccess_save_and_enable(void)
{
	u32 old = get_domain();
	set_domain((old & ~domain_mask(DOMAIN_USER)) | domain_val(DOMAIN_USER, DOMAIN_CLIENT));
	return old;
}

static __always_inline void uaccess_restore(u32 old)
{
	set_domain(old);
}
#endif
