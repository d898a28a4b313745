// The initramfs unpacker against a recording fake of its file calls: what
// a good archive makes (types, modes, data, links, directory times), every
// refusal with its message, several archives plain and compressed in one
// buffer, and the built-in archive.
#include "cpio_fixtures.h"
#include "fs_fake.h"
#include "ovtest.h"

#include <ovrin/initramfs.h>

using namespace fsfake;

namespace {

char buf[8192];

// Unpacks a copy of the pieces, one after the other.
const char *unpack(blob a, blob b = {nullptr, 0}, size_t nuls = 0)
{
	reset();
	memcpy(buf, a.data, a.len);
	memset(buf + a.len, 0, nuls);
	memcpy(buf + a.len + nuls, b.data, b.len);
	return unpack_to_rootfs(buf, a.len + nuls + b.len);
}

// The fixture tree: d/ with f, l -> f, h1 = h2 (one file), c, sub/g.
void expect_tree(struct ovtest *t)
{
	const node *d = find("d");
	ASSERT_TRUE(d);
	EXPECT_EQ(d->mode, umode_t(040755));
	EXPECT_EQ(d->mtime, 1000); // set after everything inside was made
	EXPECT_EQ(find("d/sub")->mtime, 4000);
	EXPECT_STREQ(contents(find("d/f")), "hello");
	EXPECT_EQ(find("d/f")->mode, umode_t(0100644));
	EXPECT_EQ(find("d/f")->mtime, 2000);
	EXPECT_STREQ(find("d/l")->target, "f");
	EXPECT_EQ(find("d/c")->mode, umode_t(020600));
	EXPECT_EQ(find("d/c")->rdev, 0x501u);
	EXPECT_STREQ(contents(find("d/sub/g")), "abc");
	// One file under two names, holding the second entry's data.
	EXPECT_EQ(contents(find("d/h1")), contents(find("d/h2")));
	EXPECT_STREQ(contents(find("d/h2")), "second!");
	EXPECT_TRUE(strstr(log(), "link d/h1 d/h2\n"));
}

// Unpacks an archive with the log captured: its message, "(none)" when
// it was accepted.
const char *unpack_captured(blob archive)
{
	ovtest_capture_start();
	const char *msg = unpack(archive);
	ovtest_capture_stop();
	return msg ? msg : "(none)";
}

struct message_case {
	const char *row;
	blob archive;
	const char *message;
};

} // namespace

OVTEST(initramfs, plain_and_compressed_trees)
{
	const struct {
		const char *row;
		blob archive;
	} cases[] = {
		{"plain", FIXTURE(cpio_tree)},
		{"gzip", FIXTURE(cpio_tree_gz)},
		{"xz", FIXTURE(cpio_tree_xz)},
		{"zstd", FIXTURE(cpio_tree_zst)},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		EXPECT_EQ(unpack(c.archive), nullptr);
		expect_tree(t);
		EXPECT_EQ(count(), 8u);
	}
}

OVTEST(initramfs, plain_then_gzip_with_nul_padding)
{
	blob builtin = {__initramfs_start, __initramfs_size};
	EXPECT_EQ(unpack(builtin, FIXTURE(cpio_tree_gz), 64), nullptr);
	EXPECT_TRUE(find("dev/console"));
	expect_tree(t);
	// And the other way round, the compressed one first: padding keeps the
	// next archive on a 4-byte boundary (xz streams are whole words).
	EXPECT_EQ(unpack(FIXTURE(cpio_tree_xz), builtin, 4), nullptr);
	EXPECT_TRUE(find("root"));
	EXPECT_TRUE(find("d/sub/g"));
}

