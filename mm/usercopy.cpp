// Checked and fault-tolerant kernel copies.  A user copy of a run-time size
// first checks the kernel object it reads or writes: a wrapped or null
// pointer, a stretch that leaves the task's stack, a slab object's
// user-copy window or the kernel's text stop the kernel rather than leak
// or overwrite memory nobody meant to expose.  The nofault copies reach
// addresses that may be invalid with page faults off, so a bad one comes
// back as -EFAULT instead of an oops.
#include <asm/fault.h>
#include <asm/thread_info.h>
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/jump_label.h>
#include <ovrin/kstrtox.h>
#include <ovrin/mm.h>
#include <ovrin/page-flags.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sections.h>
#include <ovrin/slab.h>
#include <ovrin/uaccess.h>

namespace {

enum stack_object {
	BAD_STACK = -1,
	NOT_STACK = 0,
	GOOD_STACK = 2,
};

stack_object check_stack_object(const void *obj, unsigned long len)
{
	auto *stack = static_cast<const char *>(task_stack_page(current));
	if (!stack)
		return NOT_STACK;
	const char *stackend = stack + THREAD_SIZE;
	auto *p = static_cast<const char *>(obj);
	if (p + len <= stack || stackend <= p)
		return NOT_STACK;
	if (p < stack || p + len > stackend)
		return BAD_STACK;
	return GOOD_STACK;
}

void check_bogus_address(unsigned long ptr, unsigned long n, bool to_user)
{
	if (ptr + (n - 1) < ptr)
		usercopy_abort("wrapped address", nullptr, to_user, 0, ptr + n);
	// The null pointer and what a zero-size allocation hands out.
	if (ptr <= 16)
		usercopy_abort("null address", nullptr, to_user, ptr, n);
}

void check_heap_object(const void *ptr, unsigned long n, bool to_user)
{
	// The linear map of low memory: every frame there has its descriptor.
	unsigned long a = reinterpret_cast<unsigned long>(ptr);
	if (a < PAGE_OFFSET || a >= reinterpret_cast<unsigned long>(high_memory))
		return;
	struct page *page = compound_head(virt_to_page(ptr));
	if (PageSlab(page))
		__check_heap_object(ptr, n, page, to_user);
}

void check_kernel_text_object(unsigned long ptr, unsigned long n, bool to_user)
{
	unsigned long textlow = reinterpret_cast<unsigned long>(_stext);
	unsigned long texthigh = reinterpret_cast<unsigned long>(_etext);
	if (ptr < texthigh && ptr + n > textlow)
		usercopy_abort("kernel text", nullptr, to_user, ptr - textlow, n);
}

void report(const char *prefix, const char *name, const char *detail, bool to_user, unsigned long offset,
	    unsigned long len)
{
	printk(KERN_EMERG "%sKernel memory %s attempt detected %s %s%s%s%s (offset %lu, size %lu)!\n", prefix,
	       to_user ? "exposure" : "overwrite", to_user ? "from" : "to", name ? name : "unknown?!",
	       detail ? " '" : "", detail ? detail : "", detail ? "'" : "", offset, len);
}

// What hardened_usercopy= asked for; the late initcall below turns it into
// the bypass key once, before user space runs.
bool enable_checks __initdata = true;

int __init parse_hardened_usercopy(char *str)
{
	if (kstrtobool(str, &enable_checks))
		pr_warn("usercopy: Invalid option string for hardened_usercopy: '%s'\n", str);
	return 1;
}
__setup("hardened_usercopy=", parse_hardened_usercopy);

// Runs a copy with the given address limit and page faults off, so that a
// fault ends it at its fix-up.
template <typename F>
auto nofault(mm_segment_t limit, F copy)
{
	mm_segment_t old = get_fs();
	set_fs(limit);
	pagefault_disable();
	auto ret = copy();
	pagefault_enable();
	set_fs(old);
	return ret;
}

} // namespace

