// Mount contexts and option text: the common superblock options, the
// file system's table with "no" negation, the legacy adapter's buffer, the
// message log, and type look-ups by exact name.
#include "ovtest.h"
#include "tfs.h"

#include <ovrin/errno.h>
#include <ovrin/fs_context.h>
#include <ovrin/string.h>

namespace {

// A legacy type: no context set-up of its own, options reach mount().
char legacy_seen[128];
struct dentry *legacy_mount(struct file_system_type *, int, const char *, void *data)
{
	strscpy(legacy_seen, data ? static_cast<const char *>(data) : "", sizeof(legacy_seen));
	return static_cast<struct dentry *>(ERR_PTR(-ENODEV));
}
struct file_system_type legacy_type = {.name = "tlegacy", .mount = legacy_mount, .kill_sb = kill_anon_super};

struct option_case {
	const char *text; // comma-separated key[=value] pieces
	int result;
	unsigned int sb_flags, sb_flags_mask;
	const char *logged; // the message the failure logs
};

} // namespace

OVTEST(fs_context, option_text)
{
	tfs::registered reg;
	const option_case cases[] = {
		{"ro", 0, SBF_READONLY, SBF_READONLY, nullptr},
		{"ro,rw", 0, 0, SBF_READONLY, nullptr},
		{"sync,dirsync,mand", 0, SBF_SYNCHRONOUS | SBF_DIRSYNC | SBF_MANDLOCK,
		 SBF_SYNCHRONOUS | SBF_DIRSYNC | SBF_MANDLOCK, nullptr},
		{",,=x,lazytime,nolazytime", 0, 0, SBF_LAZYTIME, nullptr},
		{"verbose,noverbose", 0, 0, 0, nullptr},
		{"noshared", -EINVAL, 0, 0, "tfs: Unknown parameter 'noshared'"},
		{"no", -EINVAL, 0, 0, "tfs: Unknown parameter 'no'"},
		{"shared=1", -EINVAL, 0, 0, "tfs: Unexpected value for 'shared'"},
		{"key=x", -EINVAL, 0, 0, "tfs: Bad value for 'key'"},
		{"mode=0999", -EINVAL, 0, 0, "tfs: Bad value for 'mode'"},
		{"source=a,source=b", -EINVAL, 0, 0, "VFS: Multiple sources"},
	};
	for (const auto &c : cases) {
		t->context = c.text;
		struct fs_context *fc = fs_context_for_mount(&tfs::type, 0);
		ASSERT_TRUE(!(IS_ERR(fc)));
		char buf[64];
		strscpy(buf, c.text, sizeof(buf));
		ovtest_capture_start();
		EXPECT_EQ(generic_parse_monolithic(fc, buf), c.result);
		if (!c.result) {
			EXPECT_EQ(fc->sb_flags, c.sb_flags);
			EXPECT_EQ(fc->sb_flags_mask, c.sb_flags_mask);
		} else {
			EXPECT_LOGGED(c.logged);
		}
		put_fs_context(fc);
	}
	t->context = nullptr;
}

OVTEST(fs_context, legacy_buffer_refuses_commas_and_mixing)
{
	ASSERT_EQ(register_filesystem(&legacy_type), 0);
	struct fs_context *fc = fs_context_for_mount(&legacy_type, 0);
	ASSERT_TRUE(!(IS_ERR(fc)));
	ovtest_capture_start();
	EXPECT_EQ(vfs_parse_fs_string(fc, "size", "1,2", 3), -EINVAL);
	EXPECT_LOGGED("VFS: Legacy: Option 'size' contained comma");
	EXPECT_EQ(vfs_parse_fs_string(fc, "a,b", nullptr, 0), -EINVAL);
	EXPECT_EQ(vfs_parse_fs_string(fc, "size", "12", 2), 0);
	EXPECT_EQ(vfs_parse_fs_string(fc, "quiet", nullptr, 0), 0);
	EXPECT_EQ(vfs_parse_fs_string(fc, "ro", nullptr, 0), 0); // common: never reaches the buffer
	char mono[] = "x=1";
	EXPECT_EQ(parse_monolithic_mount_data(fc, mono), -EINVAL);
	EXPECT_EQ(vfs_get_tree(fc), -ENODEV);
	EXPECT_STREQ(legacy_seen, "size=12,quiet");
	put_fs_context(fc);

	// Monolithic data first refuses individual options after it.
	fc = fs_context_for_mount(&legacy_type, 0);
	char data[] = "mode=1,uid=2";
	EXPECT_EQ(parse_monolithic_mount_data(fc, data), 0);
	EXPECT_EQ(vfs_parse_fs_string(fc, "gid", "3", 1), -EINVAL);
	EXPECT_EQ(vfs_get_tree(fc), -ENODEV);
	EXPECT_STREQ(legacy_seen, "mode=1,uid=2");
	put_fs_context(fc);
	unregister_filesystem(&legacy_type);
}

OVTEST(fs_context, the_log_keeps_the_last_eight_messages)
{
	struct fc_log *log = fc_log_alloc(&tfs::type);
	ASSERT_TRUE(log);
	for (int i = 1; i <= 9; i++)
		logfc(log, "tfs", 'e', "message %d", i);
	EXPECT_EQ(u8(log->head - log->tail), 8);
	EXPECT_STREQ(log->buffer[log->tail % 8], "e tfs: message 2\n");
	EXPECT_STREQ(log->buffer[(log->head - 1) % 8], "e tfs: message 9\n");
	fc_log_put(log);
}

OVTEST(fs_context, types_are_found_by_their_exact_name)
{
	tfs::registered reg;
	static struct file_system_type dup = {.name = "tfs", .kill_sb = kill_anon_super};
	EXPECT_EQ(register_filesystem(&dup), -EBUSY);
	struct {
		const char *name;
		bool found;
	} cases[] = {{"tfs", true}, {"tf", false}, {"tfsx", false}, {"tfs.sub", false}};
	for (auto &c : cases) {
		t->context = c.name;
		struct file_system_type *type = get_fs_type(c.name);
		EXPECT_EQ(type == &tfs::type, c.found);
		if (type)
			put_filesystem(type);
	}
	t->context = nullptr;
	EXPECT_EQ(unregister_filesystem(&dup), -EINVAL);
}
