// User memory access beyond the architecture's primitives: the out-of-line
// copy wrappers, user strings and zero checks of user structures.
#pragma once

#include <asm/uaccess.h>
#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/types.h>

__BEGIN_DECLS
unsigned long _copy_from_user(void *to, user_ptr<const void> from, unsigned long n);
unsigned long _copy_to_user(user_ptr<void> to, const void *from, unsigned long n);
long strncpy_from_user(char *dst, user_ptr<const char> src, long count);
long strnlen_user(user_ptr<const char> str, long count);
int check_zeroed_user(user_ptr<const void> from, size_t size);
// Makes every page of [uaddr, uaddr + size) present and writable, changing
// no byte, so that a copy that follows faults only if the memory changes
// meanwhile: 0, or -EFAULT when some page cannot be written.
int fault_in_user_range(user_ptr<void> uaddr, size_t size);

// Kernel memory read or written with faults turned into a result instead of
// an oops: 0, -EFAULT, or (reads only) -ERANGE for a source the platform
// refuses to probe.
long copy_from_kernel_nofault(void *dst, const void *src, size_t size);
long copy_to_kernel_nofault(void *dst, const void *src, size_t size);

// Reports of the hardened user-copy checks: a copy to or from a kernel
// object that would cross its bounds.
__noreturn void usercopy_abort(const char *name, const char *detail, bool to_user, unsigned long offset,
			       unsigned long len);
void usercopy_warn(const char *name, const char *detail, bool to_user, unsigned long offset, unsigned long len);
// On when hardened_usercopy= turned the checks off: every check then
// returns at once.  Set once at boot by the late initcall.
extern struct static_key_false bypass_usercopy_checks;
int set_hardened_usercopy(void);

// User memory read or written with page faults off: 0 or -EFAULT.
long copy_from_user_nofault(void *dst, user_ptr<const void> src, size_t size);
long copy_to_user_nofault(user_ptr<void> dst, const void *src, size_t size);
// A string copied with faults off, always terminated: the bytes read with
// the zero, -EFAULT after a fault, -ERANGE (kernel) for a refused source.
long strncpy_from_kernel_nofault(char *dst, const void *unsafe_addr, long count);
long strncpy_from_user_nofault(char *dst, user_ptr<const void> unsafe_addr, long count);
long strnlen_user_nofault(user_ptr<const void> unsafe_addr, long count);
__END_DECLS

// While page faults are disabled a user access that faults is not
// resolved: it takes its exception fix-up (a short count or -EFAULT).
// Such sections (atomic page maps among them) nest.
inline void pagefault_disable(void)
{
	get_current()->pagefault_disabled++;
	barrier();
}

inline void pagefault_enable(void)
{
	barrier();
	get_current()->pagefault_disabled--;
}

inline bool pagefault_disabled(void)
{
	return get_current()->pagefault_disabled != 0;
}

// The first address past what the thread may reach (all ones without a
// limit), for the user-string routines that bound their scan by it.
inline unsigned long user_addr_max(void)
{
	mm_segment_t fs = get_fs();
	return fs == KERNEL_DS ? ~0UL : fs;
}

// Copies a structure that may have grown or shrunk since user space was
// built: a shorter user copy leaves the kernel's extra fields zero; a
// longer one is accepted only when its extra bytes are all zero (-E2BIG
// otherwise).  0, -E2BIG or -EFAULT.
inline __must_check int copy_struct_from_user(void *dst, size_t ksize, user_ptr<const void> src, size_t usize)
{
	size_t size = ksize < usize ? ksize : usize;
	size_t rest = (ksize > usize ? ksize : usize) - size;
	if (usize < ksize) {
		memset(static_cast<char *>(dst) + size, 0, rest);
	} else if (usize > ksize) {
		int ret = check_zeroed_user(src.cast<const char>() + long(size), rest);
		if (ret <= 0)
			return ret ? ret : -E2BIG;
	}
	if (copy_from_user(dst, src, size))
		return -EFAULT;
	return 0;
}
