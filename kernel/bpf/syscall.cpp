// bpf(): the entry rules every command shares (privilege, the size and
// zero tail of the attribute block, the security hook), the command
// table, the ID tables with their commands, attach, detach and query,
// test runs, raw tracepoints, the task file query, run-time statistics,
// links, iterators, map binding, and the two sysctls of BPF.
#include <ovrin/anon_inodes.h>
#include <ovrin/bpf.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/sysctl.h>
#include <ovrin/uaccess.h>

#include "bpf_internal.h"

namespace {

constexpr unsigned attr_size = sizeof(union bpf_attr);
constexpr int nr_cmds = BPF_PROG_BIND_MAP + 1;

// The first byte of each command's block that must be zero (the bytes
// after its last field).
constexpr unsigned char zero_from[nr_cmds] = {
	[BPF_MAP_CREATE] = 64,	     [BPF_MAP_LOOKUP_ELEM] = 32,
	[BPF_MAP_UPDATE_ELEM] = 32,  [BPF_MAP_DELETE_ELEM] = 16,
	[BPF_MAP_GET_NEXT_KEY] = 24, [BPF_PROG_LOAD] = 116,
	[BPF_OBJ_PIN] = 16,	     [BPF_OBJ_GET] = 16,
	[BPF_PROG_ATTACH] = 20,	     [BPF_PROG_DETACH] = 12,
	[BPF_PROG_TEST_RUN] = 72,    [BPF_PROG_GET_NEXT_ID] = 8,
	[BPF_MAP_GET_NEXT_ID] = 8,   [BPF_PROG_GET_FD_BY_ID] = 4,
	[BPF_MAP_GET_FD_BY_ID] = 12, [BPF_OBJ_GET_INFO_BY_FD] = 16,
	[BPF_PROG_QUERY] = 28,	     [BPF_RAW_TRACEPOINT_OPEN] = 12,
	[BPF_BTF_LOAD] = 28,	     [BPF_BTF_GET_FD_BY_ID] = 4,
	[BPF_TASK_FD_QUERY] = 48,    [BPF_MAP_LOOKUP_AND_DELETE_ELEM] = 24,
	[BPF_MAP_FREEZE] = 4,	     [BPF_BTF_GET_NEXT_ID] = 8,
	[BPF_MAP_LOOKUP_BATCH] = 56, [BPF_MAP_LOOKUP_AND_DELETE_BATCH] = 56,
	[BPF_MAP_UPDATE_BATCH] = 56, [BPF_MAP_DELETE_BATCH] = 56,
	[BPF_LINK_CREATE] = 28,	     [BPF_LINK_UPDATE] = 16,
	[BPF_LINK_GET_FD_BY_ID] = 4, [BPF_LINK_GET_NEXT_ID] = 8,
	[BPF_ENABLE_STATS] = 4,	     [BPF_ITER_CREATE] = 8,
	[BPF_LINK_DETACH] = 4,	     [BPF_PROG_BIND_MAP] = 12,
};

// Every tail starts on a word.
bool tail_is_zero(const union bpf_attr *attr, int cmd)
{
	const auto *w = reinterpret_cast<const u32 *>(attr);
	u32 any = 0;
	for (unsigned i = zero_from[cmd] / 4; i < attr_size / 4; i++)
		any |= w[i];
	return !any;
}

constexpr bool tails_on_words()
{
	for (unsigned char z : zero_from)
		if (z % 4)
			return false;
	return true;
}
static_assert(tails_on_words(), "every zero tail starts on a word");

// The program type each attach type belongs to.
constexpr enum bpf_prog_type attach_prog_type[MAX_BPF_ATTACH_TYPE] = {
	[BPF_CGROUP_INET_INGRESS] = BPF_PROG_TYPE_CGROUP_SKB,
	[BPF_CGROUP_INET_EGRESS] = BPF_PROG_TYPE_CGROUP_SKB,
	[BPF_CGROUP_INET_SOCK_CREATE] = BPF_PROG_TYPE_CGROUP_SOCK,
	[BPF_CGROUP_SOCK_OPS] = BPF_PROG_TYPE_SOCK_OPS,
	[BPF_SK_SKB_STREAM_PARSER] = BPF_PROG_TYPE_SK_SKB,
	[BPF_SK_SKB_STREAM_VERDICT] = BPF_PROG_TYPE_SK_SKB,
	[BPF_CGROUP_DEVICE] = BPF_PROG_TYPE_CGROUP_DEVICE,
	[BPF_SK_MSG_VERDICT] = BPF_PROG_TYPE_SK_MSG,
	[BPF_CGROUP_INET4_BIND] = BPF_PROG_TYPE_CGROUP_SOCK_ADDR,
	[BPF_CGROUP_INET6_BIND] = BPF_PROG_TYPE_CGROUP_SOCK_ADDR,
	[BPF_CGROUP_INET4_CONNECT] = BPF_PROG_TYPE_CGROUP_SOCK_ADDR,
	[BPF_CGROUP_INET6_CONNECT] = BPF_PROG_TYPE_CGROUP_SOCK_ADDR,
	[BPF_CGROUP_INET4_POST_BIND] = BPF_PROG_TYPE_CGROUP_SOCK,
	[BPF_CGROUP_INET6_POST_BIND] = BPF_PROG_TYPE_CGROUP_SOCK,
	[BPF_CGROUP_UDP4_SENDMSG] = BPF_PROG_TYPE_CGROUP_SOCK_ADDR,
	[BPF_CGROUP_UDP6_SENDMSG] = BPF_PROG_TYPE_CGROUP_SOCK_ADDR,
	[BPF_LIRC_MODE2] = BPF_PROG_TYPE_LIRC_MODE2,
	[BPF_FLOW_DISSECTOR] = BPF_PROG_TYPE_FLOW_DISSECTOR,
	[BPF_CGROUP_SYSCTL] = BPF_PROG_TYPE_CGROUP_SYSCTL,
	[BPF_CGROUP_UDP4_RECVMSG] = BPF_PROG_TYPE_CGROUP_SOCK_ADDR,
	[BPF_CGROUP_UDP6_RECVMSG] = BPF_PROG_TYPE_CGROUP_SOCK_ADDR,
	[BPF_CGROUP_GETSOCKOPT] = BPF_PROG_TYPE_CGROUP_SOCKOPT,
	[BPF_CGROUP_SETSOCKOPT] = BPF_PROG_TYPE_CGROUP_SOCKOPT,
	[BPF_TRACE_RAW_TP] = BPF_PROG_TYPE_UNSPEC,
	[BPF_TRACE_FENTRY] = BPF_PROG_TYPE_UNSPEC,
	[BPF_TRACE_FEXIT] = BPF_PROG_TYPE_UNSPEC,
	[BPF_MODIFY_RETURN] = BPF_PROG_TYPE_UNSPEC,
	[BPF_QFX_MAC] = BPF_PROG_TYPE_UNSPEC,
	[BPF_TRACE_ITER] = BPF_PROG_TYPE_TRACING,
	[BPF_CGROUP_INET4_GETPEERNAME] = BPF_PROG_TYPE_CGROUP_SOCK_ADDR,
	[BPF_CGROUP_INET6_GETPEERNAME] = BPF_PROG_TYPE_CGROUP_SOCK_ADDR,
	[BPF_CGROUP_INET4_GETSOCKNAME] = BPF_PROG_TYPE_CGROUP_SOCK_ADDR,
	[BPF_CGROUP_INET6_GETSOCKNAME] = BPF_PROG_TYPE_CGROUP_SOCK_ADDR,
	[BPF_XDP_DEVMAP] = BPF_PROG_TYPE_UNSPEC,
	[BPF_CGROUP_INET_SOCK_RELEASE] = BPF_PROG_TYPE_CGROUP_SOCK,
	[BPF_XDP_CPUMAP] = BPF_PROG_TYPE_UNSPEC,
	[BPF_SK_LOOKUP] = BPF_PROG_TYPE_SK_LOOKUP,
	[BPF_XDP] = BPF_PROG_TYPE_XDP,
};

template <class T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

int bpf_obj_pin(const union bpf_attr *attr)
{
	if (attr->file_flags != 0)
		return -EINVAL;
	return bpf_obj_pin_user(attr->bpf_fd, u64_to_user_ptr<const char>(attr->pathname));
}

int bpf_obj_get(const union bpf_attr *attr)
{
	if (attr->bpf_fd != 0 || (attr->file_flags & ~(BPF_F_RDONLY | BPF_F_WRONLY)))
		return -EINVAL;
	return bpf_obj_get_user(u64_to_user_ptr<const char>(attr->pathname), int(attr->file_flags));
}

int bpf_prog_attach(const union bpf_attr *attr)
{
	if (attr->attach_flags & ~(BPF_F_ALLOW_OVERRIDE | BPF_F_ALLOW_MULTI | BPF_F_REPLACE))
		return -EINVAL;
	if (attr->attach_type >= MAX_BPF_ATTACH_TYPE)
		return -EINVAL;
	enum bpf_prog_type ptype = attach_prog_type[attr->attach_type];
	if (ptype == BPF_PROG_TYPE_UNSPEC)
		return -EINVAL;
	struct bpf_prog *prog = bpf_prog_get_type_dev(attr->attach_bpf_fd, ptype, false);
	if (IS_ERR(prog))
		return int(PTR_ERR(prog));
	int ret;
	if (bpf_prog_attach_check_attach_type(prog, static_cast<enum bpf_attach_type>(attr->attach_type)))
		ret = -EINVAL;
	else if (ptype == BPF_PROG_TYPE_FLOW_DISSECTOR)
		ret = netns_bpf_prog_attach(attr, prog);
	else
		ret = -EINVAL;
	if (ret)
		bpf_prog_put(prog);
	return ret;
}

int bpf_prog_detach(const union bpf_attr *attr)
{
	if (attr->attach_type >= MAX_BPF_ATTACH_TYPE)
		return -EINVAL;
	enum bpf_prog_type ptype = attach_prog_type[attr->attach_type];
	switch (ptype) {
	case BPF_PROG_TYPE_SK_MSG:
	case BPF_PROG_TYPE_SK_SKB:
		return -EOPNOTSUPP;
	case BPF_PROG_TYPE_FLOW_DISSECTOR:
		return netns_bpf_prog_detach(attr, ptype);
	default:
		return -EINVAL;
	}
}

int bpf_prog_query(const union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	if (attr->query.query_flags & ~1u)
		return -EINVAL;
	switch (attr->query.attach_type) {
	case BPF_FLOW_DISSECTOR:
	case BPF_SK_LOOKUP:
		return netns_bpf_prog_query(attr, uattr);
	default:
		return -EINVAL;
	}
}

int bpf_prog_test_run(const union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	if ((attr->test.ctx_size_in && !attr->test.ctx_in) || (!attr->test.ctx_size_in && attr->test.ctx_in))
		return -EINVAL;
	if ((attr->test.ctx_size_out && !attr->test.ctx_out) || (!attr->test.ctx_size_out && attr->test.ctx_out))
		return -EINVAL;
	struct bpf_prog *prog = bpf_prog_get(attr->test.prog_fd);
	if (IS_ERR(prog))
		return int(PTR_ERR(prog));
	int ret = -ENOTSUPP;
	if (prog->aux->ops->test_run)
		ret = prog->aux->ops->test_run(prog, attr, uattr);
	bpf_prog_put(prog);
	return ret;
}

int bpf_obj_get_next_id(const union bpf_attr *attr, user_ptr<union bpf_attr> uattr, struct idr *idr, spinlock_t *lock)
{
	if (attr->start_id >= INT_MAX)
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	int next_id = int(attr->start_id) + 1;
	spin_lock_bh(lock);
	bool found = idr_get_next(idr, &next_id) != nullptr;
	spin_unlock_bh(lock);
	if (!found)
		return -ENOENT;
	return put_user(u32(next_id), user_member(uattr, next_id)) ? -EFAULT : 0;
}

int bpf_prog_get_fd_by_id(const union bpf_attr *attr)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct bpf_prog *prog = bpf_prog_by_id(attr->prog_id);
	if (IS_ERR(prog))
		return int(PTR_ERR(prog));
	int fd = bpf_prog_new_fd(prog);
	if (fd < 0)
		bpf_prog_put(prog);
	return fd;
}

