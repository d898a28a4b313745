// AppArmor's packed policy: each fault of a stream refused with its own
// record (and a refused stream leaving nothing behind), what an accepted
// stream's profiles hold, start states that must name a state, limits too
// large for the system, and the kept, hashed copy of the stream.
#include "ovtest.h"

#include <ovrin/crypto/hash.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/resource.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

#include "../crypto/crypto_fixture.h"
#include "../kernel/audit_fixture.h"
#include "../mm/slab_hooks.h"
#include "apparmor_policy_fixture.h"
#include "security/apparmor/policy.h"

using namespace aapol_test;

namespace {

// Audit queued for the test, the built-in automata, and SHA-1 hashing.
struct policy_scene {
	audittest::audit_scene audit;
	bool own_engine = false;
	int level = aa_g_rawdata_compression_level;

	policy_scene()
	{
		if (!nulldfa)
			own_engine = aa_setup_dfa_engine() == 0;
		if (!aa_hash_size()) {
			cryptotest::setup();
			int saved = apparmor_initialized;
			apparmor_initialized = 1;
			init_profile_hash();
			apparmor_initialized = saved;
		}
		audittest::audit_scene::drain();
	}
	~policy_scene()
	{
		aa_g_rawdata_compression_level = level;
		if (own_engine)
			aa_teardown_dfa_engine();
	}
};

// One unpack of what s holds.
struct load {
	struct aa_loaddata *data = nullptr;
	struct list_head list;
	const char *ns = nullptr;
	int error = 0;

	explicit load(const stream &s)
	{
		INIT_LIST_HEAD(&list);
		data = loaddata_of(s);
		error = aa_unpack(data, &list, &ns);
	}
	~load()
	{
		struct aa_load_ent *ent, *tmp;
		list_for_each_entry_safe(ent, tmp, &list, list) {
			list_del_init(&ent->list);
			aa_load_ent_free(ent);
		}
		kfree(ns);
		aa_put_loaddata(data);
	}
	struct aa_profile *profile(int n) const
	{
		struct aa_load_ent *ent;
		list_for_each_entry(ent, &list, list) {
			if (n-- == 0)
				return ent->new_;
		}
		return nullptr;
	}
	const char *ns_name(int n) const
	{
		struct aa_load_ent *ent;
		list_for_each_entry(ent, &list, list) {
			if (n-- == 0)
				return ent->ns_name;
		}
		return nullptr;
	}
};

alignas(8) constinit stream s;
constinit aadfa_test::fixture f;

// xtable entries as given (n bytes each, the last one the NUL).
void xtable(stream &w, int count, const char *entry = "/bin/t", size_t n = 7)
{
	w.open("xtable");
	w.array(u32(count));
	for (int i = 0; i < count; i++)
		w.strn(entry, n);
	w.array_end();
	w.close();
}

} // namespace

