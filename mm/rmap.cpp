// The anonymous side of the reverse map: anon_vma families and the chains
// linking areas to them (prepare, clone at split and merge, fork, unlink),
// the per-page map counts and the page's binding to its anon_vma, and the
// address where an area maps a page.
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/mlock.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmap.h>
#include <ovrin/page-flags.h>
#include <ovrin/pgtable.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rmap.h>
#include <ovrin/slab.h>
#include <ovrin/vmstat.h>

namespace {

constinit struct kmem_cache *anon_vma_cachep = nullptr;
constinit struct kmem_cache *anon_vma_chain_cachep = nullptr;

// Runs once per slab object: the lock and tree outlive a free (readers
// that found the object through a page may still take the lock).
void anon_vma_ctor(void *data)
{
	auto *anon_vma = static_cast<struct anon_vma *>(data);
	init_rwsem(&anon_vma->rwsem);
	atomic_set(&anon_vma->refcount, 0);
	anon_vma->rb_root = RB_ROOT_CACHED;
}

struct anon_vma *anon_vma_alloc()
{
	auto *anon_vma = static_cast<struct anon_vma *>(kmem_cache_alloc(anon_vma_cachep, GFP_KERNEL));
	if (anon_vma) {
		atomic_set(&anon_vma->refcount, 1);
		anon_vma->num_children = 0;
		anon_vma->num_active_vmas = 0;
		anon_vma->parent = anon_vma;
		anon_vma->root = anon_vma;
	}
	return anon_vma;
}

void anon_vma_free(struct anon_vma *anon_vma)
{
	// A reader that locked the root without a reference must be out
	// before the object can be reused.
	if (rwsem_is_locked(&anon_vma->root->rwsem)) {
		anon_vma_lock_write(anon_vma);
		anon_vma_unlock_write(anon_vma);
	}
	kmem_cache_free(anon_vma_cachep, anon_vma);
}

struct anon_vma_chain *anon_vma_chain_alloc(gfp_t gfp)
{
	return static_cast<struct anon_vma_chain *>(kmem_cache_alloc(anon_vma_chain_cachep, gfp));
}

void anon_vma_chain_free(struct anon_vma_chain *avc)
{
	kmem_cache_free(anon_vma_chain_cachep, avc);
}

void anon_vma_chain_link(struct vm_area_struct *vma, struct anon_vma_chain *avc, struct anon_vma *anon_vma)
{
	avc->vma = vma;
	avc->anon_vma = anon_vma;
	list_add(&avc->same_vma, &vma->anon_vma_chain);
	anon_vma_interval_tree_insert(avc, &anon_vma->rb_root);
}

// Switches the held family lock to root's (all anon_vmas of one area share
// a root, so a switch means a broken invariant).
struct anon_vma *lock_anon_vma_root(struct anon_vma *root, struct anon_vma *anon_vma)
{
	struct anon_vma *new_root = anon_vma->root;
	if (new_root != root) {
		if (WARN_ON_ONCE(root))
			up_write(&root->rwsem);
		root = new_root;
		down_write(&root->rwsem);
	}
	return root;
}

void unlock_anon_vma_root(struct anon_vma *root)
{
	if (root)
		up_write(&root->rwsem);
}

void __page_set_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, bool exclusive)
{
	struct anon_vma *anon_vma = vma->anon_vma;
	BUG_ON(!anon_vma);
	if (PageAnon(page))
		return;
	// A page mapped again without exclusivity may be reached by any
	// member of the family.
	if (!exclusive)
		anon_vma = anon_vma->root;
	WRITE_ONCE(page->mapping, reinterpret_cast<struct address_space *>(reinterpret_cast<unsigned long>(anon_vma) +
									   PAGE_MAPPING_ANON));
	page->index = ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
}

} // namespace