int bpf_raw_tracepoint_open(const union bpf_attr *attr)
{
	struct bpf_prog *prog = bpf_prog_get(attr->raw_tracepoint.prog_fd);
	if (IS_ERR(prog))
		return int(PTR_ERR(prog));
	int err;
	switch (prog->type) {
	case BPF_PROG_TYPE_TRACING:
	case BPF_PROG_TYPE_EXT:
	case BPF_PROG_TYPE_QFX:
		if (attr->raw_tracepoint.name) {
			err = -EINVAL;
		} else if (prog->type == BPF_PROG_TYPE_TRACING && prog->expected_attach_type == BPF_TRACE_RAW_TP) {
			err = -ENOENT;
		} else {
			err = bpf_tracing_prog_attach(prog, 0, 0);
			if (err >= 0)
				return err;
		}
		break;
	case BPF_PROG_TYPE_RAW_TRACEPOINT:
	case BPF_PROG_TYPE_RAW_TRACEPOINT_WRITABLE: {
		char buf[128];
		if (strncpy_from_user(buf, u64_to_user_ptr<const char>(attr->raw_tracepoint.name), sizeof(buf) - 1) <
		    0) {
			err = -EFAULT;
			break;
		}
		// No raw tracepoint takes BPF programs here.
		err = -ENOENT;
		break;
	}
	default:
		err = -EINVAL;
		break;
	}
	bpf_prog_put(prog);
	return err;
}

