// The settings of mapping and unmapping: the stack guard gap (a boot
// option in pages), address-space randomisation, the data-limit override,
// and the commit reserves kept back from one process and for the
// administrator.
#include <ovrin/init.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmap.h>
#include <ovrin/moduleparam.h>
#include <ovrin/sprintf.h>
#include <ovrin/vmstat.h>

extern "C" {
int randomize_va_space = 2;
bool ignore_rlimit_data;
}

core_param(ignore_rlimit_data, ignore_rlimit_data, bool, 0644);

namespace {

// In pages; taken only when the whole value is a number.
int __init cmdline_parse_stack_guard_gap(char *p)
{
	char *endptr;
	unsigned long val = simple_strtoul(p, &endptr, 10);
	if (endptr != p && !*endptr)
		stack_guard_gap = val << PAGE_SHIFT;
	return 1;
}
__setup("stack_guard_gap=", cmdline_parse_stack_guard_gap);

int __init disable_randmaps(char *)
{
	randomize_va_space = 0;
	return 1;
}
__setup("norandmaps", disable_randmaps);

unsigned long free_kbytes()
{
	return global_zone_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10);
}

} // namespace

// A thirty-second of free memory, at most 128 MiB for a process and 8 MiB
// for the administrator.
extern "C" int init_user_reserve(void)
{
	unsigned long kb = free_kbytes() / 32;
	sysctl_user_reserve_kbytes = kb < (1UL << 17) ? kb : 1UL << 17;
	return 0;
}
subsys_initcall(init_user_reserve);

extern "C" int init_admin_reserve(void)
{
	unsigned long kb = free_kbytes() / 32;
	sysctl_admin_reserve_kbytes = kb < (1UL << 13) ? kb : 1UL << 13;
	return 0;
}
subsys_initcall(init_admin_reserve);
