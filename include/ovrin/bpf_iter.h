// BPF iterators: the targets other subsystems register, the walks they
// describe, the contexts the iterator programs read (one per target), and
// the links and files that run a program once per object.
#pragma once

#include <ovrin/bpf.h>

__BEGIN_DECLS
struct seq_operations;
struct bpf_iter_aux_info {
	// The map of a map-element walk.
	struct bpf_map *map;
};
struct bpf_iter_seq_info {
	const struct seq_operations *seq_ops;
	int (*init_seq_private)(void *private_data, struct bpf_iter_aux_info *aux);
	void (*fini_seq_private)(void *private_data);
	u32 seq_priv_size;
};
// What the verifier gives a context field of an iterator program.
struct bpf_ctx_arg_aux {
	u32 offset;
	int reg_type;
	u32 btf_id;
};
#define BPF_ITER_CTX_ARG_MAX 2
struct bpf_iter_reg {
	const char *target;
	int (*attach_target)(struct bpf_prog *prog, union bpf_iter_link_info *linfo, struct bpf_iter_aux_info *aux);
	void (*detach_target)(struct bpf_iter_aux_info *aux);
	void (*show_fdinfo)(const struct bpf_iter_aux_info *aux, struct seq_file *seq);
	int (*fill_link_info)(const struct bpf_iter_aux_info *aux, struct bpf_link_info *info);
	u32 ctx_arg_info_size;
	struct bpf_ctx_arg_aux ctx_arg_info[BPF_ITER_CTX_ARG_MAX];
	const struct bpf_iter_seq_info *seq_info;
};
// The head of every iterator program's context.
struct bpf_iter_meta {
	union {
		struct seq_file *seq;
		u64 seq_slot;
	};
	u64 session_id;
	u64 seq_num;
};
struct bpf_iter__bpf_map {
	union {
		struct bpf_iter_meta *meta;
		u64 meta_slot;
	};
	union {
		struct bpf_map *map;
		u64 map_slot;
	};
};
struct bpf_iter__bpf_map_elem {
	union {
		struct bpf_iter_meta *meta;
		u64 meta_slot;
	};
	union {
		struct bpf_map *map;
		u64 map_slot;
	};
	union {
		void *key;
		u64 key_slot;
	};
	union {
		void *value;
		u64 value_slot;
	};
};
struct bpf_iter__task {
	union {
		struct bpf_iter_meta *meta;
		u64 meta_slot;
	};
	union {
		struct task_struct *task;
		u64 task_slot;
	};
};
struct bpf_iter__task_file {
	union {
		struct bpf_iter_meta *meta;
		u64 meta_slot;
	};
	union {
		struct task_struct *task;
		u64 task_slot;
	};
	u32 fd;
	union {
		struct file *file;
		u64 file_slot;
	};
};
struct bpf_iter__bpf_prog {
	union {
		struct bpf_iter_meta *meta;
		u64 meta_slot;
	};
	union {
		struct bpf_prog *prog;
		u64 prog_slot;
	};
};
// Sockets of the networking targets: a netlink socket, a TCP socket of
// any state and a UDP socket, with the owner's user ID (in the reader's
// user namespace; 0 for TIME-WAIT) and the UDP table bucket.
struct netlink_sock;
struct udp_sock;
struct bpf_iter__netlink {
	union {
		struct bpf_iter_meta *meta;
		u64 meta_slot;
	};
	union {
		struct netlink_sock *sk;
		u64 sk_slot;
	};
};
struct sock_common;
struct bpf_iter__tcp {
	union {
		struct bpf_iter_meta *meta;
		u64 meta_slot;
	};
	union {
		struct sock_common *sk_common;
		u64 sk_common_slot;
	};
	uid_t uid __aligned(8);
};
struct bpf_iter__udp {
	union {
		struct bpf_iter_meta *meta;
		u64 meta_slot;
	};
	union {
		struct udp_sock *udp_sk;
		u64 udp_sk_slot;
	};
	uid_t uid __aligned(8);
	int bucket __aligned(8);
};
int bpf_iter_reg_target(const struct bpf_iter_reg *reg_info);
void bpf_iter_unreg_target(const struct bpf_iter_reg *reg_info);
bool bpf_iter_prog_supported(struct bpf_prog *prog);
int bpf_iter_link_attach(const union bpf_attr *attr, struct bpf_prog *prog);
int bpf_iter_new_fd(struct bpf_link *link);
// Whether a link is an iterator's, and the operations of the files that
// run one when read.
bool bpf_link_is_iter(const struct bpf_link *link);
extern const struct file_operations bpf_iter_fops;
extern const struct bpf_link_ops bpf_iter_link_lops;
// The program of an iterator file's walk, with meta's session and object
// number filled in; null for other files, and in stop once the final
// stop call was made.
struct bpf_prog *bpf_iter_get_info(struct bpf_iter_meta *meta, bool in_stop);
// 0 when the program returned 0, else -EAGAIN.
int bpf_iter_run_prog(struct bpf_prog *prog, void *ctx);
ssize_t bpf_seq_read(struct file *file, user_ptr<char> buf, size_t size, loff_t *ppos);
// Registers the core's targets: "bpf_map", "bpf_map_elem", "task",
// "task_file" and "bpf_prog".
int bpf_iter_targets_init(void);
// The map-element targets' link attach operations.
int bpf_iter_attach_map(struct bpf_prog *prog, union bpf_iter_link_info *linfo, struct bpf_iter_aux_info *aux);
void bpf_iter_detach_map(struct bpf_iter_aux_info *aux);
__END_DECLS
