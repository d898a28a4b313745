// Device offload with a driver of the test's own: two network devices of
// one offload device and one without a BPF hook.  What binding a program
// or making a map refuses, maps whose commands go to the driver, objects
// moving to the sibling when a device goes and left unbound (-ENODEV)
// when the last one goes, which programs may use which maps, and the
// driver's say in checking a program bound to it.
#include "bpf_fixture.h"
#include "bpf_maps.h"

#include <ovrin/bpf.h>
#include <ovrin/err.h>
#include <ovrin/etherdevice.h>
#include <ovrin/filter.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// The driver: one u64 per map, and the commands it was sent.
u64 stored;
int allocs, frees;

int fake_lookup(struct bpf_offloaded_map *, void *, void *value)
{
	memcpy(value, &stored, 8);
	return 0;
}

int fake_update(struct bpf_offloaded_map *, void *, void *value, u64)
{
	memcpy(&stored, value, 8);
	return 0;
}

int fake_delete(struct bpf_offloaded_map *, void *)
{
	return -ENOENT;
}

int fake_next(struct bpf_offloaded_map *, void *, void *)
{
	return -ENOENT;
}

const struct bpf_map_dev_ops fake_map_ops = {
	.map_get_next_key = fake_next,
	.map_lookup_elem = fake_lookup,
	.map_update_elem = fake_update,
	.map_delete_elem = fake_delete,
};

int fake_ndo_bpf(struct net_device *, struct netdev_bpf *bpf)
{
	if (bpf->command == BPF_OFFLOAD_MAP_ALLOC) {
		allocs++;
		bpf->offmap->dev_ops = &fake_map_ops;
		return 0;
	}
	if (bpf->command == BPF_OFFLOAD_MAP_FREE) {
		frees++;
		return 0;
	}
	return -EINVAL;
}

// The driver's verifier hooks write what they are asked into a trace
// ("p" prepare, "i<insn>/<prev>", "f" finalize, "r<off>" replace,
// "x<off>+<count>" remove, "t" translate) and refuse where told to.
struct hook_trace {
	char trace[128];
	int prepare_err, insn_err, insn_refused_at = -1, finalize_err, replace_err;
};
constinit hook_trace hooks = {};

void note(const char *fmt, int a = 0, int b = 0)
{
	size_t len = strlen(hooks.trace);
	snprintf(hooks.trace + len, sizeof(hooks.trace) - len, fmt, a, b);
}

int fake_prepare(struct bpf_prog *)
{
	note("p");
	return hooks.prepare_err;
}

int fake_insn_hook(struct bpf_verifier_env *, int insn_idx, int prev_insn_idx)
{
	note(" i%d/%d", insn_idx, prev_insn_idx);
	return insn_idx == hooks.insn_refused_at ? hooks.insn_err : 0;
}

int fake_finalize(struct bpf_verifier_env *)
{
	note(" f");
	return hooks.finalize_err;
}

int fake_replace(struct bpf_verifier_env *, u32 off, struct bpf_insn *insn)
{
	note(" r%d", int(off));
	// Only unconditional jumps replace the branches no path took.
	BUG_ON(insn->code != (BPF_JMP | BPF_JA));
	return hooks.replace_err;
}

int fake_remove(struct bpf_verifier_env *, u32 off, u32 cnt)
{
	note(" x%d+%d", int(off), int(cnt));
	return 0;
}

int fake_translate(struct bpf_prog *)
{
	note(" t");
	return 0;
}

int destroyed;
void fake_destroy(struct bpf_prog *)
{
	destroyed++;
}

const struct bpf_prog_offload_ops fake_offload_ops = {
	.insn_hook = fake_insn_hook,
	.finalize = fake_finalize,
	.replace_insn = fake_replace,
	.remove_insns = fake_remove,
	.prepare = fake_prepare,
	.translate = fake_translate,
	.destroy = fake_destroy,
};

