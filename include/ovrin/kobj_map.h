// The device-number map: which object serves a character or block device
// number, by ranges registered per major number.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct kobject;
struct kobj_map;
struct module;
struct mutex;

typedef struct kobject *kobj_probe_t(dev_t dev, int *index, void *data);

__BEGIN_DECLS
struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock);
int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *module, kobj_probe_t *probe,
	     int (*lock)(dev_t dev, void *data), void *data);
void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range);
struct kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index);
__END_DECLS
