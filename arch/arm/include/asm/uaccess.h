// Access to user memory from the kernel: the thread's address limit, the
// single-value get_user/put_user and the block copy and clear wrappers.
//
// User addresses are user_ptr values (<ovrin/user_ptr.h>): a kernel pointer
// passed where a user one belongs does not compile.  The wrappers check
// that the whole range lies below the address limit.  Every access runs
// with the user domain opened just for its own duration; the assembly
// routines underneath (the only declarations that still take a raw
// __user pointer) use translated (user-permission) accesses and recover
// from faults through the exception table.
#pragma once

#include <asm/domain.h>
#include <asm/thread_info.h>
#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/string.h>
#include <ovrin/type_traits.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

// The limit of a user thread: the end of user space, where modules start.
#define USER_DS 0xbf000000UL
// No limit: the user-copy interfaces accept kernel addresses too.
#define KERNEL_DS 0UL

typedef unsigned long mm_segment_t;

__BEGIN_DECLS
unsigned long arm_copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long arm_copy_to_user(void __user *to, const void *from, unsigned long n);
unsigned long arm_clear_user(void __user *addr, unsigned long n);
// The access-instruction loops; the caller opens the user domain.
unsigned long __copy_from_user_std(void *to, const void __user *from, unsigned long n);
unsigned long __copy_to_user_std(void __user *to, const void *from, unsigned long n);
unsigned long __clear_user_std(void __user *addr, unsigned long n);
// The long paths of the user copies and arm_clear_user, for user memory
// below the address limit: page by page, each page pinned through the
// address space's page table and copied with the kernel's own routines.
unsigned long __copy_from_user_memcpy(void *to, const void __user *from, unsigned long n);
unsigned long __copy_to_user_memcpy(void __user *to, const void *from, unsigned long n);
unsigned long __clear_user_memset(void __user *addr, unsigned long n);

// Register-convention routines (see getuser.S, putuser.S): called only
// from the inline code below, never as C functions.
void __get_user_1(void);
void __get_user_2(void);
void __get_user_4(void);
void __get_user_8(void);
void __get_user_bad(void);
void __get_user_bad8(void);
void __put_user_1(void);
void __put_user_2(void);
void __put_user_4(void);
void __put_user_8(void);
void __put_user_bad(void);
__END_DECLS

inline mm_segment_t get_fs(void)
{
	return current_thread_info()->addr_limit;
}

// Sets the thread's address limit.  Without a limit the kernel domain is
// switched to manager access, so that the translated accesses of the user
// routines may also reach kernel-only pages.
inline void set_fs(mm_segment_t fs)
{
	current_thread_info()->addr_limit = fs;
	u32 type = fs == KERNEL_DS ? DOMAIN_MANAGER : DOMAIN_CLIENT;
	set_domain((get_domain() & ~domain_mask(DOMAIN_KERNEL)) | domain_val(DOMAIN_KERNEL, type));
}

inline bool uaccess_kernel(void)
{
	return get_fs() == KERNEL_DS;
}

// True when [addr, addr + size) ends at or below the address limit, without
// wrapping around (KERNEL_DS: the end of the address space).
inline bool access_ok(user_ptr<const void> addr, unsigned long size)
{
	u64 limit = u64(u32(get_fs() - 1)) + 1;
	return u64(addr.addr()) + size <= limit;
}

namespace uaccess_detail {

template <class T>
inline constexpr bool is_user_ptr_v = false;
template <class T>
inline constexpr bool is_user_ptr_v<user_ptr<T>> = true;

template <class T>
static __always_inline T from_bits(u64 v)
{
	if constexpr (ovrin::is_pointer_v<T>)
		return reinterpret_cast<T>(static_cast<unsigned long>(v));
	else if constexpr (is_user_ptr_v<T>)
		return T(static_cast<unsigned long>(v));
	else
		return static_cast<T>(v);
}

template <class T>
static __always_inline u64 to_bits(T v)
{
	if constexpr (ovrin::is_pointer_v<T>)
		return reinterpret_cast<unsigned long>(v);
	else if constexpr (is_user_ptr_v<T>)
		return v.addr();
	else
		return static_cast<u64>(v);
}

// Calls a register-convention routine: r0 in and out, r2/r3 as listed.
#define UACCESS_GET_(fn, ...) __asm__ __volatile__("bl " fn : "+r"(r0), __VA_ARGS__ : : "ip", "lr", "cc", "memory")
#define UACCESS_PUT_(fn, ...) __asm__ __volatile__("bl " fn : "+r"(r0) : __VA_ARGS__ : "ip", "lr", "cc", "memory")

// Reads size bytes at addr (limit checked by the caller); 0 or -EFAULT.
template <unsigned long size>
static __always_inline int get(unsigned long addr, u64 *val)
{
	register unsigned long r0 __asm__("r0") = addr;
	register unsigned long r2 __asm__("r2");
	register unsigned long r3 __asm__("r3") = 0;
	u32 ua = uaccess_save_and_enable();
	if constexpr (size == 1)
		UACCESS_GET_("__get_user_1", "=r"(r2));
	else if constexpr (size == 2)
		UACCESS_GET_("__get_user_2", "=r"(r2));
	else if constexpr (size == 4)
		UACCESS_GET_("__get_user_4", "=r"(r2));
	else if constexpr (size == 8)
		UACCESS_GET_("__get_user_8", "=r"(r2), "+r"(r3));
	else
		UACCESS_GET_("__get_user_bad", "=r"(r2));
	uaccess_restore(ua);
	*val = u64(r2) | u64(r3) << 32;
	return int(r0);
}

// Writes the low size bytes of val at addr (limit checked by the caller).
template <unsigned long size>
static __always_inline int put(unsigned long addr, u64 val)
{
	register unsigned long r0 __asm__("r0") = addr;
	register unsigned long r2 __asm__("r2") = u32(val);
	register unsigned long r3 __asm__("r3") = u32(val >> 32);
	u32 ua = uaccess_save_and_enable();
	if constexpr (size == 1)
		UACCESS_PUT_("__put_user_1", "r"(r2));
	else if constexpr (size == 2)
		UACCESS_PUT_("__put_user_2", "r"(r2));
	else if constexpr (size == 4)
		UACCESS_PUT_("__put_user_4", "r"(r2));
	else if constexpr (size == 8)
		UACCESS_PUT_("__put_user_8", "r"(r2), "r"(r3));
	else
		UACCESS_PUT_("__put_user_bad", "r"(r2));
	uaccess_restore(ua);
	return int(r0);
}

#undef UACCESS_GET_
#undef UACCESS_PUT_

} // namespace uaccess_detail