const struct net_device_ops offload_netdev_ops = {.ndo_bpf = fake_ndo_bpf};
const struct net_device_ops plain_netdev_ops = {};

struct net_device *new_dev(const char *name, const struct net_device_ops *ops)
{
	struct net_device *dev = alloc_netdev(0, name, NET_NAME_USER, ether_setup);
	BUG_ON(!dev);
	dev->netdev_ops = ops;
	BUG_ON(register_netdev(dev));
	return dev;
}

void drop_dev(struct net_device *dev)
{
	unregister_netdev(dev);
	free_netdev(dev);
}

// The devices and the offload device for one case.
struct fixture {
	struct net_device *a = new_dev("offa", &offload_netdev_ops);
	struct net_device *b = new_dev("offb", &offload_netdev_ops);
	struct net_device *plain = new_dev("offp", &plain_netdev_ops);
	struct net_device *unregistered = new_dev("offu", &offload_netdev_ops);
	struct bpf_offload_dev *offdev = bpf_offload_dev_create(&fake_offload_ops, this);
	bool a_registered = true, b_registered = true;

	fixture()
	{
		BUG_ON(IS_ERR(offdev));
		BUG_ON(bpf_offload_dev_netdev_register(offdev, a));
		BUG_ON(bpf_offload_dev_netdev_register(offdev, b));
		allocs = frees = destroyed = 0;
		hooks = {};
	}
	~fixture()
	{
		unregister(a, a_registered);
		unregister(b, b_registered);
		bpf_offload_dev_destroy(offdev);
		struct net_device *const devs[] = {a, b, plain, unregistered};
		for (auto *dev : devs)
			drop_dev(dev);
	}
	void unregister(struct net_device *dev, bool &registered)
	{
		if (!registered)
			return;
		ovrin::rtnl_guard rtnl;
		bpf_offload_dev_netdev_unregister(offdev, dev);
		registered = false;
	}
};

struct bpf_prog *prog_for(u32 type, int ifindex, u32 flags = 0, int *err = nullptr)
{
	struct bpf_prog *prog = bpf_prog_alloc(bpf_prog_size(1), 0);
	BUG_ON(!prog);
	atomic64_set(&prog->aux->refcnt, 1);
	prog->type = static_cast<enum bpf_prog_type>(type);
	prog->aux->offload_requested = true;
	union bpf_attr attr = {};
	attr.prog_type = type;
	attr.prog_ifindex = u32(ifindex);
	attr.prog_flags = flags;
	int r = bpf_prog_offload_init(prog, &attr);
	if (err)
		*err = r;
	return prog;
}

} // namespace

OVTEST(bpf_offload, binding_a_program)
{
	fixture f;
	static const struct {
		const char *what;
		u32 type;
		int which; // 0 a, 1 plain, 2 unregistered, 3 no device
		u32 flags;
		int err;
	} rows[] = {
		{"bound", BPF_PROG_TYPE_XDP, 0, 0, 0},
		{"classifier", BPF_PROG_TYPE_SCHED_CLS, 0, 0, 0},
		{"socket filter", BPF_PROG_TYPE_SOCKET_FILTER, 0, 0, -EINVAL},
		{"flags", BPF_PROG_TYPE_XDP, 0, BPF_F_STRICT_ALIGNMENT, -EINVAL},
		{"no BPF hook", BPF_PROG_TYPE_XDP, 1, 0, -EOPNOTSUPP},
		{"not registered", BPF_PROG_TYPE_XDP, 2, 0, -EINVAL},
		{"no such device", BPF_PROG_TYPE_XDP, 3, 0, -EINVAL},
	};
	for (const auto &row : rows) {
		t->context = row.what;
		int ifindex = row.which == 0   ? f.a->ifindex
			      : row.which == 1 ? f.plain->ifindex
			      : row.which == 2 ? f.unregistered->ifindex
					       : 99999;
		int err;
		struct bpf_prog *prog = prog_for(row.type, ifindex, row.flags, &err);
		EXPECT_EQ(err, row.err);
		EXPECT_EQ(prog->aux->offload != nullptr, row.err == 0);
		if (!err) {
			EXPECT_TRUE(bpf_offload_dev_match(prog, f.a));
			EXPECT_TRUE(bpf_offload_dev_match(prog, f.b));
			EXPECT_FALSE(bpf_offload_dev_match(prog, f.plain));
			EXPECT_EQ(bpf_prog_offload_verifier_prep(prog), 0);
			EXPECT_EQ(bpf_prog_offload_compile(prog), 0);
			bpf_prog_offload_destroy(prog);
			EXPECT_TRUE(prog->aux->offload == nullptr);
		}
	}
	EXPECT_EQ(destroyed, 2);
}