int bpf_task_fd_query(const union bpf_attr *attr)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (attr->task_fd_query.flags != 0)
		return -EINVAL;
	struct task_struct *task = find_get_task_by_vpid(int(attr->task_fd_query.pid));
	if (!task)
		return -ENOENT;
	struct file *file = fget_task(task, attr->task_fd_query.fd);
	put_task_struct(task);
	if (!file)
		return -EBADF;
	// No raw-tracepoint link and no BPF performance event exist here: no
	// file has a program to report.
	fput(file);
	return -ENOTSUPP;
}

__cold int bpf_stats_release(struct inode *, struct file *)
{
	ovrin::mutex_guard lock(bpf_stats_enabled_mutex);
	bpf_stats_enabled_key--;
	return 0;
}

constinit const struct file_operations bpf_stats_fops = {
	.release = bpf_stats_release,
};

int bpf_enable_stats(const union bpf_attr *attr)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (attr->enable_stats.type != BPF_STATS_RUN_TIME)
		return -EINVAL;
	ovrin::mutex_guard lock(bpf_stats_enabled_mutex);
	if (bpf_stats_enabled_key > INT_MAX / 2)
		return -EBUSY;
	int fd = anon_inode_getfd("bpf-stats", &bpf_stats_fops, nullptr, O_CLOEXEC);
	if (fd >= 0)
		bpf_stats_enabled_key++;
	return fd;
}

