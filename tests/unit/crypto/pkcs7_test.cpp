// PKCS#7 messages made with openssl cms (tests/fixtures/keys), detached,
// signed by the leaf certificate they carry, with and without
// authenticated attributes: parsing and its version and attribute rules,
// verification for each purpose, the signing-time window, trust against
// keyrings, the detached-signature check of the system keyrings, and the
// blacklist.
#include "crypto_fixture.h"

#include <ovrin/crypto/pkcs7.h>
#include <ovrin/hex.h>
#include <ovrin/key.h>
#include <ovrin/verification.h>

#include <tests/fixtures/keys/certs.h>

namespace {

void setup()
{
	cryptotest::setup_keys();
}

struct key *make_keyring(const char *desc)
{
	const struct cred *cred = current_cred();
	return keyring_alloc(desc, cred->fsuid, cred->fsgid, cred, 0x3f3f0000, KEY_ALLOC_NOT_IN_QUOTA, nullptr,
			     nullptr);
}

// A keyring holding one certificate's key.
struct key *ring_with(const char *desc, const void *der, size_t len)
{
	struct key *ring = make_keyring(desc);
	if (IS_ERR(ring))
		return nullptr;
	key_ref_t ref = key_create_or_update(make_key_ref(ring, true), "asymmetric", nullptr, der, len, KEY_PERM_UNDEF,
					     KEY_ALLOC_NOT_IN_QUOTA);
	if (IS_ERR(ref)) {
		key_put(ring);
		return nullptr;
	}
	key_ref_put(ref);
	return ring;
}

template <size_t N>
struct pkcs7_message *parse(const unsigned char (&der)[N])
{
	return pkcs7_parse_message(der, N);
}

// The first occurrence of needle in hay at or after from, or -1.
long find(const u8 *hay, size_t n, const u8 *needle, size_t m, size_t from = 0)
{
	for (size_t i = from; i + m <= n; i++)
		if (memcmp(hay + i, needle, m) == 0)
			return static_cast<long>(i);
	return -1;
}

} // namespace

OVTEST(pkcs7, parsing)
{
	setup();
	const struct {
		const char *what;
		const u8 *der;
		size_t len;
		bool authattrs;
	} rows[] = {
		{"with attributes", fixture_message_p7s, sizeof fixture_message_p7s, true},
		{"without attributes", fixture_message_p7s_noattr, sizeof fixture_message_p7s_noattr, false},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		struct pkcs7_message *msg = pkcs7_parse_message(r.der, r.len);
		ASSERT_TRUE(!IS_ERR(msg));
		EXPECT_EQ(msg->have_authattrs, r.authattrs);
		EXPECT_EQ(msg->data_type, OID_data);
		EXPECT_EQ(msg->version, 1);
		ASSERT_TRUE(msg->certs != nullptr);
		EXPECT_STREQ(msg->certs->subject, "Ovrin Test Leaf");
		ASSERT_TRUE(msg->signed_infos != nullptr);
		EXPECT_TRUE(msg->signed_infos->next == nullptr);
		EXPECT_STREQ(msg->signed_infos->sig->hash_algo, "sha256");
		EXPECT_TRUE(asymmetric_key_id_same(msg->signed_infos->sig->auth_ids[0], msg->certs->id));
		const void *data;
		size_t len;
		EXPECT_EQ(pkcs7_get_content_data(msg, &data, &len, nullptr), -ENODATA);
		pkcs7_free_message(msg);
	}
	EXPECT_EQ(PTR_ERR(pkcs7_parse_message(fixture_message_p7s, sizeof fixture_message_p7s - 1)), -EBADMSG);
	EXPECT_EQ(PTR_ERR(parse(fixture_message_p7s_smimecap)), -EKEYREJECTED);
	EXPECT_EQ(PTR_ERR(pkcs7_parse_message(fixture_leaf_der, sizeof fixture_leaf_der)), -EBADMSG);
}

