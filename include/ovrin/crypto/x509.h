// X.509 certificates: the parsed record, the parser and its steps, and
// the "x509" parser of the asymmetric key type.
#pragma once

#include <ovrin/asn1_decoder.h>
#include <ovrin/crypto/public_key.h>
#include <ovrin/time.h>

struct x509_certificate {
	struct x509_certificate *next;
	struct x509_certificate *signer;
	struct public_key *pub;
	struct public_key_signature *sig;
	char *issuer;
	char *subject;
	struct asymmetric_key_id *id;	// serial number and issuer
	struct asymmetric_key_id *skid; // subject key identifier
	time64_t valid_from;
	time64_t valid_to;
	const void *tbs;
	unsigned int tbs_size;
	unsigned int raw_sig_size;
	const void *raw_sig;
	const void *raw_serial;
	unsigned int raw_serial_size;
	unsigned int raw_issuer_size;
	const void *raw_issuer;
	const void *raw_subject;
	unsigned int raw_subject_size;
	unsigned int raw_skid_size;
	const void *raw_skid;
	unsigned int index;
	bool seen;
	bool verified;
	bool self_signed;
	bool unsupported_key;
	bool unsupported_sig;
	bool blacklisted;
};

// One parse.  The attribute sizes are 16 bits: a certificate is at most
// 65535 bytes, so no name is cut.
struct x509_parse_context {
	struct x509_certificate *cert;
	unsigned long data;
	const void *cert_start;
	const void *key;
	size_t key_size;
	const void *params;
	size_t params_size;
	enum OID key_algo;
	enum OID last_oid;
	enum OID algo_oid;
	unsigned char nr_mpi;
	u16 o_size;
	u16 cn_size;
	u16 email_size;
	u16 o_offset;
	u16 cn_offset;
	u16 email_offset;
	unsigned int raw_akid_size;
	const void *raw_akid;
	const void *akid_raw_issuer;
	unsigned int akid_raw_issuer_size;
};

extern const struct asn1_decoder x509_decoder;
extern const struct asn1_decoder x509_akid_decoder;

__BEGIN_DECLS
struct x509_certificate *x509_cert_parse(const void *data, size_t datalen);
void x509_free_certificate(struct x509_certificate *cert);
int x509_decode_time(time64_t *_t, size_t hdrlen, unsigned char tag, const unsigned char *value, size_t vlen);
int x509_get_sig_params(struct x509_certificate *cert);
int x509_check_for_self_signed(struct x509_certificate *cert);
int x509_key_preparse(struct key_preparsed_payload *prep);
int x509_key_init(void);
void x509_key_exit(void);

// The grammars' actions.
int x509_note_OID(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_note_tbs_certificate(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_note_pkey_algo(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_note_signature(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_note_serial(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_extract_name_segment(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_note_issuer(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_note_subject(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_note_params(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_extract_key_data(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_process_extension(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_note_not_before(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_note_not_after(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_akid_note_kid(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_akid_note_name(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int x509_akid_note_serial(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
__END_DECLS
