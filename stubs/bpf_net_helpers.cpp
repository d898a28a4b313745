// Stand-in for the helpers networking programs may call that belong to
// subsystems not built yet (redirection, socket lookups and casts,
// routes, control groups, socket maps, XDP):
// each program type's
// table names their prototypes, which have no entry function, so the
// verifier refuses a program that calls one.
#include <ovrin/bpf.h>

extern "C" {

#define BPF_EMPTY_PROTO(name) constinit const struct bpf_func_proto name##_proto = {};
BPF_OTHER_PROTOS(BPF_EMPTY_PROTO)
#undef BPF_EMPTY_PROTO

} // extern "C"
