// X.509 certificates and asymmetric keys over certificates made with
// openssl (tests/fixtures/keys): the name and time rules, parsing CA,
// leaf and version-1 certificates and refusing broken ones, keys and
// their descriptions, search criteria, operations through the public-key
// subtype, and keyrings restricted to keys a CA signed.
#include "crypto_fixture.h"

#include <ovrin/crypto/public_key.h>
#include <ovrin/crypto/x509.h>
#include <ovrin/hex.h>
#include <ovrin/sprintf.h>
#include <ovrin/key.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>

#include <tests/fixtures/keys/certs.h>

namespace {

void setup()
{
	cryptotest::setup_keys();
}

template <size_t N>
struct x509_certificate *parse(const unsigned char (&der)[N])
{
	return x509_cert_parse(der, N);
}

struct key *make_keyring(const char *desc)
{
	const struct cred *cred = current_cred();
	return keyring_alloc(desc, cred->fsuid, cred->fsgid, cred, 0x3f3f0000, KEY_ALLOC_NOT_IN_QUOTA, nullptr,
			     nullptr);
}

key_ref_t add_cert(struct key *ring, const void *der, size_t len)
{
	return key_create_or_update(make_key_ref(ring, true), "asymmetric", nullptr, der, len, KEY_PERM_UNDEF,
				    KEY_ALLOC_NOT_IN_QUOTA);
}

// The last two bytes of a certificate's subject key identifier, in hex.
void skid_tail(const struct x509_certificate *cert, char *out)
{
	bin2hex(out, static_cast<const u8 *>(cert->raw_skid) + cert->raw_skid_size - 2, 2);
	out[4] = 0;
}

} // namespace

OVTEST(x509, name_rule)
{
	static const unsigned char cn_oid[] = {0x55, 0x04, 0x03};
	static const unsigned char o_oid[] = {0x55, 0x04, 0x0a};
	static const unsigned char email_oid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x01};
	static const struct {
		const char *cn, *o, *email;
		const char *name;
	} rows[] = {
		{"Acme Code Signing", "Acme", nullptr, "Acme Code Signing"},
		{"Example Signing Key", "Example Corp", nullptr, "Example Signing Key"},
		{"Key 1", "Org", nullptr, "Org: Key 1"},
		{"Key 1", nullptr, nullptr, "Key 1"},
		{nullptr, "Org", "a@b.example", "Org"},
		{nullptr, nullptr, "a@b.example", "a@b.example"},
		{nullptr, nullptr, nullptr, ""},
	};
	static char text[600];
	for (const auto &r : rows) {
		t->context = r.name;
		struct x509_certificate cert = {};
		struct x509_parse_context ctx = {};
		ctx.cert = &cert;
		ctx.data = reinterpret_cast<unsigned long>(text);
		size_t at = 0;
		const struct {
			const char *value;
			const unsigned char *oid;
			size_t oidlen;
		} attrs[] = {{r.o, o_oid, 3}, {r.cn, cn_oid, 3}, {r.email, email_oid, 9}};
		for (const auto &a : attrs) {
			if (!a.value)
				continue;
			size_t n = strlen(a.value);
			memcpy(text + at, a.value, n);
			x509_note_OID(&ctx, 2, ASN1_OID, a.oid, a.oidlen);
			x509_extract_name_segment(&ctx, 2, ASN1_UTF8STR, text + at, n);
			at += n;
		}
		ASSERT_EQ(x509_note_subject(&ctx, 2, 0x30, text, at), 0);
		EXPECT_STREQ(cert.subject, r.name);
		EXPECT_EQ(x509_note_subject(&ctx, 2, 0x30, text, at), -EINVAL);
		kfree(cert.subject);
	}
	// Common names of 256 bytes and more keep their whole length.
	static const size_t lengths[] = {255, 256, 300};
	for (size_t len : lengths) {
		struct x509_certificate cert = {};
		struct x509_parse_context ctx = {};
		ctx.cert = &cert;
		ctx.data = reinterpret_cast<unsigned long>(text);
		memset(text, 'n', len);
		x509_note_OID(&ctx, 2, ASN1_OID, cn_oid, 3);
		x509_extract_name_segment(&ctx, 3, ASN1_UTF8STR, text, len);
		ASSERT_EQ(x509_note_subject(&ctx, 4, 0x30, text, len), 0);
		EXPECT_EQ(strlen(cert.subject), len);
		kfree(cert.subject);
	}
}

