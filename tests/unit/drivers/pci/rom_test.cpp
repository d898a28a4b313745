// The true length of an expansion ROM: images chained by their headers
// (0xaa55, the data structure "PCIR" with its length in 512-byte units and
// the last-image bit), never more than the window, and nothing read past
// it however the headers point.
#include "pci_fixture.h"

#include <ovrin/slab.h>

using namespace pcitest;

namespace {

constexpr size_t window = 0x20000; // 128 KiB

struct image {
	size_t at;  // where it starts
	u16 blocks; // its length in 512-byte units
	bool last;
	u16 pcir = 0x1c; // its data structure's offset
	bool bad_sig = false, bad_pcir = false;
};

void put_image(u8 *rom, const image &im)
{
	u8 *p = rom + im.at;
	p[0] = im.bad_sig ? 0x00 : 0x55;
	p[1] = 0xaa;
	p[0x18] = u8(im.pcir);
	p[0x19] = u8(im.pcir >> 8);
	if (im.at + im.pcir + 0x16 > window)
		return;
	u8 *d = p + im.pcir;
	memcpy(d, im.bad_pcir ? "PCIX" : "PCIR", 4);
	d[0x10] = u8(im.blocks);
	d[0x11] = u8(im.blocks >> 8);
	d[0x15] = im.last ? 0x80 : 0;
}

} // namespace

OVTEST(pci_rom, the_length_follows_the_image_chain_within_the_window)
{
	static const struct {
		const char *row;
		image images[2];
		unsigned n;
		size_t want;
	} rows[] = {
		{"one 32 KiB image in a 128 KiB BAR", {{0, 0x40, true}}, 1, 0x8000},
		{"a bad header signature", {{0, 0x40, true, 0x1c, true}}, 1, 0},
		{"a bad data signature", {{0, 0x40, true, 0x1c, false, true}}, 1, 0},
		{"two images, the second last", {{0, 0x10, false}, {0x2000, 0x20, true}}, 2, 0x6000},
		{"no image after a first not marked last", {{0, 0x10, false}}, 1, 0x2000},
		{"an image longer than the window", {{0, 0x200, true}}, 1, window},
		{"a data structure running past the window", {{0, 0xff, false}, {0x1fe00, 1, true, 0x1f0}}, 2, 0x1fe00},
		{"a data structure far past the window", {{0, 0xff, false}, {0x1fe00, 1, true, 0xfff0}}, 2, 0x1fe00},
	};
	u8 *rom = static_cast<u8 *>(kmalloc(window, GFP_KERNEL));
	ASSERT_TRUE(rom);
	static struct pci_dev dev;
	for (const auto &r : rows) {
		memset(rom, 0xff, window);
		for (unsigned i = 0; i < r.n; i++)
			put_image(rom, r.images[i]);
		if (r.n == 1 && !r.images[0].last)
			rom[r.images[0].blocks * 512] = 0; // no signature after it
		size_t got = pci_get_rom_size(&dev, reinterpret_cast<void __iomem *>(rom), window);
		EXPECT_EQ(got, r.want);
		if (got != r.want)
			ovtest_printf("row: %s\n", r.row);
	}
	kfree(rom);
}
