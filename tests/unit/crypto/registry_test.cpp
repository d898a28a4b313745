// The algorithm registry: lookup order, untested and internal entries,
// larval waits, registration limits, module requests, the crypto manager's
// template-name parsing and instance building, retirement of instances
// when a better inner algorithm arrives, /proc/crypto and the request
// queue.
#include "crypto_fixture.h"
#include "../../../fs/proc/internal.h"
#include "../kernel/actors.h"

#include <ovrin/crypto/null.h>
#include <ovrin/crypto/skcipher.h>
#include <ovrin/seq_file.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>

using namespace cryptotest;

namespace {

// Registers toy hashes for the case and unregisters them at its end.
struct toy_set {
	struct shash_alg *algs[6];
	int n = 0;

	struct shash_alg *add(struct ovtest *t, const char *name, const char *driver, int prio, u32 flags = 0)
	{
		struct shash_alg *alg = toy_shash(name, driver, prio, flags);
		int err = crypto_register_shash(alg);
		EXPECT_EQ(err, 0);
		algs[n++] = alg;
		return alg;
	}

	~toy_set()
	{
		while (n--) {
			crypto_unregister_shash(algs[n]);
			release_toy(algs[n]);
		}
	}
};

// The driver name of what a generic lookup allocates, or the error.
const char *chosen(const char *name, u32 type = 0, u32 mask = 0)
{
	static char driver[CRYPTO_MAX_ALG_NAME];
	struct crypto_shash *tfm = crypto_alloc_shash(name, type, mask);
	if (IS_ERR(tfm)) {
		snprintf(driver, sizeof driver, "error %ld", PTR_ERR(tfm));
		return driver;
	}
	strscpy(driver, crypto_shash_tfm(tfm)->__crt_alg->cra_driver_name, sizeof driver);
	crypto_free_shash(tfm);
	return driver;
}

} // namespace

OVTEST(crypto_registry, driver_name_beats_priority_and_ties_go_to_the_newest)
{
	setup();
	toy_set set;
	set.add(t, "tprio", "tprio-a", 100);
	set.add(t, "tprio", "tprio-b", 100);
	set.add(t, "tprio", "tprio-c", 50);

	struct {
		const char *lookup;
		const char *driver;
	} cases[] = {
		{"tprio", "tprio-b"},	// equal priority: the later one
		{"tprio-a", "tprio-a"}, // a driver name selects it
		{"tprio-c", "tprio-c"}, // even below a higher priority
	};
	for (auto &c : cases) {
		t->context = c.lookup;
		EXPECT_STREQ(chosen(c.lookup), c.driver);
	}
}

namespace {

// A test listener that fails the self-test of the "tuntested" drivers.
int failing_tester(struct notifier_block *, unsigned long msg, void *data)
{
	auto *alg = (struct crypto_alg *)data;
	if (msg != CRYPTO_MSG_ALG_REGISTER || strncmp(alg->cra_driver_name, "tuntested", 9))
		return NOTIFY_DONE;
	crypto_alg_tested(alg->cra_driver_name, -EINVAL);
	return NOTIFY_STOP;
}

} // namespace

OVTEST(crypto_registry, untested_entry_is_elibbad_unless_the_tested_flag_is_asked_about)
{
	setup();
	struct notifier_block nb = {failing_tester, nullptr, 10};
	ASSERT_EQ(crypto_register_notifier(&nb), 0);
	toy_set set;
	set.add(t, "tuntested", "tuntested-generic", 100);
	crypto_unregister_notifier(&nb);

	EXPECT_STREQ(chosen("tuntested"), "error -80"); // -ELIBBAD
	EXPECT_STREQ(chosen("tuntested", 0, CRYPTO_ALG_TESTED), "tuntested-generic");

	// It stays registered and shows as untested.
	struct crypto_alg *alg = find_alg("tuntested-generic");
	ASSERT_TRUE(alg);
	EXPECT_FALSE(alg->cra_flags & CRYPTO_ALG_TESTED);
}

