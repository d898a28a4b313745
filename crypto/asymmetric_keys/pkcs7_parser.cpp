// The PKCS#7 SignedData parser: the grammar as a decoder machine and its
// actions, which collect the carried certificates, one record per
// SignerInfo with its algorithms, signer identifier and authenticated
// attributes (each type at most once), and the content.
#include <ovrin/bitops.h>
#include <ovrin/crypto/pkcs7.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned char pkcs7_machine[] = {
	0x00, 0x30, 0x02, 0x06, 0x02, 0x1e, 0x00, 0x05, 0xa0, 0x0c, 0x20, 0x1d, 0x00, 0x30, 0x02, 0x02, 0x07, 0x05,
	0x31, 0x3d, 0x15, 0x30, 0x43, 0x1c, 0x00, 0x30, 0x02, 0x06, 0x02, 0x1e, 0x02, 0x05, 0xa0, 0x49, 0x20, 0x1e,
	0x04, 0x05, 0xa0, 0x4d, 0x15, 0xa2, 0x55, 0x1e, 0x03, 0x05, 0xa1, 0x5a, 0x15, 0xa3, 0x60, 0x05, 0x31, 0x66,
	0x15, 0x30, 0x6c, 0x1c, 0x20, 0x20, 0x28, 0x04, 0x30, 0x72, 0x23, 0x3d, 0x28, 0x04, 0x30, 0x72, 0x22, 0x43,
	0x28, 0x0a, 0x05, 0x20, 0x28, 0x0b, 0x01, 0x1b, 0x01, 0x1c, 0x23, 0x4d, 0x28, 0x0a, 0x01, 0x22, 0x55, 0x28,
	0x04, 0x30, 0x78, 0x23, 0x5a, 0x28, 0x04, 0x30, 0x78, 0x22, 0x60, 0x28, 0x04, 0x30, 0x7d, 0x23, 0x66, 0x28,
	0x04, 0x30, 0x7d, 0x22, 0x6c, 0x28, 0x02, 0x06, 0x02, 0x09, 0x20, 0x28, 0x0a, 0x01, 0x22, 0x78, 0x28, 0x02,
	0x02, 0x08, 0x05, 0x30, 0xa9, 0x13, 0x80, 0x10, 0x1c, 0x04, 0x30, 0x72, 0x1e, 0x0a, 0x05, 0xa0, 0xc0, 0x1f,
	0x0e, 0x15, 0xa2, 0xc6, 0x00, 0x30, 0x02, 0x06, 0x02, 0x09, 0x20, 0x1e, 0x0c, 0x02, 0x04, 0x0f, 0x05, 0xa1,
	0xcf, 0x15, 0xa3, 0xd5, 0x24, 0x06, 0x28, 0x00, 0x30, 0x00, 0x31, 0x00, 0x30, 0x02, 0x06, 0x02, 0x08, 0x20,
	0x23, 0xad, 0x22, 0xab, 0x1e, 0x0b, 0x00, 0x02, 0x1e, 0x0d, 0x20, 0x28, 0x04, 0x30, 0xdb, 0x23, 0xc0, 0x28,
	0x00, 0x30, 0x04, 0x30, 0xdb, 0x22, 0xc8, 0x20, 0x28, 0x04, 0x30, 0xe6, 0x23, 0xcf, 0x28, 0x04, 0x30, 0xe6,
	0x22, 0xd5, 0x28, 0x02, 0x06, 0x02, 0x00, 0x31, 0x0a, 0x09, 0x23, 0xe0, 0x20, 0x28, 0x00, 0x06, 0x00, 0x31,
	0x08, 0x23, 0xea, 0x20, 0x28,
};
static_assert(sizeof pkcs7_machine == 239);

constexpr asn1_action_t pkcs7_action_table[] = {
	pkcs7_check_content_type,
	pkcs7_extract_cert,
	pkcs7_note_OID,
	pkcs7_note_certificate_list,
	pkcs7_note_content,
	pkcs7_note_data,
	pkcs7_note_signed_info,
	pkcs7_note_signeddata_version,
	pkcs7_note_signerinfo_version,
	pkcs7_sig_note_authenticated_attr,
	pkcs7_sig_note_digest_algo,
	pkcs7_sig_note_issuer,
	pkcs7_sig_note_pkey_algo,
	pkcs7_sig_note_serial,
	pkcs7_sig_note_set_of_authattrs,
	pkcs7_sig_note_signature,
	pkcs7_sig_note_skid,
};

struct pkcs7_parse_context *ctx_of(void *context)
{
	return static_cast<struct pkcs7_parse_context *>(context);
}

void pkcs7_free_signed_info(struct pkcs7_signed_info *sinfo)
{
	if (sinfo) {
		public_key_signature_free(sinfo->sig);
		kfree(sinfo);
	}
}

