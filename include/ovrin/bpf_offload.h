// BPF device offload: programs and maps bound to a network device, what a
// driver that runs them on its device implements, the offload devices it
// makes and registers its network devices with, and the hooks the core
// calls for bound objects.
#pragma once

#include <ovrin/bpf.h>

__BEGIN_DECLS
// Programs and maps bound to a network device.
int bpf_prog_offload_init(struct bpf_prog *prog, union bpf_attr *attr);
int bpf_prog_offload_compile(struct bpf_prog *prog);
void bpf_prog_offload_destroy(struct bpf_prog *prog);
int bpf_prog_offload_info_fill(struct bpf_prog_info *info, struct bpf_prog *prog);
struct bpf_map *bpf_map_offload_map_alloc(union bpf_attr *attr);
extern const struct bpf_prog_ops bpf_offload_prog_ops;

// Device offload: what a driver that runs programs and maps on its device
// implements, the offload devices it makes and registers its network
// devices with, and the hooks the core calls for bound objects.
struct bpf_verifier_env;
struct net_device;
struct bpf_prog_offload_ops {
	int (*insn_hook)(struct bpf_verifier_env *env, int insn_idx, int prev_insn_idx);
	int (*finalize)(struct bpf_verifier_env *env);
	int (*replace_insn)(struct bpf_verifier_env *env, u32 off, struct bpf_insn *insn);
	int (*remove_insns)(struct bpf_verifier_env *env, u32 off, u32 cnt);
	int (*prepare)(struct bpf_prog *prog);
	int (*translate)(struct bpf_prog *prog);
	void (*destroy)(struct bpf_prog *prog);
};
struct bpf_map_dev_ops {
	int (*map_get_next_key)(struct bpf_offloaded_map *map, void *key, void *next_key);
	int (*map_lookup_elem)(struct bpf_offloaded_map *map, void *key, void *value);
	int (*map_update_elem)(struct bpf_offloaded_map *map, void *key, void *value, u64 flags);
	int (*map_delete_elem)(struct bpf_offloaded_map *map, void *key);
};
// A map bound to a device (netdev null once its device went); the
// driver sets dev_ops and dev_priv when it is made.
struct bpf_offloaded_map {
	struct bpf_map map;
	struct net_device *netdev;
	const struct bpf_map_dev_ops *dev_ops;
	void *dev_priv;
	struct list_head offloads;
};
// A program's binding to its device.
struct bpf_prog_offload {
	struct bpf_prog *prog;
	struct net_device *netdev;
	struct bpf_offload_dev *offdev;
	void *dev_priv;
	struct list_head offloads;
	bool dev_state;
	bool opt_failed;
	void *jited_image;
	u32 jited_len;
};
extern const struct bpf_map_ops bpf_map_offload_ops;
struct bpf_offload_dev *bpf_offload_dev_create(const struct bpf_prog_offload_ops *ops, void *priv);
void bpf_offload_dev_destroy(struct bpf_offload_dev *offdev);
void *bpf_offload_dev_priv(struct bpf_offload_dev *offdev);
int bpf_offload_dev_netdev_register(struct bpf_offload_dev *offdev, struct net_device *netdev);
// The caller holds the routing-netlink lock.
void bpf_offload_dev_netdev_unregister(struct bpf_offload_dev *offdev, struct net_device *netdev);
bool bpf_offload_dev_match(struct bpf_prog *prog, struct net_device *netdev);
bool bpf_offload_prog_map_match(struct bpf_prog *prog, struct bpf_map *map);
int bpf_prog_offload_verifier_prep(struct bpf_prog *prog);
int bpf_prog_offload_verify_insn(struct bpf_verifier_env *env, int insn_idx, int prev_insn_idx);
int bpf_prog_offload_finalize(struct bpf_verifier_env *env);
void bpf_prog_offload_replace_insn(struct bpf_verifier_env *env, u32 off, struct bpf_insn *insn);
void bpf_prog_offload_remove_insns(struct bpf_verifier_env *env, u32 off, u32 cnt);
int bpf_map_offload_info_fill(struct bpf_map_info *info, struct bpf_map *map);
int bpf_map_offload_lookup_elem(struct bpf_map *map, void *key, void *value);
int bpf_map_offload_update_elem(struct bpf_map *map, void *key, void *value, u64 flags);
int bpf_map_offload_delete_elem(struct bpf_map *map, void *key);
int bpf_map_offload_get_next_key(struct bpf_map *map, void *key, void *next_key);
inline bool bpf_map_is_dev_bound(const struct bpf_map *map)
{
	return map->ops == &bpf_map_offload_ops;
}
__END_DECLS
