// The X.509 certificate parser: the certificate and authority-key-
// identifier grammars as decoder machines, their actions, the name and
// time rules, and the parse that ties them together.
#include <ovrin/crypto/x509.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// Certificate ::= SEQUENCE { TBSCertificate, AlgorithmIdentifier, BIT STRING }
// Sub-grammars: 70 the version's INTEGER, 74 AlgorithmIdentifier, 81 Name,
// 96 the extensions.
constexpr unsigned char x509_machine[] = {
	0x00, 0x30, 0x00, 0x30, 0x05, 0xa0, 0x46, 0x00, 0x02, 0x1e, 0x08, 0x04, 0x30, 0x4a, 0x1e, 0x07, 0x04,
	0x30, 0x51, 0x1e, 0x03, 0x00, 0x30, 0x01, 0x17, 0x11, 0x18, 0x1c, 0x1e, 0x05, 0x01, 0x17, 0x11, 0x18,
	0x1c, 0x1e, 0x04, 0x20, 0x04, 0x30, 0x51, 0x1e, 0x0a, 0x00, 0x30, 0x04, 0x30, 0x4a, 0x02, 0x03, 0x00,
	0x20, 0x01, 0x81, 0x01, 0x82, 0x05, 0xa3, 0x60, 0x20, 0x1e, 0x0b, 0x04, 0x30, 0x4a, 0x02, 0x03, 0x09,
	0x20, 0x1d, 0x00, 0x02, 0x20, 0x28, 0x02, 0x06, 0x02, 0x0b, 0x06, 0x20, 0x28, 0x00, 0x31, 0x00, 0x30,
	0x02, 0x06, 0x02, 0x0a, 0x01, 0x20, 0x23, 0x53, 0x22, 0x51, 0x28, 0x00, 0x30, 0x00, 0x30, 0x02, 0x06,
	0x02, 0x01, 0x01, 0x02, 0x04, 0x0c, 0x20, 0x22, 0x62, 0x20, 0x28,
};
static_assert(sizeof x509_machine == 113);

constexpr asn1_action_t x509_action_table[] = {
	x509_extract_key_data, x509_extract_name_segment, x509_note_OID,	  x509_note_issuer, x509_note_not_after,
	x509_note_not_before,  x509_note_params,	  x509_note_pkey_algo,	  x509_note_serial, x509_note_signature,
	x509_note_subject,     x509_note_tbs_certificate, x509_process_extension,
};

// AuthorityKeyIdentifier ::= SEQUENCE { [0] keyIdentifier OPTIONAL,
// [1] GeneralNames OPTIONAL, [2] serial OPTIONAL }
constexpr unsigned char x509_akid_machine[] = {
	0x00, 0x30, 0x03, 0x80, 0x00, 0x05, 0xa1, 0x0d, 0x03, 0x82, 0x02, 0x20, 0x1d, 0x05, 0xa0, 0x2c,
	0x15, 0xa1, 0x2f, 0x15, 0xa2, 0x33, 0x15, 0xa3, 0x37, 0x15, 0xa4, 0x3a, 0x15, 0xa5, 0x4e, 0x15,
	0xa6, 0x51, 0x15, 0xa7, 0x55, 0x15, 0xa8, 0x59, 0x1c, 0x22, 0x0d, 0x28, 0x08, 0x20, 0x28, 0x00,
	0x16, 0x20, 0x28, 0x00, 0x16, 0x20, 0x28, 0x08, 0x20, 0x28, 0x00, 0x30, 0x00, 0x31, 0x00, 0x30,
	0x02, 0x06, 0x04, 0x0a, 0x03, 0x20, 0x23, 0x3e, 0x22, 0x3c, 0x1e, 0x01, 0x20, 0x28, 0x08, 0x20,
	0x28, 0x00, 0x16, 0x20, 0x28, 0x00, 0x04, 0x20, 0x28, 0x00, 0x06, 0x20, 0x28,
};
static_assert(sizeof x509_akid_machine == 93);

constexpr asn1_action_t x509_akid_action_table[] = {
	x509_akid_note_kid, x509_akid_note_name, x509_akid_note_serial, x509_extract_name_segment, x509_note_OID,
};

struct x509_parse_context *ctx_of(void *context)
{
	return static_cast<struct x509_parse_context *>(context);
}