int link_create(const union bpf_attr *attr)
{
	struct bpf_prog *prog = bpf_prog_get(attr->link_create.prog_fd);
	if (IS_ERR(prog))
		return int(PTR_ERR(prog));
	int ret;
	// The word is bounded as it came: the enumeration it becomes may be
	// signed, and a type of 2^31 or more would index below the table.
	u32 raw_type = attr->link_create.attach_type;
	enum bpf_attach_type type = static_cast<enum bpf_attach_type>(raw_type);
	if (bpf_prog_attach_check_attach_type(prog, type)) {
		ret = -EINVAL;
	} else if (prog->type == BPF_PROG_TYPE_EXT) {
		ret = bpf_tracing_prog_attach(prog, int(attr->link_create.target_fd), attr->link_create.target_btf_id);
	} else if (raw_type >= MAX_BPF_ATTACH_TYPE || attach_prog_type[raw_type] == BPF_PROG_TYPE_UNSPEC ||
		   attach_prog_type[raw_type] != prog->type) {
		ret = -EINVAL;
	} else {
		switch (prog->type) {
		case BPF_PROG_TYPE_XDP:
			ret = bpf_xdp_link_attach(attr, prog);
			break;
		case BPF_PROG_TYPE_TRACING:
			ret = prog->expected_attach_type == BPF_TRACE_ITER ? bpf_iter_link_attach(attr, prog)
									   : bpf_tracing_prog_attach(prog, 0, 0);
			break;
		case BPF_PROG_TYPE_FLOW_DISSECTOR:
		case BPF_PROG_TYPE_SK_LOOKUP:
			ret = netns_bpf_link_create(attr, prog);
			break;
		default:
			ret = -EINVAL;
			break;
		}
	}
	if (ret < 0)
		bpf_prog_put(prog);
	return ret;
}

