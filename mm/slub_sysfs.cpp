// The sysfs view of slab caches: a directory per cache under
// /sys/kernel/slab with its layout and usage and three controls.  A cache
// others may merge into is named by a unique id built from its flags and
// slot size, and every creator's name is a link to it.  Caches and aliases
// made before the view exists are entered by its initcall.
#include "slab.h"

#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/kstrtox.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/sysfs.h>

namespace {

struct slab_attribute {
	struct attribute attr;
	ssize_t (*show)(struct kmem_cache *s, char *buf);
	ssize_t (*store)(struct kmem_cache *s, const char *buf, size_t count);
};

// An alias registered before the view existed; name is the creator's
// string, not a copy.
struct saved_alias {
	struct kmem_cache *s;
	const char *name;
	struct saved_alias *next;
};

struct kset *slab_kset;
struct saved_alias *alias_list;

struct kmem_cache *to_slab(struct kobject *kobj)
{
	return container_of(kobj, struct kmem_cache, kobj);
}

// What show_slab_objects counts.
enum {
	SO_ALL = 1 << 0,     // every slab (not tracked in this build)
	SO_PARTIAL = 1 << 1, // slabs on the partial list
	SO_CPU = 1 << 2,     // the CPU's slab
	SO_OBJECTS = 1 << 3, // objects in use rather than slabs
	SO_TOTAL = 1 << 4,   // slots rather than objects in use
};

ssize_t show_slab_objects(struct kmem_cache *s, char *buf, unsigned long flags)
{
	auto *nodes = static_cast<unsigned long *>(kcalloc(1, sizeof(unsigned long), GFP_KERNEL));
	if (!nodes)
		return -ENOMEM;
	unsigned long total = 0;

	if (flags & SO_CPU) {
		struct page *page = READ_ONCE(this_cpu_ptr(s->cpu_slab)->page);
		if (page) {
			unsigned long x = 1;
			if (flags & SO_TOTAL)
				x = page->objects;
			else if (flags & SO_OBJECTS)
				x = page->inuse;
			total += x;
			nodes[0] += x;
		}
	}
	if (flags & SO_PARTIAL) {
		struct kmem_cache_node *n = get_node(s, 0);
		unsigned long x = 0;
		if (flags & (SO_TOTAL | SO_OBJECTS)) {
			unsigned long irqflags = arch_local_irq_save();
			struct page *page;
			list_for_each_entry(page, &n->partial, slab_list)
				x += (flags & SO_TOTAL) ? page->objects : page->inuse;
			arch_local_irq_restore(irqflags);
		} else {
			x = n->nr_partial;
		}
		total += x;
		nodes[0] += x;
	}
	// SO_ALL: full slabs are not counted in this build, so nothing.

	int len = sysfs_emit(buf, "%lu", total);
	len += sysfs_emit_at(buf, len, "\n");
	kfree(nodes);
	return len;
}

ssize_t slab_size_show(struct kmem_cache *s, char *buf)
{
	return sysfs_emit(buf, "%u\n", s->size);
}

ssize_t object_size_show(struct kmem_cache *s, char *buf)
{
	return sysfs_emit(buf, "%u\n", s->object_size);
}

ssize_t objs_per_slab_show(struct kmem_cache *s, char *buf)
{
	return sysfs_emit(buf, "%u\n", oo_objects(s->oo));
}

ssize_t order_show(struct kmem_cache *s, char *buf)
{
	return sysfs_emit(buf, "%u\n", oo_order(s->oo));
}

ssize_t min_partial_show(struct kmem_cache *s, char *buf)
{
	return sysfs_emit(buf, "%lu\n", s->min_partial);
}

ssize_t min_partial_store(struct kmem_cache *s, const char *buf, size_t length)
{
	unsigned long min;
	int err = kstrtoul(buf, 10, &min);
	if (err)
		return err;
	set_min_partial(s, min);
	return ssize_t(length);
}

// No per-CPU partial slabs in this build: the count is always 0, and 0 is
// the only value taken (it flushes the CPU's slab).
ssize_t cpu_partial_show(struct kmem_cache *, char *buf)
{
	return sysfs_emit(buf, "%u\n", 0u);
}

ssize_t cpu_partial_store(struct kmem_cache *s, const char *buf, size_t length)
{
	unsigned int objects;
	int err = kstrtouint(buf, 10, &objects);
	if (err)
		return err;
	if (objects)
		return -EINVAL;
	flush_all(s);
	return ssize_t(length);
}

ssize_t objects_show(struct kmem_cache *s, char *buf)
{
	return show_slab_objects(s, buf, SO_ALL | SO_OBJECTS);
}

ssize_t objects_partial_show(struct kmem_cache *s, char *buf)
{
	return show_slab_objects(s, buf, SO_PARTIAL | SO_OBJECTS);
}

ssize_t partial_show(struct kmem_cache *s, char *buf)
{
	return show_slab_objects(s, buf, SO_PARTIAL);
}

ssize_t cpu_slabs_show(struct kmem_cache *s, char *buf)
{
	return show_slab_objects(s, buf, SO_CPU);
}

ssize_t ctor_show(struct kmem_cache *s, char *buf)
{
	if (!s->ctor)
		return 0;
	return sysfs_emit(buf, "%pS\n", reinterpret_cast<void *>(s->ctor));
}

ssize_t aliases_show(struct kmem_cache *s, char *buf)
{
	return sysfs_emit(buf, "%d\n", s->refcount < 0 ? 0 : s->refcount - 1);
}

ssize_t align_show(struct kmem_cache *s, char *buf)
{
	return sysfs_emit(buf, "%u\n", s->align);
}

ssize_t hwcache_align_show(struct kmem_cache *s, char *buf)
{
	return sysfs_emit(buf, "%d\n", !!(s->flags & SLAB_HWCACHE_ALIGN));
}

ssize_t reclaim_account_show(struct kmem_cache *s, char *buf)
{
	return sysfs_emit(buf, "%d\n", !!(s->flags & SLAB_RECLAIM_ACCOUNT));
}

ssize_t destroy_by_rcu_show(struct kmem_cache *s, char *buf)
{
	return sysfs_emit(buf, "%d\n", !!(s->flags & SLAB_DESTROY_BY_RCU));
}

ssize_t shrink_show(struct kmem_cache *, char *)
{
	return 0;
}

ssize_t shrink_store(struct kmem_cache *s, const char *buf, size_t length)
{
	if (buf[0] != '1')
		return -EINVAL;
	kmem_cache_shrink(s);
	return ssize_t(length);
}

ssize_t slabs_cpu_partial_show(struct kmem_cache *, char *buf)
{
	int len = sysfs_emit(buf, "%d(%d)", 0, 0);
	return len + sysfs_emit_at(buf, len, "\n");
}

ssize_t usersize_show(struct kmem_cache *s, char *buf)
{
	return sysfs_emit(buf, "%u\n", s->usersize);
}

#define SLAB_ATTR_RO(_name) constinit struct slab_attribute _name##_attr = {{#_name, 0400}, _name##_show, nullptr}
#define SLAB_ATTR(_name) constinit struct slab_attribute _name##_attr = {{#_name, 0600}, _name##_show, _name##_store}

SLAB_ATTR_RO(slab_size);
SLAB_ATTR_RO(object_size);
SLAB_ATTR_RO(objs_per_slab);
SLAB_ATTR_RO(order);
SLAB_ATTR(min_partial);
SLAB_ATTR(cpu_partial);
SLAB_ATTR_RO(objects);
SLAB_ATTR_RO(objects_partial);
SLAB_ATTR_RO(partial);
SLAB_ATTR_RO(cpu_slabs);
SLAB_ATTR_RO(ctor);
SLAB_ATTR_RO(aliases);
SLAB_ATTR_RO(align);
SLAB_ATTR_RO(hwcache_align);
SLAB_ATTR_RO(reclaim_account);
SLAB_ATTR_RO(destroy_by_rcu);
SLAB_ATTR(shrink);
SLAB_ATTR_RO(slabs_cpu_partial);
SLAB_ATTR_RO(usersize);

constinit struct attribute *slab_attrs[] = {
	&slab_size_attr.attr,
	&object_size_attr.attr,
	&objs_per_slab_attr.attr,
	&order_attr.attr,
	&min_partial_attr.attr,
	&cpu_partial_attr.attr,
	&objects_attr.attr,
	&objects_partial_attr.attr,
	&partial_attr.attr,
	&cpu_slabs_attr.attr,
	&ctor_attr.attr,
	&aliases_attr.attr,
	&align_attr.attr,
	&hwcache_align_attr.attr,
	&reclaim_account_attr.attr,
	&destroy_by_rcu_attr.attr,
	&shrink_attr.attr,
	&slabs_cpu_partial_attr.attr,
	&usersize_attr.attr,
	nullptr,
};

constinit const struct attribute_group slab_attr_group = {.attrs = slab_attrs};

ssize_t slab_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	auto *attribute = container_of(attr, struct slab_attribute, attr);
	if (!attribute->show)
		return -EIO;
	return attribute->show(to_slab(kobj), buf);
}