// The registry keeps every device of an offload device found while it
// grows past its first size and shrinks again, and refuses a device
// registered twice.
OVTEST(bpf_offload, the_registry_finds_each_of_many_devices)
{
	fixture f;
	int err;
	struct bpf_prog *prog = prog_for(BPF_PROG_TYPE_XDP, f.a->ifindex, 0, &err);
	ASSERT_EQ(err, 0);

	ovtest_capture_start();
	EXPECT_EQ(bpf_offload_dev_netdev_register(f.offdev, f.a), -EEXIST);
	ovtest_capture_stop();
	EXPECT_LOGGED("offa: failed to register for BPF offload");

	constexpr int many = 40;
	struct net_device *devs[many];
	for (int i = 0; i < many; i++) {
		devs[i] = alloc_netdev(0, "offmany", NET_NAME_USER, ether_setup);
		ASSERT_TRUE(devs[i] != nullptr);
		EXPECT_EQ(bpf_offload_dev_netdev_register(f.offdev, devs[i]), 0);
	}
	for (int i = 0; i < many; i++)
		EXPECT_TRUE(bpf_offload_dev_match(prog, devs[i]));
	{
		ovrin::rtnl_guard rtnl;
		for (int i = 0; i < many; i += 2)
			bpf_offload_dev_netdev_unregister(f.offdev, devs[i]);
	}
	bpftest::settle(); // the table shrinks from a work item
	for (int i = 0; i < many; i++) {
		t->context = i % 2 ? "kept" : "gone";
		EXPECT_EQ(bpf_offload_dev_match(prog, devs[i]), i % 2 == 1);
	}
	EXPECT_TRUE(bpf_offload_dev_match(prog, f.b));
	{
		ovrin::rtnl_guard rtnl;
		for (int i = 1; i < many; i += 2)
			bpf_offload_dev_netdev_unregister(f.offdev, devs[i]);
	}
	for (auto *dev : devs)
		free_netdev(dev);
	bpf_prog_offload_destroy(prog);
}

