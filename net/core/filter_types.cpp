// The networking program types as the BPF core finds them by number:
// for each type the helpers its programs may call, its context checks
// and rewriting (filter_ctx.cpp), its prologue and its packet-load
// rewriting; plus what the verifier asks about helpers in general
// (which ones move packet data) and the warning XDP users print for a
// verdict they cannot carry out.
#include <ovrin/bpf.h>
#include <ovrin/bpf_sk_storage.h>
#include <ovrin/filter.h>
#include <ovrin/printk.h>
#include <ovrin/skbuff.h>
#include <uapi/ovrin/bpf_ctx.h>

namespace {

// The byte of the packet header that holds the cloned bit (bit 0).
constexpr short CLONED_OFF = short(__builtin_offsetof(struct sk_buff, active_extensions) - 1);

// The drop verdicts the prologue answers when a clone cannot be made
// private: the traffic-control drop, and SK_DROP.
constexpr int TC_ACT_SHOT = 2;

// The one prologue of programs that write packet data: a cloned packet
// is made private (the type's pull-data helper with length 0) before the
// program's first instruction, or dropped when that fails.
int bpf_unclone_prologue(struct bpf_insn *insn_buf, bool direct_write, const struct bpf_prog *prog, int drop_verdict)
{
	struct bpf_insn *insn = insn_buf;
	if (!direct_write)
		return 0;
	*insn++ = BPF_LDX_MEM(BPF_B, BPF_REG_6, BPF_REG_1, CLONED_OFF);
	*insn++ = BPF_ALU32_IMM(BPF_AND, BPF_REG_6, 1);
	*insn++ = BPF_JMP_IMM(BPF_JEQ, BPF_REG_6, 0, 7);
	*insn++ = BPF_MOV64_REG(BPF_REG_6, BPF_REG_1);
	*insn++ = BPF_ALU64_REG(BPF_XOR, BPF_REG_2, BPF_REG_2);
	*insn++ = BPF_CALL_HELPER(39);
	*insn++ = BPF_JMP_IMM(BPF_JEQ, BPF_REG_0, 0, 2);
	*insn++ = BPF_MOV32_IMM(BPF_REG_0, drop_verdict);
	*insn++ = BPF_EXIT_INSN();
	*insn++ = BPF_MOV64_REG(BPF_REG_1, BPF_REG_6);
	*insn++ = prog->insnsi[0];
	return int(insn - insn_buf);
}

// A program type's helpers: each helper number it offers with the
// prototype it gets; a number not in the table is asked of the helpers
// every type of its kind shares.
struct helper_entry {
	int id;
	const struct bpf_func_proto *proto;
};

template <size_t N>
const struct bpf_func_proto *find_helper(const struct helper_entry (&table)[N], int func_id,
					 const struct bpf_func_proto *(*shared)(int func_id))
{
	for (const struct helper_entry &e : table)
		if (e.id == func_id)
			return e.proto;
	return shared(func_id);
}

// The socket casts, offered to programs of a user with the
// performance-monitoring right only.
constexpr struct helper_entry sk_cast_helpers[] = {
	{136, &bpf_skc_to_tcp6_sock_proto},	    {137, &bpf_skc_to_tcp_sock_proto},
	{138, &bpf_skc_to_tcp_timewait_sock_proto}, {139, &bpf_skc_to_tcp_request_sock_proto},
	{140, &bpf_skc_to_udp6_sock_proto},
};

constexpr struct helper_entry sk_filter_helpers[] = {
	{25, &bpf_skb_event_output_proto}, {26, &bpf_skb_load_bytes_proto},	     {46, &bpf_get_socket_cookie_proto},
	{47, &bpf_get_socket_uid_proto},   {68, &bpf_skb_load_bytes_relative_proto},
};

const struct bpf_func_proto *sk_filter_func_proto(int func_id, const struct bpf_prog *)
{
	return find_helper(sk_filter_helpers, func_id, bpf_sk_base_func_proto);
}

constexpr struct helper_entry tc_cls_act_helpers[] = {
	{8, &bpf_get_smp_processor_id_proto},
	{9, &bpf_skb_store_bytes_proto},
	{10, &bpf_l3_csum_replace_proto},
	{11, &bpf_l4_csum_replace_proto},
	{13, &bpf_clone_redirect_proto},
	{17, &bpf_get_cgroup_classid_proto},
	{18, &bpf_skb_vlan_push_proto},
	{19, &bpf_skb_vlan_pop_proto},
	{20, &bpf_skb_get_tunnel_key_proto},
	{23, &bpf_redirect_proto},
	{24, &bpf_get_route_realm_proto},
	{25, &bpf_skb_event_output_proto},
	{26, &bpf_skb_load_bytes_proto},
	{28, &bpf_csum_diff_proto},
	{29, &bpf_skb_get_tunnel_opt_proto},
	{31, &bpf_skb_change_proto_proto},
	{32, &bpf_skb_change_type_proto},
	{33, &bpf_skb_under_cgroup_proto},
	{34, &bpf_get_hash_recalc_proto},
	{38, &bpf_skb_change_tail_proto},
	{39, &bpf_skb_pull_data_proto},
	{40, &bpf_csum_update_proto},
	{41, &bpf_set_hash_invalid_proto},
	{43, &bpf_skb_change_head_proto},
	{46, &bpf_get_socket_cookie_proto},
	{47, &bpf_get_socket_uid_proto},
	{48, &bpf_set_hash_proto},
	{50, &bpf_skb_adjust_room_proto},
	{66, &bpf_skb_get_xfrm_state_proto},
	{68, &bpf_skb_load_bytes_relative_proto},
	{69, &bpf_skb_fib_lookup_proto},
	{79, &bpf_skb_cgroup_id_proto},
	{83, &bpf_skb_ancestor_cgroup_id_proto},
	{84, &bpf_sk_lookup_tcp_proto},
	{85, &bpf_sk_lookup_udp_proto},
	{86, &bpf_sk_release_proto},
	{95, &bpf_sk_fullsock_proto},
	{96, &bpf_tcp_sock_proto},
	{97, &bpf_skb_ecn_set_ce_proto},
	{98, &bpf_get_listener_sock_proto},
	{99, &bpf_skc_lookup_tcp_proto},
	{100, &bpf_tcp_check_syncookie_proto},
	{107, &bpf_sk_storage_get_proto},
	{108, &bpf_sk_storage_delete_proto},
	{110, &bpf_tcp_gen_syncookie_proto},
	{124, &bpf_sk_assign_proto},
	{135, &bpf_csum_level_proto},
	{151, &bpf_skb_cgroup_classid_proto},
	{152, &bpf_redirect_neigh_proto},
	{155, &bpf_redirect_peer_proto},
};

const struct bpf_func_proto *tc_cls_act_func_proto(int func_id, const struct bpf_prog *)
{
	if (func_id == 21 || func_id == 30)
		return bpf_get_skb_set_tunnel_proto(func_id);
	return find_helper(tc_cls_act_helpers, func_id, bpf_sk_base_func_proto);
}

constexpr struct helper_entry xdp_helpers[] = {
	{8, &bpf_get_smp_processor_id_proto}, {23, &bpf_xdp_redirect_proto},
	{25, &bpf_xdp_event_output_proto},    {28, &bpf_csum_diff_proto},
	{44, &bpf_xdp_adjust_head_proto},     {51, &bpf_xdp_redirect_map_proto},
	{54, &bpf_xdp_adjust_meta_proto},     {65, &bpf_xdp_adjust_tail_proto},
	{69, &bpf_xdp_fib_lookup_proto},      {84, &bpf_xdp_sk_lookup_tcp_proto},
	{85, &bpf_xdp_sk_lookup_udp_proto},   {86, &bpf_sk_release_proto},
	{99, &bpf_xdp_skc_lookup_tcp_proto},  {100, &bpf_tcp_check_syncookie_proto},
	{110, &bpf_tcp_gen_syncookie_proto},
};

const struct bpf_func_proto *xdp_func_proto(int func_id, const struct bpf_prog *)
{
	return find_helper(xdp_helpers, func_id, bpf_sk_base_func_proto);
}

constexpr struct helper_entry lwt_out_helpers[] = {
	{8, &bpf_get_smp_processor_id_proto}, {17, &bpf_get_cgroup_classid_proto}, {24, &bpf_get_route_realm_proto},
	{25, &bpf_skb_event_output_proto},    {26, &bpf_skb_load_bytes_proto},	   {28, &bpf_csum_diff_proto},
	{33, &bpf_skb_under_cgroup_proto},    {34, &bpf_get_hash_recalc_proto},	   {39, &bpf_skb_pull_data_proto},
};

const struct bpf_func_proto *lwt_out_helper(int func_id)
{
	return find_helper(lwt_out_helpers, func_id, bpf_sk_base_func_proto);
}

const struct bpf_func_proto *lwt_out_func_proto(int func_id, const struct bpf_prog *)
{
	return lwt_out_helper(func_id);
}

const struct bpf_func_proto *lwt_in_func_proto(int func_id, const struct bpf_prog *prog)
{
	if (func_id == 73)
		return &bpf_lwt_in_push_encap_proto;
	return lwt_out_func_proto(func_id, prog);
}

constexpr struct helper_entry lwt_xmit_helpers[] = {
	{9, &bpf_skb_store_bytes_proto},     {10, &bpf_l3_csum_replace_proto},	  {11, &bpf_l4_csum_replace_proto},
	{13, &bpf_clone_redirect_proto},     {20, &bpf_skb_get_tunnel_key_proto}, {23, &bpf_redirect_proto},
	{29, &bpf_skb_get_tunnel_opt_proto}, {38, &bpf_skb_change_tail_proto},	  {40, &bpf_csum_update_proto},
	{41, &bpf_set_hash_invalid_proto},   {43, &bpf_skb_change_head_proto},	  {73, &bpf_lwt_xmit_push_encap_proto},
	{135, &bpf_csum_level_proto},
};

const struct bpf_func_proto *lwt_xmit_func_proto(int func_id, const struct bpf_prog *)
{
	if (func_id == 21 || func_id == 30)
		return bpf_get_skb_set_tunnel_proto(func_id);
	return find_helper(lwt_xmit_helpers, func_id, lwt_out_helper);
}

constexpr struct helper_entry sock_ops_helpers[] = {
	{25, &bpf_event_output_data_proto},
	{46, &bpf_get_socket_cookie_sock_ops_proto},
	{49, &bpf_sock_ops_setsockopt_proto},
	{53, &bpf_sock_map_update_proto},
	{57, &bpf_sock_ops_getsockopt_proto},
	{59, &bpf_sock_ops_cb_flags_set_proto},
	{70, &bpf_sock_hash_update_proto},
	{81, &bpf_get_local_storage_proto},
	{96, &bpf_tcp_sock_proto},
	{107, &bpf_sk_storage_get_proto},
	{108, &bpf_sk_storage_delete_proto},
	{142, &bpf_sock_ops_load_hdr_opt_proto},
	{143, &bpf_sock_ops_store_hdr_opt_proto},
	{144, &bpf_sock_ops_reserve_hdr_opt_proto},
};

const struct bpf_func_proto *sock_ops_func_proto(int func_id, const struct bpf_prog *)
{
	return find_helper(sock_ops_helpers, func_id, bpf_sk_base_func_proto);
}

constexpr struct helper_entry sk_skb_helpers[] = {
	{9, &bpf_skb_store_bytes_proto},    {25, &bpf_skb_event_output_proto}, {26, &bpf_skb_load_bytes_proto},
	{38, &sk_skb_change_tail_proto},    {39, &sk_skb_pull_data_proto},     {43, &sk_skb_change_head_proto},
	{46, &bpf_get_socket_cookie_proto}, {47, &bpf_get_socket_uid_proto},   {50, &sk_skb_adjust_room_proto},
	{52, &bpf_sk_redirect_map_proto},   {72, &bpf_sk_redirect_hash_proto}, {84, &bpf_sk_lookup_tcp_proto},
	{85, &bpf_sk_lookup_udp_proto},	    {86, &bpf_sk_release_proto},       {99, &bpf_skc_lookup_tcp_proto},
};

const struct bpf_func_proto *sk_skb_func_proto(int func_id, const struct bpf_prog *)
{
	return find_helper(sk_skb_helpers, func_id, bpf_sk_base_func_proto);
}

constexpr struct helper_entry sk_msg_helpers[] = {
	{14, &bpf_get_current_pid_tgid_proto},
	{15, &bpf_get_current_uid_gid_proto},
	{17, &bpf_get_cgroup_classid_curr_proto},
	{25, &bpf_event_output_data_proto},
	{60, &bpf_msg_redirect_map_proto},
	{61, &bpf_msg_apply_bytes_proto},
	{62, &bpf_msg_cork_bytes_proto},
	{63, &bpf_msg_pull_data_proto},
	{71, &bpf_msg_redirect_hash_proto},
	{80, &bpf_get_current_cgroup_id_proto},
	{90, &bpf_msg_push_data_proto},
	{91, &bpf_msg_pop_data_proto},
	{107, &bpf_sk_storage_get_proto},
	{108, &bpf_sk_storage_delete_proto},
	{123, &bpf_get_current_ancestor_cgroup_id_proto},
};

const struct bpf_func_proto *sk_msg_func_proto(int func_id, const struct bpf_prog *)
{
	return find_helper(sk_msg_helpers, func_id, bpf_sk_base_func_proto);
}

// Reuseport programs get the base helpers directly: no socket casts.
constexpr struct helper_entry sk_reuseport_helpers[] = {
	{26, &sk_reuseport_load_bytes_proto},
	{68, &sk_reuseport_load_bytes_relative_proto},
	{82, &sk_select_reuseport_proto},
};

const struct bpf_func_proto *sk_reuseport_func_proto(int func_id, const struct bpf_prog *)
{
	return find_helper(sk_reuseport_helpers, func_id, bpf_base_func_proto);
}

const struct bpf_func_proto *flow_dissector_func_proto(int func_id, const struct bpf_prog *)
{
	if (func_id == 26)
		return &bpf_flow_dissector_load_bytes_proto;
	return bpf_sk_base_func_proto(func_id);
}

constexpr struct helper_entry sk_lookup_helpers[] = {
	{25, &bpf_event_output_data_proto},
	{86, &bpf_sk_release_proto},
	{124, &bpf_sk_lookup_assign_proto},
};

const struct bpf_func_proto *sk_lookup_func_proto(int func_id, const struct bpf_prog *)
{
	return find_helper(sk_lookup_helpers, func_id, bpf_sk_base_func_proto);
}

// The helpers that may move, grow or shrink packet data.
constexpr const struct bpf_func_proto *pkt_data_changers[] = {
	&bpf_skb_vlan_push_proto,     &bpf_skb_vlan_pop_proto,	      &bpf_skb_store_bytes_proto,
	&bpf_skb_change_proto_proto,  &bpf_skb_change_head_proto,     &sk_skb_change_head_proto,
	&bpf_skb_change_tail_proto,   &sk_skb_change_tail_proto,      &bpf_skb_adjust_room_proto,
	&sk_skb_adjust_room_proto,    &bpf_skb_pull_data_proto,	      &sk_skb_pull_data_proto,
	&bpf_clone_redirect_proto,    &bpf_l3_csum_replace_proto,     &bpf_l4_csum_replace_proto,
	&bpf_xdp_adjust_head_proto,   &bpf_xdp_adjust_meta_proto,     &bpf_xdp_adjust_tail_proto,
	&bpf_msg_pull_data_proto,     &bpf_msg_push_data_proto,	      &bpf_msg_pop_data_proto,
	&bpf_lwt_in_push_encap_proto, &bpf_lwt_xmit_push_encap_proto, &bpf_sock_ops_store_hdr_opt_proto,
};

// With the other once-only warnings, so that clear_warn_once re-arms it.
bool __section(".data.once") xdp_action_warned;

} // namespace

