// One row of a hex dump: the bytes as groups of hex digits, the groups read
// as native (little-endian) integers of their size, then, when asked, the
// printable characters in a column of their own.
#include <ovrin/ctype.h>
#include <ovrin/hexdump.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

template <typename T>
T read_native(const u8 *p)
{
	T v;
	memcpy(&v, p, sizeof v);
	return v;
}

} // namespace

extern "C" int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
				  size_t linebuflen, bool ascii)
{
	const u8 *bytes = static_cast<const u8 *>(buf);
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	if (len > size_t(rowsize))
		len = size_t(rowsize);
	if (groupsize != 1 && groupsize != 2 && groupsize != 4 && groupsize != 8)
		groupsize = 1;
	if (len % size_t(groupsize))
		groupsize = 1;
	int ngroups = int(len) / groupsize;
	int ascii_column = rowsize * 2 + rowsize / groupsize + 1;
	// What the whole row needs, for a buffer that is too small.
	int needed = ascii ? ascii_column + int(len) : (groupsize * 2 + 1) * ngroups - 1;
	if (!linebuflen)
		return needed;

	size_t lx = 0;
	if (groupsize > 1) {
		for (int j = 0; j < ngroups; j++) {
			const u8 *g = bytes + j * groupsize;
			const char *sep = j ? " " : "";
			size_t room = linebuflen - lx;
			int n;
			if (groupsize == 8)
				n = snprintf(linebuf + lx, room, "%s%16.16llx", sep,
					     (unsigned long long)read_native<u64>(g));
			else if (groupsize == 4)
				n = snprintf(linebuf + lx, room, "%s%8.8x", sep, read_native<u32>(g));
			else
				n = snprintf(linebuf + lx, room, "%s%4.4x", sep, unsigned(read_native<u16>(g)));
			if (size_t(n) >= room)
				return needed;
			lx += size_t(n);
		}
	} else {
		// Two digits and a blank per byte, the last blank dropped;
		// every character leaves room for the terminator.
		for (size_t j = 0; j < len; j++) {
			const char out[3] = {hex_asc[bytes[j] >> 4], hex_asc[bytes[j] & 15], ' '};
			for (char c : out) {
				if (linebuflen < lx + 2) {
					linebuf[lx] = '\0';
					return needed;
				}
				linebuf[lx++] = c;
			}
		}
		if (len)
			lx--;
	}
	if (ascii && len) {
		while (lx < size_t(ascii_column)) {
			if (linebuflen < lx + 2) {
				linebuf[lx] = '\0';
				return needed;
			}
			linebuf[lx++] = ' ';
		}
		for (size_t j = 0; j < len; j++) {
			if (linebuflen < lx + 2) {
				linebuf[lx] = '\0';
				return needed;
			}
			u8 c = bytes[j];
			linebuf[lx++] = isascii(c) && isprint(c) ? char(c) : '.';
		}
	}
	linebuf[lx] = '\0';
	return int(lx);
}

extern "C" void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
			       const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = static_cast<const u8 *>(buf);
	char linebuf[32 * 3 + 2 + 32 + 1];
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	size_t remaining = len;
	for (size_t i = 0; i < len; i += size_t(rowsize)) {
		size_t linelen = remaining < size_t(rowsize) ? remaining : size_t(rowsize);
		remaining -= linelen;
		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof linebuf, ascii);
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			printk("%s%s%p: %s\n", level, prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			printk("%s%s%.8x: %s\n", level, prefix_str, unsigned(i), linebuf);
			break;
		default:
			printk("%s%s%s\n", level, prefix_str, linebuf);
			break;
		}
	}
}
