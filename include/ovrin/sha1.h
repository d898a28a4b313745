// The raw SHA-1 block function (FIPS 180-4) for the few users that need
// SHA-1 without the crypto layer.  Padding and the length block are the
// caller's.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define SHA1_DIGEST_WORDS 5
#define SHA1_BLOCK_SIZE 64
#define SHA1_WORKSPACE_WORDS 16

__BEGIN_DECLS
void sha1_init(u32 *buf);
// Compresses one 64-byte block (read big-endian) into digest.  workspace
// holds the rolling message schedule: the caller clears it afterwards, as
// it holds message-derived data.
void sha1_transform(u32 *digest, const char *data, u32 *workspace);
__END_DECLS
