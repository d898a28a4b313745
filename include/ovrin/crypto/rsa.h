// RSA: the raw key as parsed from its PKCS#1 DER form, the two key
// parsers, and the algorithm's operations (raw m^e and c^d mod n; padding
// is the pkcs1pad template's).
#pragma once

#include <ovrin/asn1_decoder.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct crypto_akcipher;
struct akcipher_request;
struct crypto_template;
struct scatterlist;

// Pointers into the caller's key buffer, each at the INTEGER's content
// octets as they stand (leading zero octet included).
struct rsa_key {
	const u8 *n;
	const u8 *e;
	const u8 *d;
	const u8 *p;
	const u8 *q;
	const u8 *dp;
	const u8 *dq;
	const u8 *qinv;
	size_t n_sz;
	size_t e_sz;
	size_t d_sz;
	size_t p_sz;
	size_t q_sz;
	size_t dp_sz;
	size_t dq_sz;
	size_t qinv_sz;
};

extern const struct asn1_decoder rsapubkey_decoder;
extern const struct asn1_decoder rsaprivkey_decoder;
__BEGIN_DECLS
extern struct crypto_template rsa_pkcs1pad_tmpl;
// Fills the template's record (kept out of the initialised data); the
// start-up step calls it before registering.
void pkcs1pad_tmpl_fill(void);
__END_DECLS

__BEGIN_DECLS
// key must be zero-filled; 0 or the decoder's or an action's error.
int rsa_parse_pub_key(struct rsa_key *rsa_key, const void *key, unsigned int key_len);
int rsa_parse_priv_key(struct rsa_key *rsa_key, const void *key, unsigned int key_len);

int rsa_get_n(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int rsa_get_e(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int rsa_get_d(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int rsa_get_p(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int rsa_get_q(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int rsa_get_dp(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int rsa_get_dq(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int rsa_get_qinv(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);

int rsa_init(void);
void rsa_exit(void);
int rsa_set_pub_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen);
int rsa_set_priv_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen);
int rsa_enc(struct akcipher_request *req);
int rsa_dec(struct akcipher_request *req);
unsigned int rsa_max_size(struct crypto_akcipher *tfm);
void rsa_exit_tfm(struct crypto_akcipher *tfm);

// The pkcs1pad template's members and completions.
struct rtattr;
struct crypto_async_request;
struct akcipher_instance;
int pkcs1pad_create(struct crypto_template *tmpl, struct rtattr **tb);
int pkcs1pad_init_tfm(struct crypto_akcipher *tfm);
void pkcs1pad_exit_tfm(struct crypto_akcipher *tfm);
int pkcs1pad_set_pub_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen);
int pkcs1pad_set_priv_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen);
unsigned int pkcs1pad_get_max_size(struct crypto_akcipher *tfm);
int pkcs1pad_encrypt(struct akcipher_request *req);
int pkcs1pad_decrypt(struct akcipher_request *req);
int pkcs1pad_sign(struct akcipher_request *req);
int pkcs1pad_verify(struct akcipher_request *req);
void pkcs1pad_free(struct akcipher_instance *inst);
int pkcs1pad_encrypt_sign_complete(struct akcipher_request *req, int err);
int pkcs1pad_decrypt_complete(struct akcipher_request *req, int err);
int pkcs1pad_verify_complete(struct akcipher_request *req, int err);
void pkcs1pad_encrypt_sign_complete_cb(struct crypto_async_request *child_async_req, int err);
void pkcs1pad_decrypt_complete_cb(struct crypto_async_request *child_async_req, int err);
void pkcs1pad_verify_complete_cb(struct crypto_async_request *child_async_req, int err);
void pkcs1pad_sg_set_buf(struct scatterlist *sg, void *buf, size_t len, struct scatterlist *next);
__END_DECLS