extern "C" {

void anon_vma_init(void)
{
	anon_vma_cachep = kmem_cache_create("anon_vma", sizeof(struct anon_vma), 0, SLAB_TYPESAFE_BY_RCU | SLAB_PANIC,
					    anon_vma_ctor);
	anon_vma_chain_cachep =
		kmem_cache_create("anon_vma_chain", sizeof(struct anon_vma_chain), 0, SLAB_PANIC, nullptr);
}

int __anon_vma_prepare(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc = anon_vma_chain_alloc(GFP_KERNEL);
	if (!avc)
		return -ENOMEM;
	struct anon_vma *anon_vma = find_mergeable_anon_vma(vma);
	struct anon_vma *allocated = nullptr;
	if (!anon_vma) {
		anon_vma = anon_vma_alloc();
		if (!anon_vma) {
			anon_vma_chain_free(avc);
			return -ENOMEM;
		}
		anon_vma->num_children++; // a fresh root counts itself
		allocated = anon_vma;
	}
	anon_vma_lock_write(anon_vma);
	// Another thread of the process may have won while this one slept.
	if (!vma->anon_vma) {
		vma->anon_vma = anon_vma;
		anon_vma_chain_link(vma, avc, anon_vma);
		anon_vma->num_active_vmas++;
		allocated = nullptr;
		avc = nullptr;
	}
	anon_vma_unlock_write(anon_vma);
	if (allocated)
		put_anon_vma(allocated);
	if (avc)
		anon_vma_chain_free(avc);
	return 0;
}

int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src)
{
	struct anon_vma *root = nullptr;
	struct anon_vma_chain *pavc;
	// Oldest link (the root's) first, so dst's list ends up in src's order.
	list_for_each_entry_reverse(pavc, &src->anon_vma_chain, same_vma) {
		struct anon_vma_chain *avc = anon_vma_chain_alloc(GFP_NOWAIT | __GFP_NOWARN);
		if (unlikely(!avc)) {
			unlock_anon_vma_root(root);
			root = nullptr;
			avc = anon_vma_chain_alloc(GFP_KERNEL);
			if (!avc) {
				dst->anon_vma = nullptr;
				unlink_anon_vmas(dst);
				return -ENOMEM;
			}
		}
		struct anon_vma *anon_vma = pavc->anon_vma;
		root = lock_anon_vma_root(root, anon_vma);
		anon_vma_chain_link(dst, avc, anon_vma);
		// A family member no area uses any more, with at most one child,
		// is reused instead of growing the family on every fork.
		if (!dst->anon_vma && src->anon_vma && anon_vma->num_children < 2 && anon_vma->num_active_vmas == 0)
			dst->anon_vma = anon_vma;
	}
	if (dst->anon_vma)
		dst->anon_vma->num_active_vmas++;
	unlock_anon_vma_root(root);
	return 0;
}

int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma)
{
	if (!pvma->anon_vma)
		return 0;
	vma->anon_vma = nullptr;
	int error = anon_vma_clone(vma, pvma);
	if (error)
		return error;
	if (vma->anon_vma)
		return 0;

	struct anon_vma *anon_vma = anon_vma_alloc();
	if (!anon_vma)
		goto out_error;
	anon_vma->num_active_vmas++;
	{
		struct anon_vma_chain *avc = anon_vma_chain_alloc(GFP_KERNEL);
		if (!avc) {
			put_anon_vma(anon_vma);
			goto out_error;
		}
		anon_vma->root = pvma->anon_vma->root;
		anon_vma->parent = pvma->anon_vma;
		get_anon_vma(anon_vma->root);
		vma->anon_vma = anon_vma;
		anon_vma_lock_write(anon_vma);
		anon_vma_chain_link(vma, avc, anon_vma);
		anon_vma->parent->num_children++;
		anon_vma_unlock_write(anon_vma);
	}
	return 0;

out_error:
	unlink_anon_vmas(vma);
	return -ENOMEM;
}

