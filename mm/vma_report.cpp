// Naming the file mapped at a user address for a fault report: it runs
// from paths that must not wait (a fault being reported, a signal on its
// way), so every step that could sleep is only tried.
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/vm_area.h>

extern "C" void print_vma_addr(const char *prefix, unsigned long ip)
{
	struct mm_struct *mm = current->mm;
	if (!mm || !mmap_read_trylock(mm))
		return;
	struct vm_area_struct *vma = find_vma(mm, ip);
	if (vma && vma->vm_start <= ip && vma->vm_file) {
		char *buf = reinterpret_cast<char *>(__get_free_page(GFP_NOWAIT));
		if (buf) {
			char *p = d_path(&vma->vm_file->f_path, buf, PAGE_SIZE);
			const char *name = IS_ERR(p) ? "?" : kbasename(p);
			printk("%s%s[%lx+%lx]", prefix, name, vma->vm_start, vma->vm_end - vma->vm_start);
			free_page(reinterpret_cast<unsigned long>(buf));
		}
	}
	mmap_read_unlock(mm);
}