int link_update(const union bpf_attr *attr)
{
	u32 flags = attr->link_update.flags;
	if (flags & ~BPF_F_REPLACE)
		return -EINVAL;
	struct bpf_link *link = bpf_link_get_from_fd(attr->link_update.link_fd);
	if (IS_ERR(link))
		return int(PTR_ERR(link));
	int ret;
	struct bpf_prog *old_prog = nullptr;
	struct bpf_prog *new_prog = bpf_prog_get(attr->link_update.new_prog_fd);
	if (IS_ERR(new_prog)) {
		ret = int(PTR_ERR(new_prog));
		goto out_put_link;
	}
	if (flags & BPF_F_REPLACE) {
		old_prog = bpf_prog_get(attr->link_update.old_prog_fd);
		if (IS_ERR(old_prog)) {
			ret = int(PTR_ERR(old_prog));
			old_prog = nullptr;
			goto out_put_progs;
		}
	} else if (attr->link_update.old_prog_fd) {
		ret = -EINVAL;
		goto out_put_progs;
	}
	ret = link->ops->update_prog ? link->ops->update_prog(link, new_prog, old_prog) : -EINVAL;
out_put_progs:
	if (old_prog)
		bpf_prog_put(old_prog);
	if (ret)
		bpf_prog_put(new_prog);
out_put_link:
	bpf_link_put(link);
	return ret;
}

int link_detach(const union bpf_attr *attr)
{
	struct bpf_link *link = bpf_link_get_from_fd(attr->link_detach.link_fd);
	if (IS_ERR(link))
		return int(PTR_ERR(link));
	int ret = link->ops->detach ? link->ops->detach(link) : -EOPNOTSUPP;
	bpf_link_put(link);
	return ret;
}

int bpf_link_get_fd_by_id(const union bpf_attr *attr)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct bpf_link *link = bpf_link_by_id(attr->link_id);
	if (IS_ERR(link))
		return int(PTR_ERR(link));
	int fd = bpf_link_new_fd(link);
	if (fd < 0)
		bpf_link_put(link);
	return fd;
}

int bpf_iter_create(const union bpf_attr *attr)
{
	if (attr->iter_create.flags)
		return -EINVAL;
	struct bpf_link *link = bpf_link_get_from_fd(attr->iter_create.link_fd);
	if (IS_ERR(link))
		return int(PTR_ERR(link));
	int err = bpf_iter_new_fd(link);
	bpf_link_put(link);
	return err;
}