OVTEST(pkcs7, an_indefinite_length_certificate)
{
	setup();
	// The CA certificate re-encoded with an indefinite outer length:
	// 30 80 <content> 00 00, as the decoder hands it to the action.
	static u8 buf[sizeof fixture_ca_der + 2];
	ASSERT_EQ(fixture_ca_der[1], 0x82);
	size_t content = sizeof fixture_ca_der - 4;
	buf[0] = 0x30;
	buf[1] = 0x80;
	memcpy(buf + 2, fixture_ca_der + 4, content);
	buf[2 + content] = 0;
	buf[3 + content] = 0;
	struct pkcs7_message msg = {};
	struct pkcs7_parse_context ctx = {};
	ctx.msg = &msg;
	ctx.ppcerts = &ctx.certs;
	ctx.data = reinterpret_cast<unsigned long>(buf);
	ASSERT_EQ(pkcs7_extract_cert(&ctx, 2, 0x30, buf + 2, content + 2), 0);
	ASSERT_TRUE(ctx.certs != nullptr);
	EXPECT_EQ(ctx.certs->index, 1u);
	EXPECT_STREQ(ctx.certs->subject, "Ovrin Test CA");
	EXPECT_TRUE(ctx.certs->self_signed);
	// Without its end-of-contents octets it is cut short.
	EXPECT_EQ(pkcs7_extract_cert(&ctx, 2, 0x30, buf + 2, content), -EBADMSG);
	EXPECT_EQ(pkcs7_extract_cert(&ctx, 2, 0x31, buf + 2, content + 2), -EBADMSG);
	x509_free_certificate(ctx.certs);
}

OVTEST(pkcs7, version_pairs)
{
	setup();
	static u8 msg[sizeof fixture_message_p7s_noattr];
	static const u8 v1[] = {0x02, 0x01, 0x01};
	const u8 *base = fixture_message_p7s_noattr;
	// SignedData's version comes first; the SignerInfo's follows the
	// carried certificate.
	long sd = find(base, sizeof msg, v1, 3);
	long cert = find(base, sizeof msg, fixture_leaf_der, sizeof fixture_leaf_der);
	ASSERT_TRUE(sd > 0 && cert > sd);
	long si = find(base, sizeof msg, v1, 3, static_cast<size_t>(cert) + sizeof fixture_leaf_der);
	ASSERT_TRUE(si > cert);
	const struct {
		u8 signed_data, signer_info;
		long result;
	} rows[] = {
		{1, 1, 0}, {3, 1, -EBADMSG}, {1, 3, -EBADMSG}, {2, 1, -EINVAL}, {3, 2, -EINVAL},
	};
	for (const auto &r : rows) {
		memcpy(msg, base, sizeof msg);
		msg[sd + 2] = r.signed_data;
		msg[si + 2] = r.signer_info;
		struct pkcs7_message *m = pkcs7_parse_message(msg, sizeof msg);
		EXPECT_EQ(IS_ERR(m) ? PTR_ERR(m) : 0L, r.result);
		if (!IS_ERR(m))
			pkcs7_free_message(m);
	}
}

OVTEST(pkcs7, attribute_rules)
{
	setup();
	static const u8 data_oid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
	static const u8 signed_oid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02};
	struct pkcs7_message msg = {};
	struct pkcs7_signed_info sinfo = {};
	struct pkcs7_parse_context ctx = {};
	msg.data_type = OID_data;
	ctx.msg = &msg;
	ctx.sinfo = &sinfo;
	ctx.last_oid = OID_contentType;
	EXPECT_EQ(pkcs7_sig_note_authenticated_attr(&ctx, 2, ASN1_OID, data_oid, sizeof data_oid), 0);
	// A second contentType, or a second value of it.
	EXPECT_EQ(pkcs7_sig_note_authenticated_attr(&ctx, 2, ASN1_OID, data_oid, sizeof data_oid), -EKEYREJECTED);
	sinfo.aa_set = 0;
	EXPECT_EQ(pkcs7_sig_note_authenticated_attr(&ctx, 2, ASN1_OID, signed_oid, sizeof signed_oid), -EBADMSG);
	ctx.last_oid = OID_messageDigest;
	EXPECT_EQ(pkcs7_sig_note_authenticated_attr(&ctx, 2, ASN1_INT, data_oid, 4), -EBADMSG);
	ctx.last_oid = OID_msSpOpusInfo;
	EXPECT_EQ(pkcs7_sig_note_authenticated_attr(&ctx, 2, 0x30, data_oid, 4), -EKEYREJECTED);
	// Without a messageDigest the attribute set is incomplete.
	sinfo.aa_set = 1;
	EXPECT_EQ(pkcs7_sig_note_set_of_authattrs(&ctx, 4, 0xa0, data_oid, 4), -EBADMSG);
}