OVTEST(apparmor_policy, refused_streams_name_their_fault_and_leave_nothing)
{
	policy_scene scene;
	struct {
		const char *info;
		int error;
		void (*write)(stream &);
	} cases[] = {
		{"invalid profile format", -EPROTONOSUPPORT, [](stream &w) { w.profile(); }},
		{"unsupported interface version", -EPROTONOSUPPORT, [](stream &w) { w.header(4), w.profile(); }},
		{"unsupported interface version", -EPROTONOSUPPORT, [](stream &w) { w.header(9), w.profile(); }},
		// A later header is checked too.
		{"unsupported interface version", -EPROTONOSUPPORT,
		 [](stream &w) { w.header(5), w.profile("a"), w.header(0x809), w.profile("b"); }},
		{"invalid namespace name", -EPROTONOSUPPORT, [](stream &w) { w.header(5, ""), w.profile(); }},
		{"failed to unpack profile", -EPROTO, [](stream &w) { w.header(), w.str("p"); }},
		{"failed to unpack profile", -EPROTO, [](stream &w) { w.header(), w.profile(""); }},
		{"empty profile name", -EPROTO, [](stream &w) { w.header(), w.profile(":x:"); }},
		{"empty profile name", -EPROTO, [](stream &w) { w.header(), w.profile(":x"); }},
		{"bad xmatch", -EPROTO,
		 [](stream &w) {
			 w.header(), w.open("profile"), w.str("p");
			 f.init(4), f.magic = 1, w.dfa(f);
		 }},
		// Attachment matching starts in state 1, which must exist.
		{"bad xmatch", -EPROTO,
		 [](stream &w) {
			 w.header(), w.open("profile"), w.str("p");
			 f.init(1), w.dfa(f), w.u32v(0), w.flags(), w.caps(), w.close();
		 }},
		{"missing xmatch len", -EPROTO,
		 [](stream &w) {
			 w.header(), w.open("profile"), w.str("p");
			 small_dfa(f), w.dfa(f), w.flags(), w.caps(), w.close();
		 }},
		{"profile missing flags", -EPROTO,
		 [](stream &w) { w.header(), w.open("profile"), w.str("p"), w.caps(); }},
		{"failed to unpack profile flags", -EPROTO, [](stream &w) { w.header(), w.profile("p", 4); }},
		{"failed to unpack profile flags", -EPROTO,
		 [](stream &w) {
			 w.header(), w.open("profile"), w.str("p"), w.open("flags");
			 w.u32v(0), w.u32v(0), w.u32v(0), w.caps();
		 }},
		{"failed to unpack profile capabilities", -EPROTO,
		 [](stream &w) { w.header(), w.begin(), w.u32v(0), w.u32v(0), w.close(); }},
		{"failed to unpack upper profile capabilities", -EPROTO,
		 [](stream &w) { w.header(), w.begin(), w.caps(), w.open("caps64"), w.u32v(1), w.close(), w.close(); }},
		{"failed to unpack extended profile capabilities", -EPROTO,
		 [](stream &w) { w.header(), w.begin(), w.caps(), w.open("capsx"), w.u32v(1), w.close(), w.close(); }},
		{"failed to unpack profile xattrs", -EPROTO,
		 [](stream &w) {
			 w.header(), w.begin(), w.caps(), w.open("xattrs"), w.array(2), w.str("user.a"), w.u32v(1);
			 w.array_end(), w.close(), w.close();
		 }},
		{"failed to unpack profile rlimits", -EPROTO,
		 [](stream &w) {
			 w.header(), w.begin(), w.caps(), w.open("rlimits"), w.u32v(1), w.array(17);
			 for (int i = 0; i < 17; i++)
				 w.u64v(1);
			 w.array_end(), w.close(), w.close();
		 }},
		{"failed to unpack profile secmark rules", -EPROTO,
		 [](stream &w) {
			 w.header(), w.begin(), w.caps(), w.open("secmark"), w.array(1), w.u8v(0), w.u8v(1);
			 w.array_end(), w.close(), w.close();
		 }},
		{"failed to unpack policydb", -EPROTO,
		 [](stream &w) { w.header(), w.begin(), w.caps(), w.open("policydb"), w.close(), w.close(); }},
		// Start states must name a state of their automaton.
		{"failed to unpack policydb", -EPROTO,
		 [](stream &w) {
			 w.header(), w.begin(), w.caps(), w.open("policydb");
			 small_dfa(f), w.dfa(f), w.u32v(4, "start"), w.close(), w.close();
		 }},
		{"failed to unpack profile file rules", -EPROTO,
		 [](stream &w) {
			 w.header(), w.begin(), w.caps(), small_dfa(f), w.dfa(f), w.u32v(4, "dfa_start"), w.close();
		 }},
		{"failed to unpack profile file rules", -EPROTO,
		 [](stream &w) { w.header(), w.begin(), w.caps(), f.init(1), w.dfa(f), w.close(); }},
		{"failed to unpack profile file rules", -EPROTO,
		 [](stream &w) { w.header(), w.begin(), w.caps(), small_dfa(f), f.hflags = 4, w.dfa(f), w.close(); }},
		{"failed to unpack profile transition table", -EPROTO,
		 [](stream &w) { w.header(), w.begin(), w.caps(), xtable(w, 13), w.close(); }},
		{"failed to unpack profile transition table", -EPROTO,
		 [](stream &w) { w.header(), w.begin(), w.caps(), xtable(w, 1, " /bin/t", 8), w.close(); }},
		{"failed to unpack profile transition table", -EPROTO,
		 [](stream &w) { w.header(), w.begin(), w.caps(), xtable(w, 1, ":", 2), w.close(); }},
		{"failed to unpack profile transition table", -EPROTO,
		 [](stream &w) { w.header(), w.begin(), w.caps(), xtable(w, 1, "a\0b", 4), w.close(); }},
		{"failed to unpack profile transition table", -EPROTO,
		 [](stream &w) { w.header(), w.begin(), w.caps(), xtable(w, 1, ":x\0a\0b", 7), w.close(); }},
		{"failed to insert data to table", -EPROTO,
		 [](stream &w) {
			 w.header(), w.begin(), w.caps(), w.open("data");
			 w.str("k"), w.blob("v", 1), w.str("k"), w.blob("w", 1), w.close(), w.close();
		 }},
		{"failed to unpack end of key, value data table", -EPROTO,
		 [](stream &w) {
			 w.header(), w.begin(), w.caps(), w.open("data"), w.str("k"), w.blob("v", 1), w.u32v(0);
		 }},
		{"failed to unpack end of profile", -EPROTO,
		 [](stream &w) { w.header(), w.begin(), w.caps(), w.u32v(0); }},
		// Table entry 3 of a table of three.
		{"Invalid named transition", -EPROTO,
		 [](stream &w) {
			 w.header(), w.begin(), w.caps(), small_dfa(f, 7u << 10), w.dfa(f), xtable(w, 3), w.close();
		 }},
		{"Invalid named transition", -EPROTO,
		 [](stream &w) {
			 w.header(), w.begin(), w.caps(), small_dfa(f, 7u << 24), w.dfa(f), xtable(w, 3), w.close();
		 }},
		// A good profile before the fault goes too.
		{"failed to unpack profile flags", -EPROTO,
		 [](stream &w) { w.header(), w.profile("good"), w.profile("bad", 9); }},
	};
	for (auto &c : cases) {
		s.reset();
		c.write(s);
		long before = stub_slab_outstanding();
		int error;
		{
			load l(s);
			error = l.error;
			EXPECT_TRUE(list_empty(&l.list));
			EXPECT_EQ(l.data->hash, nullptr);
		}
		char text[512] = "";
		EXPECT_GE(audittest::take_records(1400, text, sizeof(text)), 1);
		char want[128];
		snprintf(want, sizeof(want), "apparmor=\"STATUS\" info=\"%s\" error=%d ", c.info, c.error);
		bool named = strstr(text, want) == text;
		if (error != c.error || !named)
			pr_err("case \"%s\": %d, record %s\n", c.info, error, text);
		EXPECT_EQ(error, c.error);
		EXPECT_TRUE(named);
		flush_scheduled_work();
		EXPECT_EQ(stub_slab_outstanding(), before);
	}
}

