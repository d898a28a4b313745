// The archive built into the image: the least a root needs before any
// initrd, "dev" with the console's device node and "root".  It is made at
// compile time, in the same "newc" form the unpacker reads from outside.
#include <ovrin/initramfs.h>
#include <ovrin/init.h>

namespace {

constexpr unsigned long BUILTIN_SIZE = 512;
// Every entry carries the same modification time.
constexpr unsigned long BUILTIN_MTIME = 0x60000000;

struct newc_entry {
	const char *name;
	unsigned long ino, mode, nlink, rmajor, rminor;
};

constexpr newc_entry entries[] = {
	{"dev", 1, 040755, 2, 0, 0},
	{"dev/console", 2, 020600, 1, 5, 1},
	{"root", 3, 040700, 2, 0, 0},
	{"TRAILER!!!", 0, 0, 1, 0, 0},
};

struct archive {
	char bytes[BUILTIN_SIZE];
};

constexpr unsigned long length(const char *s)
{
	unsigned long n = 0;
	while (s[n])
		n++;
	return n;
}

consteval archive build()
{
	archive a{};
	unsigned long pos = 0;
	auto put_hex = [&](unsigned long v) {
		for (int shift = 28; shift >= 0; shift -= 4)
			a.bytes[pos++] = "0123456789abcdef"[(v >> shift) & 0xf];
	};
	for (const newc_entry &e : entries) {
		unsigned long namesize = length(e.name) + 1;
		for (char c : "070701")
			if (c)
				a.bytes[pos++] = c;
		const unsigned long fields[13] = {e.ino, e.mode, 0, 0,	      e.nlink,	e.mode ? BUILTIN_MTIME : 0,
						  0,	 0,	 0, e.rmajor, e.rminor, namesize,
						  0};
		for (unsigned long f : fields)
			put_hex(f);
		for (unsigned long i = 0; i < namesize; i++)
			a.bytes[pos++] = e.name[i];
		pos = (pos + 3) & ~3ul; // data (none) starts aligned; the padding stays NUL
	}
	// (An archive outgrowing its bytes stops the compilation: the
	// stores above are checked while the compiler evaluates them.)
	return a;
}

// Unpacked once, by populate_rootfs; released with the start-up data.
__initdata archive builtin = build();

} // namespace

extern "C" {
char *const __initramfs_start = builtin.bytes;
const unsigned long __initramfs_size = sizeof(builtin.bytes);
}
