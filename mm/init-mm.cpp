// The kernel's own address space: no areas, the kernel's first-level
// table, and the head of the list of spaces that hold swap entries.
#include <ovrin/init.h>
#include <ovrin/mm_struct.h>

// Zero-initialised but for eight words, which the entry code stores with
// the bss: the rest of the record takes no room in the image.
constinit struct mm_struct init_mm;
BSS_INIT_FIELD(init_mm_task_size, init_mm.task_size, USER_SPACE_END);
BSS_INIT_FIELD(init_mm_pgd, init_mm.pgd, swapper_pg_dir);
BSS_INIT_FIELD(init_mm_users, init_mm.mm_users.counter, 2);
BSS_INIT_FIELD(init_mm_count, init_mm.mm_count.counter, 1);
BSS_INIT_LIST_HEAD(init_mm_lock_waiters, &init_mm.mmap_lock.wait_list);
BSS_INIT_LIST_HEAD(init_mm_mmlist, &init_mm.mmlist);
