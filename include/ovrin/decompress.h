// Decompression front ends: one calling contract over gzip (raw deflate),
// xz and zstd, and the look-up of a compressor by its magic bytes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// fill(buffer, size): up to size more input bytes, how many, or negative on
// failure.  flush(buffer, count): takes a piece of output and must return
// count.  error(text): called once before a failure result.
typedef long (*decompress_fill_fn)(void *buf, unsigned long size);
typedef long (*decompress_flush_fn)(void *buf, unsigned long count);
typedef void (*decompress_error_fn)(const char *text);

// 0 on success, -1 on failure (gzip may also return zlib's initialisation
// code).  Without fill the whole input is in inbuf; without flush the
// output goes to outbuf; *posp (when given) gets the input bytes consumed.
typedef int (*decompress_fn)(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
			     unsigned char *outbuf, long *posp, decompress_error_fn error);

struct compress_format {
	unsigned char magic[2];
	const char *name;
	decompress_fn decompressor; // null: known but not built
};

__BEGIN_DECLS
extern const struct compress_format compressed_formats[];

// The front end for the first two bytes, with the format's name in *name;
// both null for input shorter than 2 bytes or an unknown magic.
decompress_fn decompress_method(const unsigned char *inbuf, long len, const char **name);

int gunzip(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush, unsigned char *outbuf,
	   long *posp, decompress_error_fn error);
// gunzip with an output limit (0: up to the end of the address space).
int __gunzip(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush, unsigned char *outbuf,
	     long out_len, long *posp, decompress_error_fn error);
int unxz(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush, unsigned char *outbuf,
	 long *posp, decompress_error_fn error);
int unzstd(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush, unsigned char *outbuf,
	   long *posp, decompress_error_fn error);
__END_DECLS