OVTEST(crypto_registry, internal_algorithms_only_when_asked_for)
{
	setup();
	toy_set set;
	set.add(t, "tinternal", "tinternal-generic", 100, CRYPTO_ALG_INTERNAL);
	EXPECT_STREQ(chosen("tinternal"), "error -2");
	EXPECT_STREQ(chosen("tinternal", CRYPTO_ALG_INTERNAL, CRYPTO_ALG_INTERNAL), "tinternal-generic");
}

namespace {
int again_init_tfm(struct crypto_shash *)
{
	return -EAGAIN;
}
} // namespace

OVTEST(crypto_registry, eagain_from_a_transform_init_falls_back_to_the_next_best)
{
	setup();
	toy_set set;
	set.add(t, "tagain", "tagain-good", 100);
	struct shash_alg *bad = toy_shash("tagain", "tagain-bad", 200);
	bad->init_tfm = again_init_tfm;
	ASSERT_EQ(crypto_register_shash(bad), 0);
	set.algs[set.n++] = bad;

	EXPECT_STREQ(chosen("tagain"), "tagain-good");
	EXPECT_TRUE(bad->base.cra_flags & CRYPTO_ALG_DYING);
}

OVTEST(crypto_registry, registration_limits)
{
	setup();
	struct {
		const char *what;
		unsigned int alignmask, blocksize;
		int priority;
		int err;
	} cases[] = {
		{"alignmask 63", 63, 1, 0, 0},	       {"alignmask 127", 127, 1, 0, -EINVAL},
		{"alignmask 5", 5, 1, 0, -EINVAL},     {"blocksize 160", 0, 160, 0, 0},
		{"blocksize 161", 0, 161, 0, -EINVAL}, {"priority -1", 0, 1, -1, -EINVAL},
	};
	for (auto &c : cases) {
		t->context = c.what;
		struct shash_alg *alg = toy_shash("tlimits", "tlimits-generic", c.priority);
		alg->base.cra_alignmask = c.alignmask;
		alg->base.cra_blocksize = c.blocksize;
		EXPECT_EQ(crypto_register_shash(alg), c.err);
		if (!c.err)
			crypto_unregister_shash(alg);
		release_toy(alg);
	}

	// The single-block cipher kind is bound tighter.
	struct crypto_alg cipher = {};
	cipher.cra_flags = CRYPTO_ALG_TYPE_CIPHER;
	cipher.cra_blocksize = 17;
	strscpy(cipher.cra_name, "tcipher", sizeof cipher.cra_name);
	strscpy(cipher.cra_driver_name, "tcipher-generic", sizeof cipher.cra_driver_name);
	EXPECT_EQ(crypto_register_alg(&cipher), -EINVAL);
	cipher.cra_blocksize = 16;
	cipher.cra_alignmask = 31;
	EXPECT_EQ(crypto_register_alg(&cipher), -EINVAL);

	// Hash limits and the export/import pair.
	struct shash_alg *alg = toy_shash("tlimits", "tlimits-generic", 0);
	alg->digestsize = 65;
	EXPECT_EQ(crypto_register_shash(alg), -EINVAL);
	alg->digestsize = 4;
	alg->descsize = 369;
	EXPECT_EQ(crypto_register_shash(alg), -EINVAL);
	alg->descsize = 8;
	alg->export_ = [](struct shash_desc *, void *) { return 0; };
	EXPECT_EQ(crypto_register_shash(alg), -EINVAL);
	release_toy(alg);
}

