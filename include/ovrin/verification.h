// Signature verification against the system keyrings, and the blacklist
// of certificate and binary hashes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// -EKEYREJECTED when the hash of the given type ("tbs", "bin") is
// blacklisted, else 0.
int is_hash_blacklisted(const u8 *hash, size_t hash_len, const char *type);
__END_DECLS
