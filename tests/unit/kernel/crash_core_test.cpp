// The crash region and what a crash kernel reads: "crashkernel=" in its
// three forms with every refusal, the region shrunk through
// /sys/kernel/kexec_crash_size's call, the CPU's core note, VMCOREINFO cut
// at a page and completed with the crash time in the image's copy; the
// stack-trace printers.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/ioport.h>
#include <ovrin/kexec.h>
#include <ovrin/mm.h>
#include <ovrin/page-flags.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/stacktrace.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned long long M = 1ULL << 20;

} // namespace

OVTEST(crash_core, crashkernel_forms_and_refusals)
{
	enum which { PLAIN, HIGH, LOW };
	const struct {
		const char *cmdline;
		which form;
		int ret;
		unsigned long long size, base;
		const char *logged;
	} rows[] = {
		{"crashkernel=64M@0x40000000", PLAIN, 0, 64 * M, 0x40000000, nullptr},
		{"quiet crashkernel=256M-:64M root=/dev/ram", PLAIN, 0, 64 * M, 0, nullptr},
		{"crashkernel=1G-2G:64M", PLAIN, 0, 0, 0, "crashkernel size resulted in zero bytes"},
		{"crashkernel=0-256M:16M,256M-1G:64M,1G-:128M@16M", PLAIN, 0, 64 * M, 16 * M, nullptr},
		{"crashkernel=32M crashkernel=64M", PLAIN, 0, 64 * M, 0, nullptr},
		{"crashkernel=64M crashkernel=128M,high", PLAIN, 0, 64 * M, 0, nullptr},
		{"crashkernel=64M crashkernel=128M,high", HIGH, 0, 128 * M, 0, nullptr},
		{"crashkernel=16M,low crashkernel=64M", LOW, 0, 16 * M, 0, nullptr},
		{"crashkernel=128M,high", PLAIN, -EINVAL, 0, 0, nullptr},
		{"root=/dev/ram", PLAIN, -EINVAL, 0, 0, nullptr},
		{"crashkernel=64Mx", PLAIN, -EINVAL, 0, 0, "crashkernel: unrecognized char: x"},
		{"crashkernel=", PLAIN, -EINVAL, 0, 0, "crashkernel: memory value expected"},
		{"crashkernel=x,high", HIGH, -EINVAL, 0, 0, "crashkernel: memory value expected"},
		{"crashkernel=x-:64M", PLAIN, -EINVAL, 0, 0, "crashkernel: Memory value expected"},
		{"crashkernel=256M:64M", PLAIN, -EINVAL, 0, 0, "crashkernel: '-' expected"},
		{"crashkernel=512M-256M:64M", PLAIN, -EINVAL, 0, 0, "crashkernel: end <= start"},
		{"crashkernel=256M-1G,64M:1", PLAIN, -EINVAL, 0, 0, "crashkernel: ':' expected"},
		{"crashkernel=256M-:x", PLAIN, -EINVAL, 0, 0, "Memory value expected"},
		{"crashkernel=256M-:512M", PLAIN, -EINVAL, 0, 0, "crashkernel: invalid size"},
		{"crashkernel=0-:64M@x", PLAIN, -EINVAL, 0, 0, "Memory value expected after '@'"},
	};
	for (const auto &r : rows) {
		t->context = r.cmdline;
		char cmdline[80];
		strscpy(cmdline, r.cmdline, sizeof cmdline);
		unsigned long long size = 1, base = 1;
		ovtest_capture_start();
		int ret = r.form == PLAIN  ? parse_crashkernel(cmdline, 512 * M, &size, &base)
			  : r.form == HIGH ? parse_crashkernel_high(cmdline, 512 * M, &size, &base)
					   : parse_crashkernel_low(cmdline, 512 * M, &size, &base);
		ovtest_capture_stop();
		EXPECT_EQ(ret, r.ret);
		if (!r.ret) {
			EXPECT_EQ(size, r.size);
			EXPECT_EQ(base, r.base);
		}
		if (r.logged)
			EXPECT_LOGGED(r.logged);
	}
}

namespace {

// A crash region made of pages taken from the allocator and marked the
// way the start-up's reservation leaves them.
struct region_fixture {
	static constexpr unsigned int ORDER = 3, N = 1u << ORDER;
	struct resource saved = crashk_res;
	struct page *pages = alloc_pages(GFP_KERNEL, ORDER);
	unsigned long start = pages ? page_to_pfn(pages) << PAGE_SHIFT : 0;