OVTEST(crypto_registry, duplicate_names_are_refused)
{
	setup();
	toy_set set;
	set.add(t, "tdup", "tdup-generic", 100);
	struct {
		const char *name, *driver;
		int err;
	} cases[] = {
		{"tdup-generic", "tdup-other", -EEXIST}, // generic name = a driver name
		{"tother", "tdup", -EEXIST},		 // driver name = a generic name
		{"tdup", "tdup-generic", 0},		 // a second implementation of the driver name
	};
	for (auto &c : cases) {
		t->context = c.driver;
		struct shash_alg *alg = toy_shash(c.name, c.driver, 100);
		EXPECT_EQ(crypto_register_shash(alg), c.err);
		if (!c.err)
			set.algs[set.n++] = alg;
		else
			release_toy(alg);
	}
	EXPECT_EQ(crypto_register_shash(set.algs[0]), -EEXIST); // already on the list
}

OVTEST(crypto_registry, unregistering_an_unknown_algorithm_warns_and_changes_nothing)
{
	setup();
	struct shash_alg *alg = toy_shash("tnever", "tnever-generic", 0);
	ovtest_capture_start();
	crypto_unregister_shash(alg);
	ovtest_capture_stop();
	EXPECT_LOGGED("Algorithm tnever-generic is not registered");
	release_toy(alg);
}

namespace {

// A request larval put in the list by hand, as another task's lookup
// would have left it.
struct crypto_larval *pending_larval;
struct crypto_alg *pending_adult;
struct crypto_alg *looked_up;
bool lookup_inside, resolved_while_waiting;

struct crypto_larval *add_request_larval(const char *name)
{
	struct crypto_larval *larval = crypto_larval_alloc(name, 0, CRYPTO_ALG_INTERNAL);
	refcount_set(&larval->alg.cra_refcnt, 2);
	ovrin::write_guard g(crypto_alg_sem);
	list_add(&larval->alg.cra_list, &crypto_alg_list);
	return larval;
}

// The other task: finishes the larval while the lookup sleeps on it.
void resolve_larval()
{
	resolved_while_waiting = lookup_inside;
	pending_larval->adult = crypto_mod_get(pending_adult);
	complete_all(&pending_larval->completion);
}

void lookup()
{
	lookup_inside = true;
	looked_up = crypto_alg_mod_lookup("tlarval", 0, 0);
	lookup_inside = false;
}

} // namespace

OVTEST(crypto_registry, lookup_waits_on_another_lookups_larval)
{
	setup();
	toy_set set;
	struct shash_alg *adult = set.add(t, "tlarval-adult", "tlarval-adult-generic", 100);

	struct {
		const char *what;
		bool completes, killed;
		long err;
	} cases[] = {
		{"resolved while waiting", true, false, 0},
		// The wait lasts its whole minute, then gives up.
		{"never resolved", false, false, -ETIMEDOUT},
		{"fatal signal", false, true, -EINTR},
	};
	for (auto &c : cases) {
		t->context = c.what;
		actors::scene s;
		unsigned int requests = unit_module_request_count;
		pending_larval = add_request_larval("tlarval");
		pending_adult = &adult->base;
		resolved_while_waiting = false;
		stub_set_signal(s.A, c.killed, c.killed);

		// The lookup starts first; the resolver gets the processor when
		// the lookup sleeps on the larval.
		s.post(s.A, lookup);
		if (c.completes)
			s.post(s.C, resolve_larval);
		actors::settle();
		if (c.err == -ETIMEDOUT) {
			// Never early; a timer that far ahead may run late by an
			// eighth of its distance.
			actors::pass_ticks(CRYPTO_LARVAL_TIMEOUT - 1);
			EXPECT_TRUE(s.A.busy());
			actors::pass_ticks(CRYPTO_LARVAL_TIMEOUT / 8);
		}
		ASSERT_TRUE(!s.A.busy());
		EXPECT_EQ(resolved_while_waiting, c.completes);

		stub_set_signal(s.A, false, false);
		struct crypto_alg *alg = looked_up;
		if (c.err) {
			EXPECT_EQ(PTR_ERR(alg), c.err);
		} else {
			EXPECT_EQ(alg, &adult->base);
			if (!IS_ERR(alg))
				crypto_mod_put(alg);
		}
		// The waiter found the larval and dropped its reference again: no
		// module requests, no larval of its own.
		EXPECT_EQ(refcount_read(&pending_larval->alg.cra_refcnt), 2U);
		EXPECT_EQ(unit_module_request_count, requests);
		crypto_larval_kill(&pending_larval->alg);
		crypto_alg_put(&pending_larval->alg);
	}
}