// The record of a profile's fault names the profile and where in the
// stream the fault was found.
OVTEST(apparmor_policy, profile_fault_record_names_profile_and_offset)
{
	policy_scene scene;
	s.reset();
	s.header();
	s.profile("/usr/bin/a", 7);
	load l(s);
	EXPECT_EQ(l.error, -EPROTO);
	char text[512] = "";
	EXPECT_EQ(audittest::take_records(1400, text, sizeof(text)), 1);
	const char *name = strstr(text, " name=\"/usr/bin/a\"");
	EXPECT_TRUE(name != nullptr);
	EXPECT_TRUE(name && strstr(name + 1, " name=\"/usr/bin/a\" offset="));
}

OVTEST(apparmor_policy, accepted_profiles_hold_their_fields)
{
	policy_scene scene;
	s.reset();
	// A forced-complain version, then a profile that inherits it.
	s.header(0x805);
	s.begin(":x://q", 0, 1);
	s.caps(1, 2, 4);
	s.open("caps64");
	s.u32v(2), s.u32v(0), s.u32v(0), s.u32v(0);
	s.close();
	s.open("rlimits");
	s.u32v(3);
	s.array(2);
	s.u64v(5ull << 30);
	s.u64v(1 << 20);
	s.array_end();
	s.close();
	xtable(s, 2, ":ns\0t", 6);
	s.open("data");
	s.str("k");
	s.blob("vv", 2);
	s.str("empty");
	s.close();
	s.close();
	s.profile("b", 3);
	load l(s);
	ASSERT_EQ(l.error, 0);
	struct aa_profile *a = l.profile(0), *b = l.profile(1);
	ASSERT_TRUE(a && b && !l.profile(2));
	EXPECT_STREQ(a->base.hname, "q");
	EXPECT_STREQ(l.ns_name(0), "x");
	EXPECT_EQ(l.ns_name(1), nullptr);
	EXPECT_EQ(a->mode, long(APPARMOR_COMPLAIN));
	EXPECT_EQ(b->mode, long(APPARMOR_COMPLAIN));
	EXPECT_TRUE(a->label.flags & FLAG_HAT);
	EXPECT_EQ(a->caps.allow, 0x200000001ull);
	EXPECT_EQ(a->caps.quiet, 4ull);
	EXPECT_EQ(a->path_flags, u32(PATH_MEDIATE_DELETED));
	EXPECT_EQ(a->rlimits.mask, 3u);
	// 5 GiB does not fit a limit: it is no limit at all.
	EXPECT_EQ(a->rlimits.limits[0].rlim_max, RLIM_INFINITY);
	EXPECT_EQ(a->rlimits.limits[1].rlim_max, 1ul << 20);
	ASSERT_EQ(a->file.trans.size, 2);
	EXPECT_STREQ(a->file.trans.table[1], ":ns:t");
	struct aa_data *d = aa_data_lookup(a->data, "k");
	ASSERT_TRUE(d != nullptr);
	EXPECT_EQ(d->size, 2u);
	EXPECT_EQ(memcmp(d->data, "vv", 2), 0);
	d = aa_data_lookup(a->data, "empty");
	ASSERT_TRUE(d != nullptr);
	EXPECT_EQ(d->size, 0u);
	EXPECT_EQ(aa_data_lookup(a->data, "x"), nullptr);
	EXPECT_EQ(l.data->abi, 5);
}

