// Loading a program (BPF_PROG_LOAD): privileges and attributes, the
// program object, the verifier, publication with an ID and a file; the
// program file with its text description; and the information command
// (BPF_OBJ_GET_INFO_BY_FD) for every kind of BPF file.
#include <ovrin/anon_inodes.h>
#include <ovrin/bpf.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/kallsyms.h>
#include <ovrin/perf_event.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>

#include "bpf_internal.h"

namespace {

constexpr unsigned nr_prog_types = BPF_PROG_TYPE_SK_LOOKUP + 1;
// The most instructions a privileged load may hand over.
constexpr u32 complexity_limit_insns = 1000000;

bool is_net_admin_prog_type(enum bpf_prog_type type)
{
	switch (type) {
	case BPF_PROG_TYPE_SCHED_CLS:
	case BPF_PROG_TYPE_SCHED_ACT:
	case BPF_PROG_TYPE_XDP:
	case BPF_PROG_TYPE_LWT_IN:
	case BPF_PROG_TYPE_LWT_OUT:
	case BPF_PROG_TYPE_LWT_XMIT:
	case BPF_PROG_TYPE_LWT_SEG6LOCAL:
	case BPF_PROG_TYPE_SK_SKB:
	case BPF_PROG_TYPE_SK_MSG:
	case BPF_PROG_TYPE_LIRC_MODE2:
	case BPF_PROG_TYPE_FLOW_DISSECTOR:
	case BPF_PROG_TYPE_CGROUP_DEVICE:
	case BPF_PROG_TYPE_CGROUP_SOCK:
	case BPF_PROG_TYPE_CGROUP_SOCK_ADDR:
	case BPF_PROG_TYPE_CGROUP_SOCKOPT:
	case BPF_PROG_TYPE_CGROUP_SYSCTL:
	case BPF_PROG_TYPE_SOCK_OPS:
	case BPF_PROG_TYPE_EXT:
		return true;
	default:
		return false;
	}
}

bool is_perfmon_prog_type(enum bpf_prog_type type)
{
	switch (type) {
	case BPF_PROG_TYPE_KPROBE:
	case BPF_PROG_TYPE_TRACEPOINT:
	case BPF_PROG_TYPE_PERF_EVENT:
	case BPF_PROG_TYPE_RAW_TRACEPOINT:
	case BPF_PROG_TYPE_RAW_TRACEPOINT_WRITABLE:
	case BPF_PROG_TYPE_TRACING:
	case BPF_PROG_TYPE_QFX:
	case BPF_PROG_TYPE_STRUCT_OPS:
	case BPF_PROG_TYPE_EXT:
		return true;
	default:
		return false;
	}
}

int check_attach(enum bpf_prog_type prog_type, enum bpf_attach_type expected_attach_type, u32 btf_id, u32 prog_fd)
{
	if (btf_id) {
		if (btf_id > 1048575)
			return -EINVAL;
		switch (prog_type) {
		case BPF_PROG_TYPE_TRACING:
		case BPF_PROG_TYPE_QFX:
		case BPF_PROG_TYPE_STRUCT_OPS:
		case BPF_PROG_TYPE_EXT:
			break;
		default:
			return -EINVAL;
		}
	}
	if (prog_fd && prog_type != BPF_PROG_TYPE_TRACING && prog_type != BPF_PROG_TYPE_EXT)
		return -EINVAL;
	switch (prog_type) {
	case BPF_PROG_TYPE_CGROUP_SOCK:
		switch (expected_attach_type) {
		case BPF_CGROUP_INET_SOCK_CREATE:
		case BPF_CGROUP_INET_SOCK_RELEASE:
		case BPF_CGROUP_INET4_POST_BIND:
		case BPF_CGROUP_INET6_POST_BIND:
			return 0;
		default:
			return -EINVAL;
		}
	case BPF_PROG_TYPE_CGROUP_SOCK_ADDR:
		switch (expected_attach_type) {
		case BPF_CGROUP_INET4_BIND:
		case BPF_CGROUP_INET6_BIND:
		case BPF_CGROUP_INET4_CONNECT:
		case BPF_CGROUP_INET6_CONNECT:
		case BPF_CGROUP_INET4_GETPEERNAME:
		case BPF_CGROUP_INET6_GETPEERNAME:
		case BPF_CGROUP_INET4_GETSOCKNAME:
		case BPF_CGROUP_INET6_GETSOCKNAME:
		case BPF_CGROUP_UDP4_SENDMSG:
		case BPF_CGROUP_UDP6_SENDMSG:
		case BPF_CGROUP_UDP4_RECVMSG:
		case BPF_CGROUP_UDP6_RECVMSG:
			return 0;
		default:
			return -EINVAL;
		}
	case BPF_PROG_TYPE_CGROUP_SKB:
		return expected_attach_type == BPF_CGROUP_INET_INGRESS || expected_attach_type == BPF_CGROUP_INET_EGRESS
			       ? 0
			       : -EINVAL;
	case BPF_PROG_TYPE_CGROUP_SOCKOPT:
		return expected_attach_type == BPF_CGROUP_SETSOCKOPT || expected_attach_type == BPF_CGROUP_GETSOCKOPT
			       ? 0
			       : -EINVAL;
	case BPF_PROG_TYPE_SK_LOOKUP:
		return expected_attach_type == BPF_SK_LOOKUP ? 0 : -EINVAL;
	case BPF_PROG_TYPE_EXT:
		return expected_attach_type ? -EINVAL : 0;
	default:
		return 0;
	}
}

int charge_memlock(struct bpf_prog *prog)
{
	struct user_struct *user = get_uid(current_cred()->user);
	int ret = __bpf_prog_charge(user, prog->pages);
	if (ret) {
		free_uid(user);
		return ret;
	}
	prog->aux->user = user;
	return 0;
}

void uncharge_memlock(struct bpf_prog *prog)
{
	struct user_struct *user = prog->aux->user;
	__bpf_prog_uncharge(user, prog->pages);
	free_uid(user);
	prog->aux->user = nullptr;
}

int find_prog_type(u32 type, struct bpf_prog *prog)
{
	if (type >= nr_prog_types || !bpf_prog_types[type])
		return -EINVAL;
	prog->aux->ops = prog->aux->offload_requested ? &bpf_offload_prog_ops : bpf_prog_types[type];
	prog->type = static_cast<enum bpf_prog_type>(type);
	return 0;
}

ssize_t bpf_dummy_read(struct file *, user_ptr<char>, size_t, loff_t *)
{
	return -EINVAL;
}

ssize_t bpf_dummy_write(struct file *, user_ptr<const char>, size_t, loff_t *)
{
	return -EINVAL;
}

int bpf_prog_release(struct inode *, struct file *filp)
{
	bpf_prog_put(static_cast<struct bpf_prog *>(filp->private_data));
	return 0;
}

void bpf_prog_show_fdinfo(struct seq_file *m, struct file *filp)
{
	auto *prog = static_cast<const struct bpf_prog *>(filp->private_data);
	char prog_tag[2 * BPF_TAG_SIZE + 1];
	char *p = prog_tag;
	for (u8 b : prog->tag)
		p = hex_byte_pack(p, b);
	*p = 0;
	struct bpf_prog_stats stats;
	bpf_prog_get_stats(prog, &stats);
	seq_printf(m,
		   "prog_type:\t%u\nprog_jited:\t%u\nprog_tag:\t%s\nmemlock:\t%llu\nprog_id:\t%u\n"
		   "run_time_ns:\t%llu\nrun_cnt:\t%llu\n",
		   prog->type, unsigned(prog->jited), prog_tag, u64(prog->pages) * PAGE_SIZE, prog->aux->id,
		   stats.nsecs, stats.cnt);
}

// The map a 64-bit immediate of a running program points at, with the
// form it was loaded in.
struct bpf_map *map_from_imm(const struct bpf_prog *prog, u64 addr, u32 *off, u8 *type)
{
	*off = 0;
	for (u32 i = 0; i < prog->aux->used_map_cnt; i++) {
		struct bpf_map *map = prog->aux->used_maps[i];
		if (u64(reinterpret_cast<unsigned long>(map)) == addr) {
			*type = BPF_PSEUDO_MAP_FD;
			return map;
		}
		if (map->ops->map_direct_value_meta && !map->ops->map_direct_value_meta(map, addr, off)) {
			*type = BPF_PSEUDO_MAP_VALUE;
			return map;
		}
	}
	return nullptr;
}

// The instructions as a dump shows them: internal forms turned back into
// what a loader writes, kernel addresses only for those who may see them.
struct bpf_insn *prepare_dump(struct bpf_prog *prog, const struct cred *f_cred)
{
	auto *insns =
		static_cast<struct bpf_insn *>(kmemdup(prog->insnsi, prog->len * sizeof(struct bpf_insn), GFP_USER));
	if (!insns)
		return nullptr;
	bool raw_ok = kallsyms_show_value(f_cred);
	ovrin::mutex_guard lock(prog->aux->used_maps_mutex);
	for (u32 i = 0; i < prog->len; i++) {
		u8 code = insns[i].code;
		if (code == (BPF_JMP | BPF_TAIL_CALL)) {
			insns[i].code = BPF_JMP | BPF_CALL;
			insns[i].imm = BPF_FUNC_tail_call;
			continue;
		}
		if (code == (BPF_JMP | BPF_CALL) || code == (BPF_JMP | BPF_CALL_ARGS)) {
			insns[i].code = BPF_JMP | BPF_CALL;
			if (!raw_ok)
				insns[i].imm = 0;
			continue;
		}
		if (BPF_CLASS(code) == BPF_LDX && BPF_MODE(code) == BPF_PROBE_MEM) {
			insns[i].code = u8(BPF_LDX | BPF_SIZE(code) | BPF_MEM);
			continue;
		}
		if (code != (BPF_LD | BPF_IMM | BPF_DW))
			continue;
		u64 imm = (u64(u32(insns[i + 1].imm)) << 32) | u32(insns[i].imm);
		u32 off;
		u8 type;
		struct bpf_map *map = map_from_imm(prog, imm, &off, &type);
		if (map) {
			insns[i].src_reg = type & 0xf;
			insns[i].imm = s32(map->id);
			insns[i + 1].imm = s32(off);
		}
		i++;
	}
	return insns;
}

int set_info_rec_size(struct bpf_prog_info *info)
{
	if ((info->nr_func_info || info->func_info_rec_size) &&
	    info->func_info_rec_size != sizeof(struct bpf_func_info))
		return -EINVAL;
	if ((info->nr_line_info || info->line_info_rec_size) &&
	    info->line_info_rec_size != sizeof(struct bpf_line_info))
		return -EINVAL;
	if ((info->nr_jited_line_info || info->jited_line_info_rec_size) &&
	    info->jited_line_info_rec_size != sizeof(u64))
		return -EINVAL;
	info->func_info_rec_size = sizeof(struct bpf_func_info);
	info->line_info_rec_size = sizeof(struct bpf_line_info);
	info->jited_line_info_rec_size = sizeof(u64);
	return 0;
}

u32 min_u32(u32 a, u32 b)
{
	return a < b ? a : b;
}

// Fills info from the program; the arrays the caller asked for are
// written as they are produced.
int fill_prog_info(struct file *file, struct bpf_prog *prog, struct bpf_prog_info &info)
{
	info.type = prog->type;
	info.id = prog->aux->id;
	info.load_time = prog->aux->load_time;
	info.created_by_uid = prog->aux->user ? from_kuid_munged(current_cred()->user_ns, prog->aux->user->uid) : 0;
	memcpy(info.tag, prog->tag, sizeof(prog->tag));
	memcpy(info.name, prog->aux->name, sizeof(prog->aux->name));
	info.gpl_compatible = prog->gpl_compatible;

	{
		ovrin::mutex_guard lock(prog->aux->used_maps_mutex);
		u32 ulen = info.nr_map_ids;
		info.nr_map_ids = prog->aux->used_map_cnt;
		ulen = min_u32(ulen, info.nr_map_ids);
		auto user_map_ids = u64_to_user_ptr<u32>(info.map_ids);
		for (u32 i = 0; i < ulen; i++)
			if (put_user(prog->aux->used_maps[i]->id, user_map_ids + long(i)))
				return -EFAULT;
	}

	int err = set_info_rec_size(&info);
	if (err)
		return err;
	struct bpf_prog_stats stats;
	bpf_prog_get_stats(prog, &stats);
	info.run_time_ns = stats.nsecs;
	info.run_cnt = stats.cnt;

	if (!bpf_capable()) {
		info.jited_prog_len = 0;
		info.xlated_prog_len = 0;
		info.nr_jited_ksyms = 0;
		info.nr_jited_func_lens = 0;
		info.nr_func_info = 0;
		info.nr_line_info = 0;
		info.nr_jited_line_info = 0;
		return 0;
	}

	bool raw_ok = kallsyms_show_value(file->f_cred);
	u32 ulen = info.xlated_prog_len;
	info.xlated_prog_len = prog->len * u32(sizeof(struct bpf_insn));
	if (info.xlated_prog_len && ulen) {
		if (prog->blinded && !raw_ok) {
			info.xlated_prog_insns = 0;
			return 0;
		}
		struct bpf_insn *insns = prepare_dump(prog, file->f_cred);
		if (!insns)
			return -ENOMEM;
		ulen = min_u32(info.xlated_prog_len, ulen);
		bool fault = copy_to_user(u64_to_user_ptr<void>(info.xlated_prog_insns), insns, ulen);
		kfree(insns);
		if (fault)
			return -EFAULT;
	}

	if (prog->aux->offload_requested)
		return bpf_prog_offload_info_fill(&info, prog);

	// No native code exists.
	info.jited_prog_len = 0;

	u32 nr_funcs = prog->aux->func_cnt ? prog->aux->func_cnt : 1;
	ulen = info.nr_jited_ksyms;
	info.nr_jited_ksyms = nr_funcs;
	if (ulen) {
		if (raw_ok) {
			auto user_ksyms = u64_to_user_ptr<u64>(info.jited_ksyms);
			ulen = min_u32(ulen, nr_funcs);
			for (u32 i = 0; i < ulen; i++) {
				const struct bpf_prog *fp = prog->aux->func_cnt ? prog->aux->func[i] : prog;
				u64 addr = reinterpret_cast<unsigned long>(fp->bpf_func);
				if (put_user(addr, user_ksyms + long(i)))
					return -EFAULT;
			}
		} else {
			info.jited_ksyms = 0;
		}
	}
	ulen = info.nr_jited_func_lens;
	info.nr_jited_func_lens = nr_funcs;
	if (ulen) {
		if (raw_ok) {
			auto user_lens = u64_to_user_ptr<u32>(info.jited_func_lens);
			ulen = min_u32(ulen, nr_funcs);
			for (u32 i = 0; i < ulen; i++)
				if (put_user(0u, user_lens + long(i)))
					return -EFAULT;
		} else {
			info.jited_func_lens = 0;
		}
	}

	if (prog->aux->btf)
		info.btf_id = btf_obj_id(prog->aux->btf);

	ulen = info.nr_func_info;
	info.nr_func_info = prog->aux->func_info_cnt;
	if (info.nr_func_info && ulen) {
		u32 n = min_u32(info.nr_func_info, ulen);
		if (copy_to_user(u64_to_user_ptr<void>(info.func_info), prog->aux->func_info,
				 sizeof(struct bpf_func_info) * n))
			return -EFAULT;
	}
	ulen = info.nr_line_info;
	info.nr_line_info = prog->aux->nr_linfo;
	if (info.nr_line_info && ulen) {
		u32 n = min_u32(info.nr_line_info, ulen);
		if (copy_to_user(u64_to_user_ptr<void>(info.line_info), prog->aux->linfo,
				 sizeof(struct bpf_line_info) * n))
			return -EFAULT;
	}
	info.nr_jited_line_info = prog->aux->jited_linfo ? prog->aux->nr_linfo : 0;

	ulen = info.nr_prog_tags;
	info.nr_prog_tags = nr_funcs;
	if (ulen) {
		auto user_tags = u64_to_user_ptr<u8>(info.prog_tags);
		ulen = min_u32(ulen, nr_funcs);
		for (u32 i = 0; i < ulen; i++) {
			const struct bpf_prog *fp = prog->aux->func_cnt ? prog->aux->func[i] : prog;
			if (copy_to_user(user_tags + long(i * BPF_TAG_SIZE), fp->tag, BPF_TAG_SIZE))
				return -EFAULT;
		}
	}
	return 0;
}

int bpf_prog_get_info_by_fd(struct file *file, struct bpf_prog *prog, const union bpf_attr *attr,
			    user_ptr<union bpf_attr> uattr)
{
	auto uinfo = u64_to_user_ptr<struct bpf_prog_info>(attr->info.info);
	struct bpf_prog_info info;
	u32 info_len = attr->info.info_len;
	int err = bpf_check_uarg_tail_zero(uinfo.cast<const void>(), sizeof(info), info_len);
	if (err)
		return err;
	info_len = min_u32(info_len, sizeof(info));
	memset(&info, 0, sizeof(info));
	if (copy_from_user(&info, uinfo, info_len))
		return -EFAULT;
	err = fill_prog_info(file, prog, info);
	if (err)
		return err;
	if (copy_to_user(uinfo, &info, info_len) || put_user(info_len, user_member(uattr, info.info_len)))
		return -EFAULT;
	return 0;
}

int bpf_btf_get_info_by_fd(const struct btf *btf, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	int err = bpf_check_uarg_tail_zero(u64_to_user_ptr<const void>(attr->info.info), sizeof(struct bpf_btf_info),
					   attr->info.info_len);
	if (err)
		return err;
	return btf_get_info_by_fd(btf, attr, uattr);
}

// The licenses whose programs the GPL accepts.
bool license_is_gpl_compatible(const char *license)
{
	constexpr const char *gpl[] = {"GPL",	       "GPL v2",       "GPL and additional rights",
				       "Dual BSD/GPL", "Dual MIT/GPL", "Dual MPL/GPL"};
	for (const char *l : gpl)
		if (!strcmp(license, l))
			return true;
	return false;
}

// Whether the loader's license string is GPL-compatible; a string that
// cannot be read (no license given) is not.
bool loader_license_is_gpl(u64 ulicense)
{
	char license[128];
	long n = strncpy_from_user(license, u64_to_user_ptr<const char>(ulicense), sizeof license - 1);
	if (n < 0)
		return false;
	license[n] = 0;
	return license_is_gpl_compatible(license);
}

} // namespace