OVTEST(crypto_registry, missing_algorithms_request_modules_unless_noload)
{
	setup();
	unsigned int before = unit_module_request_count;
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup("tmissing", 0, CRYPTO_NOLOAD)), -ENOENT);
	EXPECT_EQ(unit_module_request_count, before);

	// A template name nobody provides: the registry asks for the whole
	// name, the probe thread for the template.
	unsigned int kthreads = unit_kthread_made;
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash("hmac(sha256)", 0, 0)), -ENOENT);
	EXPECT_STREQ(module_request(before, 2), "crypto-hmac(sha256)");
	EXPECT_STREQ(module_request(before, 1), "crypto-hmac(sha256)-all");
	EXPECT_STREQ(module_request(before, 0), "crypto-hmac");
	EXPECT_EQ(unit_kthread_made, kthreads + 1);
	EXPECT_STREQ(unit_kthread_last_name, "cryptomgr_probe");

	// A need-fallback lookup that requires no fallback skips "-all".
	before = unit_module_request_count;
	crypto_alg_mod_lookup("tmissing", 0, CRYPTO_ALG_NEED_FALLBACK);
	EXPECT_STREQ(module_request(before, 0), "crypto-tmissing");
	EXPECT_EQ(unit_module_request_count, before + 1);
}

namespace {

// A template that records what the manager parsed.
struct parsed_arg {
	int type;
	char name[CRYPTO_MAX_ALG_NAME];
	u32 num;
};
parsed_arg parsed[40];
int parsed_count;
u32 parsed_type, parsed_mask;

int record_create(struct crypto_template *, struct rtattr **tb)
{
	struct crypto_attr_type *algt = crypto_get_attr_type(tb);
	parsed_type = algt->type;
	parsed_mask = algt->mask;
	for (parsed_count = 0; tb[parsed_count + 1]; parsed_count++) {
		parsed_arg &a = parsed[parsed_count];
		a.type = tb[parsed_count + 1]->rta_type;
		a.name[0] = 0;
		if (a.type == CRYPTOA_ALG)
			strscpy(a.name, crypto_attr_alg_name(tb[parsed_count + 1]), sizeof a.name);
		else
			crypto_attr_u32(tb[parsed_count + 1], &a.num);
	}
	return -ENOENT;
}

} // namespace

