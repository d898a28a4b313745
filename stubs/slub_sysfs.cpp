// Stand-in for the sysfs view of slab caches until it is built: no files.
// Registering a cache or an alias succeeds; once the view is "up"
// (slab_sysfs_init, the late start-up step) releasing a destroyed cache's
// entry frees the cache, as dropping the last reference of its entry will.
#include "../mm/slab.h"

extern "C" int sysfs_slab_add(struct kmem_cache *)
{
	return 0;
}

extern "C" int sysfs_slab_alias(struct kmem_cache *, const char *)
{
	return 0;
}

extern "C" void sysfs_slab_unlink(struct kmem_cache *)
{
}

extern "C" void sysfs_slab_release(struct kmem_cache *s)
{
	if (slab_state >= FULL)
		slab_kmem_cache_release(s);
}

extern "C" int slab_sysfs_init(void)
{
	slab_state = FULL;
	return 0;
}