void unlink_anon_vmas(struct vm_area_struct *vma)
{
	struct anon_vma *root = nullptr;
	struct anon_vma_chain *avc, *next;
	list_for_each_entry_safe(avc, next, &vma->anon_vma_chain, same_vma) {
		struct anon_vma *anon_vma = avc->anon_vma;
		root = lock_anon_vma_root(root, anon_vma);
		anon_vma_interval_tree_remove(avc, &anon_vma->rb_root);
		// An emptied anon_vma is put below, after the lock is dropped.
		if (RB_EMPTY_ROOT(&anon_vma->rb_root.rb_root)) {
			anon_vma->parent->num_children--;
			continue;
		}
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
	if (vma->anon_vma)
		vma->anon_vma->num_active_vmas--;
	unlock_anon_vma_root(root);

	// Freeing may take the root's lock again.
	list_for_each_entry_safe(avc, next, &vma->anon_vma_chain, same_vma) {
		put_anon_vma(avc->anon_vma);
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
}

void __put_anon_vma(struct anon_vma *anon_vma)
{
	struct anon_vma *root = anon_vma->root;
	anon_vma_free(anon_vma);
	if (root != anon_vma && atomic_dec_and_test(&root->refcount))
		anon_vma_free(root);
}

struct anon_vma *page_get_anon_vma(struct page *page)
{
	rcu_read_lock();
	auto m = reinterpret_cast<unsigned long>(READ_ONCE(page->mapping));
	struct anon_vma *anon_vma = nullptr;
	if ((m & PAGE_MAPPING_FLAGS) == PAGE_MAPPING_ANON && page_mapped(page)) {
		anon_vma = reinterpret_cast<struct anon_vma *>(m - PAGE_MAPPING_ANON);
		if (!atomic_inc_not_zero(&anon_vma->refcount)) {
			anon_vma = nullptr;
		} else if (!page_mapped(page)) {
			// Unmapped meanwhile: the anon_vma may be on its way out.
			rcu_read_unlock();
			put_anon_vma(anon_vma);
			return nullptr;
		}
	}
	rcu_read_unlock();
	return anon_vma;
}

struct anon_vma *page_lock_anon_vma_read(struct page *page)
{
	rcu_read_lock();
	auto m = reinterpret_cast<unsigned long>(READ_ONCE(page->mapping));
	if ((m & PAGE_MAPPING_FLAGS) != PAGE_MAPPING_ANON || !page_mapped(page)) {
		rcu_read_unlock();
		return nullptr;
	}
	auto *anon_vma = reinterpret_cast<struct anon_vma *>(m - PAGE_MAPPING_ANON);
	struct anon_vma *root = READ_ONCE(anon_vma->root);
	if (down_read_trylock(&root->rwsem)) {
		if (!page_mapped(page)) {
			up_read(&root->rwsem);
			anon_vma = nullptr;
		}
		rcu_read_unlock();
		return anon_vma;
	}
	if (!atomic_inc_not_zero(&anon_vma->refcount)) {
		rcu_read_unlock();
		return nullptr;
	}
	if (!page_mapped(page)) {
		rcu_read_unlock();
		put_anon_vma(anon_vma);
		return nullptr;
	}
	rcu_read_unlock();
	anon_vma_lock_read(anon_vma);
	if (atomic_dec_and_test(&anon_vma->refcount)) {
		// The last reference was ours: nobody else can see it.
		anon_vma_unlock_read(anon_vma);
		__put_anon_vma(anon_vma);
		return nullptr;
	}
	return anon_vma;
}

void page_unlock_anon_vma_read(struct anon_vma *anon_vma)
{
	anon_vma_unlock_read(anon_vma);
}

void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, bool compound)
{
	// Nobody else sees the page yet: plain flag write.
	__SetPageSwapBacked(page);
	if (compound) {
		atomic_set(compound_mapcount_ptr(page), 0);
		if (compound_order(page) > 1)
			atomic_set(compound_pincount_ptr(page), 0);
		mod_node_page_state(page_pgdat(page), NR_ANON_THPS, 1);
	} else {
		atomic_set(&page->_mapcount, 0);
	}
	mod_node_page_state(page_pgdat(page), NR_ANON_MAPPED, 1);
	__page_set_anon_rmap(page, vma, address, true);
}

void do_page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, int flags)
{
	bool compound = flags & 2;
	bool first =
		compound ? atomic_inc_and_test(compound_mapcount_ptr(page)) : atomic_inc_and_test(&page->_mapcount);
	if (first) {
		if (compound)
			mod_node_page_state(page_pgdat(page), NR_ANON_THPS, 1);
		mod_node_page_state(page_pgdat(page), NR_ANON_MAPPED, 1);
		__page_set_anon_rmap(page, vma, address, flags & 1);
	}
}