u16 offset_of(const struct x509_parse_context *ctx, const void *value)
{
	return static_cast<u16>(reinterpret_cast<unsigned long>(value) - ctx->data);
}

// The printable name of an issuer or subject from its recorded CN, O and
// e-mail attributes.
int x509_fabricate_name(struct x509_parse_context *ctx, char **_name)
{
	const char *data = reinterpret_cast<const char *>(ctx->data);
	const char *name;
	size_t namesize;
	char *buffer;

	if (*_name)
		return -EINVAL;
	if (!ctx->cn_size && !ctx->o_size && !ctx->email_size) {
		buffer = static_cast<char *>(kmalloc(1, GFP_KERNEL));
		if (!buffer)
			return -ENOMEM;
		buffer[0] = 0;
		goto done;
	}
	if (ctx->cn_size && ctx->o_size) {
		const char *cn = data + ctx->cn_offset, *o = data + ctx->o_offset;
		name = cn;
		namesize = ctx->cn_size;
		// The CN alone when it begins with, or largely is, the O.
		if (ctx->cn_size >= ctx->o_size && memcmp(cn, o, ctx->o_size) == 0)
			goto single;
		if (ctx->cn_size >= 7 && ctx->o_size >= 7 && memcmp(cn, o, 7) == 0)
			goto single;
		buffer = static_cast<char *>(kmalloc(ctx->o_size + 2 + ctx->cn_size + 1, GFP_KERNEL));
		if (!buffer)
			return -ENOMEM;
		memcpy(buffer, o, ctx->o_size);
		buffer[ctx->o_size + 0] = ':';
		buffer[ctx->o_size + 1] = ' ';
		memcpy(buffer + ctx->o_size + 2, cn, ctx->cn_size);
		buffer[ctx->o_size + 2 + ctx->cn_size] = 0;
		goto done;
	} else if (ctx->cn_size) {
		namesize = ctx->cn_size;
		name = data + ctx->cn_offset;
	} else if (ctx->o_size) {
		namesize = ctx->o_size;
		name = data + ctx->o_offset;
	} else {
		namesize = ctx->email_size;
		name = data + ctx->email_offset;
	}
single:
	buffer = static_cast<char *>(kmalloc(namesize + 1, GFP_KERNEL));
	if (!buffer)
		return -ENOMEM;
	memcpy(buffer, name, namesize);
	buffer[namesize] = 0;
done:
	*_name = buffer;
	ctx->cn_size = 0;
	ctx->o_size = 0;
	ctx->email_size = 0;
	return 0;
}

// Two decimal digits, or -1.
int two_digits(const unsigned char *p)
{
	if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9')
		return -1;
	return (p[0] - '0') * 10 + (p[1] - '0');
}

} // namespace

const struct asn1_decoder x509_decoder = {
	.machine = x509_machine,
	.machlen = sizeof x509_machine,
	.actions = x509_action_table,
};

const struct asn1_decoder x509_akid_decoder = {
	.machine = x509_akid_machine,
	.machlen = sizeof x509_akid_machine,
	.actions = x509_akid_action_table,
};

