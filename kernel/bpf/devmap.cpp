// Device maps: network devices as the targets of XDP redirects, in an
// array (BPF_MAP_TYPE_DEVMAP) or a hash keyed by any u32
// (BPF_MAP_TYPE_DEVMAP_HASH).  A slot holds the device and, with 8-byte
// values, an XDP program to run before transmission; user space writes a
// program descriptor and reads back its ID.  Entries are freed a grace
// period after they leave their slot; a device that unregisters leaves
// every map.
#include <ovrin/bpf.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/init.h>
#include <ovrin/list.h>
#include <ovrin/log2.h>
#include <ovrin/netdevice.h>
#include <ovrin/notifier.h>
#include <ovrin/nsproxy.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <asm/cmpxchg.h>

#include "devmap.h"

namespace {

constexpr u32 dev_create_flags = BPF_F_NUMA_NODE | BPF_F_RDONLY | BPF_F_WRONLY;

constinit DEFINE_SPINLOCK(dev_map_lock);
constinit struct list_head dev_map_list;
BSS_INIT_LIST_HEAD(dev_map_list_init, &dev_map_list);

struct bpf_dtab *dtab_of(struct bpf_map *map)
{
	return container_of(map, struct bpf_dtab, map);
}

struct bpf_map *map_err(long err)
{
	return static_cast<struct bpf_map *>(ERR_PTR(err));
}

bool is_hash(const struct bpf_map *map)
{
	return map->map_type == BPF_MAP_TYPE_DEVMAP_HASH;
}

struct hlist_head *dev_map_index_hash(struct bpf_dtab *dtab, u32 idx)
{
	return &dtab->dev_index_head[idx & (dtab->n_buckets - 1)];
}

void entry_release(struct bpf_dtab_netdev *dev)
{
	if (dev->xdp_prog)
		bpf_prog_put(dev->xdp_prog);
	dev_put(dev->dev);
	kfree(dev);
}

void __dev_map_entry_free(struct rcu_head *rcu)
{
	entry_release(container_of(rcu, struct bpf_dtab_netdev, rcu));
}

void entry_free_deferred(struct bpf_dtab_netdev *dev)
{
	call_rcu(&dev->rcu, __dev_map_entry_free);
}

int dev_map_init_map(struct bpf_dtab *dtab, union bpf_attr *attr)
{
	if (attr->max_entries == 0 || attr->key_size != 4 ||
	    (attr->value_size != 4 && attr->value_size != sizeof(struct bpf_devmap_val)) ||
	    (attr->map_flags & ~dev_create_flags))
		return -EINVAL;
	// Programs see the values read-only.
	attr->map_flags |= BPF_F_RDONLY_PROG;
	bpf_map_init_from_attr(&dtab->map, attr);
	u64 cost;
	if (attr->map_type == BPF_MAP_TYPE_DEVMAP_HASH) {
		if (attr->max_entries > 1u << 31)
			return -EINVAL;
		dtab->n_buckets = u32(roundup_pow_of_two(attr->max_entries));
		cost = u64(dtab->n_buckets) * sizeof(struct hlist_head);
	} else {
		cost = u64(attr->max_entries) * sizeof(struct bpf_dtab_netdev *);
	}
	if (bpf_map_charge_init(&dtab->map.memory, cost))
		return -EINVAL;
	if (attr->map_type == BPF_MAP_TYPE_DEVMAP_HASH) {
		dtab->dev_index_head = static_cast<struct hlist_head *>(bpf_map_area_alloc(cost, dtab->map.numa_node));
		if (dtab->dev_index_head)
			for (u32 i = 0; i < dtab->n_buckets; i++)
				INIT_HLIST_HEAD(&dtab->dev_index_head[i]);
	} else {
		dtab->netdev_map =
			static_cast<struct bpf_dtab_netdev **>(bpf_map_area_alloc(cost, dtab->map.numa_node));
		if (dtab->netdev_map)
			memset(dtab->netdev_map, 0, size_t(cost));
	}
	if (!dtab->dev_index_head && !dtab->netdev_map) {
		bpf_map_charge_finish(&dtab->map.memory);
		return -ENOMEM;
	}
	spin_lock_init(&dtab->index_lock);
	return 0;
}

struct bpf_map *dev_map_alloc(union bpf_attr *attr)
{
	if (!capable(CAP_NET_ADMIN))
		return map_err(-EPERM);
	auto *dtab = static_cast<struct bpf_dtab *>(kzalloc(sizeof(struct bpf_dtab), GFP_USER));
	if (!dtab)
		return map_err(-ENOMEM);
	int err = dev_map_init_map(dtab, attr);
	if (err) {
		kfree(dtab);
		return map_err(err);
	}
	ovrin::spin_lock_guard lock(dev_map_lock);
	list_add_tail_rcu(&dtab->list, &dev_map_list);
	return &dtab->map;
}

void dev_map_free(struct bpf_map *map)
{
	struct bpf_dtab *dtab = dtab_of(map);
	bpf_clear_redirect_map(map);
	{
		ovrin::spin_lock_guard lock(dev_map_lock);
		list_del_rcu(&dtab->list);
	}
	// No program, notifier or entry free may still be using the map.
	synchronize_rcu();
	rcu_barrier();
	if (is_hash(map)) {
		for (u32 i = 0; i < dtab->n_buckets; i++) {
			struct bpf_dtab_netdev *dev;
			struct hlist_node *next;
			hlist_for_each_entry_safe(dev, next, &dtab->dev_index_head[i], index_hlist) {
				hlist_del_init_rcu(&dev->index_hlist);
				entry_release(dev);
			}
		}
		bpf_map_area_free(dtab->dev_index_head);
	} else {
		for (u32 i = 0; i < map->max_entries; i++)
			if (dtab->netdev_map[i])
				entry_release(dtab->netdev_map[i]);
		bpf_map_area_free(dtab->netdev_map);
	}
	kfree(dtab);
}

int dev_map_get_next_key(struct bpf_map *map, void *key, void *next_key)
{
	u32 index = key ? *static_cast<u32 *>(key) : U32_MAX;
	auto *next = static_cast<u32 *>(next_key);
	if (index >= map->max_entries) {
		*next = 0;
		return 0;
	}
	if (index == map->max_entries - 1)
		return -ENOENT;
	*next = index + 1;
	return 0;
}

void *dev_map_lookup_elem(struct bpf_map *map, void *key)
{
	struct bpf_dtab_netdev *dev = __dev_map_lookup_elem(map, *static_cast<u32 *>(key));
	return dev ? &dev->val : nullptr;
}

void *dev_map_hash_lookup_elem(struct bpf_map *map, void *key)
{
	struct bpf_dtab_netdev *dev = __dev_map_hash_lookup_elem(map, *static_cast<u32 *>(key));
	return dev ? &dev->val : nullptr;
}

int dev_map_hash_get_next_key(struct bpf_map *map, void *key, void *next_key)
{
	struct bpf_dtab *dtab = dtab_of(map);
	auto *next = static_cast<u32 *>(next_key);
	u32 i = 0;
	if (key) {
		u32 idx = *static_cast<u32 *>(key);
		struct bpf_dtab_netdev *dev = __dev_map_hash_lookup_elem(map, idx);
		if (dev) {
			struct hlist_node *n = READ_ONCE(dev->index_hlist.next);
			if (n) {
				*next = hlist_entry(n, struct bpf_dtab_netdev, index_hlist)->idx;
				return 0;
			}
			i = (idx & (dtab->n_buckets - 1)) + 1;
		}
	}
	for (; i < dtab->n_buckets; i++) {
		struct hlist_node *n = READ_ONCE(dtab->dev_index_head[i].first);
		if (n) {
			*next = hlist_entry(n, struct bpf_dtab_netdev, index_hlist)->idx;
			return 0;
		}
	}
	return -ENOENT;
}

int dev_map_delete_elem(struct bpf_map *map, void *key)
{
	struct bpf_dtab *dtab = dtab_of(map);
	u32 k = *static_cast<u32 *>(key);
	if (k >= map->max_entries)
		return -EINVAL;
	struct bpf_dtab_netdev *old = xchg(&dtab->netdev_map[k], nullptr);
	if (old)
		entry_free_deferred(old);
	return 0;
}

int dev_map_hash_delete_elem(struct bpf_map *map, void *key)
{
	struct bpf_dtab *dtab = dtab_of(map);
	u32 k = *static_cast<u32 *>(key);
	unsigned long flags;
	int ret = -ENOENT;
	spin_lock_irqsave(&dtab->index_lock, flags);
	struct bpf_dtab_netdev *old = __dev_map_hash_lookup_elem(map, k);
	if (old) {
		dtab->items--;
		hlist_del_init_rcu(&old->index_hlist);
		entry_free_deferred(old);
		ret = 0;
	}
	spin_unlock_irqrestore(&dtab->index_lock, flags);
	return ret;
}

struct bpf_dtab_netdev *__dev_map_alloc_node(struct net *net, struct bpf_dtab *dtab, struct bpf_devmap_val *val,
					     u32 idx)
{
	auto *dev = static_cast<struct bpf_dtab_netdev *>(
		kzalloc(sizeof(struct bpf_dtab_netdev), GFP_ATOMIC | __GFP_NOWARN));
	if (!dev)
		return static_cast<struct bpf_dtab_netdev *>(ERR_PTR(-ENOMEM));
	dev->dev = dev_get_by_index(net, int(val->ifindex));
	if (!dev->dev) {
		kfree(dev);
		return static_cast<struct bpf_dtab_netdev *>(ERR_PTR(-EINVAL));
	}
	struct bpf_prog *prog = nullptr;
	if (val->bpf_prog.fd > 0) {
		prog = bpf_prog_get_type_dev(u32(val->bpf_prog.fd), BPF_PROG_TYPE_XDP, false);
		if (IS_ERR(prog) || prog->expected_attach_type != BPF_XDP_DEVMAP) {
			if (!IS_ERR(prog))
				bpf_prog_put(prog);
			dev_put(dev->dev);
			kfree(dev);
			return static_cast<struct bpf_dtab_netdev *>(ERR_PTR(-EINVAL));
		}
	}
	dev->idx = idx;
	dev->dtab = dtab;
	dev->xdp_prog = prog;
	dev->val.bpf_prog.id = prog ? prog->aux->id : 0;
	dev->val.ifindex = val->ifindex;
	return dev;
}

struct bpf_devmap_val value_of(const struct bpf_map *map, const void *value)
{
	struct bpf_devmap_val val = {};
	memcpy(&val, value, map->value_size);
	return val;
}

int dev_map_update_elem(struct bpf_map *map, void *key, void *value, u64 flags)
{
	struct bpf_dtab *dtab = dtab_of(map);
	struct bpf_devmap_val val = value_of(map, value);
	u32 i = *static_cast<u32 *>(key);
	if (flags > BPF_EXIST)
		return -EINVAL;
	if (i >= map->max_entries)
		return -E2BIG;
	if (flags == BPF_NOEXIST)
		return -EEXIST;
	struct bpf_dtab_netdev *dev = nullptr;
	if (!val.ifindex) {
		// Empties the slot; a program for no device makes no sense.
		if (val.bpf_prog.fd > 0)
			return -EINVAL;
	} else {
		dev = __dev_map_alloc_node(current->nsproxy->net_ns, dtab, &val, i);
		if (IS_ERR(dev))
			return int(PTR_ERR(dev));
	}
	struct bpf_dtab_netdev *old = xchg(&dtab->netdev_map[i], dev);
	if (old)
		entry_free_deferred(old);
	return 0;
}

int dev_map_hash_update_elem(struct bpf_map *map, void *key, void *value, u64 flags)
{
	struct bpf_dtab *dtab = dtab_of(map);
	struct bpf_devmap_val val = value_of(map, value);
	u32 idx = *static_cast<u32 *>(key);
	if (flags > BPF_EXIST || !val.ifindex)
		return -EINVAL;
	unsigned long irq;
	spin_lock_irqsave(&dtab->index_lock, irq);
	int err = 0;
	struct bpf_dtab_netdev *old = __dev_map_hash_lookup_elem(map, idx);
	struct bpf_dtab_netdev *dev = nullptr;
	if (old && flags == BPF_NOEXIST) {
		err = -EEXIST;
	} else {
		dev = __dev_map_alloc_node(current->nsproxy->net_ns, dtab, &val, idx);
		if (IS_ERR(dev)) {
			err = int(PTR_ERR(dev));
		} else if (old) {
			hlist_del_init_rcu(&old->index_hlist);
		} else if (dtab->items >= map->max_entries) {
			entry_free_deferred(dev);
			err = -E2BIG;
		} else {
			dtab->items++;
		}
		if (!err)
			hlist_add_head_rcu(&dev->index_hlist, dev_map_index_hash(dtab, idx));
	}
	spin_unlock_irqrestore(&dtab->index_lock, irq);
	if (!err && old)
		entry_free_deferred(old);
	return err;
}

// A device that can transmit XDP frames gets its bulk queues as it
// registers; a device going away leaves every map that holds it.
int dev_map_notification(struct notifier_block *, unsigned long event, void *ptr)
{
	struct net_device *netdev = netdev_notifier_info_to_dev(ptr);
	if (event == NETDEV_REGISTER)
		return dev_map_bulkq_alloc(netdev) ? NOTIFY_BAD : NOTIFY_OK;
	if (event != NETDEV_UNREGISTER)
		return NOTIFY_OK;
	rcu_read_lock();
	struct bpf_dtab *dtab;
	list_for_each_entry_rcu(dtab, &dev_map_list, list) {
		if (is_hash(&dtab->map)) {
			unsigned long flags;
			spin_lock_irqsave(&dtab->index_lock, flags);
			for (u32 i = 0; i < dtab->n_buckets; i++) {
				struct bpf_dtab_netdev *dev;
				struct hlist_node *next;
				hlist_for_each_entry_safe(dev, next, &dtab->dev_index_head[i], index_hlist) {
					if (dev->dev != netdev)
						continue;
					dtab->items--;
					hlist_del_init_rcu(&dev->index_hlist);
					entry_free_deferred(dev);
				}
			}
			spin_unlock_irqrestore(&dtab->index_lock, flags);
			continue;
		}
		for (u32 i = 0; i < dtab->map.max_entries; i++) {
			struct bpf_dtab_netdev *dev = READ_ONCE(dtab->netdev_map[i]);
			if (!dev || dev->dev != netdev)
				continue;
			// A slot changed meanwhile is the updater's.
			if (cmpxchg(&dtab->netdev_map[i], dev, static_cast<struct bpf_dtab_netdev *>(nullptr)) == dev)
				entry_free_deferred(dev);
		}
	}
	rcu_read_unlock();
	return NOTIFY_OK;
}

constinit struct notifier_block dev_map_notifier;
BSS_INIT_FIELD(dev_map_notifier_call, dev_map_notifier.notifier_call, &dev_map_notification);

// Where the parse of the kernel's own type information leaves the map
// structure's type ID.
int dtab_btf_id;

} // namespace

