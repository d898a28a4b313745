// The root device's names: numbers in both notations, device names
// (no disk exists, so only the special ones resolve) and malformed
// partition UUIDs, which also turn the wait for the device off; and the
// choice of the initial root's file system.
#include "ovtest.h"
#include "../../../init/do_mounts.h"

#include <ovrin/fs.h>
#include <ovrin/root_dev.h>
#include <ovrin/string.h>

OVTEST(root_dev, name_to_dev_t_forms)
{
	static const struct {
		const char *name;
		dev_t dev;
	} cases[] = {
		{"8:1", MKDEV(8, 1)},
		{"8:1:5", MKDEV(8, 1)}, // the offset is ignored
		{"801", MKDEV(8, 1)},	// the old packed number, in hex
		{"12345678", MKDEV(0x456, 0x12378)},
		{"4095:1048575", MKDEV(4095, 1048575)},
		{"4096:1", 0},	  // major beyond 12 bits
		{"8:1048576", 0}, // minor beyond 20 bits
		{"8:1x", 0},
		{"sda01", 0},	   // neither a number nor /dev/
		{"/dev/sda01", 0}, // a partition number never starts with 0
		{"/dev/sda1", 0},  // no disk
		{"/dev/nfs", MKDEV(0, 255)},
		{"/dev/cifs", MKDEV(0, 254)},
		{"/dev/ram", MKDEV(1, 0)},
		{"/dev/abcdefghijklmnopqrstuvwxyzabcdef", 0}, // 32 characters: too long
		{"PARTLABEL=root", 0},
		{"PARTUUID=1234abcd-02", 0}, // well formed, no such partition
	};
	for (const auto &c : cases) {
		dev_t got = name_to_dev_t(c.name);
		if (got != c.dev)
			ovtest_fail(t, __FILE__, __LINE__, c.name, "wrong device");
	}
}

OVTEST(root_dev, a_bad_partuuid_stops_the_wait)
{
	static const char *const bad[] = {
		"PARTUUID=",
		"PARTUUID=/PARTNROFF=1",
		"PARTUUID=1234abcd-02/PARTNROFF=1x", // something after the number
		"PARTUUID=1234abcd-02/OFFSET=1",
	};
	for (const char *name : bad) {
		root_wait = 1;
		EXPECT_EQ(name_to_dev_t(name), 0u);
		EXPECT_EQ(root_wait, 0);
	}
	root_wait = 1;
	EXPECT_EQ(name_to_dev_t("PARTUUID=1234abcd-02/PARTNROFF=1"), 0u);
	EXPECT_EQ(root_wait, 1); // valid, only not found
	root_wait = 0;
}

// tmpfs holds the initial root only when no device is named at all, or
// when the types asked for include it.
OVTEST(root_dev, initial_root_file_system_choice)
{
	static const struct {
		const char *root, *types;
		bool tmpfs;
	} cases[] = {
		{"", nullptr, true},	  {"/dev/sda1", nullptr, false}, {"", "ramfs", false},
		{"", "ext4,tmpfs", true}, {"/dev/sda1", "tmpfs", true},	 {"/dev/sda1", "ext4", false},
	};
	char saved_name[sizeof saved_root_name];
	memcpy(saved_name, saved_root_name, sizeof saved_name);
	char *saved_types = root_fs_names;
	bool saved_tmpfs = is_tmpfs;
	struct file_system_type *had = get_fs_type("rootfs");
	if (had)
		put_filesystem(had);
	for (const auto &c : cases) {
		t->context = c.root[0] ? c.root : c.types ? c.types : "nothing named";
		strscpy(saved_root_name, c.root, sizeof saved_root_name);
		root_fs_names = const_cast<char *>(c.types);
		init_rootfs();
		EXPECT_EQ(is_tmpfs, c.tmpfs);
	}
	if (!had)
		unregister_filesystem(&rootfs_fs_type);
	memcpy(saved_root_name, saved_name, sizeof saved_name);
	root_fs_names = saved_types;
	is_tmpfs = saved_tmpfs;
}