OVTEST(apparmor_policy, modes_and_the_header_namespace)
{
	policy_scene scene;
	struct {
		u32 version;
		u32 mode;
		long want;
		bool unconfined;
	} cases[] = {
		{5, 0, APPARMOR_ENFORCE, false},   {6, 1, APPARMOR_COMPLAIN, false},	 {7, 2, APPARMOR_KILL, false},
		{8, 3, APPARMOR_UNCONFINED, true}, {0x805, 2, APPARMOR_COMPLAIN, false},
	};
	for (auto &c : cases) {
		s.reset();
		s.header(c.version, "n1");
		s.profile("p", c.mode);
		// A second header naming another namespace is noted, not obeyed.
		s.header(c.version, "n2");
		s.profile("r", c.mode);
		load l(s);
		ASSERT_EQ(l.error, 0);
		EXPECT_EQ(l.profile(0)->mode, c.want);
		EXPECT_EQ(bool(l.profile(0)->label.flags & FLAG_UNCONFINED), c.unconfined);
		EXPECT_STREQ(l.ns, "n1");
		char text[512] = "";
		EXPECT_EQ(audittest::take_records(1400, text, sizeof(text)), 1);
		EXPECT_TRUE(strstr(text, "info=\"invalid ns change\"") != nullptr);
	}
}