OVTEST(x509, time_rule)
{
	static const struct {
		const char *text;
		unsigned char tag;
		int result;
		time64_t t;
	} rows[] = {
		{"491231235959Z", ASN1_UNITIM, 0, 2524607999LL},
		{"500101000000Z", ASN1_UNITIM, -EBADMSG, 0},
		{"700101000000Z", ASN1_UNITIM, 0, 0},
		{"20500101000000Z", ASN1_GENTIM, 0, 2524608000LL},
		{"20491231235959Z", ASN1_GENTIM, -EBADMSG, 0},
		{"240229000000Z", ASN1_UNITIM, 0, 1709164800LL},
		{"230229000000Z", ASN1_UNITIM, -EBADMSG, 0},
		{"000229000000Z", ASN1_UNITIM, 0, 951782400LL},
		{"21000229000000Z", ASN1_GENTIM, -EBADMSG, 0},
		{"240101240000Z", ASN1_UNITIM, 0, 1704153600LL},
		{"240101235960Z", ASN1_UNITIM, 0, 1704153600LL},
		{"240101250000Z", ASN1_UNITIM, -EBADMSG, 0},
		{"2401012359Z", ASN1_UNITIM, -EBADMSG, 0},
		{"240101235959+0100", ASN1_UNITIM, -EBADMSG, 0},
		{"24010123595aZ", ASN1_UNITIM, -EBADMSG, 0},
		{"240101235959Z", ASN1_PRNSTR, -EBADMSG, 0},
	};
	for (const auto &r : rows) {
		t->context = r.text;
		time64_t when = -1;
		EXPECT_EQ(x509_decode_time(&when, 2, r.tag, reinterpret_cast<const unsigned char *>(r.text),
					   strlen(r.text)),
			  r.result);
		if (r.result == 0)
			EXPECT_EQ(when, r.t);
	}
}

OVTEST(x509, certificates)
{
	setup();
	struct x509_certificate *ca = parse(fixture_ca_der);
	ASSERT_TRUE(!IS_ERR(ca));
	EXPECT_TRUE(ca->self_signed);
	EXPECT_STREQ(ca->subject, "Ovrin Test CA");
	EXPECT_STREQ(ca->issuer, "Ovrin Test CA");
	EXPECT_TRUE(ca->skid != nullptr);
	EXPECT_STREQ(ca->sig->hash_algo, "sha256");
	EXPECT_EQ(ca->sig->digest_size, 32u);

	struct x509_certificate *leaf = parse(fixture_leaf_der);
	ASSERT_TRUE(!IS_ERR(leaf));
	EXPECT_FALSE(leaf->self_signed);
	EXPECT_STREQ(leaf->subject, "Ovrin Test Leaf");
	// The authority key identifier names the CA both ways.
	EXPECT_TRUE(asymmetric_key_id_same(leaf->sig->auth_ids[1], ca->skid));
	EXPECT_TRUE(asymmetric_key_id_same(leaf->sig->auth_ids[0], ca->id));
	EXPECT_EQ(public_key_verify_signature(ca->pub, leaf->sig), 0);
	EXPECT_NE(public_key_verify_signature(leaf->pub, leaf->sig), 0);
	EXPECT_GT(leaf->valid_to, leaf->valid_from);

	struct x509_certificate *v1 = parse(fixture_v1_der);
	ASSERT_TRUE(!IS_ERR(v1));
	EXPECT_TRUE(v1->skid == nullptr);
	EXPECT_STREQ(v1->sig->hash_algo, "sha1");
	EXPECT_EQ(v1->sig->digest_size, 20u);
	EXPECT_EQ(public_key_verify_signature(ca->pub, v1->sig), 0);

	x509_free_certificate(ca);
	x509_free_certificate(leaf);
	x509_free_certificate(v1);
}