OVTEST(crypto_registry, template_names_are_parsed_into_attributes)
{
	setup();
	struct crypto_template tmpl = {};
	tmpl.create = record_create;

	char many[200] = "tmpl(";
	for (int i = 0; i < 31; i++)
		strcat(many, i ? ",a" : "a");
	strcat(many, ")");
	char too_many[200];
	snprintf(too_many, sizeof too_many, "%.*s,a)", (int)strlen(many) - 1, many);

	struct {
		const char *tmpl_name, *name;
		int count; // -1: declined, create never called
		parsed_arg first, second;
	} cases[] = {
		{"pkcs1pad", "pkcs1pad(rsa,sha256)", 2, {CRYPTOA_ALG, "rsa", 0}, {CRYPTOA_ALG, "sha256", 0}},
		{"tmpl", "tmpl(010,x(y(z)))", 2, {CRYPTOA_U32, "", 8}, {CRYPTOA_ALG, "x(y(z))", 0}},
		{"tmpl", "tmpl(a-b_c)trailing", 1, {CRYPTOA_ALG, "a-b_c", 0}, {}},
		{"tmpl", "tmpl(0x10)", 1, {CRYPTOA_ALG, "0x10", 0}, {}},
		{"tmpl", many, 31, {CRYPTOA_ALG, "a", 0}, {CRYPTOA_ALG, "a", 0}},
		{"tmpl", too_many, -1, {}, {}},
		{"tmpl", "tmpl()", -1, {}, {}},
		{"tmpl", "tmpl(a;b)", -1, {}, {}},
		{"tmpl", "tmpl(a(b)", -1, {}, {}},
		{"tmpl", "tmpl(a,)", -1, {}, {}},
		{"tmpl", "tmpl", -1, {}, {}},
	};
	for (auto &c : cases) {
		t->context = c.name;
		strscpy(tmpl.name, c.tmpl_name, sizeof tmpl.name);
		INIT_HLIST_HEAD(&tmpl.instances);
		ASSERT_EQ(crypto_register_template(&tmpl), 0);
		parsed_count = -1;

		EXPECT_EQ(PTR_ERR(crypto_alloc_shash(c.name, 0, 0)), -ENOENT);

		EXPECT_EQ(parsed_count, c.count);
		if (c.count > 0) {
			EXPECT_EQ(parsed[0].type, c.first.type);
			EXPECT_STREQ(parsed[0].name, c.first.name);
			if (c.first.type == CRYPTOA_U32)
				EXPECT_EQ(parsed[0].num, c.first.num);
			// The lookup's type and mask, without the tested flag.
			EXPECT_EQ(parsed_type & CRYPTO_ALG_TYPE_MASK, CRYPTO_ALG_TYPE_SHASH);
			EXPECT_EQ(parsed_mask & (CRYPTO_ALG_TESTED | CRYPTO_ALG_TYPE_MASK), CRYPTO_ALG_TYPE_MASK);
		}
		if (c.count > 1) {
			EXPECT_EQ(parsed[1].type, c.second.type);
			EXPECT_STREQ(parsed[1].name, c.second.name);
		}
		crypto_unregister_template(&tmpl);
	}
}

OVTEST(crypto_registry, a_probe_thread_that_cannot_start_declines)
{
	setup();
	unit_kthread_fail = -ENOMEM;
	unsigned int runs = unit_kthread_made;
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash("tmpl(sha256)", 0, 0)), -ENOENT);
	EXPECT_EQ(unit_kthread_made, runs);
	EXPECT_EQ(unit_kthread_fail, 0);
}

OVTEST(crypto_registry, instance_names_longer_than_127_characters)
{
	struct crypto_instance inst = {};
	struct crypto_alg inner = {};
	memset(inner.cra_name, 'n', 118);
	strscpy(inner.cra_driver_name, "short", sizeof inner.cra_driver_name);
	EXPECT_EQ(crypto_inst_setname(&inst, "pkcs1", &inner), 0); // 5 + 118 + 2 = 125
	memset(inner.cra_name, 'n', 120);
	EXPECT_EQ(crypto_inst_setname(&inst, "pkcs1pad", &inner), -ENAMETOOLONG);
	inner.cra_name[0] = 0;
	memset(inner.cra_driver_name, 'd', 119);
	EXPECT_EQ(crypto_inst_setname(&inst, "pkcs1pad", &inner), -ENAMETOOLONG);
}

namespace {

// "twrap(inner)": a synchronous hash that runs its inner one.
struct wrap_ctx {
	struct crypto_shash *inner;
};

struct shash_desc *inner_desc(struct shash_desc *desc)
{
	auto *ctx = (wrap_ctx *)crypto_shash_ctx(desc->tfm);
	auto *idesc = (struct shash_desc *)shash_desc_ctx(desc);
	idesc->tfm = ctx->inner;
	return idesc;
}

int wrap_init(struct shash_desc *desc)
{
	return crypto_shash_init(inner_desc(desc));
}

int wrap_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	return crypto_shash_update(inner_desc(desc), data, len);
}

int wrap_final(struct shash_desc *desc, u8 *out)
{
	return crypto_shash_final(inner_desc(desc), out);
}