OVTEST(pkcs7, verification)
{
	setup();
	static u8 tampered[sizeof fixture_message_txt];
	memcpy(tampered, fixture_message_txt, sizeof tampered);
	tampered[0] ^= 0x20;
	const struct {
		const char *what;
		const u8 *der;
		size_t len;
		const u8 *data;
		enum key_being_used_for usage;
		int result;
	} rows[] = {
		{"attributes, unspecified", fixture_message_p7s, sizeof fixture_message_p7s, fixture_message_txt,
		 VERIFYING_UNSPECIFIED_SIGNATURE, 0},
		{"plain, unspecified", fixture_message_p7s_noattr, sizeof fixture_message_p7s_noattr,
		 fixture_message_txt, VERIFYING_UNSPECIFIED_SIGNATURE, 0},
		{"attributes, firmware", fixture_message_p7s, sizeof fixture_message_p7s, fixture_message_txt,
		 VERIFYING_FIRMWARE_SIGNATURE, 0},
		{"plain, module", fixture_message_p7s_noattr, sizeof fixture_message_p7s_noattr, fixture_message_txt,
		 VERIFYING_MODULE_SIGNATURE, 0},
		{"attributes, module", fixture_message_p7s, sizeof fixture_message_p7s, fixture_message_txt,
		 VERIFYING_MODULE_SIGNATURE, -EKEYREJECTED},
		{"plain, firmware", fixture_message_p7s_noattr, sizeof fixture_message_p7s_noattr, fixture_message_txt,
		 VERIFYING_FIRMWARE_SIGNATURE, -EKEYREJECTED},
		{"attributes, kexec", fixture_message_p7s, sizeof fixture_message_p7s, fixture_message_txt,
		 VERIFYING_KEXEC_PE_SIGNATURE, -EKEYREJECTED},
		{"key signature usage", fixture_message_p7s, sizeof fixture_message_p7s, fixture_message_txt,
		 VERIFYING_KEY_SIGNATURE, -EINVAL},
		{"attributes, other data", fixture_message_p7s, sizeof fixture_message_p7s, tampered,
		 VERIFYING_UNSPECIFIED_SIGNATURE, -EKEYREJECTED},
		{"plain, other data", fixture_message_p7s_noattr, sizeof fixture_message_p7s_noattr, tampered,
		 VERIFYING_UNSPECIFIED_SIGNATURE, -EKEYREJECTED},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		struct pkcs7_message *msg = pkcs7_parse_message(r.der, r.len);
		ASSERT_TRUE(!IS_ERR(msg));
		ASSERT_EQ(pkcs7_supply_detached_data(msg, r.data, sizeof fixture_message_txt), 0);
		EXPECT_EQ(pkcs7_supply_detached_data(msg, r.data, sizeof fixture_message_txt), -EINVAL);
		EXPECT_EQ(pkcs7_verify(msg, r.usage), r.result);
		if (r.result == 0)
			EXPECT_EQ(msg->signed_infos->signer, msg->certs);
		pkcs7_free_message(msg);
	}
}

OVTEST(pkcs7, digest_covers_a_set_of_the_attributes)
{
	setup();
	struct pkcs7_message *msg = parse(fixture_message_p7s);
	ASSERT_TRUE(!IS_ERR(msg));
	pkcs7_supply_detached_data(msg, fixture_message_txt, sizeof fixture_message_txt);
	ASSERT_EQ(pkcs7_verify(msg, VERIFYING_UNSPECIFIED_SIGNATURE), 0);
	struct pkcs7_signed_info *sinfo = msg->signed_infos;
	static u8 buf[1024];
	ASSERT_TRUE(sinfo->authattrs_len + 1 <= sizeof buf);
	u8 want[32], as_tagged[32];
	buf[0] = 0x31;
	memcpy(buf + 1, sinfo->authattrs, sinfo->authattrs_len);
	ASSERT_EQ(cryptotest::shash_digest("sha256", buf, sinfo->authattrs_len + 1, want), 0);
	buf[0] = 0xa0;
	ASSERT_EQ(cryptotest::shash_digest("sha256", buf, sinfo->authattrs_len + 1, as_tagged), 0);
	EXPECT_EQ(memcmp(sinfo->sig->digest, want, 32), 0);
	EXPECT_NE(memcmp(sinfo->sig->digest, as_tagged, 32), 0);
	pkcs7_free_message(msg);
}

