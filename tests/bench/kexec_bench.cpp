// kexec_load per 4 KiB page of a 1 MiB segment (a page found, listed and
// filled from the user buffer), against plain 4 KiB copies from user space
// into as many pages allocated before.
#include "bench.h"

#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/kexec.h>
#include <ovrin/mm.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

namespace {

// Inside the image's RAM (32 MiB up), where the loader's checks accept it.
constexpr unsigned long PAGES = 256;
u8 image[PAGES * 4096] __aligned(4096);

} // namespace

OVTEST(bench, kexec_load_per_page)
{
	for (unsigned long i = 0; i < sizeof image; i++)
		image[i] = u8(i);

	// The copy into as many pages as the load fills, each its own.
	static struct page *pages[PAGES];
	for (auto &p : pages) {
		p = alloc_page(GFP_KERNEL);
		ASSERT_TRUE(p != nullptr);
	}
	ovbench_start();
	for (unsigned long i = 0; i < PAGES; i++)
		ovbench_keep(copy_from_user(page_address(pages[i]), ovtest_user(image + i * 4096), 4096));
	ovbench_stop("kexec.user_copy_4k", PAGES, "page");
	for (auto &p : pages)
		__free_page(p);

	struct kexec_segment seg = {ovtest_user(static_cast<void *>(image)), sizeof image, 0x03000000, sizeof image};
	ovbench_start();
	long ret = sys_kexec_load(0x03000000, 1, ovtest_user(&seg), 0);
	ovbench_stop("kexec.load_per_page", PAGES, "page");
	EXPECT_EQ(ret, 0);
	EXPECT_EQ(sys_kexec_load(0, 0, user_ptr<struct kexec_segment>(0), 0), 0);
}
