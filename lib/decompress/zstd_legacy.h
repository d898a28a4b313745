// libzstd's decoders of the 2016 pre-standard formats (v0.5 to v0.7), as
// its frame decoder calls them.  zstd_legacy.cpp refuses every such frame,
// so that the archive's own legacy decoders are never linked in.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// The library's context and parameter records, never looked into.
#define ZSTD_LEGACY_DECLS(v)                                                                                         \
	struct ZSTD##v##_DCtx_s;                                                                                     \
	struct ZBUFF##v##_DCtx_s;                                                                                    \
	struct ZSTD##v##_params_s;                                                                                   \
	void ZSTD##v##_findFrameSizeInfoLegacy(const void *src, size_t src_size, size_t *c_size,                     \
					       unsigned long long *d_bound);                                         \
	size_t ZSTD##v##_getFrameParams(struct ZSTD##v##_params_s *params, const void *src, size_t src_size);        \
	struct ZSTD##v##_DCtx_s *ZSTD##v##_createDCtx(void);                                                         \
	size_t ZSTD##v##_freeDCtx(struct ZSTD##v##_DCtx_s *dctx);                                                    \
	size_t ZSTD##v##_decompress_usingDict(struct ZSTD##v##_DCtx_s *dctx, void *dst, size_t dst_capacity,         \
					      const void *src, size_t src_size, const void *dict, size_t dict_size); \
	struct ZBUFF##v##_DCtx_s *ZBUFF##v##_createDCtx(void);                                                       \
	size_t ZBUFF##v##_freeDCtx(struct ZBUFF##v##_DCtx_s *dctx);                                                  \
	size_t ZBUFF##v##_decompressInitDictionary(struct ZBUFF##v##_DCtx_s *dctx, const void *dict,                 \
						   size_t dict_size);                                                \
	size_t ZBUFF##v##_decompressContinue(struct ZBUFF##v##_DCtx_s *dctx, void *dst, size_t *dst_capacity,        \
					     const void *src, size_t *src_size);

__BEGIN_DECLS
ZSTD_LEGACY_DECLS(v05)
ZSTD_LEGACY_DECLS(v06)
ZSTD_LEGACY_DECLS(v07)
__END_DECLS
