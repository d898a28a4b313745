// Stand-in for the networking side's program types: each networking type
// has its tables, with no test run, no helpers and no context access yet,
// so the verifier refuses every helper call and context access of them.
#include <ovrin/bpf.h>

namespace {

const struct bpf_func_proto *no_helpers(int, const struct bpf_prog *)
{
	return nullptr;
}

bool no_ctx_access(int, int, enum bpf_access_type, const struct bpf_prog *, struct bpf_insn_access_aux *)
{
	return false;
}

} // namespace

extern "C" {

#define NET_PROG_TYPE(name)                                                                      \
	constinit const struct bpf_prog_ops name##_prog_ops = {};                                \
	constinit const struct bpf_verifier_ops name##_verifier_ops = {.get_func_proto = no_helpers, \
								       .is_valid_access = no_ctx_access};
NET_PROG_TYPE(sk_filter)
NET_PROG_TYPE(tc_cls_act)
NET_PROG_TYPE(xdp)
NET_PROG_TYPE(lwt_in)
NET_PROG_TYPE(lwt_out)
NET_PROG_TYPE(lwt_xmit)
NET_PROG_TYPE(sock_ops)
NET_PROG_TYPE(sk_skb)
NET_PROG_TYPE(sk_msg)
NET_PROG_TYPE(lwt_seg6local)
NET_PROG_TYPE(sk_reuseport)
NET_PROG_TYPE(flow_dissector)
NET_PROG_TYPE(sk_lookup)
#undef NET_PROG_TYPE

} // extern "C"
