// Stand-in for the shrinker registry of memory reclaim until it is built:
// registration keeps a list and nothing ever calls a shrinker (there is no
// reclaim pass); callers such as superblocks are driven by their tests.
// Weak, so the real registry replaces these without an edit.
#include <ovrin/compiler.h>
#include <ovrin/shrinker.h>

namespace {
constinit LIST_HEAD(shrinker_list);
}

extern "C" {
__weak int prealloc_shrinker(struct shrinker *shrinker)
{
	INIT_LIST_HEAD(&shrinker->list);
	return 0;
}

__weak void register_shrinker_prepared(struct shrinker *shrinker)
{
	list_add_tail(&shrinker->list, &shrinker_list);
}

__weak int register_shrinker(struct shrinker *shrinker)
{
	prealloc_shrinker(shrinker);
	register_shrinker_prepared(shrinker);
	return 0;
}

__weak void free_prealloced_shrinker(struct shrinker *) {}

__weak void unregister_shrinker(struct shrinker *shrinker)
{
	if (shrinker->list.next && !list_empty(&shrinker->list))
		list_del_init(&shrinker->list);
}
}