extern "C" {

void x509_free_certificate(struct x509_certificate *cert)
{
	if (!cert)
		return;
	public_key_free(cert->pub);
	public_key_signature_free(cert->sig);
	kfree(cert->issuer);
	kfree(cert->subject);
	kfree(cert->id);
	kfree(cert->skid);
	kfree(cert);
}
EXPORT_SYMBOL_GPL(x509_free_certificate);

struct x509_certificate *x509_cert_parse(const void *data, size_t datalen)
{
	struct x509_certificate *cert;
	struct x509_parse_context *ctx;
	struct asymmetric_key_id *kid;
	long ret = -ENOMEM;

	cert = static_cast<struct x509_certificate *>(kzalloc(sizeof(*cert), GFP_KERNEL));
	if (!cert)
		return static_cast<struct x509_certificate *>(ERR_PTR(-ENOMEM));
	cert->pub = static_cast<struct public_key *>(kzalloc(sizeof(struct public_key), GFP_KERNEL));
	cert->sig =
		static_cast<struct public_key_signature *>(kzalloc(sizeof(struct public_key_signature), GFP_KERNEL));
	ctx = static_cast<struct x509_parse_context *>(kzalloc(sizeof(*ctx), GFP_KERNEL));
	if (!cert->pub || !cert->sig || !ctx)
		goto error;
	ctx->cert = cert;
	ctx->data = reinterpret_cast<unsigned long>(data);

	ret = asn1_ber_decoder(&x509_decoder, ctx, static_cast<const unsigned char *>(data), datalen);
	if (ret < 0)
		goto error;
	if (ctx->raw_akid) {
		ret = asn1_ber_decoder(&x509_akid_decoder, ctx, static_cast<const unsigned char *>(ctx->raw_akid),
				       ctx->raw_akid_size);
		if (ret < 0) {
			pr_warn("X.509: Couldn't decode AuthKeyIdentifier\n");
			goto error;
		}
	}

	ret = -ENOMEM;
	cert->pub->key = kmemdup(ctx->key, ctx->key_size, GFP_KERNEL);
	if (!cert->pub->key)
		goto error;
	cert->pub->keylen = static_cast<u32>(ctx->key_size);
	if (ctx->params_size) {
		cert->pub->params = kmemdup(ctx->params, ctx->params_size, GFP_KERNEL);
		if (!cert->pub->params)
			goto error;
	}
	cert->pub->paramlen = static_cast<u32>(ctx->params_size);
	cert->pub->algo = ctx->key_algo;

	ret = x509_get_sig_params(cert);
	if (ret < 0)
		goto error;
	kid = asymmetric_key_generate_id(cert->raw_serial, cert->raw_serial_size, cert->raw_issuer,
					 cert->raw_issuer_size);
	if (IS_ERR(kid)) {
		ret = PTR_ERR(kid);
		goto error;
	}
	cert->id = kid;
	ret = x509_check_for_self_signed(cert);
	if (ret < 0)
		goto error;
	kfree(ctx);
	return cert;

error:
	kfree(ctx);
	x509_free_certificate(cert);
	return static_cast<struct x509_certificate *>(ERR_PTR(ret));
}
EXPORT_SYMBOL_GPL(x509_cert_parse);

int x509_note_OID(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	ctx->last_oid = look_up_OID(value, vlen);
	if (ctx->last_oid == OID__NR) {
		char buffer[50];
		sprint_oid(value, vlen, buffer, sizeof(buffer));
		pr_debug("X.509: Unknown OID: [%lu] %s\n", reinterpret_cast<unsigned long>(value) - ctx->data, buffer);
	}
	return 0;
}

int x509_note_tbs_certificate(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	pr_debug("X.509: x509_note_tbs_certificate(,%zu,%02x,%ld,%zu)!\n", hdrlen, tag,
		 static_cast<long>(reinterpret_cast<unsigned long>(value) - ctx->data), vlen);
	ctx->cert->tbs = static_cast<const char *>(value) - hdrlen;
	ctx->cert->tbs_size = static_cast<unsigned int>(vlen + hdrlen);
	return 0;
}

int x509_note_pkey_algo(void *context, size_t, unsigned char, const void *, size_t)
{
	struct x509_parse_context *ctx = ctx_of(context);
	struct public_key_signature *sig = ctx->cert->sig;
	const char *hash, *pkey = "rsa", *encoding = "pkcs1";

	pr_debug("X.509: PubKey Algo: %u\n", ctx->last_oid);
	switch (ctx->last_oid) {
	case OID_md4WithRSAEncryption:
		hash = "md4";
		break;
	case OID_sha1WithRSAEncryption:
		hash = "sha1";
		break;
	case OID_sha256WithRSAEncryption:
		hash = "sha256";
		break;
	case OID_sha384WithRSAEncryption:
		hash = "sha384";
		break;
	case OID_sha512WithRSAEncryption:
		hash = "sha512";
		break;
	case OID_sha224WithRSAEncryption:
		hash = "sha224";
		break;
	case OID_gost2012Signature256:
		hash = "streebog256";
		pkey = "ecrdsa";
		encoding = "raw";
		break;
	case OID_gost2012Signature512:
		hash = "streebog512";
		pkey = "ecrdsa";
		encoding = "raw";
		break;
	case OID_SM2_with_SM3:
		hash = "sm3";
		pkey = "sm2";
		encoding = "raw";
		break;
	default:
		return -ENOPKG;
	}
	sig->hash_algo = hash;
	sig->pkey_algo = pkey;
	sig->encoding = encoding;
	ctx->algo_oid = ctx->last_oid;
	return 0;
}

int x509_note_signature(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	const unsigned char *v = static_cast<const unsigned char *>(value);

	pr_debug("X.509: Signature type: %u size %zu\n", ctx->last_oid, vlen);
	if (ctx->last_oid != ctx->algo_oid) {
		pr_warn("X.509: Got cert with pkey (%u) and sig (%u) algorithm OIDs\n", ctx->algo_oid, ctx->last_oid);
		return -EINVAL;
	}
	const char *algo = ctx->cert->sig->pkey_algo;
	if (strcmp(algo, "rsa") == 0 || strcmp(algo, "ecrdsa") == 0 || strcmp(algo, "sm2") == 0) {
		// Drop the BIT STRING's unused-bits octet.
		if (vlen < 1 || *v != 0)
			return -EBADMSG;
		v++;
		vlen--;
	}
	ctx->cert->raw_sig = v;
	ctx->cert->raw_sig_size = static_cast<unsigned int>(vlen);
	return 0;
}

int x509_note_serial(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	ctx->cert->raw_serial = value;
	ctx->cert->raw_serial_size = static_cast<unsigned int>(vlen);
	return 0;
}

int x509_extract_name_segment(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	switch (ctx->last_oid) {
	case OID_commonName:
		ctx->cn_size = static_cast<u16>(vlen);
		ctx->cn_offset = offset_of(ctx, value);
		break;
	case OID_organizationName:
		ctx->o_size = static_cast<u16>(vlen);
		ctx->o_offset = offset_of(ctx, value);
		break;
	case OID_email_address:
		ctx->email_size = static_cast<u16>(vlen);
		ctx->email_offset = offset_of(ctx, value);
		break;
	default:
		break;
	}
	return 0;
}

int x509_note_issuer(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	ctx->cert->raw_issuer = value;
	ctx->cert->raw_issuer_size = static_cast<unsigned int>(vlen);
	return x509_fabricate_name(ctx, &ctx->cert->issuer);
}

int x509_note_subject(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	ctx->cert->raw_subject = value;
	ctx->cert->raw_subject_size = static_cast<unsigned int>(vlen);
	return x509_fabricate_name(ctx, &ctx->cert->subject);
}

int x509_note_params(void *context, size_t hdrlen, unsigned char, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	// Only the subject public key's: after the subject, before the key.
	if (!ctx->cert->raw_subject || ctx->key || ctx->params)
		return 0;
	ctx->params = static_cast<const char *>(value) - hdrlen;
	ctx->params_size = vlen + hdrlen;
	return 0;
}

int x509_extract_key_data(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	const unsigned char *v = static_cast<const unsigned char *>(value);

	ctx->key_algo = ctx->last_oid;
	switch (ctx->last_oid) {
	case OID_rsaEncryption:
		ctx->cert->pub->pkey_algo = "rsa";
		break;
	case OID_gost2012PKey256:
	case OID_gost2012PKey512:
		ctx->cert->pub->pkey_algo = "ecrdsa";
		break;
	case OID_id_ecPublicKey:
		ctx->cert->pub->pkey_algo = "sm2";
		break;
	default:
		return -ENOPKG;
	}
	if (vlen < 1 || v[0] != 0)
		return -EBADMSG;
	ctx->key = v + 1;
	ctx->key_size = vlen - 1;
	return 0;
}

int x509_process_extension(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	const unsigned char *v = static_cast<const unsigned char *>(value);

	pr_debug("X.509: Extension: %u\n", ctx->last_oid);
	if (ctx->last_oid == OID_subjectKeyIdentifier) {
		// An OCTET STRING in short form filling the value exactly.
		if (ctx->cert->skid || vlen < 3)
			return -EBADMSG;
		// (A 128-byte identifier in long form, 04 81 80, would pass
		// the length comparison alone.)
		if (v[0] != ASN1_OTS || (v[1] & 0x80) || v[1] != vlen - 2)
			return -EBADMSG;
		v += 2;
		vlen -= 2;
		ctx->cert->raw_skid_size = static_cast<unsigned int>(vlen);
		ctx->cert->raw_skid = v;
		struct asymmetric_key_id *kid = asymmetric_key_generate_id(v, vlen, "", 0);
		if (IS_ERR(kid))
			return PTR_ERR(kid);
		ctx->cert->skid = kid;
		pr_debug("X.509: subjkeyid %*phN\n", kid->len, kid->data);
		return 0;
	}
	if (ctx->last_oid == OID_authorityKeyIdentifier) {
		ctx->raw_akid = v;
		ctx->raw_akid_size = static_cast<unsigned int>(vlen);
	}
	return 0;
}

int x509_decode_time(time64_t *_t, size_t, unsigned char tag, const unsigned char *value, size_t vlen)
{
	static const unsigned char month_lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	const unsigned char *p = value;
	int year, mon, day, hour, min, sec, d, mon_len;

	if (tag == ASN1_UNITIM) {
		if (vlen != 13)
			goto unsupported_time;
		if ((year = two_digits(p)) < 0)
			goto invalid_time;
		p += 2;
		year += year >= 50 ? 1900 : 2000;
	} else if (tag == ASN1_GENTIM) {
		if (vlen != 15)
			goto unsupported_time;
		if ((year = two_digits(p)) < 0 || (d = two_digits(p + 2)) < 0)
			goto invalid_time;
		p += 4;
		year = year * 100 + d;
		// UTCTime is the form for these years.
		if (year >= 1950 && year <= 2049)
			goto invalid_time;
	} else {
		goto unsupported_time;
	}
	if ((mon = two_digits(p)) < 0 || (day = two_digits(p + 2)) < 0 || (hour = two_digits(p + 4)) < 0 ||
	    (min = two_digits(p + 6)) < 0 || (sec = two_digits(p + 8)) < 0)
		goto invalid_time;
	p += 10;
	if (*p != 'Z')
		goto unsupported_time;
	if (year < 1970 || mon < 1 || mon > 12)
		goto invalid_time;
	mon_len = month_lengths[mon - 1];
	if (mon == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))
		mon_len = 29;
	// Hour 24 (the day's end) and a leap second are valid.
	if (day < 1 || day > mon_len || hour > 24 || min > 59 || sec > 60)
		goto invalid_time;
	*_t = mktime64(year, mon, day, hour, min, sec);
	return 0;

unsupported_time:
	pr_debug("X.509: Got unsupported time [tag %02x]: '%*phN'\n", tag, static_cast<int>(vlen), value);
	return -EBADMSG;
invalid_time:
	pr_debug("X.509: Got invalid time [tag %02x]: '%*phN'\n", tag, static_cast<int>(vlen), value);
	return -EBADMSG;
}
EXPORT_SYMBOL_GPL(x509_decode_time);