OVTEST(pkcs7, signing_time_window)
{
	setup();
	const long deltas[] = {0, 1};
	for (long delta : deltas) {
		struct pkcs7_message *msg = parse(fixture_message_p7s);
		ASSERT_TRUE(!IS_ERR(msg));
		pkcs7_supply_detached_data(msg, fixture_message_txt, sizeof fixture_message_txt);
		struct pkcs7_signed_info *sinfo = msg->signed_infos;
		ASSERT_TRUE(sinfo->aa_set & (1UL << sinfo_has_signing_time));
		sinfo->signing_time = msg->certs->valid_to + delta;
		EXPECT_EQ(pkcs7_verify(msg, VERIFYING_UNSPECIFIED_SIGNATURE), delta ? -EKEYREJECTED : 0);
		pkcs7_free_message(msg);
	}
}

OVTEST(pkcs7, trust)
{
	setup();
	struct key *with_ca = ring_with("p7-ca", fixture_ca_der, sizeof fixture_ca_der);
	struct key *with_leaf = ring_with("p7-leaf", fixture_leaf_der, sizeof fixture_leaf_der);
	struct key *with_other = ring_with("p7-other", fixture_other_der, sizeof fixture_other_der);
	struct key *empty = make_keyring("p7-empty");
	ASSERT_TRUE(with_ca && with_leaf && with_other && !IS_ERR(empty));
	const struct {
		const char *what;
		struct key *ring;
		int result;
	} rows[] = {
		{"the CA that signed the signer", with_ca, 0},
		{"the signer itself", with_leaf, 0},
		{"an unrelated key", with_other, -ENOKEY},
		{"nothing", empty, -ENOKEY},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		EXPECT_EQ(verify_pkcs7_signature(fixture_message_txt, sizeof fixture_message_txt, fixture_message_p7s,
						 sizeof fixture_message_p7s, r.ring, VERIFYING_UNSPECIFIED_SIGNATURE,
						 nullptr, nullptr),
			  r.result);
	}
	// The system keyrings hold nothing this message chains to.
	EXPECT_EQ(verify_pkcs7_signature(fixture_message_txt, sizeof fixture_message_txt, fixture_message_p7s,
					 sizeof fixture_message_p7s, VERIFY_USE_SECONDARY_KEYRING,
					 VERIFYING_UNSPECIFIED_SIGNATURE, nullptr, nullptr),
		  -ENOKEY);
	EXPECT_EQ(verify_pkcs7_signature(fixture_message_txt, sizeof fixture_message_txt, fixture_message_p7s,
					 sizeof fixture_message_p7s, VERIFY_USE_PLATFORM_KEYRING,
					 VERIFYING_UNSPECIFIED_SIGNATURE, nullptr, nullptr),
		  -ENOKEY);
	// Data for a message that already has its content.
	struct pkcs7_message *msg = parse(fixture_message_p7s);
	ASSERT_TRUE(!IS_ERR(msg));
	pkcs7_supply_detached_data(msg, fixture_message_txt, sizeof fixture_message_txt);
	EXPECT_EQ(verify_pkcs7_message_sig(fixture_message_txt, sizeof fixture_message_txt, msg, with_ca,
					   VERIFYING_UNSPECIFIED_SIGNATURE, nullptr, nullptr),
		  -EBADMSG);
	pkcs7_free_message(msg);
	// A key of the keyring that the signature does not verify with.
	struct pkcs7_message *bad = parse(fixture_message_p7s_noattr);
	ASSERT_TRUE(!IS_ERR(bad));
	pkcs7_supply_detached_data(bad, fixture_message_txt, sizeof fixture_message_txt);
	ASSERT_EQ(pkcs7_verify(bad, VERIFYING_UNSPECIFIED_SIGNATURE), 0);
	bad->signed_infos->sig->digest[0] ^= 1;
	EXPECT_EQ(pkcs7_validate_trust(bad, with_leaf), -EKEYREJECTED);
	pkcs7_free_message(bad);
	key_put(with_ca);
	key_put(with_leaf);
	key_put(with_other);
	key_put(empty);
}