// A program and a map of device a: a goes, they move to b; b goes, the
// program is unbound and the map orphaned.
OVTEST(bpf_offload, objects_follow_their_offload_device)
{
	fixture f;
	int err;
	struct bpf_prog *prog = prog_for(BPF_PROG_TYPE_XDP, f.a->ifindex, 0, &err);
	ASSERT_EQ(err, 0);
	EXPECT_EQ(bpf_prog_offload_verifier_prep(prog), 0);

	union bpf_attr attr = {};
	attr.map_type = BPF_MAP_TYPE_ARRAY;
	attr.key_size = 4;
	attr.value_size = 8;
	attr.max_entries = 1;
	attr.map_ifindex = u32(f.a->ifindex);
	long fd = bpftest::bpf(BPF_MAP_CREATE, &attr);
	ASSERT_TRUE(fd >= 0);
	EXPECT_EQ(allocs, 1);
	bpftest::map_fd m(BPF_MAP_TYPE_ARRAY, 8, 1);
	struct bpf_map *plain_map = m.map();
	struct file *file = fget(unsigned(fd));
	auto *map = static_cast<struct bpf_map *>(file->private_data);
	fput(file);
	EXPECT_TRUE(bpf_map_is_dev_bound(map));
	EXPECT_TRUE(bpf_offload_prog_map_match(prog, map));
	EXPECT_FALSE(bpf_offload_prog_map_match(prog, plain_map));

	u32 key = 0;
	u64 v = 42, out = 0;
	union bpf_attr cmd = {};
	cmd.map_fd = u32(fd);
	cmd.key = reinterpret_cast<unsigned long>(&key);
	cmd.value = reinterpret_cast<unsigned long>(&v);
	cmd.flags = 3;
	EXPECT_EQ(bpftest::bpf(BPF_MAP_UPDATE_ELEM, &cmd), -EINVAL);
	cmd.flags = BPF_ANY;
	EXPECT_EQ(bpftest::bpf(BPF_MAP_UPDATE_ELEM, &cmd), 0);
	cmd.value = reinterpret_cast<unsigned long>(&out);
	EXPECT_EQ(bpftest::bpf(BPF_MAP_LOOKUP_ELEM, &cmd), 0);
	EXPECT_EQ(out, 42u);
	union bpf_attr del = {};
	del.map_fd = u32(fd);
	del.key = reinterpret_cast<unsigned long>(&key);
	EXPECT_EQ(bpftest::bpf(BPF_MAP_DELETE_ELEM, &del), -ENOENT);

	f.unregister(f.a, f.a_registered);
	ASSERT_TRUE(prog->aux->offload != nullptr);
	EXPECT_EQ(prog->aux->offload->netdev, f.b);
	EXPECT_EQ(container_of(map, struct bpf_offloaded_map, map)->netdev, f.b);
	EXPECT_EQ(bpftest::bpf(BPF_MAP_LOOKUP_ELEM, &cmd), 0);

	f.unregister(f.b, f.b_registered);
	EXPECT_TRUE(prog->aux->offload == nullptr);
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(frees, 1);
	EXPECT_EQ(bpftest::bpf(BPF_MAP_LOOKUP_ELEM, &cmd), -ENODEV);
	struct bpf_prog_info info = {};
	EXPECT_EQ(bpf_prog_offload_info_fill(&info, prog), -ENODEV);
	EXPECT_FALSE(bpf_offload_prog_map_match(prog, map));
	close_fd(unsigned(fd));
	bpftest::settle();
	EXPECT_EQ(frees, 1);
}

OVTEST(bpf_offload, making_a_bound_map)
{
	fixture f;
	static const struct {
		const char *what;
		u32 type;
		int which;
		long err;
	} rows[] = {
		{"hash", BPF_MAP_TYPE_HASH, 0, 0},
		{"LRU hash", BPF_MAP_TYPE_LRU_HASH, 0, -EINVAL},
		{"no BPF hook", BPF_MAP_TYPE_ARRAY, 1, -EOPNOTSUPP},
		{"not registered", BPF_MAP_TYPE_ARRAY, 2, -EINVAL},
		{"no such device", BPF_MAP_TYPE_ARRAY, 3, -EINVAL},
	};
	for (const auto &row : rows) {
		t->context = row.what;
		union bpf_attr attr = {};
		attr.map_type = row.type;
		attr.key_size = 4;
		attr.value_size = 8;
		attr.max_entries = 4;
		attr.map_ifindex = u32(row.which == 0	? f.a->ifindex
				       : row.which == 1 ? f.plain->ifindex
				       : row.which == 2 ? f.unregistered->ifindex
							: 99999);
		long fd = bpftest::bpf(BPF_MAP_CREATE, &attr);
		if (row.err) {
			EXPECT_EQ(fd, row.err);
		} else {
			EXPECT_GE(fd, 0);
			struct bpf_map_info info = {};
			union bpf_attr q = {};
			q.info.bpf_fd = u32(fd);
			q.info.info_len = sizeof(info);
			q.info.info = reinterpret_cast<unsigned long>(&info);
			EXPECT_EQ(bpftest::bpf(BPF_OBJ_GET_INFO_BY_FD, &q), 0);
			EXPECT_EQ(info.ifindex, u32(f.a->ifindex));
			EXPECT_NE(info.netns_ino, 0u);
		}
		if (fd >= 0)
			close_fd(unsigned(fd));
		bpftest::settle();
	}
	// Only the system's administrator binds maps to devices.
	t->context = "unprivileged";
	bpftest::unprivileged nobody;
	union bpf_attr attr = {};
	attr.map_type = BPF_MAP_TYPE_ARRAY;
	attr.key_size = 4;
	attr.value_size = 8;
	attr.max_entries = 4;
	attr.map_ifindex = u32(f.a->ifindex);
	EXPECT_EQ(bpftest::bpf(BPF_MAP_CREATE, &attr), -EPERM);
}

