// The zstd front end over libzstd: only the first frame is decoded.  With
// everything in memory it is one call over that frame; otherwise the
// stream decoder runs over 128 KiB blocks of input (fill) and output
// (flush) with a window of at most 128 MiB.  libzstd's allocations come from
// vmalloc through the runtime's malloc when they are large.
//
// A caller decoding into memory promises room for the output and no more,
// but gives no size.  libzstd keeps a block's literals in the free room of
// the destination past the write position when it believes there is room,
// so it is never told the room is unlimited: the room is the frame's
// declared content size, and a frame that declares none is decoded through
// the stream decoder's own window, which writes only finished output.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <ovrin/decompress.h>
#include <ovrin/mm.h>

namespace {

constexpr unsigned long ZSTD_IOBUF_SIZE = 128 << 10;
constexpr unsigned long long ZSTD_WINDOWSIZE_MAX = 1ULL << 27;

int handle_zstd_error(size_t ret, decompress_error_fn error)
{
	switch (ZSTD_getErrorCode(ret)) {
	case ZSTD_error_prefix_unknown:
		error("Input is not in the ZSTD format (wrong magic bytes)");
		break;
	case ZSTD_error_memory_allocation:
		error("ZSTD decompressor ran out of memory");
		break;
	case ZSTD_error_dstSize_tooSmall:
	case ZSTD_error_corruption_detected:
	case ZSTD_error_checksum_wrong:
		error("ZSTD-compressed data is corrupt");
		break;
	default:
		error("ZSTD-compressed data is probably corrupt");
		break;
	}
	return -1;
}

// The room a frame's output needs, as its header declares it; `room` when it
// declares nothing (or the header cannot be read: the decoder reports that).
size_t declared_room(const void *in, size_t in_len, size_t room)
{
	unsigned long long size = ZSTD_getFrameContentSize(in, in_len);
	if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size >= room)
		return room;
	return size_t(size);
}

int decompress_single(const unsigned char *in, long in_len, unsigned char *out, size_t out_len, long *in_pos,
		      decompress_error_fn error)
{
	ZSTD_DCtx *dctx = ZSTD_createDCtx();
	if (!dctx) {
		error("Out of memory while allocating ZSTD_DCtx");
		return -1;
	}
	int err = 0;
	// Whatever follows the first frame is not ours.
	size_t ret = ZSTD_findFrameCompressedSize(in, size_t(in_len));
	if (!ZSTD_isError(ret))
		ret = ZSTD_decompressDCtx(dctx, out, out_len, in, ret);
	if (ZSTD_isError(ret))
		err = handle_zstd_error(ret, error);
	else if (in_pos)
		*in_pos = long(ZSTD_findFrameCompressedSize(in, size_t(in_len)));
	ZSTD_freeDCtx(dctx);
	return err;
}

} // namespace

extern "C" int unzstd(unsigned char *in_buf, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
		      unsigned char *out_buf, long *in_pos, decompress_error_fn error)
{
	size_t out_len = ~0UL - reinterpret_cast<unsigned long>(out_buf);
	if (!fill && !flush && ZSTD_getFrameContentSize(in_buf, size_t(in_len)) != ZSTD_CONTENTSIZE_UNKNOWN)
		return decompress_single(in_buf, in_len, out_buf, declared_room(in_buf, size_t(in_len), out_len),
					 in_pos, error);

	int err = -1;
	unsigned char *in_allocated = nullptr, *out_allocated = nullptr;
	ZSTD_DStream *dstream = nullptr;
	ZSTD_frameHeader header;
	ZSTD_inBuffer in;
	ZSTD_outBuffer out;
	size_t ret;

	if (!in_buf) {
		in_allocated = static_cast<unsigned char *>(kvmalloc(ZSTD_IOBUF_SIZE, GFP_KERNEL));
		if (!in_allocated) {
			error("Out of memory while allocating input buffer");
			goto out;
		}
		in_buf = in_allocated;
		in_len = 0;
	}
	if (fill) {
		in_len = fill(in_buf, ZSTD_IOBUF_SIZE);
		if (in_len < 0) {
			error("ZSTD-compressed data is truncated");
			goto out;
		}
	}
	if (flush) {
		out_allocated = static_cast<unsigned char *>(kvmalloc(ZSTD_IOBUF_SIZE, GFP_KERNEL));
		if (!out_allocated) {
			error("Out of memory while allocating output buffer");
			goto out;
		}
		out_buf = out_allocated;
		out_len = ZSTD_IOBUF_SIZE;
	}

	ret = ZSTD_getFrameHeader(&header, in_buf, size_t(in_len));
	if (ZSTD_isError(ret)) {
		err = handle_zstd_error(ret, error);
		goto out;
	}
	if (ret) {
		error("ZSTD-compressed data has an incomplete frame header");
		goto out;
	}
	if (header.windowSize > ZSTD_WINDOWSIZE_MAX) {
		error("ZSTD-compressed data has too large a window size");
		goto out;
	}
	// Into memory: a frame that fits whole is decoded straight into the
	// destination, so it must not look larger than the output.
	if (!flush && header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && header.frameContentSize < out_len)
		out_len = size_t(header.frameContentSize);
	dstream = ZSTD_createDStream();
	if (!dstream || ZSTD_isError(ZSTD_initDStream(dstream)) ||
	    ZSTD_isError(ZSTD_DCtx_setParameter(dstream, ZSTD_d_windowLogMax, 27))) {
		error("Out of memory while allocating ZSTD_DStream");
		goto out;
	}

	if (in_pos)
		*in_pos = 0;
	in = {in_buf, size_t(in_len), 0};
	out = {out_buf, out_len, 0};
	for (bool out_full = false;;) {
		// Input used up: more is needed, unless output that did not fit
		// last time is still to come.
		if (in.pos == in.size && !out_full) {
			if (in_pos)
				*in_pos += long(in.pos);
			in_len = fill ? fill(in_buf, ZSTD_IOBUF_SIZE) : -1;
			if (in_len < 0) {
				error("ZSTD-compressed data is truncated");
				goto out;
			}
			in.pos = 0;
			in.size = size_t(in_len);
		}
		ret = ZSTD_decompressStream(dstream, &out, &in);
		if (ZSTD_isError(ret)) {
			err = handle_zstd_error(ret, error);
			goto out;
		}
		out_full = out.pos == out.size;
		if (flush && out.pos) {
			if (flush(out.dst, out.pos) != long(out.pos)) {
				error("Failed to flush()");
				goto out;
			}
			out.pos = 0;
		}
		if (ret == 0)
			break;
	}
	if (in_pos)
		*in_pos += long(in.pos);
	err = 0;
out:
	ZSTD_freeDStream(dstream);
	kvfree(in_allocated);
	kvfree(out_allocated);
	return err;
}
