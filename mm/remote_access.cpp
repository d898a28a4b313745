// Reading and writing another address space by address: each page is
// pinned through the space's own areas and rules (so a debugger's forced
// access follows the same path as a fault would) and copied through the
// kernel's mapping of it.
#include <ovrin/highmem.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/string.h>
#include <ovrin/writeback.h>

#include <asm/cacheflush.h>

extern "C" {

int __access_remote_vm(struct task_struct *, struct mm_struct *mm, unsigned long addr, void *buf, int len,
		       unsigned int gup_flags)
{
	if (mmap_read_lock_killable(mm))
		return 0;
	bool write = gup_flags & GUP_WRITE;
	char *p = static_cast<char *>(buf);
	while (len > 0) {
		struct page *page = nullptr;
		struct vm_area_struct *vma = nullptr;
		if (get_user_pages_remote(mm, addr, 1, gup_flags, &page, &vma, nullptr) <= 0)
			break;
		unsigned long offset = addr & (PAGE_SIZE - 1);
		int bytes = int(ovrin::min<unsigned long>(static_cast<unsigned long>(len), PAGE_SIZE - offset));
		char *maddr = static_cast<char *>(kmap(page));
		if (write) {
			copy_to_user_page(vma, page, addr, maddr + offset, p, static_cast<unsigned long>(bytes));
			set_page_dirty_lock(page);
		} else {
			memcpy(p, maddr + offset, size_t(bytes));
		}
		kunmap(page);
		put_page(page);
		len -= bytes;
		p += bytes;
		addr += static_cast<unsigned long>(bytes);
	}
	mmap_read_unlock(mm);
	return int(p - static_cast<char *>(buf));
}

int access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	return __access_remote_vm(nullptr, mm, addr, buf, len, gup_flags);
}

int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	struct mm_struct *mm = get_task_mm(tsk);
	if (!mm)
		return 0;
	int ret = __access_remote_vm(tsk, mm, addr, buf, len, gup_flags);
	mmput(mm);
	return ret;
}

} // extern "C"
