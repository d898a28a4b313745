// The boot-configuration block a boot loader may append to the initrd:
// found by its magic at the initrd's end and cut off, so that the initrd
// code sees only the archive in front of it.
#include <ovrin/compiler.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/types.h>

namespace {

constexpr char bootconfig_magic[] = "#BOOTCONFIG\n";
constexpr unsigned long bootconfig_magic_len = sizeof(bootconfig_magic) - 1;
// The data size and checksum words sit in front of the magic.
constexpr unsigned long bootconfig_words_len = 8;

} // namespace

extern "C" unsigned long __init bootconfig_strip_initrd(unsigned long start, unsigned long end)
{
	if (!end || end < start || end - start < bootconfig_magic_len + bootconfig_words_len)
		return end;

	// The magic ends at the initrd's end or up to three bytes before it
	// (the loader pads to a word); look nearest first.
	unsigned long magic = 0;
	for (unsigned long pad = 0; pad < 4; pad++) {
		unsigned long at = end - pad - bootconfig_magic_len;
		if (at - start < bootconfig_words_len || at < start)
			break;
		if (memcmp(reinterpret_cast<const void *>(at), bootconfig_magic, bootconfig_magic_len) == 0) {
			magic = at;
			break;
		}
	}
	if (!magic)
		return end;

	unsigned long size_word = magic - bootconfig_words_len;
	u32 size;
	memcpy(&size, reinterpret_cast<const void *>(size_word), sizeof(size));

	// The data must lie inside the initrd: a size beyond what precedes
	// the word would move the end below the start or, wrapping, past the
	// initrd into memory that is not ours.
	if (size > size_word - start) {
		pr_err("bootconfig size %d is greater than initrd size %ld\n", int(size), long(end - start));
		return end;
	}
	return size_word - size;
}
