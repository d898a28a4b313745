// The stream a load record keeps, deflated with zlib at the level the
// rawdata_compression_level parameter sets (0 keeps it as written), so
// that the policy files can give it back as it came.
#define Z_SOLO
#include <zlib.h>

#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "lib.h"
#include "policy_unpack.h"

namespace {

voidpf zalloc(voidpf, uInt items, uInt size)
{
	return kvmalloc(size_t(items) * size, GFP_KERNEL);
}

void zfree(voidpf, voidpf p)
{
	kvfree(p);
}

} // namespace

// Keeps the stream deflated unless compression is off.
extern "C" __cold int aa_compress_loaddata(struct aa_loaddata *data)
{
	if (aa_g_rawdata_compression_level == 0) {
		data->compressed_size = data->size;
		return 0;
	}
	size_t size = data->size;
	size_t staging = size + (size + 7) / 8 + (size + 63) / 64 + 11;
	if (staging < size)
		return -EFBIG;
	z_stream strm = {};
	strm.zalloc = zalloc;
	strm.zfree = zfree;
	if (deflateInit2(&strm, aa_g_rawdata_compression_level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
		return -ENOMEM;
	int error = 0;
	char *out = static_cast<char *>(kvzalloc(staging, GFP_KERNEL));
	char *kept = nullptr;
	if (!out) {
		error = -ENOMEM;
		goto done;
	}
	strm.next_in = reinterpret_cast<Bytef *>(data->data);
	strm.avail_in = uInt(size);
	strm.next_out = reinterpret_cast<Bytef *>(out);
	strm.avail_out = uInt(staging);
	if (deflate(&strm, Z_FINISH) != Z_STREAM_END) {
		error = -EINVAL;
		goto done;
	}
	kept = static_cast<char *>(kvmalloc(strm.total_out ? strm.total_out : 1, GFP_KERNEL));
	if (!kept) {
		error = -ENOMEM;
		goto done;
	}
	memcpy(kept, out, strm.total_out);
	kvfree(data->data);
	data->data = kept;
	data->compressed_size = strm.total_out;
done:
	kvfree(out);
	deflateEnd(&strm);
	return error;
}
