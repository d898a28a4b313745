// Device offload bookkeeping: the offload devices drivers make and the
// network devices they register with them, programs and maps bound to a
// registered device at load and creation, the driver's hooks called for
// them, and what becomes of them when their device goes (moved to a
// sibling of the same offload device, or left unbound: -ENODEV).  No
// driver of this system offloads, so only loadable drivers register.
#include <ovrin/init.h>
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/nsproxy.h>
#include <ovrin/printk.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mount.h>
#include <ovrin/list.h>
#include <ovrin/namei.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/proc_ns.h>
#include <ovrin/rhashtable.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

struct bpf_offload_dev {
	const struct bpf_prog_offload_ops *ops;
	struct list_head netdevs;
	void *priv;
};

namespace {

struct bpf_offload_netdev {
	// In the registry.
	struct rhash_head l;
	struct net_device *netdev;
	struct bpf_offload_dev *offdev;
	struct list_head progs;
	struct list_head maps;
	struct list_head offdev_netdevs;
};

// The registry, keyed by the network device's address: made by the first
// offload device a driver creates, so a board with no offload driver
// never has one.
constexpr struct rhashtable_params offdevs_params = {
	.nelem_hint = 4,
	.key_len = sizeof(struct net_device *),
	.key_offset = offsetof(struct bpf_offload_netdev, netdev),
	.head_offset = offsetof(struct bpf_offload_netdev, l),
	.automatic_shrinking = true,
};

// The registry, the lists and every bound object's device pointers.
DECLARE_RWSEM(bpf_devs_lock);
struct rhashtable offdevs;
bool offdevs_inited;

struct bpf_offload_netdev *bpf_offload_find_netdev(struct net_device *netdev)
{
	if (!netdev || !offdevs_inited)
		return nullptr;
	return static_cast<struct bpf_offload_netdev *>(rhashtable_lookup_fast(&offdevs, &netdev, offdevs_params));
}

void __bpf_prog_offload_destroy(struct bpf_prog *prog)
{
	struct bpf_prog_offload *offload = prog->aux->offload;
	if (offload->dev_state)
		offload->offdev->ops->destroy(prog);
	// Gone from ID walks: it can run nowhere now.
	bpf_prog_free_id(prog, true);
	list_del_init(&offload->offloads);
	kfree(offload);
	prog->aux->offload = nullptr;
}

int bpf_map_offload_ndo(struct bpf_offloaded_map *offmap, enum bpf_netdev_command cmd)
{
	struct net_device *netdev = offmap->netdev;
	struct netdev_bpf data = {};
	data.command = cmd;
	data.offmap = offmap;
	return netdev->netdev_ops->ndo_bpf(netdev, &data);
}

void __bpf_map_offload_destroy(struct bpf_offloaded_map *offmap)
{
	struct bpf_map *map = &offmap->map;
	WARN_ON(bpf_map_offload_ndo(offmap, BPF_OFFLOAD_MAP_FREE));
	bpf_map_free_id(map, true);
	list_del_init(&offmap->offloads);
	offmap->netdev = nullptr;
}

void bpf_map_offload_map_free(struct bpf_map *map)
{
	auto *offmap = container_of(map, struct bpf_offloaded_map, map);
	rtnl_lock();
	down_write(&bpf_devs_lock);
	if (offmap->netdev)
		__bpf_map_offload_destroy(offmap);
	up_write(&bpf_devs_lock);
	rtnl_unlock();
	kfree(offmap);
}

// A program bound to a device is never run on the host.
unsigned int bpf_prog_warn_on_exec(const void *, const struct bpf_insn *)
{
	WARN(1, "attempt to execute device eBPF program on the host!");
	return 0;
}

bool __bpf_offload_dev_match(struct bpf_prog *prog, struct net_device *netdev)
{
	if (!prog->aux->offload_requested)
		return false;
	struct bpf_prog_offload *offload = prog->aux->offload;
	if (!offload)
		return false;
	if (offload->netdev == netdev)
		return true;
	struct bpf_offload_netdev *ondev1 = bpf_offload_find_netdev(offload->netdev);
	struct bpf_offload_netdev *ondev2 = bpf_offload_find_netdev(netdev);
	return ondev1 && ondev2 && ondev1->offdev == ondev2->offdev;
}

struct ns_common *netdev_netns(void *data)
{
	return &get_net(dev_net(static_cast<struct net_device *>(data)))->ns;
}

// The index of a bound object's device and its namespace's file, for the
// information records.
void fill_netns(struct net_device *netdev, u32 *ifindex, u64 *netns_dev, u64 *netns_ino)
{
	struct path ns_path;
	*ifindex = u32(netdev->ifindex);
	if (ns_get_path_cb(&ns_path, netdev_netns, netdev))
		return;
	struct inode *inode = d_inode(ns_path.dentry);
	*netns_dev = new_encode_dev(MAJOR(inode->i_sb->s_dev), MINOR(inode->i_sb->s_dev));
	*netns_ino = inode->i_ino;
	path_put(&ns_path);
}

} // namespace

