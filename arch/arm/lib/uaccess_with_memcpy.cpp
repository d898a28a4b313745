// The entry points of user copies and clears: short ones run the
// access-instruction loops with the user domain open; 64 bytes and more
// (512 and more for a copy from user memory) take the long path once the
// user range is known to lie below the address limit, which pins each user page through the address space's
// page table (present, young and user-readable for a source; dirty and
// writable as well for a destination: no fault can come) and copies or
// clears it with the kernel's own block routines.  Those load and store
// whole blocks with the kernel's rights, which the translated one-word
// accesses cannot: a 4 KiB copy costs about half as much.
#include <asm/uaccess.h>
#include <ovrin/export.h>
#include <ovrin/mm_fault.h>
#include <ovrin/pgtable.h>
#include <ovrin/preempt.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

// current_mm and faulthandler_disabled, inline on every long copy.
__always_inline struct mm_struct *own_mm()
{
	return current->mm;
}

__always_inline bool faults_disabled()
{
	return pagefault_disabled() || preempt_count();
}

// Runs fn with the user domain open for exactly its own duration.
template <class F>
unsigned long with_uaccess(F fn)
{
	u32 saved = uaccess_save_and_enable();
	unsigned long left = fn();
	uaccess_restore(saved);
	return left;
}

// The entry of a user page that can be read (and, for write, written)
// without a fault, mapped and locked; false when the page is not there
// yet, old, or not open to user space that way.  A page without the user
// bit (an inaccessible mapping) is readable by the kernel's own loads, so
// the bit is what keeps such a page out.
bool pin_user_page(struct mm_struct *mm, unsigned long addr, bool write, pte_t **ptep, spinlock_t **ptlp)
{
	pmd_t *pmd = pmd_offset(mm, addr);
	if (pmd_none(pmd) || pmd_bad(pmd))
		return false;
	spinlock_t *ptl;
	pte_t *pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
	pte_t v = *pte;
	bool ok = pte_present(v) && pte_young(v) && (v & L_PTE_USER);
	if (write)
		ok = ok && pte_write(v) && pte_dirty(v);
	if (!ok) {
		pte_unmap_unlock(pte, ptl);
		return false;
	}
	*ptep = pte;
	*ptlp = ptl;
	return true;
}

// One user access that faults the page at addr in for the way it is
// used; false when that fails.
bool touch_user_page(unsigned long addr, bool write)
{
	if (write)
		return !put_user(u8(0), user_ptr<u8>(addr));
	u8 b;
	return !get_user(b, user_ptr<const u8>(addr));
}

// Page by page: pin the page (a one-byte user access faults it in when it
// is not there, and a failed access ends the work), then run op over the
// rest of the page.  A page the access reached but that still cannot be
// pinned (not in this space's tables) goes through the access-instruction
// loop std instead, so the work always moves on.  The bytes not done.
template <class Op, class Std>
unsigned long pinned_loop(unsigned long to, unsigned long n, bool write, bool take_lock, Op op, Std std)
{
	struct mm_struct *mm = own_mm();
	if (take_lock)
		mmap_read_lock(mm);
	while (n) {
		unsigned long chunk = (~to & ~PAGE_MASK) + 1;
		if (chunk > n)
			chunk = n;
		pte_t *pte;
		spinlock_t *ptl;
		if (!pin_user_page(mm, to, write, &pte, &ptl)) {
			if (take_lock)
				mmap_read_unlock(mm);
			if (!touch_user_page(to, write))
				return n;
			if (take_lock)
				mmap_read_lock(mm);
			if (!pin_user_page(mm, to, write, &pte, &ptl)) {
				u32 saved = uaccess_save_and_enable();
				unsigned long left = std(to, chunk);
				uaccess_restore(saved);
				if (left) {
					if (take_lock)
						mmap_read_unlock(mm);
					return n - chunk + left;
				}
				to += chunk;
				n -= chunk;
				continue;
			}
		}
		u32 saved = uaccess_save_and_enable();
		op(reinterpret_cast<void *>(to), chunk);
		uaccess_restore(saved);
		to += chunk;
		n -= chunk;
		pte_unmap_unlock(pte, ptl);
	}
	if (take_lock)
		mmap_read_unlock(mm);
	return 0;
}