OVTEST(x509, broken_certificates)
{
	setup();
	static unsigned char cert[sizeof fixture_ca_der];
	// The outer signature algorithm is the last sha256WithRSAEncryption.
	static const unsigned char sha256rsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};
	size_t outer = 0;
	for (size_t i = 0; i + sizeof sha256rsa <= sizeof cert; i++)
		if (memcmp(fixture_ca_der + i, sha256rsa, sizeof sha256rsa) == 0)
			outer = i;
	ASSERT_TRUE(outer > 100);

	memcpy(cert, fixture_ca_der, sizeof cert);
	cert[outer + 8] = 0x05; // sha1WithRSAEncryption
	EXPECT_EQ(PTR_ERR(x509_cert_parse(cert, sizeof cert)), -EINVAL);

	memcpy(cert, fixture_ca_der, sizeof cert);
	cert[sizeof cert - 1] ^= 0x01; // the self-signature's last byte
	struct x509_certificate *forged = x509_cert_parse(cert, sizeof cert);
	EXPECT_TRUE(IS_ERR(forged));

	EXPECT_EQ(PTR_ERR(x509_cert_parse(fixture_ca_der, sizeof fixture_ca_der - 1)), -EBADMSG);
	EXPECT_EQ(PTR_ERR(x509_cert_parse(fixture_ca_der, 70000)), -EMSGSIZE);
}

OVTEST(x509, subject_key_identifier_forms)
{
	static const unsigned char skid_oid[] = {0x55, 0x1d, 0x0e};
	static unsigned char value[140];
	const struct {
		const char *what;
		size_t len;
		unsigned char tag, l0, l1;
		int result;
	} rows[] = {
		{"short form", 22, 0x04, 20, 0, 0},
		{"long form (128 bytes)", 131, 0x04, 0x81, 128, -EBADMSG},
		{"length not filling the value", 22, 0x04, 19, 0, -EBADMSG},
		{"not an OCTET STRING", 22, 0x03, 20, 0, -EBADMSG},
		{"too short", 2, 0x04, 0, 0, -EBADMSG},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		struct x509_certificate cert = {};
		struct x509_parse_context ctx = {};
		ctx.cert = &cert;
		value[0] = r.tag;
		value[1] = r.l0;
		value[2] = r.l1;
		x509_note_OID(&ctx, 2, ASN1_OID, skid_oid, sizeof skid_oid);
		EXPECT_EQ(x509_process_extension(&ctx, 2, ASN1_OTS, value, r.len), r.result);
		if (r.result == 0) {
			EXPECT_EQ(cert.raw_skid_size, 20u);
			// A second one in the same certificate.
			EXPECT_EQ(x509_process_extension(&ctx, 2, ASN1_OTS, value, r.len), -EBADMSG);
		}
		kfree(cert.skid);
	}
}

OVTEST(asymmetric, ca_keys_option)
{
	static const struct {
		const char *value;
		const char *logged;
	} rows[] = {
		{"id:", "ASYM: Missing or invalid ca_keys id"},
		{"id:0", "ASYM: Missing or invalid ca_keys id"},
		{"id:0011223344556677889900", "ASYM: Missing or invalid ca_keys id"},
		{"id:zz", "ASYM: Unparsable ca_keys id hex string"},
	};
	for (const auto &r : rows) {
		t->context = r.value;
		char text[32];
		strscpy(text, r.value, sizeof text);
		ovtest_capture_start();
		EXPECT_EQ(ca_keys_setup(text), 1);
		ovtest_capture_stop();
		EXPECT_LOGGED(r.logged);
	}
}