extern "C" {

DEFINE_STATIC_KEY_FALSE(bypass_usercopy_checks);

int __init set_hardened_usercopy(void)
{
	if (!enable_checks)
		static_branch_enable(&bypass_usercopy_checks);
	return 0;
}
late_initcall(set_hardened_usercopy);

void usercopy_abort(const char *name, const char *detail, bool to_user, unsigned long offset, unsigned long len)
{
	report("usercopy: ", name, detail, to_user, offset, len);
	BUG();
}

__cold void usercopy_warn(const char *name, const char *detail, bool to_user, unsigned long offset, unsigned long len)
{
	static bool warned;
	if (warned)
		return;
	warned = true;
	WARN(1,
	     "Bad or missing usercopy whitelist? Kernel memory %s attempt detected %s %s%s%s%s (offset %lu, size "
	     "%lu)!\n",
	     to_user ? "exposure" : "overwrite", to_user ? "from" : "to", name ? name : "unknown?!", detail ? " '" : "",
	     detail ? detail : "", detail ? "'" : "", offset, len);
}

void __check_object_size(void *ptr, unsigned long n, bool to_user)
{
	if (static_branch_unlikely(&bypass_usercopy_checks) || !n)
		return;
	unsigned long p = reinterpret_cast<unsigned long>(ptr);
	check_bogus_address(p, n, to_user);
	switch (check_stack_object(ptr, n)) {
	case NOT_STACK:
		break;
	case GOOD_STACK:
		return;
	case BAD_STACK:
		usercopy_abort("process stack", nullptr, to_user, 0, n);
	}
	check_heap_object(ptr, n, to_user);
	check_kernel_text_object(p, n, to_user);
}
EXPORT_SYMBOL_GPL(__check_object_size);

long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	if (!copy_from_kernel_nofault_allowed(src, size))
		return -ERANGE;
	unsigned long left = nofault(KERNEL_DS, [&] {
		check_object_size(dst, size, false);
		return __copy_from_user_inatomic(dst, user_ptr<const void>(reinterpret_cast<unsigned long>(src)), size);
	});
	return left ? -EFAULT : 0;
}

long copy_to_kernel_nofault(void *dst, const void *src, size_t size)
{
	unsigned long left = nofault(KERNEL_DS, [&] {
		return copy_to_user(user_ptr<void>(reinterpret_cast<unsigned long>(dst)), src, size);
	});
	return left ? -EFAULT : 0;
}

long copy_from_user_nofault(void *dst, user_ptr<const void> src, size_t size)
{
	unsigned long left = nofault(USER_DS, [&]() -> unsigned long {
		if (!access_ok(src, size))
			return size;
		check_object_size(dst, size, false);
		return __copy_from_user_inatomic(dst, src, size);
	});
	return left ? -EFAULT : 0;
}

long copy_to_user_nofault(user_ptr<void> dst, const void *src, size_t size)
{
	unsigned long left = nofault(USER_DS, [&] { return copy_to_user(dst, src, size); });
	return left ? -EFAULT : 0;
}

long strncpy_from_kernel_nofault(char *dst, const void *unsafe_addr, long count)
{
	if (count <= 0)
		return 0;
	if (!copy_from_kernel_nofault_allowed(unsafe_addr, size_t(count)))
		return -ERANGE;
	auto *src = static_cast<const char *>(unsafe_addr);
	long n = 0;
	long err = 0;
	nofault(KERNEL_DS, [&] {
		do {
			char c;
			if (__copy_from_user_inatomic(
				    &c, user_ptr<const void>(reinterpret_cast<unsigned long>(src + n)), 1)) {
				dst[n] = 0;
				err = -EFAULT;
				n++;
				break;
			}
			dst[n++] = c;
			if (!c)
				break;
		} while (n < count);
		return 0;
	});
	// Always terminated: a copy cut at count keeps count - 1 characters.
	dst[n - 1] = 0;
	return err ? err : n;
}

long strncpy_from_user_nofault(char *dst, user_ptr<const void> unsafe_addr, long count)
{
	if (count <= 0)
		return 0;
	long ret = nofault(USER_DS, [&] { return strncpy_from_user(dst, unsafe_addr.cast<const char>(), count); });
	if (ret >= count) {
		ret = count;
		dst[ret - 1] = 0;
	} else if (ret > 0) {
		ret++;
	}
	return ret;
}

long strnlen_user_nofault(user_ptr<const void> unsafe_addr, long count)
{
	return nofault(USER_DS, [&] { return strnlen_user(unsafe_addr.cast<const char>(), count); });
}

} // extern "C"
