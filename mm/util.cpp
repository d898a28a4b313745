// Small memory services many subsystems share: copies of kernel strings and
// buffers and of user memory, allocations that may be large (kmalloc first,
// vmalloc as fallback), the virtual-memory commitment policy and its
// settings, and the
// classification of pages by how they are mapped.
#include <ovrin/export.h>
#include <asm/uaccess.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/limits.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/printk.h>
#include <ovrin/sections.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/swapfile.h>
#include <ovrin/sysctl.h>
#include <ovrin/uaccess.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmalloc.h>

extern "C" {
int sysctl_overcommit_memory = OVERCOMMIT_GUESS;
int sysctl_overcommit_ratio = 50;
unsigned long sysctl_overcommit_kbytes;
unsigned long sysctl_user_reserve_kbytes = 128UL << 10;
unsigned long sysctl_admin_reserve_kbytes = 8UL << 10;
int sysctl_max_map_count = 65530;
// The system's committed virtual memory, in pages.
s64 vm_committed_as;
}

namespace {

bool is_kernel_rodata(const void *p)
{
	auto a = reinterpret_cast<unsigned long>(p);
	return a >= reinterpret_cast<unsigned long>(__start_rodata) &&
	       a < reinterpret_cast<unsigned long>(__end_rodata);
}

unsigned long caller_ip()
{
	return reinterpret_cast<unsigned long>(__builtin_return_address(0));
}

// A user length the copies accept: at most the largest int.
bool user_len_too_large(size_t len)
{
	return WARN_ON_ONCE(len > size_t(INT_MAX));
}

} // namespace

extern "C" void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kmalloc_track_caller(len, gfp, caller_ip());
	if (p)
		memcpy(p, src, len);
	return p;
}

extern "C" char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	if (!s)
		return nullptr;
	auto *p = static_cast<char *>(__kmalloc_track_caller(len + 1, gfp, caller_ip()));
	if (p) {
		memcpy(p, s, len);
		p[len] = '\0';
	}
	return p;
}

extern "C" char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	auto *p = static_cast<char *>(__kmalloc_track_caller(len + 1, gfp, caller_ip()));
	if (p) {
		memcpy(p, s, len);
		p[len] = '\0';
	}
	return p;
}

extern "C" char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	auto *p = static_cast<char *>(__kmalloc_track_caller(len, gfp, caller_ip()));
	if (p)
		memcpy(p, s, len);
	return p;
}

extern "C" const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(s))
		return s;
	return kstrdup(s, gfp);
}

extern "C" void kfree_const(const void *x)
{
	if (!is_kernel_rodata(x))
		kfree(x);
}

extern "C" void *memdup_user(user_ptr<const void> src, size_t len)
{
	if (user_len_too_large(len))
		return ERR_PTR(-EFAULT);
	void *p = __kmalloc_track_caller(len, GFP_USER | __GFP_NOWARN, caller_ip());
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

extern "C" void *vmemdup_user(user_ptr<const void> src, size_t len)
{
	if (user_len_too_large(len))
		return ERR_PTR(-EFAULT);
	void *p = kvmalloc(len, GFP_USER);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kvfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

extern "C" void *memdup_user_nul(user_ptr<const void> src, size_t len)
{
	if (user_len_too_large(len))
		return ERR_PTR(-EFAULT);
	// The copy and its NUL must fit the largest block: a caller's bound
	// of the block's size leaves its NUL a page order past it, and asking
	// the allocator for that would warn at any writer's will.
	if (len >= PAGE_SIZE << (MAX_ORDER - 1))
		return ERR_PTR(-ENOMEM);
	auto *p = static_cast<char *>(__kmalloc_track_caller(len + 1, GFP_KERNEL, caller_ip()));
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	p[len] = '\0';
	return p;
}

extern "C" char *strndup_user(user_ptr<const char> s, long n)
{
	long length = strnlen_user(s, n);
	if (!length)
		return static_cast<char *>(ERR_PTR(-EFAULT));
	if (length > n)
		return static_cast<char *>(ERR_PTR(-EINVAL));
	auto *p = static_cast<char *>(memdup_user(s, size_t(length)));
	if (IS_ERR(p))
		return p;
	p[length - 1] = '\0';
	return p;
}

extern "C" void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	// Atomic and restricted callers cannot take vmalloc's sleeping paths.
	if ((flags & GFP_KERNEL) != GFP_KERNEL)
		return __kmalloc(size, flags);

	gfp_t kmalloc_flags = flags;
	if (size > PAGE_SIZE) {
		kmalloc_flags |= __GFP_NOWARN;
		if (!(kmalloc_flags & __GFP_RETRY_MAYFAIL))
			kmalloc_flags |= __GFP_NORETRY;
	}
	void *p = __kmalloc(size, kmalloc_flags);
	if (p || size <= PAGE_SIZE)
		return p;

	if (size > size_t(INT_MAX)) {
		WARN_ON_ONCE(!(flags & __GFP_NOWARN));
		return nullptr;
	}
	return __vmalloc_node(size, 1, flags, node, __builtin_return_address(0));
}

// An array of n elements of size bytes: none when the product overflows.
extern "C" void *kvmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kvmalloc_node(bytes, flags, NUMA_NO_NODE);
}