int x509_note_not_before(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	return x509_decode_time(&ctx->cert->valid_from, hdrlen, tag, static_cast<const unsigned char *>(value), vlen);
}

int x509_note_not_after(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	return x509_decode_time(&ctx->cert->valid_to, hdrlen, tag, static_cast<const unsigned char *>(value), vlen);
}

int x509_akid_note_kid(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	pr_debug("X.509: AKID: keyid: %*phN\n", static_cast<int>(vlen), value);
	if (ctx->cert->sig->auth_ids[1])
		return 0;
	struct asymmetric_key_id *kid = asymmetric_key_generate_id(value, vlen, "", 0);
	if (IS_ERR(kid))
		return PTR_ERR(kid);
	ctx->cert->sig->auth_ids[1] = kid;
	pr_debug("X.509: authkeyid %*phN\n", int(kid->len), kid->data);
	return 0;
}

int x509_akid_note_name(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	pr_debug("X.509: AKID: name: %*phN\n", static_cast<int>(vlen), value);
	ctx->akid_raw_issuer = value;
	ctx->akid_raw_issuer_size = static_cast<unsigned int>(vlen);
	return 0;
}

int x509_akid_note_serial(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct x509_parse_context *ctx = ctx_of(context);
	pr_debug("X.509: AKID: serial: %*phN\n", static_cast<int>(vlen), value);
	if (!ctx->akid_raw_issuer || ctx->cert->sig->auth_ids[0])
		return 0;
	struct asymmetric_key_id *kid =
		asymmetric_key_generate_id(value, vlen, ctx->akid_raw_issuer, ctx->akid_raw_issuer_size);
	if (IS_ERR(kid))
		return PTR_ERR(kid);
	ctx->cert->sig->auth_ids[0] = kid;
	return 0;
}

} // extern "C"