ssize_t slab_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t len)
{
	auto *attribute = container_of(attr, struct slab_attribute, attr);
	if (!attribute->store)
		return -EIO;
	return attribute->store(to_slab(kobj), buf, len);
}

void kmem_cache_release(struct kobject *k)
{
	slab_kmem_cache_release(to_slab(k));
}

constinit const struct sysfs_ops slab_sysfs_ops = {.show = slab_attr_show, .store = slab_attr_store};

constinit const struct kobj_type slab_ktype = {.release = kmem_cache_release, .sysfs_ops = &slab_sysfs_ops};

// ":" then d (DMA), D (DMA32), a (reclaimable), a dash after any letter,
// and the slot size in seven digits: :0000064, :a-0000128.
char *create_unique_id(struct kmem_cache *s)
{
	constexpr size_t ID_STR_LENGTH = 64;
	auto *name = static_cast<char *>(kmalloc(ID_STR_LENGTH, GFP_KERNEL));
	if (!name)
		return static_cast<char *>(ERR_PTR(-ENOMEM));
	char *p = name;
	*p++ = ':';
	if (s->flags & SLAB_DMA)
		*p++ = 'd';
	if (s->flags & SLAB_DMA32)
		*p++ = 'D';
	if (s->flags & SLAB_RECLAIM_ACCOUNT)
		*p++ = 'a';
	if (p != name + 1)
		*p++ = '-';
	p += snprintf(p, ID_STR_LENGTH - size_t(p - name), "%07u", s->size);
	BUG_ON(p > name + ID_STR_LENGTH - 1);
	return name;
}

} // namespace