OVTEST(initramfs, builtin_archive)
{
	blob builtin = {__initramfs_start, __initramfs_size};
	EXPECT_EQ(builtin.len, 512u);
	EXPECT_EQ(unpack(builtin), nullptr);
	EXPECT_EQ(find("dev")->mode, umode_t(040755));
	EXPECT_EQ(find("dev/console")->mode, umode_t(020600));
	EXPECT_EQ(find("dev/console")->rdev, 0x501u);
	EXPECT_EQ(find("root")->mode, umode_t(040700));
	EXPECT_EQ(find("dev")->mtime, find("root")->mtime);
	EXPECT_EQ(count(), 3u);
}

OVTEST(initramfs, refusals)
{
	static const u8 junk[] = {'X', 'Y', 'Z', 'W'};
	static cpio_writer crc, odc, noname, nolink, bytes;
	crc.entry("070702", 0100644, "a", 2).trailer();
	odc.entry("070707", 0100644, "a", 2).trailer();
	noname.entry("070701", 0100644, "abcd", 4, "data").trailer();
	nolink.entry("070701", 0120777, "efgh", 4, "target").trailer();
	blob truncated_gz = FIXTURE(cpio_tree_gz);
	truncated_gz.len /= 2;
	blob truncated_xz = FIXTURE(cpio_tree_xz);
	truncated_xz.len -= 20;
	blob truncated_zst = FIXTURE(cpio_tree_zst);
	truncated_zst.len -= 10;
	const message_case cases[] = {
		{"checksum newc", crc.get(), "no cpio magic"},
		{"old portable format", odc.get(), "incorrect cpio method used: use -H newc option"},
		{"name without NUL", noname.get(), "malformed archive"},
		{"link name without NUL", nolink.get(), "malformed archive"},
		{"bzip2", FIXTURE(cpio_tree_bz2), "compression method bzip2 not configured"},
		{"no magic", {(char *)junk, sizeof(junk)}, "invalid magic at start of compressed archive"},
		{"junk within gzip", FIXTURE(cpio_junk_gz), "junk within compressed archive"},
		{"junk within xz", FIXTURE(cpio_junk_xz), "junk within compressed archive"},
		{"junk within zstd", FIXTURE(cpio_junk_zst), "junk within compressed archive"},
		{"gzip ends inside an entry", FIXTURE(cpio_cut_gz), "junk at the end of compressed archive"},
		{"xz ends inside an entry", FIXTURE(cpio_cut_xz), "junk at the end of compressed archive"},
		{"zstd ends inside an entry", FIXTURE(cpio_cut_zst), "junk at the end of compressed archive"},
		{"truncated gzip", truncated_gz, "read error"},
		{"truncated xz", truncated_xz, "XZ-compressed data is corrupt"},
		{"truncated zstd", truncated_zst, "ZSTD-compressed data is truncated"},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		EXPECT_STREQ(unpack_captured(c.archive), c.message);
	}
	unpack_captured(noname.get());
	EXPECT_LOGGED("initramfs name without nulterm: abcd");
	EXPECT_EQ(count(), 0u);
	// A good archive after junk is never reached.
	EXPECT_STREQ(unpack({(char *)junk, sizeof(junk)}, FIXTURE(cpio_tree)),
		     "invalid magic at start of compressed archive");
	EXPECT_EQ(count(), 0u);
}