extern "C" {

constinit const struct file_operations bpf_prog_fops = {
	.read = bpf_dummy_read,
	.write = bpf_dummy_write,
	.release = bpf_prog_release,
	.show_fdinfo = bpf_prog_show_fdinfo,
};

// By type number (positional: the compiler takes no sparse designators).
constinit const struct bpf_prog_ops *const bpf_prog_types[nr_prog_types] = {
	nullptr,		  // unspec
	&sk_filter_prog_ops,	  // socket filter
	nullptr,		  // kprobe
	&tc_cls_act_prog_ops,	  // scheduler classifier
	&tc_cls_act_prog_ops,	  // scheduler action
	nullptr,		  // tracepoint
	&xdp_prog_ops,		  // XDP
	nullptr,		  // perf event
	nullptr,		  // cgroup skb
	nullptr,		  // cgroup sock
	&lwt_in_prog_ops,	  // lwt in
	&lwt_out_prog_ops,	  // lwt out
	&lwt_xmit_prog_ops,	  // lwt xmit
	&sock_ops_prog_ops,	  // sock ops
	&sk_skb_prog_ops,	  // sk skb
	nullptr,		  // cgroup device
	&sk_msg_prog_ops,	  // sk msg
	nullptr,		  // raw tracepoint
	nullptr,		  // cgroup sock addr
	&lwt_seg6local_prog_ops,  // lwt seg6local
	nullptr,		  // lirc mode2
	&sk_reuseport_prog_ops,	  // sk reuseport
	&flow_dissector_prog_ops, // flow dissector
	nullptr,		  // cgroup sysctl
	nullptr,		  // raw tracepoint writable
	nullptr,		  // cgroup sockopt
	nullptr,		  // tracing
	nullptr,		  // struct ops
	nullptr,		  // extension
	nullptr,		  // security module
	&sk_lookup_prog_ops,	  // sk lookup
};
constinit unsigned int bpf_prog_types_count = nr_prog_types;

int bpf_prog_new_fd(struct bpf_prog *prog)
{
	int ret = security_bpf_prog(prog);
	if (ret < 0)
		return ret;
	return anon_inode_getfd("bpf-prog", &bpf_prog_fops, prog, O_RDWR | O_CLOEXEC);
}

int bpf_prog_load(union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	auto type = static_cast<enum bpf_prog_type>(attr->prog_type);
	if (attr->prog_flags & ~(BPF_F_STRICT_ALIGNMENT | BPF_F_ANY_ALIGNMENT | BPF_F_TEST_STATE_FREQ |
				 BPF_F_SLEEPABLE | BPF_F_TEST_RND_HI32))
		return -EINVAL;
	// Unaligned accesses are slow here: only administrators waive them.
	if ((attr->prog_flags & BPF_F_ANY_ALIGNMENT) && !bpf_capable())
		return -EPERM;
	if (attr->insn_cnt == 0 || attr->insn_cnt > (bpf_capable() ? complexity_limit_insns : BPF_MAXINSNS))
		return -E2BIG;
	if (type != BPF_PROG_TYPE_SOCKET_FILTER && type != BPF_PROG_TYPE_CGROUP_SKB && !bpf_capable())
		return -EPERM;
	if (is_net_admin_prog_type(type) && !capable(CAP_NET_ADMIN) && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (is_perfmon_prog_type(type) && !perfmon_capable())
		return -EPERM;
	if (type == BPF_PROG_TYPE_CGROUP_SOCK && !attr->expected_attach_type)
		attr->expected_attach_type = BPF_CGROUP_INET_SOCK_CREATE;
	if (check_attach(type, static_cast<enum bpf_attach_type>(attr->expected_attach_type), attr->attach_btf_id,
			 attr->attach_prog_fd))
		return -EINVAL;

	bool gpl = loader_license_is_gpl(attr->license);

	struct bpf_prog *prog = bpf_prog_alloc(unsigned(bpf_prog_size(attr->insn_cnt)), GFP_USER);
	if (!prog)
		return -ENOMEM;
	prog->gpl_compatible = gpl;
	prog->expected_attach_type = static_cast<enum bpf_attach_type>(attr->expected_attach_type);
	prog->aux->attach_btf_id = attr->attach_btf_id;
	int err;
	if (attr->attach_prog_fd) {
		struct bpf_prog *dst_prog = bpf_prog_get(attr->attach_prog_fd);
		if (IS_ERR(dst_prog)) {
			err = int(PTR_ERR(dst_prog));
			goto free_prog_nouncharge;
		}
		prog->aux->dst_prog = dst_prog;
	}
	prog->aux->offload_requested = attr->prog_ifindex != 0;
	prog->aux->sleepable = attr->prog_flags & BPF_F_SLEEPABLE;

	err = security_bpf_prog_alloc(prog->aux);
	if (err)
		goto free_prog_nouncharge;
	err = charge_memlock(prog);
	if (err)
		goto free_prog_sec;

	prog->len = attr->insn_cnt;
	if (copy_from_user(prog->insnsi, u64_to_user_ptr<const struct bpf_insn>(attr->insns),
			   prog->len * sizeof(struct bpf_insn))) {
		err = -EFAULT;
		goto free_prog;
	}
	prog->orig_prog = nullptr;
	prog->jited = 0;
	atomic64_set(&prog->aux->refcnt, 1);

	if (prog->aux->offload_requested) {
		err = bpf_prog_offload_init(prog, attr);
		if (err)
			goto free_prog;
	}
	err = find_prog_type(type, prog);
	if (err < 0)
		goto free_prog;
	prog->aux->load_time = ktime_get_boottime_ns();
	err = bpf_obj_name_cpy(prog->aux->name, attr->prog_name, sizeof(attr->prog_name));
	if (err < 0)
		goto free_prog;

	err = bpf_check(&prog, attr, uattr);
	if (err < 0)
		goto free_used_maps;
	prog = bpf_prog_select_runtime(prog, &err);
	if (err < 0)
		goto free_used_maps;
	err = bpf_prog_alloc_id(prog);
	if (err)
		goto free_used_maps;

	perf_event_bpf_event(prog, PERF_BPF_EVENT_PROG_LOAD, 0);
	bpf_audit_prog(prog, BPF_AUDIT_LOAD);
	err = bpf_prog_new_fd(prog);
	if (err < 0)
		bpf_prog_put(prog);
	return err;

free_used_maps:
	// The maps the verifier took go with the program.
	__bpf_prog_put_noref(prog, prog->aux->func_cnt != 0);
	return err;
free_prog:
	uncharge_memlock(prog);
free_prog_sec:
	security_bpf_prog_free(prog->aux);
free_prog_nouncharge:
	bpf_prog_free(prog);
	return err;
}

int bpf_obj_get_info_by_fd(const union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	struct fd f = fdget(attr->info.bpf_fd);
	if (!f.file)
		return -EBADFD;
	int err;
	if (f.file->f_op == &bpf_prog_fops)
		err = bpf_prog_get_info_by_fd(f.file, static_cast<struct bpf_prog *>(f.file->private_data), attr,
					      uattr);
	else if (f.file->f_op == &bpf_map_fops)
		err = bpf_map_get_info_by_fd(f.file, static_cast<struct bpf_map *>(f.file->private_data), attr, uattr);
	else if (f.file->f_op == &btf_fops)
		err = bpf_btf_get_info_by_fd(static_cast<const struct btf *>(f.file->private_data), attr, uattr);
	else if (f.file->f_op == &bpf_link_fops)
		err = bpf_link_get_info_by_fd(f.file, static_cast<struct bpf_link *>(f.file->private_data), attr,
					      uattr);
	else
		err = -EINVAL;
	fdput(f);
	return err;
}

} // extern "C"