extern "C" {

const struct bpf_func_proto *bpf_sk_base_func_proto(int func_id)
{
	for (const struct helper_entry &e : sk_cast_helpers)
		if (e.id == func_id)
			return perfmon_capable() ? e.proto : nullptr;
	return bpf_base_func_proto(func_id);
}

bool bpf_helper_changes_pkt_data(void *func)
{
	if (!func)
		return false;
	for (const struct bpf_func_proto *proto : pkt_data_changers)
		if (reinterpret_cast<void *>(proto->func) == func)
			return true;
	return false;
}

void bpf_warn_invalid_xdp_action(u32 act)
{
	if (xdp_action_warned)
		return;
	xdp_action_warned = true;
	pr_warn("%s XDP return value %u, expect packet loss!\n", act > XDP_REDIRECT ? "Illegal" : "Driver unsupported",
		act);
}

// Nothing keeps per-program state for XDP.
void bpf_prog_change_xdp(struct bpf_prog *, struct bpf_prog *)
{
}

int bpf_noop_prologue(struct bpf_insn *, bool, const struct bpf_prog *)
{
	return 0;
}

int tc_cls_act_prologue(struct bpf_insn *insn_buf, bool direct_write, const struct bpf_prog *prog)
{
	return bpf_unclone_prologue(insn_buf, direct_write, prog, TC_ACT_SHOT);
}

int sk_skb_prologue(struct bpf_insn *insn_buf, bool direct_write, const struct bpf_prog *prog)
{
	return bpf_unclone_prologue(insn_buf, direct_write, prog, SK_DROP);
}

// Socket filters, classifiers, actions, the tunnel types, XDP, flow
// dissectors and socket lookups can be test-run; the others cannot.
constinit const struct bpf_prog_ops sk_filter_prog_ops = {.test_run = bpf_prog_test_run_skb};
constinit const struct bpf_prog_ops tc_cls_act_prog_ops = {.test_run = bpf_prog_test_run_skb};
constinit const struct bpf_prog_ops xdp_prog_ops = {.test_run = bpf_prog_test_run_xdp};
constinit const struct bpf_prog_ops lwt_in_prog_ops = {.test_run = bpf_prog_test_run_skb};
constinit const struct bpf_prog_ops lwt_out_prog_ops = {.test_run = bpf_prog_test_run_skb};
constinit const struct bpf_prog_ops lwt_xmit_prog_ops = {.test_run = bpf_prog_test_run_skb};
constinit const struct bpf_prog_ops lwt_seg6local_prog_ops = {.test_run = bpf_prog_test_run_skb};
constinit const struct bpf_prog_ops sock_ops_prog_ops = {};
constinit const struct bpf_prog_ops sk_skb_prog_ops = {};
constinit const struct bpf_prog_ops sk_msg_prog_ops = {};
constinit const struct bpf_prog_ops sk_reuseport_prog_ops = {};
constinit const struct bpf_prog_ops flow_dissector_prog_ops = {.test_run = bpf_prog_test_run_flow_dissector};
constinit const struct bpf_prog_ops sk_lookup_prog_ops = {.test_run = bpf_prog_test_run_sk_lookup};

constinit const struct bpf_verifier_ops sk_filter_verifier_ops = {
	.get_func_proto = sk_filter_func_proto,
	.is_valid_access = sk_filter_is_valid_access,
	.gen_ld_abs = bpf_gen_ld_abs,
	.convert_ctx_access = bpf_convert_ctx_access,
};

constinit const struct bpf_verifier_ops tc_cls_act_verifier_ops = {
	.get_func_proto = tc_cls_act_func_proto,
	.is_valid_access = tc_cls_act_is_valid_access,
	.gen_prologue = tc_cls_act_prologue,
	.gen_ld_abs = bpf_gen_ld_abs,
	.convert_ctx_access = tc_cls_act_convert_ctx_access,
};

constinit const struct bpf_verifier_ops xdp_verifier_ops = {
	.get_func_proto = xdp_func_proto,
	.is_valid_access = xdp_is_valid_access,
	.gen_prologue = bpf_noop_prologue,
	.convert_ctx_access = xdp_convert_ctx_access,
};

constinit const struct bpf_verifier_ops lwt_in_verifier_ops = {
	.get_func_proto = lwt_in_func_proto,
	.is_valid_access = lwt_is_valid_access,
	.convert_ctx_access = bpf_convert_ctx_access,
};

constinit const struct bpf_verifier_ops lwt_out_verifier_ops = {
	.get_func_proto = lwt_out_func_proto,
	.is_valid_access = lwt_is_valid_access,
	.convert_ctx_access = bpf_convert_ctx_access,
};

constinit const struct bpf_verifier_ops lwt_xmit_verifier_ops = {
	.get_func_proto = lwt_xmit_func_proto,
	.is_valid_access = lwt_is_valid_access,
	.gen_prologue = tc_cls_act_prologue,
	.convert_ctx_access = bpf_convert_ctx_access,
};

constinit const struct bpf_verifier_ops lwt_seg6local_verifier_ops = {
	.get_func_proto = lwt_out_func_proto,
	.is_valid_access = lwt_is_valid_access,
	.convert_ctx_access = bpf_convert_ctx_access,
};

constinit const struct bpf_verifier_ops sock_ops_verifier_ops = {
	.get_func_proto = sock_ops_func_proto,
	.is_valid_access = sock_ops_is_valid_access,
	.convert_ctx_access = sock_ops_convert_ctx_access,
};

constinit const struct bpf_verifier_ops sk_skb_verifier_ops = {
	.get_func_proto = sk_skb_func_proto,
	.is_valid_access = sk_skb_is_valid_access,
	.gen_prologue = sk_skb_prologue,
	.convert_ctx_access = sk_skb_convert_ctx_access,
};

constinit const struct bpf_verifier_ops sk_msg_verifier_ops = {
	.get_func_proto = sk_msg_func_proto,
	.is_valid_access = sk_msg_is_valid_access,
	.gen_prologue = bpf_noop_prologue,
	.convert_ctx_access = sk_msg_convert_ctx_access,
};

constinit const struct bpf_verifier_ops sk_reuseport_verifier_ops = {
	.get_func_proto = sk_reuseport_func_proto,
	.is_valid_access = sk_reuseport_is_valid_access,
	.convert_ctx_access = sk_reuseport_convert_ctx_access,
};

constinit const struct bpf_verifier_ops flow_dissector_verifier_ops = {
	.get_func_proto = flow_dissector_func_proto,
	.is_valid_access = flow_dissector_is_valid_access,
	.convert_ctx_access = flow_dissector_convert_ctx_access,
};

constinit const struct bpf_verifier_ops sk_lookup_verifier_ops = {
	.get_func_proto = sk_lookup_func_proto,
	.is_valid_access = sk_lookup_is_valid_access,
	.convert_ctx_access = sk_lookup_convert_ctx_access,
};

} // extern "C"
