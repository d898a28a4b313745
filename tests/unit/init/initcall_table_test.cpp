// The initcall table as the linker lays it out: every macro's entry lands
// in its level's range, synchronous ones after the level's plain ones, the
// "rootfs" one between the "fs" and "device" levels.
#include "ovtest.h"

#include <ovrin/init.h>

namespace {

int ic_early()
{
	return 0;
}
int ic_pure()
{
	return 0;
}
int ic_core()
{
	return 0;
}
int ic_core_sync()
{
	return 0;
}
int ic_arch()
{
	return 0;
}
int ic_fs()
{
	return 0;
}
int ic_fs_sync()
{
	return 0;
}
int ic_rootfs()
{
	return 0;
}
int ic_device()
{
	return 0;
}
int ic_late_sync()
{
	return 0;
}

} // namespace

// Listed against their order, so that a table sorted by link order alone
// would fail.
late_initcall_sync(ic_late_sync);
rootfs_initcall(ic_rootfs);
core_initcall_sync(ic_core_sync);
device_initcall(ic_device);
fs_initcall_sync(ic_fs_sync);
fs_initcall(ic_fs);
arch_initcall(ic_arch);
core_initcall(ic_core);
pure_initcall(ic_pure);
early_initcall(ic_early);

namespace {

const initcall_t *find(initcall_t fn)
{
	for (const initcall_t *p = __initcall_start; p < __initcall_end; p++)
		if (*p == fn)
			return p;
	return nullptr;
}

} // namespace

OVTEST(initcall_table, entries_lie_in_their_levels)
{
	const initcall_t *levels[] = {
		__initcall_start,  __initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start,
		__initcall4_start, __initcall5_start, __initcall6_start, __initcall7_start, __initcall_end,
	};
	static const struct {
		const char *name;
		initcall_t fn;
		int level; // -1: early
	} cases[] = {
		{"early", ic_early, -1},	{"pure", ic_pure, 0},	  {"core", ic_core, 1},
		{"core sync", ic_core_sync, 1}, {"arch", ic_arch, 3},	  {"fs", ic_fs, 5},
		{"fs sync", ic_fs_sync, 5},	{"rootfs", ic_rootfs, 5}, {"device", ic_device, 6},
		{"late sync", ic_late_sync, 7},
	};
	for (const auto &tc : cases) {
		t->context = tc.name;
		const initcall_t *p = find(tc.fn);
		ASSERT_TRUE(p);
		EXPECT_GE(p, levels[tc.level + 1]);
		EXPECT_LT(p, levels[tc.level + 2]);
	}
	t->context = nullptr;
	// Within a level: plain, then synchronous, then (for "fs") rootfs.
	EXPECT_LT(find(ic_core), find(ic_core_sync));
	EXPECT_LT(find(ic_fs), find(ic_fs_sync));
	EXPECT_LT(find(ic_fs_sync), find(ic_rootfs));
}