OVTEST(asymmetric, keys_from_certificates)
{
	setup();
	struct key *ring = make_keyring("asym-keys");
	ASSERT_TRUE(!IS_ERR(ring));
	struct x509_certificate *leaf = parse(fixture_leaf_der);
	ASSERT_TRUE(!IS_ERR(leaf));

	key_ref_t ref = add_cert(ring, fixture_leaf_der, sizeof fixture_leaf_der);
	ASSERT_TRUE(!IS_ERR(ref));
	struct key *key = key_ref_to_ptr(ref);
	char want[128] = "Ovrin Test Leaf: ";
	bin2hex(want + strlen(want), leaf->raw_skid, leaf->raw_skid_size)[0] = 0;
	EXPECT_STREQ(key->description, want);

	// /proc/keys: the subtype, the last four bytes of the key identifier.
	char buf[256];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf;
	key->type->describe(key, &m);
	buf[m.count] = 0;
	char tail[16] = "X509.rsa ";
	bin2hex(tail + 9, static_cast<const u8 *>(leaf->raw_skid) + leaf->raw_skid_size - 4, 4)[0] = 0;
	strcat(tail, " []");
	EXPECT_TRUE(strstr(buf, tail) != nullptr);

	// A query through the public-key subtype.
	struct kernel_pkey_params params = {};
	struct kernel_pkey_query info = {};
	params.key = key;
	params.encoding = "pkcs1";
	params.hash_algo = "sha256";
	EXPECT_EQ(query_asymmetric_key(&params, &info), 0);
	EXPECT_EQ(info.key_size, 2048u);
	EXPECT_EQ(info.max_sig_size, 256);
	EXPECT_EQ(info.supported_ops, 0x9u);
	params.encoding = "oaep";
	EXPECT_EQ(query_asymmetric_key(&params, &info), -ENOPKG);
	key_ref_put(ref);

	// A version-1 certificate is described by its serial number.
	ref = add_cert(ring, fixture_v1_der, sizeof fixture_v1_der);
	ASSERT_TRUE(!IS_ERR(ref));
	EXPECT_STREQ(key_ref_to_ptr(ref)->description, "Ovrin Test Leaf: 0a0b0c");
	key_ref_put(ref);

	EXPECT_EQ(PTR_ERR(add_cert(ring, fixture_leaf_der, 0)), -EINVAL);
	EXPECT_EQ(PTR_ERR(add_cert(ring, fixture_message_txt, sizeof fixture_message_txt)), -EBADMSG);
	x509_free_certificate(leaf);
	key_put(ring);
}

OVTEST(asymmetric, search_criteria)
{
	setup();
	struct key *ring = make_keyring("asym-search");
	ASSERT_TRUE(!IS_ERR(ring));
	struct x509_certificate *leaf = parse(fixture_leaf_der);
	ASSERT_TRUE(!IS_ERR(leaf));
	key_ref_t ref = add_cert(ring, fixture_leaf_der, sizeof fixture_leaf_der);
	ASSERT_TRUE(!IS_ERR(ref));

	char partial[16] = "id:", exact[80] = "ex:", part_exact[16] = "ex:";
	skid_tail(leaf, partial + 3);
	skid_tail(leaf, part_exact + 3);
	bin2hex(exact + 3, leaf->raw_skid, leaf->raw_skid_size)[0] = 0;
	const struct {
		const char *criterion;
		long result; // 0: found
	} rows[] = {
		{partial, 0},	     {exact, 0},	 {part_exact, -EAGAIN}, {"id:", -EINVAL},
		{"id:abc", -EINVAL}, {"id:zz", -EINVAL}, {"0a0b", -EAGAIN},
	};
	for (const auto &r : rows) {
		t->context = r.criterion;
		key_ref_t found = keyring_search(make_key_ref(ring, true), &key_type_asymmetric, r.criterion, true);
		EXPECT_EQ(IS_ERR(found) ? PTR_ERR(found) : 0L, r.result);
		if (!IS_ERR(found)) {
			EXPECT_EQ(key_ref_to_ptr(found), key_ref_to_ptr(ref));
			key_ref_put(found);
		}
	}
	// By identifier: the leaf's own, and one that is nowhere.
	struct key *key = find_asymmetric_key(ring, leaf->skid, nullptr, false);
	EXPECT_EQ(key, key_ref_to_ptr(ref));
	if (!IS_ERR(key))
		key_put(key);
	EXPECT_EQ(PTR_ERR(find_asymmetric_key(ring, leaf->sig->auth_ids[1], nullptr, false)), -ENOKEY);
	key_ref_put(ref);
	x509_free_certificate(leaf);
	key_put(ring);
}