// A source shorter than this is read with the translated loads: pinning
// its page (the map lock, the table walk and the entry's lock) costs more
// than the block loads save on a short copy.
constexpr unsigned long FROM_USER_PIN_MIN = 512;

} // namespace

extern "C" unsigned long __copy_to_user_memcpy(void __user *to, const void *from, unsigned long n)
{
	if (uaccess_kernel()) {
		memcpy((void *)to, from, n);
		return 0;
	}
	// A thread without an address space has no table to pin through.
	if (!own_mm())
		return with_uaccess([&] { return __copy_to_user_std(to, from, n); });
	const char *src = static_cast<const char *>(from);
	return pinned_loop(
		reinterpret_cast<unsigned long>(to), n, true, !faults_disabled(),
		[&](void *dst, unsigned long len) {
			memcpy(dst, src, len);
			src += len;
		},
		[&](unsigned long dst, unsigned long len) {
			unsigned long left = __copy_to_user_std(reinterpret_cast<void __user *>(dst), src, len);
			src += len - left;
			return left;
		});
}

extern "C" unsigned long __copy_from_user_memcpy(void *to, const void __user *from, unsigned long n)
{
	// Without a limit the source may be anywhere in the kernel: the
	// access-instruction loop keeps its fault recovery.
	if (uaccess_kernel() || !own_mm())
		return with_uaccess([&] { return __copy_from_user_std(to, from, n); });
	char *dst = static_cast<char *>(to);
	return pinned_loop(
		reinterpret_cast<unsigned long>(from), n, false, !faults_disabled(),
		[&](void *src, unsigned long len) {
			memcpy(dst, src, len);
			dst += len;
		},
		[&](unsigned long src, unsigned long len) {
			unsigned long left = __copy_from_user_std(dst, reinterpret_cast<const void __user *>(src), len);
			dst += len - left;
			return left;
		});
}

extern "C" unsigned long __clear_user_memset(void __user *addr, unsigned long n)
{
	if (uaccess_kernel()) {
		memset((void *)addr, 0, n);
		return 0;
	}
	if (!own_mm())
		return with_uaccess([&] { return __clear_user_std(addr, n); });
	return pinned_loop(
		reinterpret_cast<unsigned long>(addr), n, true, true,
		[](void *dst, unsigned long len) { memset(dst, 0, len); },
		[](unsigned long dst, unsigned long len) {
			// The clear reports the whole length on a fault.
			return __clear_user_std(reinterpret_cast<void __user *>(dst), len);
		});
}

extern "C" unsigned long arm_copy_from_user(void *to, const void __user *from, unsigned long n)
{
	if (n < 64)
		return with_uaccess([&] { return __copy_from_user_std(to, from, n); });
	if (!access_ok(user_ptr<const void>(reinterpret_cast<unsigned long>(from)), n))
		return n;
	if (n < FROM_USER_PIN_MIN)
		return with_uaccess([&] { return __copy_from_user_std(to, from, n); });
	return __copy_from_user_memcpy(to, from, n);
}
EXPORT_SYMBOL_GPL(arm_copy_from_user);

extern "C" unsigned long arm_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (n < 64)
		return with_uaccess([&] { return __copy_to_user_std(to, from, n); });
	// A destination reaching past the address limit gets nothing: all n
	// bytes are reported as not copied.
	if (!access_ok(user_ptr<const void>(reinterpret_cast<unsigned long>(to)), n))
		return n;
	return __copy_to_user_memcpy(to, from, n);
}
EXPORT_SYMBOL_GPL(arm_copy_to_user);

extern "C" unsigned long arm_clear_user(void __user *addr, unsigned long n)
{
	if (n < 64)
		return with_uaccess([&] { return __clear_user_std(addr, n); });
	if (!access_ok(user_ptr<const void>(reinterpret_cast<unsigned long>(addr)), n))
		return n;
	return __clear_user_memset(addr, n);
}