int wrap_init_tfm(struct crypto_shash *tfm)
{
	auto *spawn = (struct crypto_shash_spawn *)shash_instance_ctx(shash_alg_instance(tfm));
	struct crypto_shash *inner = crypto_spawn_shash(spawn);
	if (IS_ERR(inner))
		return PTR_ERR(inner);
	((wrap_ctx *)crypto_shash_ctx(tfm))->inner = inner;
	tfm->descsize = sizeof(struct shash_desc) + crypto_shash_descsize(inner);
	return 0;
}

void wrap_exit_tfm(struct crypto_shash *tfm)
{
	crypto_free_shash(((wrap_ctx *)crypto_shash_ctx(tfm))->inner);
}

int wrap_creates;

int wrap_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	u32 mask;
	int err = crypto_check_attr_type(tb, CRYPTO_ALG_TYPE_SHASH, &mask);
	if (err)
		return err;
	auto *inst = (struct shash_instance *)kzalloc(sizeof(struct shash_instance) + sizeof(struct crypto_shash_spawn),
						      GFP_KERNEL);
	if (!inst)
		return -ENOMEM;
	auto *spawn = (struct crypto_shash_spawn *)shash_instance_ctx(inst);
	inst->free = shash_free_singlespawn_instance;
	err = crypto_grab_shash(spawn, shash_crypto_instance(inst), crypto_attr_alg_name(tb[1]), 0, mask);
	if (!err) {
		struct shash_alg *salg = crypto_spawn_shash_alg(spawn);
		err = crypto_inst_setname(shash_crypto_instance(inst), tmpl->name, &salg->base);
		inst->alg.base.cra_priority = salg->base.cra_priority;
		inst->alg.base.cra_blocksize = salg->base.cra_blocksize;
		inst->alg.base.cra_ctxsize = sizeof(wrap_ctx);
		inst->alg.digestsize = salg->digestsize;
		inst->alg.descsize = sizeof(struct shash_desc) + salg->descsize;
		inst->alg.init = wrap_init;
		inst->alg.update = wrap_update;
		inst->alg.final = wrap_final;
		inst->alg.init_tfm = wrap_init_tfm;
		inst->alg.exit_tfm = wrap_exit_tfm;
	}
	if (!err)
		err = shash_register_instance(tmpl, inst);
	if (err)
		shash_free_singlespawn_instance(inst);
	else
		wrap_creates++;
	return err;
}

} // namespace

OVTEST(crypto_registry, a_better_inner_algorithm_retires_instances_built_on_the_old_one)
{
	setup();
	struct crypto_template tmpl = {};
	tmpl.create = wrap_create;
	strscpy(tmpl.name, "twrap", sizeof tmpl.name);
	INIT_HLIST_HEAD(&tmpl.instances);
	ASSERT_EQ(crypto_register_template(&tmpl), 0);
	EXPECT_EQ(crypto_register_template(&tmpl), -EEXIST);

	toy_set set;
	set.add(t, "tinner", "tinner-a", 100);
	wrap_creates = 0;

	// The manager builds the instance for the first lookup only.
	EXPECT_STREQ(chosen("twrap(tinner)"), "twrap(tinner-a)");
	EXPECT_STREQ(chosen("twrap(tinner)"), "twrap(tinner-a)");
	EXPECT_EQ(wrap_creates, 1);
	u8 digest[4];
	const u8 data[] = {1, 2, 3};
	EXPECT_EQ(shash_digest("twrap(tinner)", data, sizeof data, digest), 0);
	EXPECT_EQ(digest[0], 6 + 3);

	// Lower priority: nothing retired.
	set.add(t, "tinner", "tinner-c", 50);
	EXPECT_STREQ(chosen("twrap(tinner)"), "twrap(tinner-a)");
	EXPECT_EQ(wrap_creates, 1);

	// Higher priority: the old instance goes; the next lookup builds anew.
	struct crypto_alg *old = find_alg("twrap(tinner-a)");
	ASSERT_TRUE(old);
	set.add(t, "tinner", "tinner-b", 200);
	EXPECT_FALSE(find_alg("twrap(tinner-a)"));
	EXPECT_STREQ(chosen("twrap(tinner)"), "twrap(tinner-b)");
	EXPECT_EQ(wrap_creates, 2);

	crypto_unregister_template(&tmpl);
	EXPECT_FALSE(find_alg("twrap(tinner-b)"));
}