void free_cert_list(struct x509_certificate *cert)
{
	while (cert) {
		struct x509_certificate *next = cert->next;
		x509_free_certificate(cert);
		cert = next;
	}
}

struct pkcs7_signed_info *new_signed_info()
{
	auto *sinfo = static_cast<struct pkcs7_signed_info *>(kzalloc(sizeof(struct pkcs7_signed_info), GFP_KERNEL));
	if (!sinfo)
		return nullptr;
	sinfo->sig =
		static_cast<struct public_key_signature *>(kzalloc(sizeof(struct public_key_signature), GFP_KERNEL));
	if (!sinfo->sig) {
		kfree(sinfo);
		return nullptr;
	}
	return sinfo;
}

// Either every SignerInfo carries authenticated attributes or none does.
int pkcs7_check_authattrs(struct pkcs7_message *msg)
{
	struct pkcs7_signed_info *sinfo = msg->signed_infos;
	if (!sinfo)
		goto inconsistent;
	{
		bool want = sinfo->authattrs != nullptr;
		for (sinfo = sinfo->next; sinfo; sinfo = sinfo->next)
			if ((sinfo->authattrs != nullptr) != want)
				goto inconsistent;
		msg->have_authattrs = want;
	}
	return 0;
inconsistent:
	pr_warn("PKCS7: Inconsistently supplied authAttrs\n");
	return -EINVAL;
}

} // namespace

const struct asn1_decoder pkcs7_decoder = {
	.machine = pkcs7_machine,
	.machlen = sizeof pkcs7_machine,
	.actions = pkcs7_action_table,
};

extern "C" {

void pkcs7_free_message(struct pkcs7_message *msg)
{
	if (!msg)
		return;
	free_cert_list(msg->certs);
	free_cert_list(msg->crl);
	while (msg->signed_infos) {
		struct pkcs7_signed_info *sinfo = msg->signed_infos;
		msg->signed_infos = sinfo->next;
		pkcs7_free_signed_info(sinfo);
	}
	kfree(msg);
}
EXPORT_SYMBOL_GPL(pkcs7_free_message);

struct pkcs7_message *pkcs7_parse_message(const void *data, size_t datalen)
{
	struct pkcs7_parse_context *ctx;
	struct pkcs7_message *msg = nullptr;
	long ret = -ENOMEM;

	ctx = static_cast<struct pkcs7_parse_context *>(kzalloc(sizeof(*ctx), GFP_KERNEL));
	if (!ctx)
		return static_cast<struct pkcs7_message *>(ERR_PTR(-ENOMEM));
	msg = static_cast<struct pkcs7_message *>(kzalloc(sizeof(*msg), GFP_KERNEL));
	ctx->sinfo = new_signed_info();
	if (!msg || !ctx->sinfo)
		goto out;
	ctx->msg = msg;
	ctx->data = reinterpret_cast<unsigned long>(data);
	ctx->ppcerts = &ctx->certs;
	ctx->ppsinfo = &msg->signed_infos;

	ret = asn1_ber_decoder(&pkcs7_decoder, ctx, static_cast<const unsigned char *>(data), datalen);
	if (ret < 0)
		goto out;
	ret = pkcs7_check_authattrs(msg);
	if (ret < 0)
		goto out;
	ret = 0;
out:
	free_cert_list(ctx->certs);
	pkcs7_free_signed_info(ctx->sinfo);
	kfree(ctx);
	if (ret < 0) {
		pkcs7_free_message(msg);
		return static_cast<struct pkcs7_message *>(ERR_PTR(ret));
	}
	return msg;
}
EXPORT_SYMBOL_GPL(pkcs7_parse_message);

int pkcs7_get_content_data(const struct pkcs7_message *msg, const void **_data, size_t *_len, size_t *_headerlen)
{
	if (!msg->data)
		return -ENODATA;
	*_data = msg->data;
	*_len = msg->data_len;
	if (_headerlen)
		*_headerlen = msg->data_hdrlen;
	return 0;
}
EXPORT_SYMBOL_GPL(pkcs7_get_content_data);

int pkcs7_note_OID(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	ctx->last_oid = look_up_OID(value, vlen);
	if (ctx->last_oid == OID__NR) {
		char buffer[50];
		sprint_oid(value, vlen, buffer, sizeof(buffer));
		printk("PKCS7: Unknown OID: [%lu] %s\n", reinterpret_cast<unsigned long>(value) - ctx->data, buffer);
	}
	return 0;
}

int pkcs7_check_content_type(void *context, size_t, unsigned char, const void *, size_t)
{
	if (ctx_of(context)->last_oid != OID_signed_data) {
		pr_warn("PKCS7: Only support pkcs7_signedData type\n");
		return -EINVAL;
	}
	return 0;
}

int pkcs7_note_signeddata_version(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	unsigned char version = vlen == 1 ? *static_cast<const unsigned char *>(value) : 0;
	if (version != 1 && version != 3) {
		pr_warn("PKCS7: Unsupported SignedData version\n");
		return -EINVAL;
	}
	ctx_of(context)->msg->version = version;
	return 0;
}

int pkcs7_note_signerinfo_version(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	unsigned char version = vlen == 1 ? *static_cast<const unsigned char *>(value) : 0;
	switch (version) {
	case 1:
		// Issuer and serial number name the signer.
		if (ctx->msg->version != 1)
			goto mismatch;
		ctx->expect_skid = false;
		return 0;
	case 3:
		// The subject key identifier names it.
		if (ctx->msg->version == 1)
			goto mismatch;
		ctx->expect_skid = true;
		return 0;
	default:
		pr_warn("PKCS7: Unsupported SignerInfo version\n");
		return -EINVAL;
	}
mismatch:
	pr_warn("PKCS7: SignedData-SignerInfo version mismatch\n");
	return -EBADMSG;
}

int pkcs7_note_content(void *context, size_t, unsigned char, const void *, size_t)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	if (ctx->last_oid != OID_data && ctx->last_oid != OID_msIndirectData) {
		pr_warn("PKCS7: Unsupported data type %d\n", ctx->last_oid);
		return -EINVAL;
	}
	ctx->msg->data_type = ctx->last_oid;
	return 0;
}