// x = *p from user memory; 0, or -EFAULT with x set to 0.
template <class X, class T>
static __always_inline int get_user(X &x, user_ptr<T> p)
{
	u64 v = 0;
	int err = -EFAULT;
	if (access_ok(p, sizeof(T)))
		err = uaccess_detail::get<sizeof(T)>(p.addr(), &v);
	x = uaccess_detail::from_bits<ovrin::remove_cv_t<T>>(v);
	return err;
}

// *p = x in user memory; 0 or -EFAULT.
template <class X, class T>
static __always_inline int put_user(const X &x, user_ptr<T> p)
{
	static_assert(!ovrin::is_same_v<T, const T>, "put_user through a pointer to const");
	u64 v = uaccess_detail::to_bits<T>(T(x));
	if (!access_ok(p, sizeof(T)))
		return -EFAULT;
	return uaccess_detail::put<sizeof(T)>(p.addr(), v);
}

__BEGIN_DECLS
// The hardened check of a kernel object a user copy of a run-time size
// reads (to_user) or writes: a wrapped or null pointer, a stretch of the
// task's stack, a slab object's edges or the kernel's text stop the
// kernel (mm/usercopy.cpp).
void __check_object_size(void *ptr, unsigned long n, bool to_user);
__END_DECLS

static __always_inline void check_object_size(const void *ptr, unsigned long n, bool to_user)
{
	if (!__builtin_constant_p(n))
		__check_object_size(const_cast<void *>(ptr), n, to_user); // only its address is read
}

// Copies n bytes from user memory; returns the bytes not copied.  Whatever
// was not copied is zeroed, so the kernel buffer never keeps stale data.
static __always_inline unsigned long copy_from_user(void *to, user_ptr<const void> from, unsigned long n)
{
	unsigned long left = n;
	check_object_size(to, n, false);
	if (access_ok(from, n))
		left = arm_copy_from_user(to, reinterpret_cast<const void __user *>(from.addr()), n);
	if (left)
		memset(static_cast<u8 *>(to) + (n - left), 0, left);
	return left;
}

// Copies n bytes from user memory where sleeping is not allowed (page
// faults are disabled: a missing page ends the copy); returns the bytes not
// copied, leaving the rest of the buffer as it was.
inline unsigned long __copy_from_user_inatomic(void *to, user_ptr<const void> from, unsigned long n)
{
	if (!access_ok(from, n))
		return n;
	return arm_copy_from_user(to, reinterpret_cast<const void __user *>(from.addr()), n);
}

// Copies n bytes to user memory; returns the bytes not copied.
static __always_inline unsigned long copy_to_user(user_ptr<void> to, const void *from, unsigned long n)
{
	check_object_size(from, n, true);
	if (!access_ok(to, n))
		return n;
	return arm_copy_to_user(reinterpret_cast<void __user *>(to.addr()), from, n);
}

// For a caller that checked a whole range once with access_ok (a record
// written field by field): a store of v at addr and a copy inside that
// range, without a check of their own.  0 or -EFAULT; the bytes not
// copied.
template <class T>
static __always_inline int put_user_unchecked(T v, user_ptr<void> addr)
{
	return uaccess_detail::put<sizeof(T)>(addr.addr(), uaccess_detail::to_bits<T>(v));
}

inline unsigned long copy_to_user_unchecked(user_ptr<void> to, const void *from, unsigned long n)
{
	return arm_copy_to_user(reinterpret_cast<void __user *>(to.addr()), from, n);
}

// Zeroes n bytes of user memory; returns the bytes not cleared.
inline unsigned long clear_user(user_ptr<void> to, unsigned long n)
{
	if (!access_ok(to, n))
		return n;
	return arm_clear_user(reinterpret_cast<void __user *>(to.addr()), n);
}