int bpf_prog_bind_map(const union bpf_attr *attr)
{
	if (attr->prog_bind_map.flags)
		return -EINVAL;
	struct bpf_prog *prog = bpf_prog_get(attr->prog_bind_map.prog_fd);
	if (IS_ERR(prog))
		return int(PTR_ERR(prog));
	int ret = 0;
	struct bpf_map *map = bpf_map_get(attr->prog_bind_map.map_fd);
	if (IS_ERR(map)) {
		ret = int(PTR_ERR(map));
	} else {
		ovrin::mutex_guard lock(prog->aux->used_maps_mutex);
		struct bpf_map **used_maps_old = prog->aux->used_maps;
		bool bound = false;
		for (u32 i = 0; i < prog->aux->used_map_cnt; i++)
			if (used_maps_old[i] == map) {
				bpf_map_put(map);
				bound = true;
				break;
			}
		if (!bound) {
			auto **used_maps_new = static_cast<struct bpf_map **>(
				kmalloc_array(prog->aux->used_map_cnt + 1, sizeof(struct bpf_map *), GFP_KERNEL));
			if (!used_maps_new) {
				bpf_map_put(map);
				ret = -ENOMEM;
			} else {
				memcpy(used_maps_new, used_maps_old,
				       sizeof(used_maps_old[0]) * prog->aux->used_map_cnt);
				used_maps_new[prog->aux->used_map_cnt] = map;
				prog->aux->used_map_cnt++;
				prog->aux->used_maps = used_maps_new;
				kfree(used_maps_old);
			}
		}
	}
	bpf_prog_put(prog);
	return ret;
}

// Privileges are the caller's: BPF administration for everything BTF.
int bpf_btf_load(const union bpf_attr *attr)
{
	if (!bpf_capable())
		return -EPERM;
	return btf_new_fd(attr);
}

int bpf_btf_get_fd_by_id(const union bpf_attr *attr)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	return btf_get_fd_by_id(attr->btf_id);
}

} // namespace

extern "C" {

constinit struct idr prog_idr = IDR_INIT(prog_idr);
constinit spinlock_t prog_idr_lock = __SPIN_LOCK_UNLOCKED(prog_idr_lock);
constinit struct mutex bpf_stats_enabled_mutex = __MUTEX_INITIALIZER(bpf_stats_enabled_mutex);
constinit int bpf_stats_enabled_key;

// Locked off for callers without BPF administration until someone with
// it allows them (2), or until reboot (1).
constinit int sysctl_unprivileged_bpf_disabled = 2;
constinit int sysctl_bpf_stats_enabled;

} // extern "C"