// An area made anonymous drops the placeholder operations a new area has.
extern "C" void vma_set_anonymous(struct vm_area_struct *vma)
{
	vma->vm_ops = nullptr;
}

extern "C" void kvfree(const void *addr)
{
	if (is_vmalloc_addr(addr))
		vfree(addr);
	else
		kfree(addr);
}

extern "C" void kvfree_sensitive(const void *addr, size_t len)
{
	if (!ZERO_OR_NULL_PTR(addr)) {
		memset(const_cast<void *>(addr), 0, len);
		barrier(); // the clearing is not optimised away
		kvfree(addr);
	}
}

extern "C" void *kvrealloc(const void *p, size_t oldsize, size_t newsize, gfp_t flags)
{
	if (oldsize >= newsize)
		return const_cast<void *>(p);
	void *n = kvmalloc(newsize, flags);
	if (!n)
		return nullptr;
	memcpy(n, p, oldsize);
	kvfree(p);
	return n;
}

extern "C" void *__vmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return __vmalloc(bytes, flags);
}

extern "C" void *vmalloc_array(size_t n, size_t size)
{
	return __vmalloc_array(n, size, GFP_KERNEL);
}

extern "C" void *__vcalloc(size_t n, size_t size, gfp_t flags)
{
	return __vmalloc_array(n, size, flags | __GFP_ZERO);
}

extern "C" void *vcalloc(size_t n, size_t size)
{
	return __vmalloc_array(n, size, GFP_KERNEL | __GFP_ZERO);
}

extern "C" unsigned long vm_commit_limit(void)
{
	unsigned long allowed;
	if (sysctl_overcommit_kbytes)
		allowed = sysctl_overcommit_kbytes >> (PAGE_SHIFT - 10);
	else
		allowed = u64(totalram_pages()) * unsigned(sysctl_overcommit_ratio) / 100;
	return allowed + total_swap_pages;
}

extern "C" unsigned long vm_memory_committed(void)
{
	return vm_committed_as > 0 ? static_cast<unsigned long>(vm_committed_as) : 0;
}

extern "C" void sync_overcommit_as(void)
{
}

extern "C" int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin)
{
	vm_committed_as += pages;

	if (sysctl_overcommit_memory == OVERCOMMIT_ALWAYS)
		return 0;
	if (sysctl_overcommit_memory == OVERCOMMIT_GUESS) {
		if (pages <= long(totalram_pages() + total_swap_pages))
			return 0;
	} else {
		long allowed = long(vm_commit_limit());
		if (!cap_sys_admin)
			allowed -= long(sysctl_admin_reserve_kbytes >> (PAGE_SHIFT - 10));
		if (mm) {
			long reserve = long(sysctl_user_reserve_kbytes >> (PAGE_SHIFT - 10));
			long share = long(mm->total_vm / 32);
			allowed -= share < reserve ? share : reserve;
		}
		if (vm_committed_as < allowed)
			return 0;
	}
	vm_committed_as -= pages;
	return -ENOMEM;
}

