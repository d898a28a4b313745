// The instruction printer: one line of text per instruction, in the
// verifier log's notation ("(bf) r1 = r6", "(85) call pc-3").
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "disasm.h"

namespace {

const char *const func_id_str[__BPF_FUNC_MAX_ID] = {
	"bpf_unspec",
	"bpf_map_lookup_elem",
	"bpf_map_update_elem",
	"bpf_map_delete_elem",
	"bpf_probe_read",
	"bpf_ktime_get_ns",
	"bpf_trace_printk",
	"bpf_get_prandom_u32",
	"bpf_get_smp_processor_id",
	"bpf_skb_store_bytes",
	"bpf_l3_csum_replace",
	"bpf_l4_csum_replace",
	"bpf_tail_call",
	"bpf_clone_redirect",
	"bpf_get_current_pid_tgid",
	"bpf_get_current_uid_gid",
	"bpf_get_current_comm",
	"bpf_get_cgroup_classid",
	"bpf_skb_vlan_push",
	"bpf_skb_vlan_pop",
	"bpf_skb_get_tunnel_key",
	"bpf_skb_set_tunnel_key",
	"bpf_perf_event_read",
	"bpf_redirect",
	"bpf_get_route_realm",
	"bpf_perf_event_output",
	"bpf_skb_load_bytes",
	"bpf_get_stackid",
	"bpf_csum_diff",
	"bpf_skb_get_tunnel_opt",
	"bpf_skb_set_tunnel_opt",
	"bpf_skb_change_proto",
	"bpf_skb_change_type",
	"bpf_skb_under_cgroup",
	"bpf_get_hash_recalc",
	"bpf_get_current_task",
	"bpf_probe_write_user",
	"bpf_current_task_under_cgroup",
	"bpf_skb_change_tail",
	"bpf_skb_pull_data",
	"bpf_csum_update",
	"bpf_set_hash_invalid",
	"bpf_get_numa_node_id",
	"bpf_skb_change_head",
	"bpf_xdp_adjust_head",
	"bpf_probe_read_str",
	"bpf_get_socket_cookie",
	"bpf_get_socket_uid",
	"bpf_set_hash",
	"bpf_setsockopt",
	"bpf_skb_adjust_room",
	"bpf_redirect_map",
	"bpf_sk_redirect_map",
	"bpf_sock_map_update",
	"bpf_xdp_adjust_meta",
	"bpf_perf_event_read_value",
	"bpf_perf_prog_read_value",
	"bpf_getsockopt",
	"bpf_override_return",
	"bpf_sock_ops_cb_flags_set",
	"bpf_msg_redirect_map",
	"bpf_msg_apply_bytes",
	"bpf_msg_cork_bytes",
	"bpf_msg_pull_data",
	"bpf_bind",
	"bpf_xdp_adjust_tail",
	"bpf_skb_get_xfrm_state",
	"bpf_get_stack",
	"bpf_skb_load_bytes_relative",
	"bpf_fib_lookup",
	"bpf_sock_hash_update",
	"bpf_msg_redirect_hash",
	"bpf_sk_redirect_hash",
	"bpf_lwt_push_encap",
	"bpf_lwt_seg6_store_bytes",
	"bpf_lwt_seg6_adjust_srh",
	"bpf_lwt_seg6_action",
	"bpf_rc_repeat",
	"bpf_rc_keydown",
	"bpf_skb_cgroup_id",
	"bpf_get_current_cgroup_id",
	"bpf_get_local_storage",
	"bpf_sk_select_reuseport",
	"bpf_skb_ancestor_cgroup_id",
	"bpf_sk_lookup_tcp",
	"bpf_sk_lookup_udp",
	"bpf_sk_release",
	"bpf_map_push_elem",
	"bpf_map_pop_elem",
	"bpf_map_peek_elem",
	"bpf_msg_push_data",
	"bpf_msg_pop_data",
	"bpf_rc_pointer_rel",
	"bpf_spin_lock",
	"bpf_spin_unlock",
	"bpf_sk_fullsock",
	"bpf_tcp_sock",
	"bpf_skb_ecn_set_ce",
	"bpf_get_listener_sock",
	"bpf_skc_lookup_tcp",
	"bpf_tcp_check_syncookie",
	"bpf_sysctl_get_name",
	"bpf_sysctl_get_current_value",
	"bpf_sysctl_get_new_value",
	"bpf_sysctl_set_new_value",
	"bpf_strtol",
	"bpf_strtoul",
	"bpf_sk_storage_get",
	"bpf_sk_storage_delete",
	"bpf_send_signal",
	"bpf_tcp_gen_syncookie",
	"bpf_skb_output",
	"bpf_probe_read_user",
	"bpf_probe_read_kernel",
	"bpf_probe_read_user_str",
	"bpf_probe_read_kernel_str",
	"bpf_tcp_send_ack",
	"bpf_send_signal_thread",
	"bpf_jiffies64",
	"bpf_read_branch_records",
	"bpf_get_ns_current_pid_tgid",
	"bpf_xdp_output",
	"bpf_get_netns_cookie",
	"bpf_get_current_ancestor_cgroup_id",
	"bpf_sk_assign",
	"bpf_ktime_get_boot_ns",
	"bpf_seq_printf",
	"bpf_seq_write",
	"bpf_sk_cgroup_id",
	"bpf_sk_ancestor_cgroup_id",
	"bpf_ringbuf_output",
	"bpf_ringbuf_reserve",
	"bpf_ringbuf_submit",
	"bpf_ringbuf_discard",
	"bpf_ringbuf_query",
	"bpf_csum_level",
	"bpf_skc_to_tcp6_sock",
	"bpf_skc_to_tcp_sock",
	"bpf_skc_to_tcp_timewait_sock",
	"bpf_skc_to_tcp_request_sock",
	"bpf_skc_to_udp6_sock",
	"bpf_get_task_stack",
	"bpf_load_hdr_opt",
	"bpf_store_hdr_opt",
	"bpf_reserve_hdr_opt",
	"bpf_inode_storage_get",
	"bpf_inode_storage_delete",
	"bpf_d_path",
	"bpf_copy_from_user",
	"bpf_snprintf_btf",
	"bpf_seq_printf_btf",
	"bpf_skb_cgroup_classid",
	"bpf_redirect_neigh",
	"bpf_per_cpu_ptr",
	"bpf_this_cpu_ptr",
	"bpf_redirect_peer",
};

const char *const bpf_jmp_string[16] = {
	"jmp", "==", ">", ">=", "&", "!=", "s>", "s>=", "call", "exit", "<", "<=", "s<", "s<=", "", ""};

const char *const bpf_ldst_string[4] = {"u32", "u16", "u8", "u64"};

const char *call_name(const struct bpf_insn_cbs *cbs, const struct bpf_insn *insn, char *buf, size_t len)
{
	if (insn->src_reg != BPF_PSEUDO_CALL && insn->imm >= 0 && insn->imm < __BPF_FUNC_MAX_ID &&
	    func_id_str[insn->imm][0])
		return func_id_str[insn->imm];
	if (cbs && cbs->cb_call)
		return cbs->cb_call(cbs->private_data, insn);
	if (insn->src_reg == BPF_PSEUDO_CALL)
		snprintf(buf, len, "%+d", insn->imm);
	return buf;
}

const char *imm_name(const struct bpf_insn_cbs *cbs, const struct bpf_insn *insn, u64 full_imm, char *buf, size_t len)
{
	if (cbs && cbs->cb_imm)
		return cbs->cb_imm(cbs->private_data, insn, full_imm);
	snprintf(buf, len, "0x%llx", full_imm);
	return buf;
}

char reg_letter(u8 cls)
{
	return cls == BPF_ALU || cls == BPF_JMP32 ? 'w' : 'r';
}

} // namespace