int pkcs7_note_data(void *context, size_t hdrlen, unsigned char, const void *value, size_t vlen)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	pr_debug("PKCS7: Got data\n");
	ctx->msg->data = value;
	ctx->msg->data_len = vlen;
	ctx->msg->data_hdrlen = hdrlen;
	return 0;
}

int pkcs7_extract_cert(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	if (tag != 0x30) {
		pr_debug("PKCS7: Cert began with tag %02x at %lu\n", tag,
			 static_cast<unsigned long>(reinterpret_cast<unsigned long>(value) - ctx->data));
		return -EBADMSG;
	}
	// The whole element: an indefinite length's value already ends with
	// its end-of-contents octets.
	struct x509_certificate *x509 = x509_cert_parse(static_cast<const char *>(value) - hdrlen, vlen + hdrlen);
	if (IS_ERR(x509))
		return PTR_ERR(x509);
	x509->index = ++ctx->x509_index;
	pr_debug("PKCS7: Got cert %u for %s\n", x509->index, x509->subject);
	pr_debug("PKCS7: - fingerprint %*phN\n", int(x509->id->len), x509->id->data);
	*ctx->ppcerts = x509;
	ctx->ppcerts = &x509->next;
	return 0;
}

int pkcs7_note_certificate_list(void *context, size_t, unsigned char, const void *, size_t)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	*ctx->ppcerts = ctx->msg->certs;
	ctx->msg->certs = ctx->certs;
	ctx->certs = nullptr;
	ctx->ppcerts = &ctx->certs;
	return 0;
}

int pkcs7_sig_note_digest_algo(void *context, size_t, unsigned char, const void *, size_t)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	const char *hash;
	switch (ctx->last_oid) {
	case OID_md4:
		hash = "md4";
		break;
	case OID_md5:
		hash = "md5";
		break;
	case OID_sha1:
		hash = "sha1";
		break;
	case OID_sha256:
		hash = "sha256";
		break;
	case OID_sha384:
		hash = "sha384";
		break;
	case OID_sha512:
		hash = "sha512";
		break;
	case OID_sha224:
		hash = "sha224";
		break;
	default:
		printk("Unsupported digest algo: %u\n", ctx->last_oid);
		return -ENOPKG;
	}
	ctx->sinfo->sig->hash_algo = hash;
	return 0;
}

int pkcs7_sig_note_pkey_algo(void *context, size_t, unsigned char, const void *, size_t)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	if (ctx->last_oid != OID_rsaEncryption) {
		printk("Unsupported pkey algo: %u\n", ctx->last_oid);
		return -ENOPKG;
	}
	ctx->sinfo->sig->pkey_algo = "rsa";
	ctx->sinfo->sig->encoding = "pkcs1";
	return 0;
}