extern "C" void vm_acct_memory(long pages)
{
	vm_committed_as += pages;
}

extern "C" void vm_unacct_memory(long pages)
{
	vm_committed_as -= pages;
}

// A swap-cache page belongs to its swap space; an anonymous page to none.
extern "C" struct address_space *page_mapping(struct page *page)
{
	page = compound_head(page);
	if (unlikely(PageSlab(page)))
		return nullptr;
	if (unlikely(PageSwapCache(page)))
		return swap_address_space(swp_entry_t{page_private(page)});
	unsigned long mapping = reinterpret_cast<unsigned long>(page->mapping);
	if (mapping & PAGE_MAPPING_ANON)
		return nullptr;
	return reinterpret_cast<struct address_space *>(mapping & ~PAGE_MAPPING_FLAGS);
}

// The handlers of the commitment settings.  A new mode is parsed into a
// temporary, so that a value out of range leaves the mode as it was.
extern "C" int overcommit_policy_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (!write)
		return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	struct ctl_table t = *table;
	int new_policy = -1;
	t.data = &new_policy;
	int ret = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (ret || new_policy == -1)
		return ret;
	// One CPU: the counter has no per-CPU parts to fold first.
	if (new_policy == OVERCOMMIT_NEVER)
		sync_overcommit_as();
	sysctl_overcommit_memory = new_policy;
	return 0;
}

// The ratio and the size in KiB are two ways of stating the limit: setting
// one clears the other.
extern "C" int overcommit_ratio_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (ret == 0 && write)
		sysctl_overcommit_kbytes = 0;
	return ret;
}

extern "C" int overcommit_kbytes_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	if (ret == 0 && write)
		sysctl_overcommit_ratio = 0;
	return ret;
}

extern "C" struct address_space *page_mapping_file(struct page *page)
{
	if (PageSwapCache(page))
		return nullptr;
	return page_mapping(page);
}

extern "C" void *page_rmapping(struct page *page)
{
	return reinterpret_cast<void *>(reinterpret_cast<unsigned long>(compound_head(page)->mapping) &
					~PAGE_MAPPING_FLAGS);
}

extern "C" struct anon_vma *page_anon_vma(struct page *page)
{
	auto m = reinterpret_cast<unsigned long>(compound_head(page)->mapping);
	if ((m & PAGE_MAPPING_FLAGS) != PAGE_MAPPING_ANON)
		return nullptr;
	return reinterpret_cast<struct anon_vma *>(m & ~PAGE_MAPPING_FLAGS);
}

extern "C" bool page_mapped(struct page *page)
{
	if (!PageCompound(page))
		return atomic_read(&page->_mapcount) >= 0;
	page = compound_head(page);
	if (atomic_read(compound_mapcount_ptr(page)) >= 0)
		return true;
	for (unsigned long i = 0, n = 1UL << compound_order(page); i < n; i++)
		if (atomic_read(&page[i]._mapcount) >= 0)
			return true;
	return false;
}

extern "C" int __page_mapcount(struct page *page)
{
	int ret = atomic_read(&page->_mapcount) + 1;
	struct page *head = compound_head(page);
	if (PageAnon(head))
		ret += atomic_read(compound_mapcount_ptr(head)) + 1;
	return ret;
}

extern "C" int memcmp_pages(struct page *page1, struct page *page2)
{
	const void *a = kmap_atomic(page1);
	const void *b = kmap_atomic(page2);
	int ret = memcmp(a, b, PAGE_SIZE);
	kunmap_atomic(const_cast<void *>(b));
	kunmap_atomic(const_cast<void *>(a));
	return ret;
}

// Exported to modules.
EXPORT_SYMBOL(kstrdup);