OVTEST(system_keyrings, blacklist)
{
	setup();
	struct key *saved = blacklist_keyring;
	struct key *ring = make_keyring("bl-test");
	ASSERT_TRUE(!IS_ERR(ring));
	const struct {
		const char *desc;
		size_t datalen;
		bool ok;
	} rows[] = {
		{"tbs:", 0, false}, {"tbs:abc", 0, false}, {":00", 0, false},	  {"tbs:zz", 0, false},
		{"tbs", 0, false},  {"tbs:00ff", 0, true}, {"bin:ABCD", 0, true}, {"bin:0102", 2, false},
	};
	for (const auto &r : rows) {
		t->context = r.desc;
		key_ref_t ref =
			key_create_or_update(make_key_ref(ring, true), "blacklist", r.desc, r.datalen ? "xx" : nullptr,
					     r.datalen, KEY_PERM_UNDEF, KEY_ALLOC_NOT_IN_QUOTA);
		EXPECT_EQ(IS_ERR(ref) ? PTR_ERR(ref) : 0L, r.ok ? 0L : -EINVAL);
		if (!IS_ERR(ref))
			key_ref_put(ref);
	}
	// Marking and querying, on a keyring of the test's own.
	blacklist_keyring = ring;
	static const u8 bin[] = {0x01, 0x02}, tbs[] = {0x03, 0x04};
	EXPECT_EQ(mark_hash_blacklisted("bin:0102"), 0);
	EXPECT_EQ(mark_hash_blacklisted("tbs:0304"), 0);
	EXPECT_EQ(is_binary_blacklisted(bin, 2), -EPERM);
	EXPECT_EQ(is_binary_blacklisted(tbs, 2), 0);
	EXPECT_EQ(is_hash_blacklisted(tbs, 2, "tbs"), -EKEYREJECTED);

	// A blacklisted certificate parses but cannot become a key.
	struct x509_certificate *cert = x509_cert_parse(fixture_other_der, sizeof fixture_other_der);
	ASSERT_TRUE(!IS_ERR(cert));
	char desc[80] = "tbs:";
	*bin2hex(desc + 4, cert->sig->digest, cert->sig->digest_size) = 0;
	x509_free_certificate(cert);
	EXPECT_EQ(mark_hash_blacklisted(desc), 0);
	cert = x509_cert_parse(fixture_other_der, sizeof fixture_other_der);
	ASSERT_TRUE(!IS_ERR(cert));
	EXPECT_TRUE(cert->blacklisted);
	x509_free_certificate(cert);
	EXPECT_EQ(PTR_ERR(key_create_or_update(make_key_ref(ring, true), "asymmetric", nullptr, fixture_other_der,
					       sizeof fixture_other_der, KEY_PERM_UNDEF, KEY_ALLOC_NOT_IN_QUOTA)),
		  -EKEYREJECTED);
	blacklist_keyring = saved;
	key_put(ring);
}

OVTEST(system_keyrings, secondary_admits_only_trusted_signers)
{
	setup();
	EXPECT_TRUE(builtin_trusted_keys && secondary_trusted_keys && blacklist_keyring);
	EXPECT_STREQ(secondary_trusted_keys->description, ".secondary_trusted_keys");
	// Nothing trusted signed these.
	EXPECT_EQ(PTR_ERR(key_create_or_update(make_key_ref(secondary_trusted_keys, true), "asymmetric", nullptr,
					       fixture_ca_der, sizeof fixture_ca_der, KEY_PERM_UNDEF,
					       KEY_ALLOC_NOT_IN_QUOTA)),
		  -ENOKEY);
	// The built-in keyring may be linked there again.
	EXPECT_EQ(key_link(secondary_trusted_keys, builtin_trusted_keys), 0);
	ovtest_capture_start();
	load_system_certificate_list();
	ovtest_capture_stop();
	EXPECT_LOGGED("Loading compiled-in X.509 certificates");
	EXPECT_FALSE(ovtest_captured_contains("Loaded X.509 cert"));
}