extern "C" int dev_map_init(void)
{
	return register_netdevice_notifier(&dev_map_notifier);
}

// After the device core has set the namespaces up.
subsys_initcall_sync(dev_map_init);

extern "C" {

struct bpf_dtab_netdev *__dev_map_lookup_elem(struct bpf_map *map, u32 key)
{
	if (key >= map->max_entries)
		return nullptr;
	return READ_ONCE(dtab_of(map)->netdev_map[key]);
}

struct bpf_dtab_netdev *__dev_map_hash_lookup_elem(struct bpf_map *map, u32 key)
{
	struct bpf_dtab *dtab = dtab_of(map);
	struct bpf_dtab_netdev *dev;
	hlist_for_each_entry_rcu(dev, dev_map_index_hash(dtab, key), index_hlist)
		if (dev->idx == key)
			return dev;
	return nullptr;
}

bool dev_map_can_have_prog(struct bpf_map *map)
{
	return (map->map_type == BPF_MAP_TYPE_DEVMAP || map->map_type == BPF_MAP_TYPE_DEVMAP_HASH) &&
	       map->value_size != 4;
}

constinit const struct bpf_map_ops dev_map_ops = {
	.map_alloc = dev_map_alloc,
	.map_free = dev_map_free,
	.map_get_next_key = dev_map_get_next_key,
	.map_lookup_elem = dev_map_lookup_elem,
	.map_update_elem = dev_map_update_elem,
	.map_delete_elem = dev_map_delete_elem,
	.map_check_btf = map_check_no_btf,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "bpf_dtab",
	.map_btf_id = &dtab_btf_id,
};

constinit const struct bpf_map_ops dev_map_hash_ops = {
	.map_alloc = dev_map_alloc,
	.map_free = dev_map_free,
	.map_get_next_key = dev_map_hash_get_next_key,
	.map_lookup_elem = dev_map_hash_lookup_elem,
	.map_update_elem = dev_map_hash_update_elem,
	.map_delete_elem = dev_map_hash_delete_elem,
	.map_check_btf = map_check_no_btf,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "bpf_dtab",
	.map_btf_id = &dtab_btf_id,
};

} // extern "C"