namespace {

constinit struct ctl_table bpf_syscall_table[] = {
	{.procname = "unprivileged_bpf_disabled",
	 .data = &sysctl_unprivileged_bpf_disabled,
	 .maxlen = sizeof(sysctl_unprivileged_bpf_disabled),
	 .mode = 0644,
	 .proc_handler = bpf_unpriv_handler,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_TWO},
	{.procname = "bpf_stats_enabled",
	 .data = &sysctl_bpf_stats_enabled,
	 .maxlen = sizeof(sysctl_bpf_stats_enabled),
	 .mode = 0644,
	 .proc_handler = bpf_stats_handler,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{},
};

int __init bpf_syscall_sysctl_init()
{
	register_sysctl_init("kernel", bpf_syscall_table);
	return 0;
}
late_initcall(bpf_syscall_sysctl_init);

} // namespace

extern "C" {

bool bpf_capable(void)
{
	return capable(CAP_BPF) || capable(CAP_SYS_ADMIN);
}

bool perfmon_capable(void)
{
	return capable(CAP_PERFMON) || capable(CAP_SYS_ADMIN);
}

int bpf_check_uarg_tail_zero(user_ptr<const void> uaddr, size_t expected_size, size_t actual_size)
{
	if (actual_size > PAGE_SIZE)
		return -E2BIG;
	if (actual_size <= expected_size)
		return 0;
	auto p = uaddr.cast<const unsigned char>() + long(expected_size);
	unsigned char buf[64];
	for (size_t left = actual_size - expected_size; left;) {
		size_t n = left < sizeof(buf) ? left : sizeof(buf);
		if (copy_from_user(buf, p, n))
			return -EFAULT;
		for (size_t i = 0; i < n; i++)
			if (buf[i])
				return -E2BIG;
		p += long(n);
		left -= n;
	}
	return 0;
}

int bpf_prog_alloc_id(struct bpf_prog *prog)
{
	spin_lock_bh(&prog_idr_lock);
	int id = idr_alloc_cyclic(&prog_idr, prog, 1, 0, GFP_ATOMIC);
	if (id > 0)
		prog->aux->id = u32(id);
	spin_unlock_bh(&prog_idr_lock);
	if (WARN_ON_ONCE(!id))
		return -ENOSPC;
	return id > 0 ? 0 : id;
}

void bpf_prog_free_id(struct bpf_prog *prog, bool do_idr_lock)
{
	// A program whose load failed never got one.
	if (!prog->aux->id)
		return;
	unsigned long flags = 0;
	if (do_idr_lock) {
		local_bh_disable();
		spin_lock_irqsave(&prog_idr_lock, flags);
	}
	idr_remove(&prog_idr, prog->aux->id);
	prog->aux->id = 0;
	if (do_idr_lock) {
		spin_unlock_irqrestore(&prog_idr_lock, flags);
		local_bh_enable();
	}
}

struct bpf_prog *bpf_prog_by_id(u32 id)
{
	if (!id)
		return err_ptr<struct bpf_prog>(-ENOENT);
	spin_lock_bh(&prog_idr_lock);
	auto *prog = static_cast<struct bpf_prog *>(idr_find(&prog_idr, id));
	prog = prog ? bpf_prog_inc_not_zero(prog) : err_ptr<struct bpf_prog>(-ENOENT);
	spin_unlock_bh(&prog_idr_lock);
	return prog;
}

struct bpf_prog *bpf_prog_get_curr_or_next(u32 *id)
{
	struct bpf_prog *prog;
	spin_lock_bh(&prog_idr_lock);
	for (;;) {
		int next = int(*id);
		prog = static_cast<struct bpf_prog *>(idr_get_next(&prog_idr, &next));
		if (!prog)
			break;
		*id = u32(next);
		if (!IS_ERR(bpf_prog_inc_not_zero(prog)))
			break;
		(*id)++;
	}
	spin_unlock_bh(&prog_idr_lock);
	return prog;
}

int bpf_prog_attach_check_attach_type(const struct bpf_prog *prog, enum bpf_attach_type attach_type)
{
	switch (prog->type) {
	case BPF_PROG_TYPE_CGROUP_SOCK:
	case BPF_PROG_TYPE_CGROUP_SOCK_ADDR:
	case BPF_PROG_TYPE_CGROUP_SOCKOPT:
	case BPF_PROG_TYPE_SK_LOOKUP:
		return attach_type == prog->expected_attach_type ? 0 : -EINVAL;
	case BPF_PROG_TYPE_CGROUP_SKB:
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		return prog->enforce_expected_attach_type && prog->expected_attach_type != attach_type ? -EINVAL : 0;
	default:
		return 0;
	}
}

int bpf_unpriv_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int unpriv_enable = *static_cast<int *>(table->data);
	bool locked_state = unpriv_enable == 1;
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct ctl_table tmp = *table;
	tmp.data = &unpriv_enable;
	int ret = proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
	if (write && !ret) {
		if (locked_state && unpriv_enable != 1)
			return -EPERM;
		*static_cast<int *>(table->data) = unpriv_enable;
	}
	return ret;
}

int bpf_stats_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	ovrin::mutex_guard lock(bpf_stats_enabled_mutex);
	int *saved_val = static_cast<int *>(table->data);
	int val = *saved_val;
	struct ctl_table tmp = *table;
	tmp.data = &val;
	int ret = proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
	if (write && !ret && val != *saved_val) {
		if (val)
			bpf_stats_enabled_key++;
		else
			bpf_stats_enabled_key--;
		*saved_val = val;
	}
	return ret;
}