	region_fixture()
	{
		if (!pages)
			return;
		for (unsigned int i = 0; i < N; i++) {
			SetPageReserved(pages + i);
			adjust_managed_page_count(pages + i, -1);
		}
		crashk_res.start = start;
		crashk_res.end = start + N * PAGE_SIZE - 1;
		insert_resource(&iomem_resource, &crashk_res);
	}
	~region_fixture()
	{
		crash_shrink_memory(0);
		// The "System RAM" records the shrinking added.
		while (struct resource *r = find(&iomem_resource, start, start + N * PAGE_SIZE)) {
			release_resource(r);
			kfree(r);
		}
		crashk_res = saved;
	}
	static struct resource *find(struct resource *root, unsigned long lo, unsigned long hi)
	{
		for (struct resource *r = root->child; r; r = r->sibling) {
			if (r != &crashk_res && r->start >= lo && r->end < hi)
				return r;
			if (struct resource *c = find(r, lo, hi))
				return c;
		}
		return nullptr;
	}
};

} // namespace

OVTEST(crash_core, the_region_only_shrinks)
{
	region_fixture f;
	ASSERT_TRUE(f.pages != nullptr);
	const long full = region_fixture::N * PAGE_SIZE;
	EXPECT_EQ(crash_get_memory_size(), full);
	EXPECT_EQ(crash_shrink_memory(full + 1), -EINVAL);
	// Rounded up to a page, this size would be 0.
	EXPECT_EQ(crash_shrink_memory(0xfffff001UL), -EINVAL);
	EXPECT_EQ(crash_shrink_memory(full), 0);
	EXPECT_EQ(crash_shrink_memory(full - 1), 0);
	EXPECT_EQ(crash_get_memory_size(), full);
	EXPECT_TRUE(region_fixture::find(&iomem_resource, f.start, f.start + full) == nullptr);

	int dummy;
	kexec_crash_image = reinterpret_cast<struct kimage *>(&dummy);
	EXPECT_EQ(crash_shrink_memory(0), -ENOENT);
	kexec_crash_image = nullptr;
	ASSERT_TRUE(kexec_trylock());
	EXPECT_EQ(crash_shrink_memory(0), -EBUSY);
	EXPECT_EQ(crash_get_memory_size(), -EBUSY);
	kexec_unlock();

	// Half of it back: those pages are the allocator's again, shown as
	// "System RAM".
	long managed = long(totalram_pages());
	EXPECT_EQ(crash_shrink_memory(3 * PAGE_SIZE + 1), 0);
	EXPECT_EQ(crash_get_memory_size(), long(4 * PAGE_SIZE));
	EXPECT_EQ(crashk_res.end, f.start + 4 * PAGE_SIZE - 1);
	EXPECT_EQ(long(totalram_pages()), managed + 4);
	EXPECT_TRUE(PageReserved(f.pages + 3));
	EXPECT_FALSE(PageReserved(f.pages + 4));
	struct resource *ram = region_fixture::find(&iomem_resource, f.start, f.start + full);
	ASSERT_TRUE(ram != nullptr);
	EXPECT_STREQ(ram->name, "System RAM");
	EXPECT_EQ(ram->start, f.start + 4 * PAGE_SIZE);
	EXPECT_EQ(ram->end, f.start + full - 1);
	EXPECT_EQ(ram->flags, 0x81000200UL);

	// Down to nothing: the region leaves the tree.
	EXPECT_EQ(crash_shrink_memory(0), 0);
	EXPECT_EQ(crash_get_memory_size(), 0);
	EXPECT_TRUE(crashk_res.parent == nullptr);
}

OVTEST(crash_core, the_cpu_note)
{
	struct pt_regs regs;
	for (unsigned int i = 0; i < 18; i++)
		regs.uregs[i] = 0x1000 + i;
	memset(crash_notes[0], 0xff, sizeof(note_buf_t));
	crash_save_cpu(&regs, 0);
	const u32 *w = crash_notes[0];
	EXPECT_EQ(w[0], 5u);   // "CORE" and its terminator
	EXPECT_EQ(w[1], 148u); // the process status
	EXPECT_EQ(w[2], 1u);
	EXPECT_EQ(memcmp(w + 3, "CORE\0\0\0", 8), 0);
	const u32 *status = w + 5;
	EXPECT_EQ(status[0], 0u);
	EXPECT_EQ(s32(status[6]), current->pid);
	EXPECT_EQ(status[18], 0x1000u);
	EXPECT_EQ(status[18 + 17], 0x1011u);
	EXPECT_EQ(status[36], 0u);
	// The empty last note fills the 180 bytes.
	EXPECT_EQ(w[42], 0u);
	EXPECT_EQ(w[43], 0u);
	EXPECT_EQ(w[44], 0u);
	EXPECT_EQ(reinterpret_cast<unsigned long>(crash_notes) % 256, 0ul);
}