OVTEST(asymmetric, keyrings_restricted_to_a_ca)
{
	setup();
	struct key *holder = make_keyring("asym-ca-holder");
	struct key *ring = make_keyring("asym-restricted");
	ASSERT_TRUE(!IS_ERR(holder) && !IS_ERR(ring));
	key_ref_t ca = add_cert(holder, fixture_ca_der, sizeof fixture_ca_der);
	ASSERT_TRUE(!IS_ERR(ca));

	char restriction[48];
	const struct {
		const char *text;
		int result;
	} texts[] = {
		{"key_or_keyring:0", -ENOKEY},	     {"key_or_keyring", -EINVAL}, {"key_or_keyring:x1", -EINVAL},
		{"key_or_keyring:1:links", -EINVAL}, {"some_other", -EINVAL},
	};
	for (const auto &r : texts) {
		t->context = r.text;
		EXPECT_EQ(keyring_restrict(make_key_ref(ring, true), "asymmetric", r.text), r.result);
	}
	snprintf(restriction, sizeof restriction, "key_or_keyring:%#x", key_serial(key_ref_to_ptr(ca)));
	ASSERT_EQ(keyring_restrict(make_key_ref(ring, true), "asymmetric", restriction), 0);

	key_ref_t leaf = add_cert(ring, fixture_leaf_der, sizeof fixture_leaf_der);
	EXPECT_TRUE(!IS_ERR(leaf));
	if (!IS_ERR(leaf))
		key_ref_put(leaf);
	EXPECT_EQ(PTR_ERR(add_cert(ring, fixture_other_der, sizeof fixture_other_der)), -ENOKEY);
	// The CA's own certificate names itself as signer.
	key_ref_t self = add_cert(ring, fixture_ca_der, sizeof fixture_ca_der);
	EXPECT_TRUE(!IS_ERR(self));
	if (!IS_ERR(self))
		key_ref_put(self);

	// Chained, with no key: only what the keyring's own keys signed,
	// and it holds none.  Chained to the holder keyring: what the CA in
	// it signed.
	struct key *chain = make_keyring("asym-chain");
	ASSERT_TRUE(!IS_ERR(chain));
	ASSERT_EQ(keyring_restrict(make_key_ref(chain, true), "asymmetric", "key_or_keyring:0:chain"), 0);
	EXPECT_EQ(PTR_ERR(add_cert(chain, fixture_leaf_der, sizeof fixture_leaf_der)), -ENOKEY);
	struct key *chain2 = make_keyring("asym-chain2");
	ASSERT_TRUE(!IS_ERR(chain2));
	snprintf(restriction, sizeof restriction, "key_or_keyring:%d:chain", key_serial(holder));
	ASSERT_EQ(keyring_restrict(make_key_ref(chain2, true), "asymmetric", restriction), 0);
	leaf = add_cert(chain2, fixture_leaf_der, sizeof fixture_leaf_der);
	EXPECT_TRUE(!IS_ERR(leaf));
	if (!IS_ERR(leaf))
		key_ref_put(leaf);
	EXPECT_EQ(PTR_ERR(add_cert(chain2, fixture_other_der, sizeof fixture_other_der)), -ENOKEY);
	key_put(chain2);
	key_ref_put(ca);
	key_put(chain);
	key_put(ring);
	key_put(holder);
}
