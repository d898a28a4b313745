// Stand-in for the security modules until they are built: no module is
// loaded, so the kernel is never locked down and every hook allows what the
// capability checks allowed.  The commit check is the overcommit policy
// alone, with the administrator's reserve available (start-up code and
// the tests are privileged).
#include <ovrin/mm.h>
#include <ovrin/security.h>

extern "C" {

unsigned long mmap_min_addr = 4096;

int security_locked_down(int)
{
	return 0;
}

int security_syslog(int)
{
	return 0;
}

int security_mmap_file(struct file *, unsigned long, unsigned long)
{
	return 0;
}

int security_mmap_addr(unsigned long)
{
	return 0;
}

int security_vm_enough_memory_mm(struct mm_struct *mm, long pages)
{
	return __vm_enough_memory(mm, pages, 1);
}

} // extern "C"