extern "C" {

int sysfs_slab_alias(struct kmem_cache *s, const char *name)
{
	if (slab_state == FULL) {
		// A link of that name left by a destroyed cache goes.
		sysfs_remove_link(&slab_kset->kobj, name);
		return sysfs_create_link(&slab_kset->kobj, &s->kobj, name);
	}
	auto *al = static_cast<struct saved_alias *>(kmalloc(sizeof(struct saved_alias), GFP_KERNEL));
	if (!al)
		return -ENOMEM;
	al->s = s;
	al->name = name;
	al->next = alias_list;
	alias_list = al;
	return 0;
}

int sysfs_slab_add(struct kmem_cache *s)
{
	struct kset *kset = slab_kset;
	if (!kset) {
		kobject_init(&s->kobj, &slab_ktype);
		return 0;
	}

	int unmergeable = slab_unmergeable(s);
	const char *name;
	char *id = nullptr;
	if (unmergeable) {
		// Its own name: a link of that name from a merged cache goes.
		sysfs_remove_link(&slab_kset->kobj, s->name);
		name = s->name;
	} else {
		id = create_unique_id(s);
		if (IS_ERR(id))
			return PTR_ERR(id);
		name = id;
	}

	s->kobj.kset = kset;
	int err = kobject_init_and_add(&s->kobj, &slab_ktype, nullptr, "%s", name);
	if (!err) {
		err = sysfs_create_group(&s->kobj, &slab_attr_group);
		if (err)
			kobject_del(&s->kobj);
		else if (!unmergeable)
			err = sysfs_slab_alias(s, s->name);
	}
	kfree(id);
	return err;
}

void sysfs_slab_unlink(struct kmem_cache *s)
{
	if (slab_state >= FULL)
		kobject_del(&s->kobj);
}

void sysfs_slab_release(struct kmem_cache *s)
{
	if (slab_state >= FULL)
		kobject_put(&s->kobj);
}

int __init slab_sysfs_init(void)
{
	mutex_lock(&slab_mutex);
	slab_kset = kset_create_and_add("slab", nullptr, kernel_kobj);
	if (!slab_kset) {
		mutex_unlock(&slab_mutex);
		pr_err("Cannot register slab subsystem.\n");
		return -ENOSYS;
	}
	slab_state = FULL;

	struct kmem_cache *s;
	list_for_each_entry(s, &slab_caches, list) {
		if (sysfs_slab_add(s))
			pr_err("SLUB: Unable to add boot slab %s to sysfs\n", s->name);
	}
	while (alias_list) {
		struct saved_alias *al = alias_list;
		alias_list = alias_list->next;
		if (sysfs_slab_alias(al->s, al->name))
			pr_err("SLUB: Unable to add boot slab alias %s to sysfs\n", al->name);
		kfree(al);
	}
	mutex_unlock(&slab_mutex);
	return 0;
}

} // extern "C"

device_initcall(slab_sysfs_init);