extern "C" {

constinit const struct bpf_prog_ops bpf_offload_prog_ops = {};

constinit const struct bpf_map_ops bpf_map_offload_ops = {
	.map_alloc = bpf_map_offload_map_alloc,
	.map_free = bpf_map_offload_map_free,
	.map_check_btf = map_check_no_btf,
	.map_meta_equal = bpf_map_meta_equal,
};

int bpf_prog_offload_init(struct bpf_prog *prog, union bpf_attr *attr)
{
	if (attr->prog_type != BPF_PROG_TYPE_SCHED_CLS && attr->prog_type != BPF_PROG_TYPE_XDP)
		return -EINVAL;
	if (attr->prog_flags)
		return -EINVAL;
	auto *offload = static_cast<struct bpf_prog_offload *>(kzalloc(sizeof(struct bpf_prog_offload), GFP_USER));
	if (!offload)
		return -ENOMEM;
	offload->prog = prog;
	INIT_LIST_HEAD(&offload->offloads);
	offload->netdev = dev_get_by_index(current->nsproxy->net_ns, int(attr->prog_ifindex));
	int err = 0;
	if (!offload->netdev) {
		err = -EINVAL;
	} else if (!offload->netdev->netdev_ops->ndo_bpf) {
		err = -EOPNOTSUPP;
	} else {
		down_write(&bpf_devs_lock);
		struct bpf_offload_netdev *ondev = bpf_offload_find_netdev(offload->netdev);
		if (!ondev) {
			err = -EINVAL;
		} else {
			offload->offdev = ondev->offdev;
			prog->aux->offload = offload;
			list_add_tail(&offload->offloads, &ondev->progs);
		}
		up_write(&bpf_devs_lock);
	}
	if (offload->netdev)
		dev_put(offload->netdev);
	if (err)
		kfree(offload);
	return err;
}

int bpf_prog_offload_verifier_prep(struct bpf_prog *prog)
{
	down_read(&bpf_devs_lock);
	struct bpf_prog_offload *offload = prog->aux->offload;
	int ret = -ENODEV;
	if (offload) {
		ret = offload->offdev->ops->prepare(prog);
		offload->dev_state = !ret;
	}
	up_read(&bpf_devs_lock);
	return ret;
}

int bpf_prog_offload_verify_insn(struct bpf_verifier_env *env, int insn_idx, int prev_insn_idx)
{
	down_read(&bpf_devs_lock);
	struct bpf_prog_offload *offload = env->prog->aux->offload;
	int ret = offload ? offload->offdev->ops->insn_hook(env, insn_idx, prev_insn_idx) : -ENODEV;
	up_read(&bpf_devs_lock);
	return ret;
}

int bpf_prog_offload_finalize(struct bpf_verifier_env *env)
{
	down_read(&bpf_devs_lock);
	struct bpf_prog_offload *offload = env->prog->aux->offload;
	int ret = -ENODEV;
	if (offload)
		ret = offload->offdev->ops->finalize ? offload->offdev->ops->finalize(env) : 0;
	up_read(&bpf_devs_lock);
	return ret;
}

void bpf_prog_offload_replace_insn(struct bpf_verifier_env *env, u32 off, struct bpf_insn *insn)
{
	down_read(&bpf_devs_lock);
	struct bpf_prog_offload *offload = env->prog->aux->offload;
	if (offload) {
		const struct bpf_prog_offload_ops *ops = offload->offdev->ops;
		int ret = -EOPNOTSUPP;
		if (!offload->opt_failed && ops->replace_insn)
			ret = ops->replace_insn(env, off, insn);
		offload->opt_failed |= ret != 0;
	}
	up_read(&bpf_devs_lock);
}

void bpf_prog_offload_remove_insns(struct bpf_verifier_env *env, u32 off, u32 cnt)
{
	down_read(&bpf_devs_lock);
	struct bpf_prog_offload *offload = env->prog->aux->offload;
	if (offload) {
		const struct bpf_prog_offload_ops *ops = offload->offdev->ops;
		int ret = -EOPNOTSUPP;
		if (!offload->opt_failed && ops->remove_insns)
			ret = ops->remove_insns(env, off, cnt);
		offload->opt_failed |= ret != 0;
	}
	up_read(&bpf_devs_lock);
}

void bpf_prog_offload_destroy(struct bpf_prog *prog)
{
	down_write(&bpf_devs_lock);
	if (prog->aux->offload)
		__bpf_prog_offload_destroy(prog);
	up_write(&bpf_devs_lock);
}

int bpf_prog_offload_compile(struct bpf_prog *prog)
{
	prog->bpf_func = bpf_prog_warn_on_exec;
	down_read(&bpf_devs_lock);
	struct bpf_prog_offload *offload = prog->aux->offload;
	int ret = offload ? offload->offdev->ops->translate(prog) : -ENODEV;
	up_read(&bpf_devs_lock);
	return ret;
}

int bpf_prog_offload_info_fill(struct bpf_prog_info *info, struct bpf_prog *prog)
{
	u64 netns_dev = 0, netns_ino = 0;
	u32 ulen = info->jited_prog_len;
	rtnl_lock();
	down_read(&bpf_devs_lock);
	struct bpf_prog_offload *offload = prog->aux->offload;
	if (!offload) {
		up_read(&bpf_devs_lock);
		rtnl_unlock();
		info->ifindex = 0;
		return -ENODEV;
	}
	fill_netns(offload->netdev, &info->ifindex, &netns_dev, &netns_ino);
	info->jited_prog_len = offload->jited_len;
	int err = 0;
	if (ulen && info->jited_prog_len) {
		user_ptr<u8> uinsns(static_cast<unsigned long>(info->jited_prog_insns));
		u32 n = ulen < offload->jited_len ? ulen : offload->jited_len;
		if (copy_to_user(uinsns, offload->jited_image, n))
			err = -EFAULT;
	}
	up_read(&bpf_devs_lock);
	rtnl_unlock();
	info->netns_dev = netns_dev;
	info->netns_ino = netns_ino;
	return err;
}

struct bpf_map *bpf_map_offload_map_alloc(union bpf_attr *attr)
{
	if (!capable(CAP_SYS_ADMIN))
		return static_cast<struct bpf_map *>(ERR_PTR(-EPERM));
	if (attr->map_type != BPF_MAP_TYPE_ARRAY && attr->map_type != BPF_MAP_TYPE_HASH)
		return static_cast<struct bpf_map *>(ERR_PTR(-EINVAL));
	auto *offmap = static_cast<struct bpf_offloaded_map *>(kzalloc(sizeof(struct bpf_offloaded_map), GFP_USER));
	if (!offmap)
		return static_cast<struct bpf_map *>(ERR_PTR(-ENOMEM));
	bpf_map_init_from_attr(&offmap->map, attr);
	offmap->map.ops = &bpf_map_offload_ops;
	INIT_LIST_HEAD(&offmap->offloads);
	rtnl_lock();
	down_write(&bpf_devs_lock);
	int err = -EINVAL;
	offmap->netdev = __dev_get_by_index(current->nsproxy->net_ns, int(attr->map_ifindex));
	if (offmap->netdev) {
		struct bpf_offload_netdev *ondev = nullptr;
		if (!offmap->netdev->netdev_ops->ndo_bpf)
			err = -EOPNOTSUPP;
		else if ((ondev = bpf_offload_find_netdev(offmap->netdev)) != nullptr)
			err = bpf_map_offload_ndo(offmap, BPF_OFFLOAD_MAP_ALLOC);
		if (ondev && !err)
			list_add_tail(&offmap->offloads, &ondev->maps);
	}
	up_write(&bpf_devs_lock);
	rtnl_unlock();
	if (err) {
		kfree(offmap);
		return static_cast<struct bpf_map *>(ERR_PTR(err));
	}
	return &offmap->map;
}

int bpf_map_offload_lookup_elem(struct bpf_map *map, void *key, void *value)
{
	auto *offmap = container_of(map, struct bpf_offloaded_map, map);
	down_read(&bpf_devs_lock);
	int ret = offmap->netdev ? offmap->dev_ops->map_lookup_elem(offmap, key, value) : -ENODEV;
	up_read(&bpf_devs_lock);
	return ret;
}

int bpf_map_offload_update_elem(struct bpf_map *map, void *key, void *value, u64 flags)
{
	if (unlikely(flags > BPF_EXIST))
		return -EINVAL;
	auto *offmap = container_of(map, struct bpf_offloaded_map, map);
	down_read(&bpf_devs_lock);
	int ret = offmap->netdev ? offmap->dev_ops->map_update_elem(offmap, key, value, flags) : -ENODEV;
	up_read(&bpf_devs_lock);
	return ret;
}

int bpf_map_offload_delete_elem(struct bpf_map *map, void *key)
{
	auto *offmap = container_of(map, struct bpf_offloaded_map, map);
	down_read(&bpf_devs_lock);
	int ret = offmap->netdev ? offmap->dev_ops->map_delete_elem(offmap, key) : -ENODEV;
	up_read(&bpf_devs_lock);
	return ret;
}

int bpf_map_offload_get_next_key(struct bpf_map *map, void *key, void *next_key)
{
	auto *offmap = container_of(map, struct bpf_offloaded_map, map);
	down_read(&bpf_devs_lock);
	int ret = offmap->netdev ? offmap->dev_ops->map_get_next_key(offmap, key, next_key) : -ENODEV;
	up_read(&bpf_devs_lock);
	return ret;
}

int bpf_map_offload_info_fill(struct bpf_map_info *info, struct bpf_map *map)
{
	auto *offmap = container_of(map, struct bpf_offloaded_map, map);
	u64 netns_dev = 0, netns_ino = 0;
	rtnl_lock();
	down_read(&bpf_devs_lock);
	int err = -ENODEV;
	info->ifindex = 0;
	if (offmap->netdev) {
		fill_netns(offmap->netdev, &info->ifindex, &netns_dev, &netns_ino);
		err = 0;
	}
	up_read(&bpf_devs_lock);
	rtnl_unlock();
	info->netns_dev = netns_dev;
	info->netns_ino = netns_ino;
	return err;
}

bool bpf_offload_prog_map_match(struct bpf_prog *prog, struct bpf_map *map)
{
	if (!bpf_map_is_dev_bound(map))
		return map->map_type == BPF_MAP_TYPE_PERF_EVENT_ARRAY;
	auto *offmap = container_of(map, struct bpf_offloaded_map, map);
	down_read(&bpf_devs_lock);
	bool ret = __bpf_offload_dev_match(prog, offmap->netdev);
	up_read(&bpf_devs_lock);
	return ret;
}

bool bpf_offload_dev_match(struct bpf_prog *prog, struct net_device *netdev)
{
	down_read(&bpf_devs_lock);
	bool ret = __bpf_offload_dev_match(prog, netdev);
	up_read(&bpf_devs_lock);
	return ret;
}
EXPORT_SYMBOL_GPL(bpf_offload_dev_match);

int bpf_offload_dev_netdev_register(struct bpf_offload_dev *offdev, struct net_device *netdev)
{
	auto *ondev = static_cast<struct bpf_offload_netdev *>(kzalloc(sizeof(struct bpf_offload_netdev), GFP_KERNEL));
	if (!ondev)
		return -ENOMEM;
	ondev->netdev = netdev;
	ondev->offdev = offdev;
	INIT_LIST_HEAD(&ondev->progs);
	INIT_LIST_HEAD(&ondev->maps);
	down_write(&bpf_devs_lock);
	int err = rhashtable_lookup_insert_fast(&offdevs, &ondev->l, offdevs_params);
	if (err) {
		up_write(&bpf_devs_lock);
		pr_warn("%s: failed to register for BPF offload\n", netdev->name);
		kfree(ondev);
		return err;
	}
	list_add(&ondev->offdev_netdevs, &offdev->netdevs);
	up_write(&bpf_devs_lock);
	return 0;
}
EXPORT_SYMBOL_GPL(bpf_offload_dev_netdev_register);

void bpf_offload_dev_netdev_unregister(struct bpf_offload_dev *offdev, struct net_device *netdev)
{
	ASSERT_RTNL();
	down_write(&bpf_devs_lock);
	struct bpf_offload_netdev *ondev = bpf_offload_find_netdev(netdev);
	if (WARN_ON(!ondev)) {
		up_write(&bpf_devs_lock);
		return;
	}
	WARN_ON(rhashtable_remove_fast(&offdevs, &ondev->l, offdevs_params));
	list_del(&ondev->offdev_netdevs);
	// A sibling of the same offload device takes the programs and maps.
	struct bpf_offload_netdev *altdev =
		list_empty(&offdev->netdevs)
			? nullptr
			: list_first_entry(&offdev->netdevs, struct bpf_offload_netdev, offdev_netdevs);
	struct bpf_prog_offload *offload, *ptmp;
	struct bpf_offloaded_map *offmap, *mtmp;
	if (altdev) {
		list_for_each_entry(offload, &ondev->progs, offloads)
			offload->netdev = altdev->netdev;
		list_splice_init(&ondev->progs, &altdev->progs);
		list_for_each_entry(offmap, &ondev->maps, offloads)
			offmap->netdev = altdev->netdev;
		list_splice_init(&ondev->maps, &altdev->maps);
	} else {
		list_for_each_entry_safe(offload, ptmp, &ondev->progs, offloads)
			__bpf_prog_offload_destroy(offload->prog);
		list_for_each_entry_safe(offmap, mtmp, &ondev->maps, offloads)
			__bpf_map_offload_destroy(offmap);
	}
	WARN_ON(!list_empty(&ondev->progs));
	WARN_ON(!list_empty(&ondev->maps));
	kfree(ondev);
	up_write(&bpf_devs_lock);
}
EXPORT_SYMBOL_GPL(bpf_offload_dev_netdev_unregister);

struct bpf_offload_dev *bpf_offload_dev_create(const struct bpf_prog_offload_ops *ops, void *priv)
{
	{
		ovrin::write_guard lock(bpf_devs_lock);
		if (!offdevs_inited) {
			if (int err = rhashtable_init(&offdevs, &offdevs_params))
				return static_cast<struct bpf_offload_dev *>(ERR_PTR(err));
			offdevs_inited = true;
		}
	}
	auto *offdev = static_cast<struct bpf_offload_dev *>(kzalloc(sizeof(struct bpf_offload_dev), GFP_KERNEL));
	if (!offdev)
		return static_cast<struct bpf_offload_dev *>(ERR_PTR(-ENOMEM));
	offdev->ops = ops;
	offdev->priv = priv;
	INIT_LIST_HEAD(&offdev->netdevs);
	return offdev;
}
EXPORT_SYMBOL_GPL(bpf_offload_dev_create);

void bpf_offload_dev_destroy(struct bpf_offload_dev *offdev)
{
	WARN_ON(!list_empty(&offdev->netdevs));
	kfree(offdev);
}
EXPORT_SYMBOL_GPL(bpf_offload_dev_destroy);

void *bpf_offload_dev_priv(struct bpf_offload_dev *offdev)
{
	return offdev->priv;
}
EXPORT_SYMBOL_GPL(bpf_offload_dev_priv);

} // extern "C"
