// Finite-field Diffie-Hellman: the parameters and the packed secret that
// carries them into a "dh" key-agreement handle.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define CRYPTO_KPP_SECRET_TYPE_UNKNOWN 0
#define CRYPTO_KPP_SECRET_TYPE_DH 1
#define CRYPTO_KPP_SECRET_TYPE_ECDH 2

// Header of every packed key-agreement secret, in CPU byte order.
struct kpp_secret {
	u16 type;
	u16 len;
};

struct dh {
	const void *key;
	const void *p;
	const void *q;
	const void *g;
	unsigned int key_size;
	unsigned int p_size;
	unsigned int q_size;
	unsigned int g_size;
};

__BEGIN_DECLS
// 20 header bytes and the four values.
unsigned int crypto_dh_key_len(const struct dh *params);
// -EINVAL unless len is exactly crypto_dh_key_len(params).
int crypto_dh_encode_key(char *buf, unsigned int len, const struct dh *params);
// The pointers in *params point into buf afterwards; -EINVAL for a
// malformed secret, also when its length field is not len.
int crypto_dh_decode_key(const char *buf, unsigned int len, struct dh *params);

struct crypto_kpp;
struct kpp_request;
int dh_set_secret(struct crypto_kpp *tfm, const void *buf, unsigned int len);
// Without src the public value g^x mod p, with src the shared secret from
// the peer's value; exactly dst_len bytes, zero-padded on the left.
int dh_compute_value(struct kpp_request *req);
unsigned int dh_max_size(struct crypto_kpp *tfm);
void dh_exit_tfm(struct crypto_kpp *tfm);
int dh_init(void);
void dh_exit(void);
__END_DECLS