OVTEST(crash_core, vmcoreinfo_is_cut_at_a_page_and_the_crash_time_goes_into_the_copy)
{
	unsigned char *saved_data = vmcoreinfo_data;
	size_t saved_size = vmcoreinfo_size;
	u32 *saved_note = vmcoreinfo_note;
	static unsigned char data[VMCOREINFO_BYTES], copy[VMCOREINFO_BYTES];
	static u32 note[VMCOREINFO_NOTE_SIZE / 4];
	vmcoreinfo_data = data;
	vmcoreinfo_size = 0;
	vmcoreinfo_note = note;

	vmcoreinfo_append_str("OSRELEASE=%s\n", "test");
	crash_update_vmcoreinfo_safecopy(copy);
	EXPECT_EQ(memcmp(copy, "OSRELEASE=test\n", 15), 0);
	crash_save_vmcoreinfo();
	EXPECT_EQ(memcmp(copy + 15, "CRASHTIME=", 10), 0);
	EXPECT_EQ(data[15], 0); // the original stays as it was
	EXPECT_EQ(note[0], 11u);
	EXPECT_EQ(note[1], u32(vmcoreinfo_size));
	EXPECT_EQ(note[2], 0u);
	EXPECT_EQ(memcmp(note + 3, "VMCOREINFO\0\0", 12), 0);
	EXPECT_EQ(memcmp(note + 6, "OSRELEASE=test\nCRASHTIME=", 25), 0);

	// Lines past the page are cut, silently.
	crash_update_vmcoreinfo_safecopy(nullptr);
	vmcoreinfo_data = data;
	vmcoreinfo_size = 0;
	char line[80];
	memset(line, 'x', 78);
	line[78] = '\0';
	ovtest_capture_start();
	for (int i = 0; i < 60; i++)
		vmcoreinfo_append_str("%s\n", line);
	ovtest_capture_stop();
	EXPECT_EQ(vmcoreinfo_size, size_t(VMCOREINFO_BYTES));
	EXPECT_EQ(data[VMCOREINFO_BYTES - 1], 'x');
	EXPECT_FALSE(ovtest_captured_contains("vmcoreinfo"));
	update_vmcoreinfo_note();
	EXPECT_EQ(note[1], u32(VMCOREINFO_BYTES));
	// Header, name, 4096 bytes and the empty last note: the whole buffer.
	EXPECT_EQ(note[VMCOREINFO_NOTE_SIZE / 4 - 1], 0u);

	vmcoreinfo_data = saved_data;
	vmcoreinfo_size = saved_size;
	vmcoreinfo_note = saved_note;
}

OVTEST(crash_core, stack_trace_lines)
{
	const unsigned long entries[] = {reinterpret_cast<unsigned long>(stack_trace_save) + 4,
					 reinterpret_cast<unsigned long>(kernel_kexec)};
	char buf[128];
	int need = stack_trace_snprint(buf, sizeof buf, entries, 2, 2);
	EXPECT_EQ(memcmp(buf, "   stack_trace_save+0x4/", 24), 0);
	EXPECT_EQ(need, int(strlen(buf)));
	const char *second = strchr(buf, '\n') + 1;
	EXPECT_EQ(memcmp(second, "   kernel_kexec+0x0/", 20), 0);
	int first_line = int(second - buf);

	// Into 10 bytes: the first line's length, nothing written past them.
	char small[16];
	memset(small, '#', sizeof small);
	EXPECT_EQ(stack_trace_snprint(small, 10, entries, 2, 0), first_line - 2);
	EXPECT_EQ(small[8], 'r');
	EXPECT_EQ(small[9], '\0');
	EXPECT_EQ(small[10], '#');

	ovtest_capture_start();
	stack_trace_print(entries, 1, 2);
	ovtest_capture_stop();
	EXPECT_LOGGED("   stack_trace_save+0x4/");

	// Saving: this case is the first frame.
	unsigned long saved[4];
	unsigned int n = stack_trace_save(saved, 4, 0);
	EXPECT_GT(n, 0u);
	snprintf(buf, sizeof buf, "%ps", reinterpret_cast<void *>(saved[0]));
	EXPECT_TRUE(strstr(buf, "crash_core_stack_trace_lines") != nullptr);
	EXPECT_EQ(stack_trace_save(saved, 0, 0), 0u);
}
