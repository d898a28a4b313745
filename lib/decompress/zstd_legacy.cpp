// Frames of zstd's pre-standard formats (v0.5 to v0.7, 2016) are refused.
//
// Debian's libzstd.a is built with those formats: its frame decoder calls
// the legacy decoders whenever a frame starts with one of their magic
// numbers, and linking it pulls in all three (some 78 KiB of code).  None
// can ever be used here: the compressed data the kernel unpacks is told by
// its first two bytes (decompress_method), and only the standard format's
// "28 b5" reaches unzstd, which stops after its first frame.  So the names
// the frame decoder calls are defined here, ahead of the archive on the link
// line, and the archive's legacy objects are left out.
//
// Each answer is the library's own for a format it does not know: the frame
// size is the "unknown prefix" error (so a legacy frame is reported exactly
// as a foreign one), the frame parameters are unknown, and a decode, had one
// been started, writes nothing and fails the same way.  The contexts are a
// token that is never looked into, so no allocation can fail.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "zstd_legacy.h"

namespace {

constexpr size_t refused = size_t(0) - ZSTD_error_prefix_unknown;

// The refused decoders' one context.
char legacy_context;

} // namespace

#define ZSTD_LEGACY_REFUSALS(v)                                                                                   \
	extern "C" void ZSTD##v##_findFrameSizeInfoLegacy(const void *, size_t, size_t *c_size,                   \
							  unsigned long long *d_bound)                            \
	{                                                                                                         \
		*c_size = refused;                                                                                \
		*d_bound = ZSTD_CONTENTSIZE_ERROR;                                                                \
	}                                                                                                         \
	extern "C" size_t ZSTD##v##_getFrameParams(struct ZSTD##v##_params_s *, const void *, size_t)             \
	{                                                                                                         \
		return refused;                                                                                   \
	}                                                                                                         \
	extern "C" struct ZSTD##v##_DCtx_s *ZSTD##v##_createDCtx(void)                                            \
	{                                                                                                         \
		return reinterpret_cast<struct ZSTD##v##_DCtx_s *>(&legacy_context);                              \
	}                                                                                                         \
	extern "C" size_t ZSTD##v##_freeDCtx(struct ZSTD##v##_DCtx_s *)                                           \
	{                                                                                                         \
		return 0;                                                                                         \
	}                                                                                                         \
	extern "C" size_t ZSTD##v##_decompress_usingDict(struct ZSTD##v##_DCtx_s *, void *, size_t, const void *, \
							 size_t, const void *, size_t)                            \
	{                                                                                                         \
		return refused;                                                                                   \
	}                                                                                                         \
	extern "C" struct ZBUFF##v##_DCtx_s *ZBUFF##v##_createDCtx(void)                                          \
	{                                                                                                         \
		return reinterpret_cast<struct ZBUFF##v##_DCtx_s *>(&legacy_context);                             \
	}                                                                                                         \
	extern "C" size_t ZBUFF##v##_freeDCtx(struct ZBUFF##v##_DCtx_s *)                                         \
	{                                                                                                         \
		return 0;                                                                                         \
	}                                                                                                         \
	extern "C" size_t ZBUFF##v##_decompressInitDictionary(struct ZBUFF##v##_DCtx_s *, const void *, size_t)   \
	{                                                                                                         \
		return refused;                                                                                   \
	}                                                                                                         \
	extern "C" size_t ZBUFF##v##_decompressContinue(struct ZBUFF##v##_DCtx_s *, void *, size_t *dst_capacity, \
							const void *, size_t *src_size)                           \
	{                                                                                                         \
		*dst_capacity = 0;                                                                                \
		*src_size = 0;                                                                                    \
		return refused;                                                                                   \
	}

ZSTD_LEGACY_REFUSALS(v05)
ZSTD_LEGACY_REFUSALS(v06)
ZSTD_LEGACY_REFUSALS(v07)
