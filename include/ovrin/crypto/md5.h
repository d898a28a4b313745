// MD5 (RFC 1321): sizes and the descriptor state, exported byte for byte.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define MD5_DIGEST_SIZE 16
#define MD5_HMAC_BLOCK_SIZE 64
#define MD5_BLOCK_WORDS 16
#define MD5_HASH_WORDS 4

#define MD5_H0 0x67452301UL
#define MD5_H1 0xefcdab89UL
#define MD5_H2 0x98badcfeUL
#define MD5_H3 0x10325476UL

struct md5_state {
	u32 hash[MD5_HASH_WORDS];
	u32 block[MD5_BLOCK_WORDS]; // pending input bytes in arrival order
	u64 byte_count;
};
static_assert(sizeof(struct md5_state) == 88 && __builtin_offsetof(struct md5_state, byte_count) == 80,
	      "md5_state layout");

extern const u8 md5_zero_message_hash[MD5_DIGEST_SIZE];

__BEGIN_DECLS
int md5_mod_init(void);
void md5_mod_fini(void);
__END_DECLS