// A program loaded for device a is checked by the driver too: prepared,
// each instruction a path reaches shown with the one before it, finalised,
// told of the branch no path takes becoming a jump and of the dead code
// and the jump going, then translated.  A hook's refusal refuses the
// load; a failed rewrite hook only keeps the driver from being told of
// later rewrites.
OVTEST(bpf_offload, the_verifier_asks_the_driver)
{
	fixture f;
	// r0 is known to be 0, so the branch is never taken and 3..4 are dead.
	static const struct bpf_insn insns[] = {
		BPF_MOV64_IMM(BPF_REG_0, 0),
		BPF_JMP_IMM(BPF_JNE, BPF_REG_0, 0, 1),
		BPF_EXIT_INSN(),
		BPF_MOV64_IMM(BPF_REG_0, 1),
		BPF_EXIT_INSN(),
	};
	static const struct {
		const char *what;
		int prepare_err, insn_refused_at, insn_err, finalize_err, replace_err;
		long ret;
		const char *trace;
	} rows[] = {
		{"loaded", 0, -1, 0, 0, 0, 0, "p i0/-1 i1/0 i2/1 f r1 x3+2 x1+1 t"},
		{"prepare refuses", -EIO, -1, 0, 0, 0, -EIO, "p"},
		{"an instruction refused", 0, 1, -EOPNOTSUPP, 0, 0, -EOPNOTSUPP, "p i0/-1 i1/0"},
		{"finalize refuses", 0, -1, 0, -EINVAL, 0, -EINVAL, "p i0/-1 i1/0 i2/1 f"},
		{"a rewrite hook fails", 0, -1, 0, 0, -EOPNOTSUPP, 0, "p i0/-1 i1/0 i2/1 f r1 t"},
	};
	for (const auto &row : rows) {
		t->context = row.what;
		hooks = {};
		hooks.prepare_err = row.prepare_err;
		hooks.insn_refused_at = row.insn_refused_at;
		hooks.insn_err = row.insn_err;
		hooks.finalize_err = row.finalize_err;
		hooks.replace_err = row.replace_err;
		union bpf_attr attr = {};
		attr.prog_type = BPF_PROG_TYPE_XDP;
		attr.insns = reinterpret_cast<unsigned long>(insns);
		attr.insn_cnt = ARRAY_SIZE(insns);
		attr.license = reinterpret_cast<unsigned long>("GPL");
		attr.prog_ifindex = u32(f.a->ifindex);
		long fd = bpftest::bpf(BPF_PROG_LOAD, &attr);
		if (row.ret)
			EXPECT_EQ(fd, row.ret);
		else
			EXPECT_GE(fd, 0);
		EXPECT_STREQ(hooks.trace, row.trace);
		if (fd >= 0)
			close_fd(unsigned(fd));
		bpftest::settle();
	}
}
