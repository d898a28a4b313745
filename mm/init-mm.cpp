// The kernel's own address space: no areas, the kernel's first-level
// table, and the head of the list of spaces that hold swap entries.
#include <ovrin/mm_struct.h>

namespace {

consteval struct mm_struct make_init_mm()
{
	struct mm_struct mm = {};
	mm.task_size = USER_SPACE_END;
	mm.pgd = swapper_pg_dir;
	mm.mm_users = {2};
	mm.mm_count = {1};
	mm.mmap_lock = __RWSEM_INITIALIZER(init_mm.mmap_lock);
	mm.mmlist = LIST_HEAD_INIT(init_mm.mmlist);
	return mm;
}

} // namespace

constinit struct mm_struct init_mm = make_init_mm();
