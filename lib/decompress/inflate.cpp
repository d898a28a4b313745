// The gzip front end: the gzip header is checked and skipped here, the
// deflate data is inflated raw by zlib, and the trailer (CRC and size) is
// not checked.  Input comes in 16 KiB blocks, output goes to the caller's
// buffer or through a 32 KiB window to flush.
//
// zlib keeps its own history window (it cannot use the output buffer for
// it), allocated through its allocation hooks when inflation starts.
#define Z_SOLO
#include <zlib.h>

#include <ovrin/decompress.h>
#include <ovrin/mm.h>

namespace {

constexpr unsigned long GZIP_IOBUF_SIZE = 16 << 10;
constexpr unsigned long OUT_WINDOW = 32 << 10;

long nofill(void *, unsigned long)
{
	return -1;
}

voidpf zalloc(voidpf, uInt items, uInt size)
{
	return kvmalloc(size_t(items) * size, GFP_KERNEL);
}

void zfree(voidpf, voidpf p)
{
	kvfree(p);
}

} // namespace

extern "C" int __gunzip(unsigned char *buf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
			unsigned char *out_buf, long out_len, long *pos, decompress_error_fn error)
{
	int rc = -1;
	unsigned char *zbuf = nullptr;
	z_stream *strm = nullptr;

	if (flush) {
		out_len = OUT_WINDOW;
		out_buf = static_cast<unsigned char *>(kvmalloc(out_len, GFP_KERNEL));
	} else if (!out_len) {
		out_len = long(~0UL - reinterpret_cast<unsigned long>(out_buf));
	}
	if (!out_buf) {
		error("Out of memory while allocating output buffer");
		goto done;
	}

	zbuf = buf;
	if (!buf) {
		zbuf = static_cast<unsigned char *>(kvmalloc(GZIP_IOBUF_SIZE, GFP_KERNEL));
		len = 0;
	}
	if (!zbuf) {
		error("Out of memory while allocating input buffer");
		goto free_out;
	}

	strm = static_cast<z_stream *>(kvzalloc(sizeof(*strm), GFP_KERNEL));
	if (!strm) {
		error("Out of memory while allocating z_stream");
		goto free_in;
	}
	strm->zalloc = zalloc;
	strm->zfree = zfree;

	if (!fill)
		fill = nofill;
	if (len == 0)
		len = fill(zbuf, GZIP_IOBUF_SIZE);

	// Magic, and deflate as the method.
	if (len < 10 || zbuf[0] != 0x1f || zbuf[1] != 0x8b || zbuf[2] != 0x08) {
		if (pos)
			*pos = 0;
		error("Not a gzip file");
		goto free_stream;
	}
	strm->next_in = zbuf + 10;
	strm->avail_in = uInt(len - 10);
	// A stored file name follows the header: skip it.
	if (zbuf[3] & 0x8) {
		do {
			if (strm->avail_in == 0) {
				error("header error");
				goto free_stream;
			}
			--strm->avail_in;
		} while (*strm->next_in++);
	}

	strm->next_out = out_buf;
	strm->avail_out = uInt(out_len);
	// The library allocates its workspace (the inflate state) here,
	// through zalloc.
	rc = inflateInit2(strm, -MAX_WBITS);
	if (rc == Z_MEM_ERROR) {
		error("Out of memory while allocating workspace");
		rc = -1;
	}
	if (rc != Z_OK)
		goto free_stream;

	while (rc == Z_OK) {
		if (strm->avail_in == 0) {
			len = fill(zbuf, GZIP_IOBUF_SIZE);
			if (len < 0) {
				rc = -1;
				error("read error");
				break;
			}
			strm->next_in = zbuf;
			strm->avail_in = uInt(len);
		}
		rc = inflate(strm, 0);

		if (flush && strm->next_out > out_buf) {
			long l = strm->next_out - out_buf;
			if (flush(out_buf, l) != l) {
				rc = -1;
				error("write error");
				break;
			}
			strm->next_out = out_buf;
			strm->avail_out = uInt(out_len);
		}

		if (rc == Z_STREAM_END) {
			rc = 0;
			break;
		} else if (rc != Z_OK) {
			error("uncompression error");
			rc = -1;
		}
	}

	inflateEnd(strm);
	// The 8-byte trailer counts as consumed.
	if (pos)
		*pos = strm->next_in - zbuf + 8;

free_stream:
	kvfree(strm);
free_in:
	if (!buf)
		kvfree(zbuf);
free_out:
	if (flush)
		kvfree(out_buf);
done:
	return rc;
}

extern "C" int gunzip(unsigned char *buf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
		      unsigned char *out_buf, long *pos, decompress_error_fn error)
{
	return __gunzip(buf, len, fill, flush, out_buf, 0, pos, error);
}