namespace {

// The record /proc/crypto shows for one entry.
const char *proc_record(struct crypto_alg *alg)
{
	static char buf[1024];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf - 1;
	m.op = &crypto_seq_ops;
	crypto_seq_ops.show(&m, &alg->cra_list);
	buf[m.count] = 0;
	return buf;
}

} // namespace

OVTEST(crypto_registry, proc_crypto_records)
{
	setup();
	toy_set set;
	set.add(t, "tproc", "tproc-generic", 7);

	struct proc_dir_entry *de = pde_subdir_find(&proc_root, "crypto", 6);
	ASSERT_TRUE(de);
	EXPECT_EQ(de->seq_ops, &crypto_seq_ops);
	EXPECT_EQ(de->mode, 0100444);

	struct {
		const char *driver;
		const char *text;
	} cases[] = {
		{"tproc-generic", "name         : tproc\n"
				  "driver       : tproc-generic\n"
				  "module       : kernel\n"
				  "priority     : 7\n"
				  "refcnt       : 1\n"
				  "selftest     : passed\n"
				  "internal     : no\n"
				  "type         : shash\n"
				  "blocksize    : 1\n"
				  "digestsize   : 4\n"
				  "\n"},
		{"cipher_null-generic", "name         : cipher_null\n"
					"driver       : cipher_null-generic\n"
					"module       : kernel\n"
					"priority     : 0\n"
					"refcnt       : 1\n"
					"selftest     : passed\n"
					"internal     : no\n"
					"type         : cipher\n"
					"blocksize    : 1\n"
					"min keysize  : 0\n"
					"max keysize  : 0\n"
					"\n"},
		{"compress_null-generic", "name         : compress_null\n"
					  "driver       : compress_null-generic\n"
					  "module       : kernel\n"
					  "priority     : 0\n"
					  "refcnt       : 1\n"
					  "selftest     : passed\n"
					  "internal     : no\n"
					  "type         : compression\n"
					  "\n"},
		{"ecb-cipher_null", "name         : ecb(cipher_null)\n"
				    "driver       : ecb-cipher_null\n"
				    "module       : kernel\n"
				    "priority     : 100\n"
				    "refcnt       : 1\n"
				    "selftest     : passed\n"
				    "internal     : no\n"
				    "type         : skcipher\n"
				    "async        : no\n"
				    "blocksize    : 1\n"
				    "min keysize  : 0\n"
				    "max keysize  : 0\n"
				    "ivsize       : 0\n"
				    "chunksize    : 1\n"
				    "walksize     : 1\n"
				    "\n"},
	};
	for (auto &c : cases) {
		t->context = c.driver;
		struct crypto_alg *alg = find_alg(c.driver);
		ASSERT_TRUE(alg);
		EXPECT_STREQ(proc_record(alg), c.text);
	}

	struct crypto_larval *larval = crypto_larval_alloc("tproc-larval", CRYPTO_ALG_TYPE_SHASH, 0);
	refcount_set(&larval->alg.cra_refcnt, 1);
	EXPECT_STREQ(proc_record(&larval->alg), "name         : tproc-larval\n"
						"driver       : \n"
						"module       : kernel\n"
						"priority     : -1\n"
						"refcnt       : 1\n"
						"selftest     : unknown\n"
						"internal     : no\n"
						"type         : larval\n"
						"flags        : 0x1e\n"
						"\n");
	crypto_alg_put(&larval->alg);
}