// A name size that counts a NUL before the name's end: the name is not
// the one the archive holds, and no entry is made under a name cut short
// (nor is the next entry, as the first error ends the archive).
OVTEST(initramfs, a_name_with_a_nul_inside_is_refused)
{
	static cpio_writer file, dir, link_name, target;
	file.entry("070701", 0100644, "ab", 6, "data").entry("070701", 0100644, "next", 5, "x").trailer();
	dir.entry("070701", 040755, "dir", 8).trailer();
	link_name.entry("070701", 0120777, "ln", 8, "target").trailer();
	// mode 0120777, nlink 1, 7 bytes of target, name size 3.
	target.bytes("070701"
		     "00000000"
		     "0000A1FF"
		     "00000000"
		     "00000000"
		     "00000001"
		     "00000000"
		     "00000007"
		     "00000000"
		     "00000000"
		     "00000000"
		     "00000000"
		     "00000003"
		     "00000000",
		     110)
		.bytes("ln\0\0\0\0", 6)
		.bytes("tar\0get\0", 8)
		.trailer();
	const message_case cases[] = {
		{"file", file.get(), "malformed archive"},
		{"directory", dir.get(), "malformed archive"},
		{"link's name", link_name.get(), "malformed archive"},
		{"link's target", target.get(), "malformed archive"},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		EXPECT_STREQ(unpack_captured(c.archive), c.message);
		EXPECT_EQ(count(), 0u);
	}
	t->context = nullptr;
	unpack_captured(file.get());
	EXPECT_LOGGED("initramfs name with a NUL inside: ab");
	unpack_captured(target.get());
	EXPECT_LOGGED("initramfs symlink target with a NUL inside: ln -> tar");
	// A target whose size counts its own NUL at the end is whole.
	static cpio_writer ended;
	ended.bytes("070701"
		    "00000000"
		    "0000A1FF"
		    "00000000"
		    "00000000"
		    "00000001"
		    "00000000"
		    "00000002"
		    "00000000"
		    "00000000"
		    "00000000"
		    "00000000"
		    "00000003"
		    "00000000",
		    110)
		.bytes("ln\0\0\0\0", 6)
		.bytes("f\0\0\0", 4)
		.trailer();
	EXPECT_EQ(unpack(ended.get()), nullptr);
	ASSERT_TRUE(find("ln"));
	EXPECT_STREQ(find("ln")->target, "f");
}

OVTEST(initramfs, padding_must_keep_entries_aligned)
{
	static cpio_writer w;
	w.entry("070701", 040755, "x", 2).trailer().zeros(1).bytes("0", 1);
	EXPECT_STREQ(unpack(w.get()), "broken padding");
	EXPECT_TRUE(find("x"));
}

OVTEST(initramfs, a_file_replaces_a_directory_of_its_name)
{
	static cpio_writer w;
	w.entry("070701", 040755, "p", 2).entry("070701", 0100644, "p", 2, "now a file").trailer();
	EXPECT_EQ(unpack(w.get()), nullptr);
	EXPECT_TRUE(strstr(log(), "rmdir p\n"));
	EXPECT_STREQ(contents(find("p")), "now a file");
}

// The header's numbers are read as the lenient number reader takes them in
// base 16: digits of either case, a "0x" prefix skipped, and a field that
// stops at a character that is no digit.
OVTEST(initramfs, header_fields_read_as_hexadecimal)
{
	static cpio_writer w;
	// ino, mode, uid, gid, nlink, mtime, size, four device numbers, name
	// size, checksum.
	w.bytes("070701"
		"00000000"
		"000081A4"
		"00000000"
		"00000000"
		"00000001"
		"0x0003E8"
		"0000000A"
		"00000000"
		"00000000"
		"00000000"
		"00000000"
		"00000002"
		"00000000",
		110)
		.bytes("f", 2)
		.bytes("0123456789\0", 12);
	w.bytes("070701"
		"00000000"
		"000041ed"
		"00000000"
		"00000000"
		"00000002"
		"7D0-junk"
		"00000000"
		"00000000"
		"00000000"
		"00000000"
		"00000000"
		"0x000002"
		"00000000",
		110)
		.bytes("d", 2)
		.trailer();
	EXPECT_EQ(unpack(w.get()), nullptr);
	const node *f = find("f");
	ASSERT_TRUE(f);
	EXPECT_EQ(f->mode, umode_t(0100644));
	EXPECT_EQ(f->mtime, 1000);
	size_t size = 0;
	EXPECT_STREQ(contents(f, &size), "0123456789");
	EXPECT_EQ(size, 10u);
	const node *d = find("d");
	ASSERT_TRUE(d);
	EXPECT_EQ(d->mode, umode_t(040755));
	EXPECT_EQ(d->mtime, 2000);
}
