// The file name a fault report gives for a user address: the last
// component of the mapped file's path with the area's start and length,
// and nothing at all where no file is mapped or the space's lock is taken.
#include "ovtest.h"
#include "user_mm.h"

#include <ovrin/err.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/printk.h>
#include <ovrin/vm_area.h>

#include "../fs/wfs.h"
#include "../image/image.h"
#include "../init/fs_fake.h"

using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long BASE = 0x10000000;

bool printed(unsigned long ip, const char *text)
{
	ovtest_capture_start();
	print_vma_addr(" in ", ip);
	pr_cont("\n"); // the report's line ends, as its callers end it
	ovtest_capture_stop();
	return ovtest_captured_contains(text);
}

} // namespace

OVTEST(vma_report, names_the_mapped_file_and_nothing_else)
{
	wfs::scratch scratch;
	ASSERT_EQ(__real_init_mkdir("/lib", 0755), 0);
	struct file *file = __real_filp_open("/lib/libdemo.so", O_CREAT | O_RDWR, 0755);
	ASSERT_TRUE(!IS_ERR(file));
	{
		user_mm um;
		um.add(BASE, BASE + 3 * P, VM_READ | VM_EXEC, nullptr, file);
		um.add(BASE + 8 * P, BASE + 9 * P, VM_READ | VM_WRITE);
		// Any address of the area, its first byte and its last.
		EXPECT_TRUE(printed(BASE, " in libdemo.so[10000000+3000]"));
		EXPECT_TRUE(printed(BASE + 3 * P - 1, " in libdemo.so[10000000+3000]"));
		// Anonymous memory, a hole before a later area, and past all.
		static const unsigned long silent[] = {BASE + 8 * P, BASE + 5 * P, BASE + 32 * P};
		for (unsigned long ip : silent)
			EXPECT_FALSE(printed(ip, " in "));
		// A writer holds the lock: the report does not wait for it.
		mmap_write_lock(um.mm());
		EXPECT_FALSE(printed(BASE, "libdemo"));
		mmap_write_unlock(um.mm());
	}
	fput(file);
}
