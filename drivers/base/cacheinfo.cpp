// The CPU cache description: a "cache" directory under each CPU device,
// built from what the architecture tells of the caches.  This platform's
// architecture tells nothing (-ENOENT), so no directory is made.
#include <ovrin/cpu_device.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>

extern "C" int init_cache_level(unsigned int)
{
	return -ENOENT;
}

extern "C" int populate_cache_leaves(unsigned int)
{
	return -ENOENT;
}

namespace {

int cacheinfo_cpu_online(unsigned int cpu)
{
	int rc = init_cache_level(cpu);
	if (!rc)
		rc = populate_cache_leaves(cpu);
	// A platform that describes its caches would get its index directories
	// here; none does.
	return rc ? rc : -ENOENT;
}

int cacheinfo_cpu_pre_down(unsigned int)
{
	return 0;
}

} // namespace

extern "C" int __init cacheinfo_sysfs_init(void)
{
	return cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "base/cacheinfo:online", cacheinfo_cpu_online,
				 cacheinfo_cpu_pre_down);
}
device_initcall(cacheinfo_sysfs_init);
