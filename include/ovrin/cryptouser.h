// Records of the crypto configuration interface that describe one
// algorithm, as netlink attributes.  Shared with user space.
#pragma once

#include <ovrin/types.h>

#define CRYPTO_MAX_NAME 64

enum crypto_attr_type_t {
	CRYPTOCFGA_UNSPEC,
	CRYPTOCFGA_PRIORITY_VAL,
	CRYPTOCFGA_REPORT_LARVAL,
	CRYPTOCFGA_REPORT_HASH,
	CRYPTOCFGA_REPORT_BLKCIPHER,
	CRYPTOCFGA_REPORT_AEAD,
	CRYPTOCFGA_REPORT_COMPRESS,
	CRYPTOCFGA_REPORT_RNG,
	CRYPTOCFGA_REPORT_CIPHER,
	CRYPTOCFGA_REPORT_AKCIPHER,
	CRYPTOCFGA_REPORT_KPP,
	CRYPTOCFGA_REPORT_ACOMP,
};
static_assert(CRYPTOCFGA_REPORT_AKCIPHER == 9 && CRYPTOCFGA_REPORT_KPP == 10, "report attributes");
static_assert(CRYPTOCFGA_REPORT_AEAD == 5 && CRYPTOCFGA_REPORT_RNG == 7 && CRYPTOCFGA_REPORT_ACOMP == 11,
	      "report attributes");

struct crypto_report_akcipher {
	char type[CRYPTO_MAX_NAME];
};
static_assert(sizeof(struct crypto_report_akcipher) == 64, "crypto_report_akcipher is 64 bytes");

struct crypto_report_kpp {
	char type[CRYPTO_MAX_NAME];
};
static_assert(sizeof(struct crypto_report_kpp) == 64, "crypto_report_kpp is 64 bytes");

struct crypto_report_rng {
	char type[CRYPTO_MAX_NAME];
	unsigned int seedsize;
};
static_assert(sizeof(struct crypto_report_rng) == 68, "crypto_report_rng is 68 bytes");

struct crypto_report_aead {
	char type[CRYPTO_MAX_NAME];
	char geniv[CRYPTO_MAX_NAME];
	unsigned int blocksize;
	unsigned int maxauthsize;
	unsigned int ivsize;
};
static_assert(sizeof(struct crypto_report_aead) == 140, "crypto_report_aead is 140 bytes");

struct crypto_report_comp {
	char type[CRYPTO_MAX_NAME];
};
static_assert(sizeof(struct crypto_report_comp) == 64, "crypto_report_comp is 64 bytes");

struct crypto_report_acomp {
	char type[CRYPTO_MAX_NAME];
};
static_assert(sizeof(struct crypto_report_acomp) == 64, "crypto_report_acomp is 64 bytes");

struct crypto_report_hash {
	char type[CRYPTO_MAX_NAME];
	unsigned int blocksize;
	unsigned int digestsize;
};
static_assert(sizeof(struct crypto_report_hash) == 72, "crypto_report_hash is 72 bytes");

struct crypto_report_blkcipher {
	char type[CRYPTO_MAX_NAME];
	char geniv[CRYPTO_MAX_NAME];
	unsigned int blocksize;
	unsigned int min_keysize;
	unsigned int max_keysize;
	unsigned int ivsize;
};
static_assert(sizeof(struct crypto_report_blkcipher) == 144, "crypto_report_blkcipher is 144 bytes");
static_assert(__builtin_offsetof(struct crypto_report_blkcipher, blocksize) == 128 &&
		      __builtin_offsetof(struct crypto_report_blkcipher, ivsize) == 140,
	      "crypto_report_blkcipher layout");