OVTEST(crypto_registry, proc_crypto_lists_newest_first_and_every_algorithm_passed)
{
	setup();
	toy_set set;
	set.add(t, "tolder", "tolder-generic", 1);
	set.add(t, "tnewer", "tnewer-generic", 1);

	static char buf[16384];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf - 1;
	m.op = &crypto_seq_ops;
	loff_t pos = 0;
	void *p = crypto_seq_ops.start(&m, &pos);
	for (; p; p = crypto_seq_ops.next(&m, p, &pos))
		crypto_seq_ops.show(&m, p);
	crypto_seq_ops.stop(&m, p);
	ASSERT_NE(m.count, m.size);
	buf[m.count] = 0;

	const char *newer = strstr(buf, "driver       : tnewer-generic");
	const char *older = strstr(buf, "driver       : tolder-generic");
	ASSERT_TRUE(newer && older);
	EXPECT_TRUE(newer < older);
	EXPECT_TRUE(strstr(buf, "driver       : sha256-generic"));
	EXPECT_FALSE(strstr(buf, "selftest     : unknown"));
}

OVTEST(crypto_registry, request_queue_with_backlog)
{
	struct crypto_queue queue;
	struct crypto_async_request a = {}, b = {}, c = {};
	crypto_init_queue(&queue, 1);

	EXPECT_EQ(crypto_enqueue_request(&queue, &a), -EINPROGRESS);
	EXPECT_EQ(crypto_enqueue_request(&queue, &b), -ENOSPC);
	EXPECT_EQ(crypto_queue_len(&queue), 1U);
	b.flags = CRYPTO_TFM_REQ_MAY_BACKLOG;
	EXPECT_EQ(crypto_enqueue_request(&queue, &b), -EBUSY);
	EXPECT_EQ(crypto_get_backlog(&queue), &b);
	crypto_enqueue_request_head(&queue, &c);
	EXPECT_EQ(crypto_queue_len(&queue), 3U);

	EXPECT_EQ(crypto_dequeue_request(&queue), &c);
	EXPECT_EQ(crypto_dequeue_request(&queue), &a);
	EXPECT_EQ(crypto_dequeue_request(&queue), &b);
	EXPECT_EQ(crypto_get_backlog(&queue), nullptr);
	EXPECT_EQ(crypto_dequeue_request(&queue), nullptr);
}

OVTEST(crypto_registry, byte_helpers)
{
	struct {
		u8 in[5], out[5];
		unsigned int size, offset;
	} incs[] = {
		{{0, 0, 0, 0xff}, {0, 0, 1, 0}, 4, 0},
		{{0xff, 0xff, 0xff, 0xff}, {0, 0, 0, 0}, 4, 0},
		{{0, 0xff, 0xff, 0xff, 0xff}, {1, 0, 0, 0, 0}, 5, 0}, // carry from the words into a byte
		{{0, 0, 0xff, 0xff}, {0, 1, 0, 0}, 4, 1},	      // unaligned end: bytewise
	};
	for (auto &c : incs) {
		u8 buf[12] __aligned(4) = {};
		memcpy(buf + 8 - c.size - c.offset, c.in, c.size);
		crypto_inc(buf + 8 - c.size - c.offset, c.size);
		EXPECT_EQ(memcmp(buf + 8 - c.size - c.offset, c.out, c.size), 0);
	}

	u8 a[40], b[40], d[40];
	for (int i = 0; i < 40; i++) {
		a[i] = u8(i * 3);
		b[i] = u8(0x5a + i);
	}
	for (unsigned int off = 0; off < 4; off++) {
		memset(d, 0, sizeof d);
		__crypto_xor(d + off, a + 1, b + 2 + off, 33);
		for (int i = 0; i < 33; i++)
			EXPECT_EQ(d[off + i], u8(a[1 + i] ^ b[2 + off + i]));
		EXPECT_EQ(d[off + 33], 0);
	}
}
