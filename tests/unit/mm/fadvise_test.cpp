// Access-pattern advice on a cached file of a device of its own: don't-need
// drops only whole pages (a partial last page only when it ends the file),
// will-need reads the range, the window advice changes the file's
// readahead, and bad advice or length is refused; on a file system without
// a backing device every valid advice is accepted and does nothing.
// Residency is also read back as a program would, through mincore of a
// shared map of the file.
#include "ovtest.h"
#include "pagecache_fixture.h"
#include "user_mm.h"

#include <ovrin/backing-dev.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/pagemap.h>
#include <ovrin/swap.h>
#include <ovrin/limits.h>
#include <ovrin/syscalls.h>
#include <ovrin/truncate.h>
#include <uapi/ovrin/fadvise.h>

using mmtest::cached_file;
using mmtest::user_mm;

namespace {

// 3 pages, the last one partial.
constexpr loff_t FILE_SIZE = 3 * PAGE_SIZE - 100;

// The super block of files on a device of their own.
struct super_block *device_sb()
{
	static struct super_block sb;
	static struct backing_dev_info bdi;
	if (!sb.s_bdi) {
		bdi_init(&bdi);
		sb.s_bdi = &bdi;
		sb.s_maxbytes = MAX_LFS_FILESIZE;
		sb.s_time_gran = 1;
		spin_lock_init(&sb.s_inode_wblist_lock);
		INIT_LIST_HEAD(&sb.s_inodes_wb);
	}
	return &sb;
}

void fill(cached_file &f, unsigned long pages)
{
	for (unsigned long i = 0; i < pages; i++) {
		struct page *page = find_or_create_page(&f.pages, i, GFP_KERNEL);
		SetPageUptodate(page);
		unlock_page(page);
		put_page(page);
	}
	lru_add_drain();
}

// Bit n: page n is cached.
unsigned cached(cached_file &f)
{
	unsigned bits = 0;
	for (unsigned long i = 0; i < 8; i++) {
		struct page *page = find_get_page(&f.pages, i);
		if (page) {
			bits |= 1U << i;
			put_page(page);
		}
	}
	return bits;
}

constexpr unsigned long AREA = 0x10000000;

// Bit n: mincore reports page n of the map at AREA resident; ~0 when the
// call fails.
unsigned resident(unsigned long pages)
{
	unsigned char vec[8] = {};
	if (sys_mincore(AREA, pages * PAGE_SIZE, ovtest_user(vec)))
		return ~0U;
	unsigned bits = 0;
	for (unsigned long i = 0; i < pages; i++)
		bits |= unsigned(vec[i] & 1) << i;
	return bits;
}

struct dontneed_case {
	const char *row;
	loff_t offset, len;
	unsigned left; // pages still cached
};

const dontneed_case dontneed_cases[] = {
	{"[0, 4095]: page 0", 0, PAGE_SIZE, 0b110},
	{"[0, 4094]: a partial page stays", 0, PAGE_SIZE - 1, 0b111},
	{"to the last byte of the file: the partial page goes", PAGE_SIZE, FILE_SIZE - PAGE_SIZE, 0b001},
	{"length 0: from the first whole page to the end", 100, 0, 0b001},
	{"a range past the largest offset runs to the end", 2 * PAGE_SIZE, LLONG_MAX, 0b011},
};

} // namespace

OVTEST(fadvise, dontneed_drops_whole_pages)
{
	for (const auto &c : dontneed_cases) {
		t->context = c.row;
		cached_file f(FILE_SIZE);
		f.inode.i_sb = device_sb();
		// The map holds a reference of its own; the fixture keeps one.
		atomic_long_set(&f.file.f_count, 1);
		fill(f, 3);
		user_mm um;
		ASSERT_TRUE(um.add(AREA, AREA + 3 * PAGE_SIZE, VM_READ | VM_SHARED, &generic_file_vm_ops, &f.file));
		EXPECT_EQ(resident(3), 0b111u);
		EXPECT_EQ(vfs_fadvise(&f.file, c.offset, c.len, POSIX_FADV_DONTNEED), 0);
		EXPECT_EQ(cached(f), c.left);
		EXPECT_EQ(resident(3), c.left);
	}
}

OVTEST(fadvise, window_advice_and_refusals)
{
	cached_file f(64 * PAGE_SIZE);
	f.inode.i_sb = device_sb();
	unsigned ra = unsigned(device_sb()->s_bdi->ra_pages);
	EXPECT_EQ(vfs_fadvise(&f.file, 0, 0, POSIX_FADV_SEQUENTIAL), 0);
	EXPECT_EQ(f.file.f_ra.ra_pages, 2 * ra);
	EXPECT_EQ(vfs_fadvise(&f.file, 0, 0, POSIX_FADV_RANDOM), 0);
	EXPECT_TRUE(f.file.f_mode & FM_RANDOM);
	EXPECT_EQ(vfs_fadvise(&f.file, 0, 0, POSIX_FADV_NORMAL), 0);
	EXPECT_EQ(f.file.f_ra.ra_pages, ra);
	EXPECT_FALSE(f.file.f_mode & FM_RANDOM);

	EXPECT_EQ(vfs_fadvise(&f.file, 0, 0, 6), -EINVAL);
	EXPECT_EQ(vfs_fadvise(&f.file, 0, -1, POSIX_FADV_DONTNEED), -EINVAL);
	EXPECT_EQ(vfs_fadvise(&f.file, 0, 0, POSIX_FADV_NOREUSE), 0);

	// Will-need from 0 to the end reads ahead up to the window's limit.
	f.file.f_ra.ra_pages = 16;
	EXPECT_EQ(vfs_fadvise(&f.file, 0, 0, POSIX_FADV_WILLNEED), 0);
	unsigned long io = device_sb()->s_bdi->io_pages;
	EXPECT_EQ(f.pages.nrpages, io > 16 ? io : 16UL);
}

OVTEST(fadvise, no_backing_device_accepts_and_ignores)
{
	cached_file f(FILE_SIZE);
	fill(f, 3);
	for (int advice = POSIX_FADV_NORMAL; advice <= POSIX_FADV_NOREUSE; advice++)
		EXPECT_EQ(vfs_fadvise(&f.file, 0, 0, advice), 0);
	EXPECT_EQ(cached(f), 0b111u);
	EXPECT_EQ(vfs_fadvise(&f.file, 0, 0, 6), -EINVAL);
}
