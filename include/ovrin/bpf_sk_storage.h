// Socket storage: values of socket-storage maps kept by each socket, and
// what the socket layer calls when a socket is cloned or destroyed.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct bpf_func_proto;
struct sock;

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
extern const struct bpf_func_proto bpf_sk_storage_get_proto, bpf_sk_storage_delete_proto;
__END_DECLS