long sys_bpf(int cmd, user_ptr<union bpf_attr> uattr, unsigned int size)
{
	union bpf_attr attr;
	if (sysctl_unprivileged_bpf_disabled && !bpf_capable())
		return -EPERM;
	int err = bpf_check_uarg_tail_zero(uattr.cast<const void>(), attr_size, size);
	if (err)
		return err;
	size = size < attr_size ? size : attr_size;
	memset(&attr, 0, sizeof(attr));
	if (copy_from_user(&attr, uattr, size))
		return -EFAULT;
	err = security_bpf(cmd, &attr, size);
	if (err < 0)
		return err;
	if (cmd < 0 || cmd >= nr_cmds)
		return -EINVAL;
	// The query's privilege comes before its block is looked at.
	if (cmd == BPF_PROG_QUERY && !capable(CAP_NET_ADMIN))
		return -EPERM;
	if (!tail_is_zero(&attr, cmd))
		return -EINVAL;

	switch (cmd) {
	case BPF_MAP_CREATE:
		return map_create(&attr);
	case BPF_MAP_LOOKUP_ELEM:
		return map_lookup_elem(&attr);
	case BPF_MAP_UPDATE_ELEM:
		return map_update_elem(&attr);
	case BPF_MAP_DELETE_ELEM:
		return map_delete_elem(&attr);
	case BPF_MAP_GET_NEXT_KEY:
		return map_get_next_key(&attr);
	case BPF_MAP_FREEZE:
		return map_freeze(&attr);
	case BPF_PROG_LOAD:
		return bpf_prog_load(&attr, uattr);
	case BPF_OBJ_PIN:
		return bpf_obj_pin(&attr);
	case BPF_OBJ_GET:
		return bpf_obj_get(&attr);
	case BPF_PROG_ATTACH:
		return bpf_prog_attach(&attr);
	case BPF_PROG_DETACH:
		return bpf_prog_detach(&attr);
	case BPF_PROG_QUERY:
		return bpf_prog_query(&attr, uattr);
	case BPF_PROG_TEST_RUN:
		return bpf_prog_test_run(&attr, uattr);
	case BPF_PROG_GET_NEXT_ID:
		return bpf_obj_get_next_id(&attr, uattr, &prog_idr, &prog_idr_lock);
	case BPF_MAP_GET_NEXT_ID:
		return bpf_obj_get_next_id(&attr, uattr, &map_idr, &map_idr_lock);
	case BPF_BTF_GET_NEXT_ID:
		return bpf_obj_get_next_id(&attr, uattr, &btf_idr, &btf_idr_lock);
	case BPF_PROG_GET_FD_BY_ID:
		return bpf_prog_get_fd_by_id(&attr);
	case BPF_MAP_GET_FD_BY_ID:
		return bpf_map_get_fd_by_id(&attr);
	case BPF_OBJ_GET_INFO_BY_FD:
		return bpf_obj_get_info_by_fd(&attr, uattr);
	case BPF_RAW_TRACEPOINT_OPEN:
		return bpf_raw_tracepoint_open(&attr);
	case BPF_BTF_LOAD:
		return bpf_btf_load(&attr);
	case BPF_BTF_GET_FD_BY_ID:
		return bpf_btf_get_fd_by_id(&attr);
	case BPF_TASK_FD_QUERY:
		return bpf_task_fd_query(&attr);
	case BPF_MAP_LOOKUP_AND_DELETE_ELEM:
		return map_lookup_and_delete_elem(&attr);
	case BPF_MAP_LOOKUP_BATCH:
	case BPF_MAP_LOOKUP_AND_DELETE_BATCH:
	case BPF_MAP_UPDATE_BATCH:
	case BPF_MAP_DELETE_BATCH:
		return bpf_map_do_batch(&attr, uattr, cmd);
	case BPF_LINK_CREATE:
		return link_create(&attr);
	case BPF_LINK_UPDATE:
		return link_update(&attr);
	case BPF_LINK_GET_FD_BY_ID:
		return bpf_link_get_fd_by_id(&attr);
	case BPF_LINK_GET_NEXT_ID:
		return bpf_obj_get_next_id(&attr, uattr, &link_idr, &link_idr_lock);
	case BPF_ENABLE_STATS:
		return bpf_enable_stats(&attr);
	case BPF_ITER_CREATE:
		return bpf_iter_create(&attr);
	case BPF_LINK_DETACH:
		return link_detach(&attr);
	case BPF_PROG_BIND_MAP:
		return bpf_prog_bind_map(&attr);
	}
	return -EINVAL;
}

} // extern "C"
