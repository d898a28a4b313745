// Socket storage: values of socket-storage maps kept by each socket, and
// what the socket layer calls when a socket is cloned or destroyed; the
// entry points socket diagnostics dump a socket's values through; the
// iterator context of one map's values.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct bpf_func_proto;
struct bpf_iter_meta;
struct bpf_map;
struct nlattr;
struct sk_buff;
struct sock;

// The maps a diagnostics request named (none: every value of a socket).
struct bpf_sk_storage_diag {
	u32 nr_maps;
	struct bpf_map *maps[];
};

// What an iterator program over one socket-storage map sees: a value
// and its socket, both null in the final call.
struct bpf_iter__bpf_sk_storage_map {
	union {
		struct bpf_iter_meta *meta;
		u64 meta_slot;
	};
	union {
		struct bpf_map *map;
		u64 map_slot;
	};
	union {
		struct sock *sk;
		u64 sk_slot;
	};
	union {
		void *value;
		u64 value_slot;
	};
};

__BEGIN_DECLS
// Drops every value of a socket that is going away.
void bpf_sk_storage_free(struct sock *sk);
// Copies to newsk the values of maps made with BPF_F_CLONE: 0 or -ENOMEM
// (what was copied is freed with newsk).
int bpf_sk_storage_clone(const struct sock *sk, struct sock *newsk);
// The helpers: a socket's value (made with BPF_SK_STORAGE_GET_F_CREATE),
// and its removal.
u64 bpf_sk_storage_get(u64 map, u64 sk, u64 value, u64 flags, u64);
u64 bpf_sk_storage_delete(u64 map, u64 sk, u64, u64, u64);
// The getter for socket-creation programs takes the socket as context.
extern const struct bpf_func_proto bpf_sk_storage_get_proto, bpf_sk_storage_delete_proto,
	bpf_sk_storage_get_cg_sock_proto;

// Diagnostics: the maps a request's nest of map descriptors names
// (-EPERM, -EINVAL, -EEXIST, a descriptor's error, -ENOMEM); a socket's
// values of them as a nest of stg_array_type, with the bytes they take
// (0 when none; -EMSGSIZE when they did not all fit); the release.
struct bpf_sk_storage_diag *bpf_sk_storage_diag_alloc(const struct nlattr *nla_stgs);
int bpf_sk_storage_diag_put(struct bpf_sk_storage_diag *diag, struct sock *sk, struct sk_buff *skb, int stg_array_type,
			    unsigned int *res_diag_size);
void bpf_sk_storage_diag_free(struct bpf_sk_storage_diag *diag);

// Registers the "bpf_sk_storage_map" iterator target.
int bpf_sk_storage_map_iter_init(void);
__END_DECLS
