// Which compressor made a buffer, told by its first two bytes.
#include <ovrin/decompress.h>
#include <ovrin/printk.h>

extern "C" const struct compress_format compressed_formats[] = {
	{{0x1f, 0x8b}, "gzip", gunzip},	 {{0x1f, 0x9e}, "gzip", gunzip}, {{0x42, 0x5a}, "bzip2", nullptr},
	{{0x5d, 0x00}, "lzma", nullptr}, {{0xfd, 0x37}, "xz", unxz},	 {{0x89, 0x4c}, "lzo", nullptr},
	{{0x02, 0x21}, "lz4", nullptr},	 {{0x28, 0xb5}, "zstd", unzstd}, {{0, 0}, nullptr, nullptr},
};

extern "C" decompress_fn decompress_method(const unsigned char *inbuf, long len, const char **name)
{
	if (len < 2) {
		if (name)
			*name = nullptr;
		return nullptr;
	}
	pr_debug("Compressed data magic: %#.2x %#.2x\n", inbuf[0], inbuf[1]);
	const struct compress_format *cf = compressed_formats;
	for (; cf->name; cf++)
		if (cf->magic[0] == inbuf[0] && cf->magic[1] == inbuf[1])
			break;
	if (name)
		*name = cf->name;
	return cf->decompressor;
}
