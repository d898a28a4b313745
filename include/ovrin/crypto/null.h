// The null algorithms, which pass data through unchanged, and the shared
// null symmetric cipher handle used where a cipher is required but none
// is wanted.
#pragma once

#include <ovrin/crypto/skcipher.h>

#define NULL_KEY_SIZE 0
#define NULL_BLOCK_SIZE 1
#define NULL_DIGEST_SIZE 0
#define NULL_IV_SIZE 0

__BEGIN_DECLS
// The shared handle (made on first use) or the allocation error.
struct crypto_sync_skcipher *crypto_get_default_null_skcipher(void);
void crypto_put_default_null_skcipher(void);
int crypto_null_mod_init(void);
void crypto_null_mod_fini(void);
__END_DECLS