extern "C" {

constinit const char *const bpf_class_string[8] = {"ld", "ldx", "st", "stx", "alu", "jmp", "jmp32", "alu64"};

constinit const char *const bpf_alu_string[16] = {
	"+=", "-=", "*=", "/=", "|=", "&=", "<<=", ">>=", "neg", "%=", "^=", "=", "s>>=", "endian", "", ""};

const char *func_id_name(int id)
{
	if (id >= 0 && id < __BPF_FUNC_MAX_ID && func_id_str[id][0])
		return func_id_str[id];
	return "unknown";
}

void print_bpf_insn(const struct bpf_insn_cbs *cbs, const struct bpf_insn *insn, bool allow_ptr_leaks)
{
	const bpf_insn_print_t verbose = cbs->cb_print;
	void *pd = cbs->private_data;
	u8 code = insn->code;
	u8 cls = BPF_CLASS(code);
	char l = reg_letter(cls);

	if (cls == BPF_ALU || cls == BPF_ALU64) {
		if (BPF_OP(code) == BPF_END) {
			if (cls == BPF_ALU64)
				verbose(pd, "BUG_alu64_%02x\n", code);
			else
				verbose(pd, "(%02x) r%d = %s%d r%d\n", code, insn->dst_reg,
					BPF_SRC(code) == BPF_TO_LE ? "le" : "be", insn->imm, insn->dst_reg);
		} else if (BPF_OP(code) == BPF_NEG) {
			verbose(pd, "(%02x) %c%d = -%c%d\n", code, l, insn->dst_reg, l, insn->dst_reg);
		} else if (BPF_SRC(code) == BPF_X) {
			verbose(pd, "(%02x) %c%d %s %c%d\n", code, l, insn->dst_reg, bpf_alu_string[BPF_OP(code) >> 4],
				l, insn->src_reg);
		} else {
			verbose(pd, "(%02x) %c%d %s %d\n", code, l, insn->dst_reg, bpf_alu_string[BPF_OP(code) >> 4],
				insn->imm);
		}
	} else if (cls == BPF_STX) {
		if (BPF_MODE(code) == BPF_MEM)
			verbose(pd, "(%02x) *(%s *)(r%d %+d) = r%d\n", code, bpf_ldst_string[BPF_SIZE(code) >> 3],
				insn->dst_reg, insn->off, insn->src_reg);
		else if (BPF_MODE(code) == BPF_XADD)
			verbose(pd, "(%02x) lock *(%s *)(r%d %+d) += r%d\n", code, bpf_ldst_string[BPF_SIZE(code) >> 3],
				insn->dst_reg, insn->off, insn->src_reg);
		else
			verbose(pd, "BUG_%02x\n", code);
	} else if (cls == BPF_ST) {
		if (BPF_MODE(code) == BPF_MEM)
			verbose(pd, "(%02x) *(%s *)(r%d %+d) = %d\n", code, bpf_ldst_string[BPF_SIZE(code) >> 3],
				insn->dst_reg, insn->off, insn->imm);
		else if (BPF_MODE(code) == BPF_NOSPEC)
			verbose(pd, "(%02x) nospec\n", code);
		else
			verbose(pd, "BUG_st_%02x\n", code);
	} else if (cls == BPF_LDX) {
		if (BPF_MODE(code) != BPF_MEM)
			verbose(pd, "BUG_ldx_%02x\n", code);
		else
			verbose(pd, "(%02x) r%d = *(%s *)(r%d %+d)\n", code, insn->dst_reg,
				bpf_ldst_string[BPF_SIZE(code) >> 3], insn->src_reg, insn->off);
	} else if (cls == BPF_LD) {
		if (BPF_MODE(code) == BPF_ABS) {
			verbose(pd, "(%02x) r0 = *(%s *)skb[%d]\n", code, bpf_ldst_string[BPF_SIZE(code) >> 3],
				insn->imm);
		} else if (BPF_MODE(code) == BPF_IND) {
			verbose(pd, "(%02x) r0 = *(%s *)skb[r%d + %d]\n", code, bpf_ldst_string[BPF_SIZE(code) >> 3],
				insn->src_reg, insn->imm);
		} else if (BPF_MODE(code) == BPF_IMM && BPF_SIZE(code) == BPF_DW) {
			u64 imm = (u64(u32(insn[1].imm)) << 32) | u32(insn[0].imm);
			bool is_ptr = insn->src_reg == BPF_PSEUDO_MAP_FD || insn->src_reg == BPF_PSEUDO_MAP_VALUE;
			char tmp[64];
			if (is_ptr && !allow_ptr_leaks)
				imm = 0;
			verbose(pd, "(%02x) r%d = %s\n", code, insn->dst_reg,
				imm_name(cbs, insn, imm, tmp, sizeof(tmp)));
		} else {
			verbose(pd, "BUG_ld_%02x\n", code);
		}
	} else {
		// The jump classes.
		u8 opcode = BPF_OP(code);
		char tmp[64];
		strcpy(tmp, "unknown");
		if (opcode == BPF_CALL) {
			if (insn->src_reg == BPF_PSEUDO_CALL)
				verbose(pd, "(%02x) call pc%s\n", code, call_name(cbs, insn, tmp, sizeof(tmp)));
			else
				verbose(pd, "(%02x) call %s#%d\n", code, call_name(cbs, insn, tmp, sizeof(tmp)),
					insn->imm);
		} else if (code == (BPF_JMP | BPF_JA)) {
			verbose(pd, "(%02x) goto pc%+d\n", code, insn->off);
		} else if (code == (BPF_JMP | BPF_EXIT)) {
			verbose(pd, "(%02x) exit\n", code);
		} else if (BPF_SRC(code) == BPF_X) {
			verbose(pd, "(%02x) if %c%d %s %c%d goto pc%+d\n", code, l, insn->dst_reg,
				bpf_jmp_string[opcode >> 4], l, insn->src_reg, insn->off);
		} else {
			verbose(pd, "(%02x) if %c%d %s 0x%x goto pc%+d\n", code, l, insn->dst_reg,
				bpf_jmp_string[opcode >> 4], unsigned(insn->imm), insn->off);
		}
	}
}

} // extern "C"
