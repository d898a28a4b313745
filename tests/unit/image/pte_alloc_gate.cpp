// Page-table allocations of the code under test pass this gate on their
// way to the real one (the images are linked with --wrap=__pte_alloc), so
// that a case can make the next ones fail as when memory runs out.
#include <ovrin/errno.h>
#include <ovrin/pgtable.h>

#include "image.h"

extern "C" {
constinit int unit_pte_alloc_fail = 0;

int __wrap___pte_alloc(struct mm_struct *mm, pmd_t *pmd)
{
	if (unit_pte_alloc_fail > 0) {
		unit_pte_alloc_fail--;
		return -ENOMEM;
	}
	return __real___pte_alloc(mm, pmd);
}
}