void page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, bool compound)
{
	do_page_add_anon_rmap(page, vma, address, compound ? 2 : 0);
}

void page_move_anon_rmap(struct page *page, struct vm_area_struct *vma)
{
	struct anon_vma *anon_vma = vma->anon_vma;
	page = compound_head(page);
	BUG_ON(!anon_vma);
	WRITE_ONCE(page->mapping, reinterpret_cast<struct address_space *>(reinterpret_cast<unsigned long>(anon_vma) +
									   PAGE_MAPPING_ANON));
}

void page_add_file_rmap(struct page *page, bool)
{
	// The count's step from -1 to 0 is seen by one caller only.
	if (atomic_inc_and_test(&page->_mapcount))
		mod_node_page_state(page_pgdat(page), NR_FILE_MAPPED, 1);
}

void page_remove_rmap(struct page *page, bool compound)
{
	if (!PageAnon(page)) {
		unsigned long flags = arch_local_irq_save();
		if (atomic_add_negative(-1, &page->_mapcount)) {
			mod_node_page_state(page_pgdat(page), NR_FILE_MAPPED, -1);
			if (PageMlocked(page))
				clear_page_mlock(page);
		}
		arch_local_irq_restore(flags);
		return;
	}
	if (compound) {
		if (atomic_add_negative(-1, compound_mapcount_ptr(page)))
			mod_node_page_state(page_pgdat(page), NR_ANON_THPS, -1);
		return;
	}
	if (!atomic_add_negative(-1, &page->_mapcount))
		return;
	// The mapping stays: the page belongs to its anon_vma until freed.
	mod_node_page_state(page_pgdat(page), NR_ANON_MAPPED, -1);
	if (PageMlocked(page))
		clear_page_mlock(page);
}

unsigned long vma_address(struct page *page, struct vm_area_struct *vma)
{
	unsigned long pgoff = page->index;
	if (pgoff >= vma->vm_pgoff) {
		unsigned long address = vma->vm_start + ((pgoff - vma->vm_pgoff) << PAGE_SHIFT);
		if (address < vma->vm_start || address >= vma->vm_end)
			return -EFAULT;
		return address;
	}
	if (PageHead(page) && pgoff + compound_nr(page) - 1 >= vma->vm_pgoff)
		return vma->vm_start;
	return -EFAULT;
}

unsigned long vma_address_end(struct page *page, struct vm_area_struct *vma)
{
	unsigned long address = vma->vm_start + ((page->index + compound_nr(page) - vma->vm_pgoff) << PAGE_SHIFT);
	if (address < vma->vm_start || address > vma->vm_end)
		address = vma->vm_end;
	return address;
}

unsigned long page_address_in_vma(struct page *page, struct vm_area_struct *vma)
{
	if (PageAnon(page)) {
		struct anon_vma *page_av = page_anon_vma(page);
		if (!vma->anon_vma || !page_av || vma->anon_vma->root != page_av->root)
			return -EFAULT;
	} else if (!vma->vm_file || vma->vm_file->f_mapping != page->mapping) {
		return -EFAULT;
	}
	return vma_address(page, vma);
}

pmd_t *mm_find_pmd(struct mm_struct *mm, unsigned long address)
{
	pmd_t *pmd = pmd_offset(mm, address);
	return pmd_none(pmd) ? nullptr : pmd;
}

} // extern "C"