int pkcs7_sig_note_authenticated_attr(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	struct pkcs7_signed_info *sinfo = ctx->sinfo;
	enum OID content_type;

	switch (ctx->last_oid) {
	case OID_contentType:
		if (__test_and_set_bit(sinfo_has_content_type, &sinfo->aa_set))
			goto repeated;
		content_type = look_up_OID(value, vlen);
		if (content_type != ctx->msg->data_type) {
			pr_warn("PKCS7: Mismatch between global data type (%d) and sinfo %u (%d)\n",
				ctx->msg->data_type, sinfo->index, content_type);
			return -EBADMSG;
		}
		return 0;
	case OID_signingTime:
		if (__test_and_set_bit(sinfo_has_signing_time, &sinfo->aa_set))
			goto repeated;
		return x509_decode_time(&sinfo->signing_time, hdrlen, tag, static_cast<const unsigned char *>(value),
					vlen);
	case OID_messageDigest:
		if (__test_and_set_bit(sinfo_has_message_digest, &sinfo->aa_set))
			goto repeated;
		if (tag != ASN1_OTS)
			return -EBADMSG;
		sinfo->msgdigest = value;
		sinfo->msgdigest_len = static_cast<unsigned int>(vlen);
		return 0;
	case OID_smimeCapabilites:
		if (__test_and_set_bit(sinfo_has_smime_caps, &sinfo->aa_set))
			goto repeated;
		if (ctx->msg->data_type != OID_msIndirectData) {
			pr_warn("PKCS7: S/MIME Caps only allowed with Authenticode\n");
			return -EKEYREJECTED;
		}
		return 0;
	case OID_msSpOpusInfo:
		if (__test_and_set_bit(sinfo_has_ms_opus_info, &sinfo->aa_set))
			goto repeated;
		goto authenticode_check;
	case OID_msStatementType:
		if (__test_and_set_bit(sinfo_has_ms_statement_type, &sinfo->aa_set))
			goto repeated;
authenticode_check:
		if (ctx->msg->data_type != OID_msIndirectData) {
			pr_warn("PKCS7: Authenticode AuthAttrs only allowed with Authenticode\n");
			return -EKEYREJECTED;
		}
		return 0;
	default:
		return 0;
	}
repeated:
	pr_warn("PKCS7: Repeated/multivalue AuthAttrs not permitted\n");
	return -EKEYREJECTED;
}

int pkcs7_sig_note_set_of_authattrs(void *context, size_t hdrlen, unsigned char, const void *value, size_t vlen)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	struct pkcs7_signed_info *sinfo = ctx->sinfo;

	if (!test_bit(sinfo_has_content_type, &sinfo->aa_set) || !test_bit(sinfo_has_message_digest, &sinfo->aa_set)) {
		pr_warn("PKCS7: Missing required AuthAttr\n");
		return -EBADMSG;
	}
	if (ctx->msg->data_type != OID_msIndirectData && test_bit(sinfo_has_ms_opus_info, &sinfo->aa_set)) {
		pr_warn("PKCS7: Unexpected Authenticode AuthAttr\n");
		return -EBADMSG;
	}
	// Without the [0] tag byte: the digest re-tags them as a SET.
	sinfo->authattrs = static_cast<const char *>(value) - (hdrlen - 1);
	sinfo->authattrs_len = static_cast<unsigned int>(vlen + (hdrlen - 1));
	return 0;
}

int pkcs7_sig_note_serial(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	ctx->raw_serial = value;
	ctx->raw_serial_size = static_cast<unsigned int>(vlen);
	return 0;
}

int pkcs7_sig_note_issuer(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	ctx->raw_issuer = value;
	ctx->raw_issuer_size = static_cast<unsigned int>(vlen);
	return 0;
}

int pkcs7_sig_note_skid(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	ctx->raw_skid = value;
	ctx->raw_skid_size = static_cast<unsigned int>(vlen);
	return 0;
}

int pkcs7_sig_note_signature(void *context, size_t, unsigned char, const void *value, size_t vlen)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	ctx->sinfo->sig->s = static_cast<u8 *>(kmemdup(value, vlen, GFP_KERNEL));
	if (!ctx->sinfo->sig->s)
		return -ENOMEM;
	ctx->sinfo->sig->s_size = static_cast<u32>(vlen);
	return 0;
}

int pkcs7_note_signed_info(void *context, size_t, unsigned char, const void *, size_t)
{
	struct pkcs7_parse_context *ctx = ctx_of(context);
	struct pkcs7_signed_info *sinfo = ctx->sinfo;
	struct asymmetric_key_id *kid;

	if (ctx->msg->data_type == OID_msIndirectData && !sinfo->authattrs) {
		pr_warn("PKCS7: Authenticode requires AuthAttrs\n");
		return -EBADMSG;
	}
	if (ctx->expect_skid)
		kid = asymmetric_key_generate_id(ctx->raw_skid, ctx->raw_skid_size, "", 0);
	else
		kid = asymmetric_key_generate_id(ctx->raw_serial, ctx->raw_serial_size, ctx->raw_issuer,
						 ctx->raw_issuer_size);
	if (IS_ERR(kid))
		return PTR_ERR(kid);
	sinfo->sig->auth_ids[0] = kid;
	sinfo->index = ++ctx->sinfo_index;
	*ctx->ppsinfo = sinfo;
	ctx->ppsinfo = &sinfo->next;
	ctx->sinfo = new_signed_info();
	return ctx->sinfo ? 0 : -ENOMEM;
}

} // extern "C"
