// The lowest address a user mapping may take: below it only tasks with
// CAP_SYS_RAWIO map (vm.mmap_min_addr), so that a null pointer in the
// kernel never reaches user data.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/security.h>
#include <ovrin/sysctl.h>

extern "C" {
constinit unsigned long dac_mmap_min_addr = 4096;
constinit unsigned long mmap_min_addr = 4096;
}

namespace {

int init_mmap_min_addr(void)
{
	mmap_min_addr = dac_mmap_min_addr;
	return 0;
}

} // namespace

pure_initcall(init_mmap_min_addr);

extern "C" int mmap_min_addr_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	mmap_min_addr = dac_mmap_min_addr;
	return ret;
}
