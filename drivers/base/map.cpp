// The device-number map: per major number (modulo 255) a chain of ranges,
// narrowest first, ending in the map's base entry that covers everything.
#include <ovrin/errno.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kobj_map.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/slab.h>

namespace {
struct probe {
	struct probe *next;
	dev_t dev;
	unsigned long range;
	struct module *owner;
	kobj_probe_t *get;
	int (*lock)(dev_t dev, void *data);
	void *data;
};

constexpr unsigned int NR_CHAINS = 255;
} // namespace

struct kobj_map {
	struct probe *probes[NR_CHAINS];
	struct mutex *lock;
};

extern "C" int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *module,
			kobj_probe_t *probe, int (*lock)(dev_t dev, void *data), void *data)
{
	unsigned int n = MAJOR(dev + range - 1) - MAJOR(dev) + 1;
	unsigned int index = MAJOR(dev);
	if (n > NR_CHAINS)
		n = NR_CHAINS;
	struct probe *base = static_cast<struct probe *>(kmalloc_array(n, sizeof(struct probe), GFP_KERNEL));
	if (!base)
		return -ENOMEM;
	for (unsigned int i = 0; i < n; i++)
		base[i] = {nullptr, dev, range, module, probe, lock, data};
	ovrin::mutex_guard g(*domain->lock);
	for (unsigned int i = 0; i < n; i++) {
		struct probe **s = &domain->probes[(index + i) % NR_CHAINS];
		while (*s && (*s)->range < range)
			s = &(*s)->next;
		base[i].next = *s;
		*s = &base[i];
	}
	return 0;
}

extern "C" void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range)
{
	unsigned int n = MAJOR(dev + range - 1) - MAJOR(dev) + 1;
	unsigned int index = MAJOR(dev);
	struct probe *found = nullptr;
	if (n > NR_CHAINS)
		n = NR_CHAINS;
	{
		ovrin::mutex_guard g(*domain->lock);
		for (unsigned int i = 0; i < n; i++, index++) {
			for (struct probe **s = &domain->probes[index % NR_CHAINS]; *s; s = &(*s)->next) {
				struct probe *p = *s;
				if (p->dev == dev && p->range == range) {
					*s = p->next;
					if (!found)
						found = p;
					break;
				}
			}
		}
	}
	kfree(found);
}

extern "C" struct kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index)
{
	unsigned long best = ~0UL;
retry:
	mutex_lock(domain->lock);
	for (struct probe *p = domain->probes[MAJOR(dev) % NR_CHAINS]; p; p = p->next) {
		if (p->dev > dev || p->dev + p->range - 1 < dev)
			continue;
		if (p->range - 1 >= best)
			break;
		if (!try_module_get(p->owner))
			continue;
		struct module *owner = p->owner;
		kobj_probe_t *probe = p->get;
		void *data = p->data;
		best = p->range - 1;
		*index = int(dev - p->dev);
		if (p->lock && p->lock(dev, data) < 0) {
			module_put(owner);
			continue;
		}
		mutex_unlock(domain->lock);
		struct kobject *kobj = probe(dev, index, data);
		module_put(owner);
		if (kobj)
			return kobj;
		goto retry;
	}
	mutex_unlock(domain->lock);
	return nullptr;
}

extern "C" struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock)
{
	struct kobj_map *p = static_cast<struct kobj_map *>(kzalloc(sizeof(struct kobj_map), GFP_KERNEL));
	struct probe *base = static_cast<struct probe *>(kzalloc(sizeof(*base), GFP_KERNEL));
	if (!p || !base) {
		kfree(p);
		kfree(base);
		return nullptr;
	}
	base->dev = 1;
	base->range = ~0UL;
	base->get = base_probe;
	for (unsigned int i = 0; i < NR_CHAINS; i++)
		p->probes[i] = base;
	p->lock = lock;
	return p;
}
