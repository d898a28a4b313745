// The xz front end over liblzma's stream decoder: one .xz stream, in one
// call when the whole input and output are in memory, else in 4 KiB steps
// of input (fill) and output (flush).  liblzma's results are reported with
// the texts the rest of the kernel knows.
#include <lzma.h>

#include <ovrin/decompress.h>
#include <ovrin/mm.h>

namespace {

constexpr unsigned long XZ_IOBUF_SIZE = 4096;

void *xz_alloc(void *, size_t n, size_t size)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kvmalloc(bytes, GFP_KERNEL);
}

void xz_free(void *, void *p)
{
	kvfree(p);
}

constexpr lzma_allocator allocator = {xz_alloc, xz_free, nullptr};

const char *result_text(lzma_ret ret)
{
	switch (ret) {
	case LZMA_MEM_ERROR:
	case LZMA_MEMLIMIT_ERROR:
		return "XZ decompressor ran out of memory";
	case LZMA_FORMAT_ERROR:
		return "Input is not in the XZ format (wrong magic bytes)";
	case LZMA_OPTIONS_ERROR:
		return "Input was encoded with settings that are not supported by this XZ decoder";
	case LZMA_DATA_ERROR:
	case LZMA_BUF_ERROR:
		return "XZ-compressed data is corrupt";
	default:
		return "Bug in the XZ decompressor";
	}
}

} // namespace

extern "C" int unxz(unsigned char *in, long in_size, decompress_fill_fn fill, decompress_flush_fn flush,
		    unsigned char *out, long *in_used, decompress_error_fn error)
{
	if (in_used)
		*in_used = 0;

	const bool single = !fill && !flush;
	lzma_stream s = LZMA_STREAM_INIT;
	s.allocator = &allocator;
	unsigned char *in_buf = in, *out_buf = out;
	lzma_ret ret = LZMA_MEM_ERROR;
	size_t out_size = ~0UL - reinterpret_cast<unsigned long>(out);

	if (flush) {
		out_size = XZ_IOBUF_SIZE;
		out_buf = static_cast<unsigned char *>(kvmalloc(out_size, GFP_KERNEL));
		if (!out_buf)
			goto report;
	}
	if (!in) {
		in_buf = static_cast<unsigned char *>(kvmalloc(XZ_IOBUF_SIZE, GFP_KERNEL));
		if (!in_buf)
			goto free_out;
		in_size = 0;
	}

	ret = lzma_stream_decoder(&s, UINT64_MAX, 0);
	if (ret != LZMA_OK)
		goto free_in;
	s.next_in = in_buf;
	s.avail_in = size_t(in_size);
	s.next_out = out_buf;
	s.avail_out = out_size;

	if (single) {
		do
			ret = lzma_code(&s, LZMA_FINISH);
		while (ret == LZMA_OK);
	} else {
		do {
			if (s.avail_in == 0 && fill) {
				if (in_used)
					*in_used += s.next_in - in_buf;
				long got = fill(in_buf, XZ_IOBUF_SIZE);
				if (got < 0) {
					ret = LZMA_BUF_ERROR;
					break;
				}
				s.next_in = in_buf;
				s.avail_in = size_t(got);
			}
			ret = lzma_code(&s, LZMA_RUN);
			if (flush && s.next_out != out_buf && (s.avail_out == 0 || ret != LZMA_OK)) {
				long n = s.next_out - out_buf;
				if (flush(out_buf, n) != n)
					ret = LZMA_BUF_ERROR;
				s.next_out = out_buf;
				s.avail_out = out_size;
			}
		} while (ret == LZMA_OK);
	}

	if (in_used)
		*in_used += s.next_in - in_buf;
	lzma_end(&s);
free_in:
	if (!in)
		kvfree(in_buf);
free_out:
	if (flush)
		kvfree(out_buf);
	if (ret == LZMA_STREAM_END)
		return 0;
report:
	error(result_text(ret));
	return -1;
}
