// RSA key parsing: the RSAPublicKey and RSAPrivateKey grammars of PKCS#1
// as decoder machines, and their actions, which record where each
// INTEGER's content lies in the caller's buffer without copying it.
#include <ovrin/crypto/rsa.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>

namespace {

// RSAPublicKey ::= SEQUENCE { n INTEGER, e INTEGER }
constexpr unsigned char rsapubkey_machine[] = {
	ASN1_OP_MATCH,
	0x30,
	ASN1_OP_MATCH_ACT,
	0x02,
	1, // n
	ASN1_OP_MATCH_ACT,
	0x02,
	0, // e
	ASN1_OP_END_SEQ,
	ASN1_OP_COMPLETE,
};
static_assert(sizeof rsapubkey_machine == 10);

constexpr asn1_action_t rsapubkey_action_table[] = {rsa_get_e, rsa_get_n};

// RSAPrivateKey ::= SEQUENCE { version, n, e, d, p, q, dp, dq, qinv }
// (two-prime only: no other-prime information may follow)
constexpr unsigned char rsaprivkey_machine[] = {
	ASN1_OP_MATCH,
	0x30,
	ASN1_OP_MATCH,
	0x02, // version, not checked
	ASN1_OP_MATCH_ACT,
	0x02,
	4, // n
	ASN1_OP_MATCH_ACT,
	0x02,
	3, // e
	ASN1_OP_MATCH_ACT,
	0x02,
	0, // d
	ASN1_OP_MATCH_ACT,
	0x02,
	5, // p
	ASN1_OP_MATCH_ACT,
	0x02,
	6, // q
	ASN1_OP_MATCH_ACT,
	0x02,
	1, // dp
	ASN1_OP_MATCH_ACT,
	0x02,
	2, // dq
	ASN1_OP_MATCH_ACT,
	0x02,
	7, // qinv
	ASN1_OP_END_SEQ,
	ASN1_OP_COMPLETE,
};
static_assert(sizeof rsaprivkey_machine == 30);

constexpr asn1_action_t rsaprivkey_action_table[] = {
	rsa_get_d, rsa_get_dp, rsa_get_dq, rsa_get_e, rsa_get_n, rsa_get_p, rsa_get_q, rsa_get_qinv,
};

// A member no longer than the modulus; exponents also need the modulus
// first.
int store(const u8 **where, size_t *size, const struct rsa_key *key, const void *value, size_t vlen, bool needs_n)
{
	if (!value || !vlen || vlen > key->n_sz || (needs_n && !key->n_sz))
		return -EINVAL;
	*where = static_cast<const u8 *>(value);
	*size = vlen;
	return 0;
}

} // namespace

const struct asn1_decoder rsapubkey_decoder = {
	.machine = rsapubkey_machine,
	.machlen = sizeof rsapubkey_machine,
	.actions = rsapubkey_action_table,
};

const struct asn1_decoder rsaprivkey_decoder = {
	.machine = rsaprivkey_machine,
	.machlen = sizeof rsaprivkey_machine,
	.actions = rsaprivkey_action_table,
};

extern "C" {

int rsa_get_n(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	auto *key = static_cast<struct rsa_key *>(context);
	if (!value || !vlen)
		return -EINVAL;
	key->n = static_cast<const u8 *>(value);
	key->n_sz = vlen;
	return 0;
}

int rsa_get_e(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	auto *key = static_cast<struct rsa_key *>(context);
	return store(&key->e, &key->e_sz, key, value, vlen, true);
}

int rsa_get_d(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	auto *key = static_cast<struct rsa_key *>(context);
	return store(&key->d, &key->d_sz, key, value, vlen, true);
}

int rsa_get_p(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	auto *key = static_cast<struct rsa_key *>(context);
	return store(&key->p, &key->p_sz, key, value, vlen, false);
}

int rsa_get_q(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	auto *key = static_cast<struct rsa_key *>(context);
	return store(&key->q, &key->q_sz, key, value, vlen, false);
}

int rsa_get_dp(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	auto *key = static_cast<struct rsa_key *>(context);
	return store(&key->dp, &key->dp_sz, key, value, vlen, false);
}

int rsa_get_dq(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	auto *key = static_cast<struct rsa_key *>(context);
	return store(&key->dq, &key->dq_sz, key, value, vlen, false);
}

int rsa_get_qinv(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	auto *key = static_cast<struct rsa_key *>(context);
	return store(&key->qinv, &key->qinv_sz, key, value, vlen, false);
}

int rsa_parse_pub_key(struct rsa_key *rsa_key, const void *key, unsigned int key_len)
{
	return asn1_ber_decoder(&rsapubkey_decoder, rsa_key, static_cast<const unsigned char *>(key), key_len);
}
EXPORT_SYMBOL_GPL(rsa_parse_pub_key);

int rsa_parse_priv_key(struct rsa_key *rsa_key, const void *key, unsigned int key_len)
{
	return asn1_ber_decoder(&rsaprivkey_decoder, rsa_key, static_cast<const unsigned char *>(key), key_len);
}
EXPORT_SYMBOL_GPL(rsa_parse_priv_key);

} // extern "C"