// Which automaton and start state the file rules get.
OVTEST(apparmor_policy, file_rules_automaton_and_start)
{
	policy_scene scene;
	// The policy database alone: its file class start (state 2) serves.
	s.reset();
	s.header();
	s.begin();
	s.caps();
	s.open("policydb");
	small_dfa(f);
	s.dfa(f);
	s.close();
	s.close();
	{
		load l(s);
		ASSERT_EQ(l.error, 0);
		struct aa_profile *p = l.profile(0);
		EXPECT_EQ(p->policy.start[0], 1u);
		EXPECT_EQ(p->policy.start[AA_CLASS_FILE], 2u);
		EXPECT_EQ(p->file.dfa, p->policy.dfa);
		EXPECT_EQ(p->file.start, 2u);
	}
	// A database whose file class leads nowhere: the null automaton.
	s.reset();
	s.header();
	s.begin();
	s.caps();
	s.open("policydb");
	f.init(4);
	s.dfa(f);
	s.u32v(3, "start");
	s.close();
	s.close();
	{
		load l(s);
		ASSERT_EQ(l.error, 0);
		struct aa_profile *p = l.profile(0);
		EXPECT_EQ(p->policy.start[0], 3u);
		EXPECT_EQ(p->file.dfa, nulldfa);
		EXPECT_EQ(p->file.start, 0u);
	}
	// Own file rules, their last state as the start.
	s.reset();
	s.header();
	s.begin();
	s.caps();
	small_dfa(f, 7u << 10);
	s.dfa(f);
	s.u32v(3, "dfa_start");
	xtable(s, 4);
	s.close();
	{
		load l(s);
		ASSERT_EQ(l.error, 0);
		struct aa_profile *p = l.profile(0);
		EXPECT_EQ(p->file.start, 3u);
		EXPECT_EQ(p->policy.dfa, nulldfa);
		EXPECT_EQ(aa_dfa_match(p->file.dfa, DFA_START, "\x02x"), 3u);
	}
}

// The stream is kept as written or deflated, and hashed whole; each
// profile is hashed over the version and its own bytes.
OVTEST(apparmor_policy, kept_stream_and_hashes)
{
	policy_scene scene;
	ASSERT_EQ(aa_hash_size(), 20u);
	struct crypto_shash *tfm = crypto_alloc_shash("sha1", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	u8 want[20];

	s.reset();
	{
		load l(s);
		EXPECT_EQ(l.error, 0);
		EXPECT_TRUE(list_empty(&l.list));
		EXPECT_EQ(l.data->abi, 0);
		ASSERT_TRUE(l.data->hash != nullptr);
		crypto_shash_digest(desc, s.b, 0, want);
		EXPECT_EQ(memcmp(l.data->hash, want, 20), 0);
	}

	s.reset();
	s.header(6);
	size_t start = s.len;
	s.profile("a");
	size_t end = s.len;
	for (int i = 0; i < 20; i++)
		s.profile("a/long/enough/name/that/repeats");
	aa_g_rawdata_compression_level = 0;
	{
		load l(s);
		ASSERT_EQ(l.error, 0);
		EXPECT_EQ(l.data->compressed_size, l.data->size);
		EXPECT_EQ(memcmp(l.data->data, s.b, s.len), 0);
		crypto_shash_digest(desc, s.b, unsigned(s.len), want);
		EXPECT_EQ(memcmp(l.data->hash, want, 20), 0);
		u8 version[4] = {6, 0, 0, 0};
		crypto_shash_init(desc);
		crypto_shash_update(desc, version, 4);
		crypto_shash_update(desc, s.b + start, unsigned(end - start));
		crypto_shash_final(desc, want);
		ASSERT_TRUE(l.profile(0)->hash != nullptr);
		EXPECT_EQ(memcmp(l.profile(0)->hash, want, 20), 0);
	}
	aa_g_rawdata_compression_level = -1;
	{
		load l(s);
		ASSERT_EQ(l.error, 0);
		EXPECT_EQ(l.data->size, s.len);
		EXPECT_LT(l.data->compressed_size, s.len / 4);
		// A zlib stream: deflate, 32 KiB window, header check.
		EXPECT_EQ(u8(l.data->data[0]), 0x78);
		EXPECT_EQ((u8(l.data->data[0]) * 256 + u8(l.data->data[1])) % 31, 0);
	}
	crypto_free_shash(tfm);
}
