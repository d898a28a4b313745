// The boot-configuration block at the end of an initrd: where the magic may
// sit, and a size word that must keep the data inside the initrd.
#include "ovtest.h"

#include <ovrin/init.h>
#include <ovrin/string.h>
#include <ovrin/types.h>

namespace {

// An initrd of 64 archive bytes, then the block: data, size word, checksum
// word, magic, padding.
struct initrd_image {
	alignas(4) unsigned char bytes[256];
	unsigned long start() const { return reinterpret_cast<unsigned long>(bytes); }

	// Returns the end address.
	unsigned long build(unsigned archive, unsigned data, u32 size_word, unsigned pad,
			    const char *magic = "#BOOTCONFIG\n")
	{
		memset(bytes, 'a', sizeof bytes);
		unsigned at = archive;
		memset(bytes + at, 'k', data);
		at += data;
		memcpy(bytes + at, &size_word, 4);
		at += 4;
		memset(bytes + at, 0x5c, 4); // checksum, not checked here
		at += 4;
		memcpy(bytes + at, magic, 12);
		at += 12;
		memset(bytes + at, 0, pad);
		return start() + at + pad;
	}
};

initrd_image img;

} // namespace

OVTEST(bootconfig, block_is_cut_off)
{
	static const struct {
		const char *name;
		unsigned archive, data;
		u32 size;
		unsigned pad;
		const char *magic;
		// New end as an offset from the start; -1: unchanged.
		long expect;
	} cases[] = {
		{"no padding", 64, 16, 16, 0, "#BOOTCONFIG\n", 64},
		{"one byte of padding", 64, 16, 16, 1, "#BOOTCONFIG\n", 64},
		{"three bytes of padding", 64, 13, 13, 3, "#BOOTCONFIG\n", 64},
		{"four bytes of padding: no block", 64, 16, 16, 4, "#BOOTCONFIG\n", -1},
		{"other magic", 64, 16, 16, 0, "#BOOTCONFIH\n", -1},
		{"data from the first byte", 0, 40, 40, 0, "#BOOTCONFIG\n", 0},
		{"empty data", 64, 0, 0, 2, "#BOOTCONFIG\n", 64},
		{"size reaches one byte below the initrd", 0, 40, 41, 0, "#BOOTCONFIG\n", -1},
	};
	for (const auto &tc : cases) {
		t->context = tc.name;
		unsigned long end = img.build(tc.archive, tc.data, tc.size, tc.pad, tc.magic);
		ovtest_capture_start();
		unsigned long got = bootconfig_strip_initrd(img.start(), end);
		ovtest_capture_stop();
		EXPECT_EQ(got, tc.expect < 0 ? end : img.start() + tc.expect);
	}
}

// A size word larger than what lies in front of it used to wrap the
// subtraction and move the end past the initrd.
OVTEST(bootconfig, oversized_size_word_leaves_the_initrd_alone)
{
	static const u32 sizes[] = {0xfffffff0u, 0x80000000u, 66};
	for (u32 size : sizes) {
		unsigned long end = img.build(40, 25, size, 1);
		ovtest_capture_start();
		EXPECT_EQ(bootconfig_strip_initrd(img.start(), end), end);
		ovtest_capture_stop();
		EXPECT_LOGGED("is greater than initrd size 86\n");
	}
	img.build(40, 25, 0xfffffff0u, 1);
	ovtest_capture_start();
	bootconfig_strip_initrd(img.start(), img.start() + 86);
	ovtest_capture_stop();
	EXPECT_LOGGED("bootconfig size -16 is greater than initrd size 86\n");
}

OVTEST(bootconfig, initrd_too_small_for_a_block)
{
	// Only the magic, no room for the words in front of it: nothing is
	// read before the start.
	memcpy(img.bytes, "#BOOTCONFIG\n", 12);
	unsigned long end = img.start() + 12;
	EXPECT_EQ(bootconfig_strip_initrd(img.start(), end), end);
	EXPECT_EQ(bootconfig_strip_initrd(img.start(), 0), 0ul);
}
