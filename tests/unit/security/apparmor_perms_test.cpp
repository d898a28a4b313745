// AppArmor decisions: how the audit and profile modes turn an outcome
// into a record (or none) and a result, how a check against a permission
// set decides, stacked sets combined in order, masks written as text, and
// fully qualified names split.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

#include "../kernel/audit_fixture.h"
#include "security/apparmor/perms.h"
#include "security/apparmor/policy.h"

namespace {

struct profile_scene {
	audittest::audit_scene audit;
	struct aa_profile *p = aa_alloc_profile("/bin/t", nullptr, GFP_KERNEL);
	int g_audit = aa_g_audit, g_mode = aa_g_profile_mode;
	~profile_scene()
	{
		aa_g_audit = g_audit;
		aa_g_profile_mode = g_mode;
		aa_put_profile(p);
	}
};

void mask_cb(struct audit_buffer *ab, void *va)
{
	auto *sa = static_cast<struct common_audit_data *>(va);
	audit_log_format(ab, " requested_mask=");
	aa_audit_perm_mask(ab, aad(sa)->request, aa_file_perm_chrs, AA_AUDIT_CHRS_MASK, aa_file_perm_names,
			   AA_AUDIT_NAMES_MASK);
}

} // namespace

OVTEST(apparmor_perms, audit_modes_decide_record_and_result)
{
	profile_scene scene;
	ASSERT_TRUE(scene.p != nullptr);
	const char *none = nullptr;
	struct {
		int type;
		int error;
		int audit;  // the profile's audit mode
		int global; // the global audit mode
		long mode;  // the profile's mode
		int result;
		const char *record; // its type text, or none
	} cases[] = {
		{AUDIT_APPARMOR_AUTO, 0, AUDIT_NORMAL, AUDIT_NORMAL, APPARMOR_ENFORCE, 0, none},
		{AUDIT_APPARMOR_AUTO, 0, AUDIT_ALL, AUDIT_NORMAL, APPARMOR_ENFORCE, 0, "AUDIT"},
		{AUDIT_APPARMOR_AUTO, 0, AUDIT_NORMAL, AUDIT_ALL, APPARMOR_ENFORCE, 0, "AUDIT"},
		{AUDIT_APPARMOR_AUTO, -EACCES, AUDIT_NORMAL, AUDIT_NORMAL, APPARMOR_ENFORCE, -EACCES, "DENIED"},
		{AUDIT_APPARMOR_AUTO, -EACCES, AUDIT_NORMAL, AUDIT_NORMAL, APPARMOR_COMPLAIN, 0, "ALLOWED"},
		{AUDIT_APPARMOR_AUTO, -EPERM, AUDIT_NORMAL, AUDIT_NORMAL, APPARMOR_COMPLAIN, 0, "ALLOWED"},
		// Complain mode lets only refusals through, not other errors.
		{AUDIT_APPARMOR_AUTO, -ENOMEM, AUDIT_NORMAL, AUDIT_NORMAL, APPARMOR_COMPLAIN, -ENOMEM, "ALLOWED"},
		{AUDIT_APPARMOR_DENIED, -EACCES, AUDIT_QUIET, AUDIT_NORMAL, APPARMOR_ENFORCE, -EACCES, none},
		{AUDIT_APPARMOR_DENIED, -EACCES, AUDIT_QUIET_DENIED, AUDIT_NORMAL, APPARMOR_ENFORCE, -EACCES, none},
		{AUDIT_APPARMOR_STATUS, 0, AUDIT_QUIET_DENIED, AUDIT_NORMAL, APPARMOR_ENFORCE, 0, "STATUS"},
		// The global mode wins over the profile's unless it is normal.
		{AUDIT_APPARMOR_DENIED, -EACCES, AUDIT_QUIET, AUDIT_NOQUIET, APPARMOR_ENFORCE, -EACCES, "DENIED"},
	};
	for (auto &c : cases) {
		scene.p->audit = static_cast<enum audit_mode>(c.audit);
		scene.p->mode = c.mode;
		aa_g_audit = c.global;
		struct apparmor_audit_data ad = {};
		ad.error = c.error;
		ad.op = "open";
		struct common_audit_data sa = {.type = QFX_AUDIT_DATA_NONE, .u = {}, .apparmor_audit_data = &ad};
		EXPECT_EQ(aa_audit(c.type, scene.p, &sa, nullptr), c.result);
		char text[256] = "";
		int n = audittest::take_records(1400, text, sizeof(text));
		EXPECT_EQ(n, c.record ? 1 : 0);
		if (c.record) {
			char want[96];
			snprintf(want, sizeof(want), "apparmor=\"%s\" operation=\"open\" profile=\"/bin/t\" ",
				 c.record);
			EXPECT_EQ(strncmp(text, want, strlen(want)), 0);
			if (strncmp(text, want, strlen(want)))
				pr_err("record %s\n", text);
		}
	}
}

OVTEST(apparmor_perms, check_against_a_set)
{
	profile_scene scene;
	ASSERT_TRUE(scene.p != nullptr);
	constexpr u32 r = AA_PERM_READ, w = AA_PERM_WRITE, ga = AA_PERM_GETATTR;
	struct {
		struct aa_perms perms;
		u32 request;
		int result;
		const char *record; // the record's head and mask, or none
	} cases[] = {
		{{.allow = r | w}, r, 0, nullptr},
		{{.allow = r, .audit = r}, r, 0, "apparmor=\"AUDIT\" operation=\"open\" profile=\"/bin/t\""},
		{{.allow = r}, r | w | ga, -EACCES, "apparmor=\"DENIED\""},
		{{.allow = r | w, .deny = w}, w, -EACCES, "apparmor=\"DENIED\""},
		{{.allow = 0, .quiet = w}, w, -EACCES, nullptr},
		{{.allow = 0, .complain = w}, w, 0, "apparmor=\"ALLOWED\""},
		{{.allow = 0, .hide = w}, w, -ENOENT, "apparmor=\"DENIED\""},
		{{.allow = 0, .hide = w}, w | r, -EACCES, "apparmor=\"DENIED\""},
	};
	for (auto &c : cases) {
		struct apparmor_audit_data ad = {};
		ad.op = "open";
		struct common_audit_data sa = {.type = QFX_AUDIT_DATA_NONE, .u = {}, .apparmor_audit_data = &ad};
		EXPECT_EQ(aa_check_perms(scene.p, &c.perms, c.request, &sa, mask_cb), c.result);
		char text[256] = "";
		EXPECT_EQ(audittest::take_records(1400, text, sizeof(text)), c.record ? 1 : 0);
		if (c.record)
			EXPECT_EQ(strncmp(text, c.record, strlen(c.record)), 0);
		// A record without info carries no error field.
		EXPECT_EQ(strstr(text, "error="), nullptr);
	}
	// The mask as text: characters first, then names; bit 20 has neither.
	struct aa_perms none = {};
	struct apparmor_audit_data ad = {};
	struct common_audit_data sa = {.type = QFX_AUDIT_DATA_NONE, .u = {}, .apparmor_audit_data = &ad};
	aa_check_perms(scene.p, &none, w | r | ga, &sa, mask_cb);
	char text[256] = "";
	audittest::take_records(1400, text, sizeof(text));
	EXPECT_TRUE(strstr(text, " requested_mask=\"wr getattr\"") != nullptr);
	aa_check_perms(scene.p, &none, AA_PERM_ACCEPT, &sa, mask_cb);
	audittest::take_records(1400, text, sizeof(text));
	EXPECT_TRUE(strstr(text, " requested_mask=\"\"") != nullptr);
}

OVTEST(apparmor_perms, stacked_sets_combine_in_order)
{
	// A bit one profile denies is neither allowed nor merely complained
	// about; quiet and hide need every profile; audit only what is allowed.
	struct aa_perms accum = {.allow = 0x7,
				 .audit = 0,
				 .deny = 0,
				 .quiet = 0x30,
				 .kill = 0,
				 .stop = 0,
				 .complain = 0,
				 .cond = 0,
				 .hide = 0x30,
				 .prompt = 0,
				 .xindex = 0};
	struct aa_perms add = {.allow = 0x6,
			       .audit = 0x3,
			       .deny = 0x4,
			       .quiet = 0x18,
			       .kill = 0x8,
			       .stop = 0,
			       .complain = 0x24,
			       .cond = 0,
			       .hide = 0x10,
			       .prompt = 0,
			       .xindex = 0};
	struct aa_perms raw = accum;
	aa_perms_accum(&accum, &add);
	EXPECT_EQ(accum.deny, 0x4u);
	EXPECT_EQ(accum.allow, 0x2u);
	EXPECT_EQ(accum.audit, 0x2u);
	EXPECT_EQ(accum.quiet, 0x10u);
	EXPECT_EQ(accum.kill, 0x8u);
	EXPECT_EQ(accum.complain, 0x20u);
	EXPECT_EQ(accum.hide, 0x10u);
	// The raw form masks by the addend's own allow and deny.
	aa_perms_accum_raw(&raw, &add);
	EXPECT_EQ(raw.allow, 0x2u);
	EXPECT_EQ(raw.audit, 0x2u);
	EXPECT_EQ(raw.complain, 0x20u);
	EXPECT_EQ(raw.kill, 0x8u);

	char one[1] = {'z'};
	aa_perm_mask_to_str(one, sizeof(one), aa_file_perm_chrs, AA_PERM_READ);
	EXPECT_EQ(one[0], 0);
	char str[8];
	aa_perm_mask_to_str(str, sizeof(str), aa_file_perm_chrs, AA_PERM_EXEC | AA_PERM_LOCK | AA_PERM_LINK);
	EXPECT_STREQ(str, "xkl");
}

OVTEST(apparmor_perms, fully_qualified_names)
{
	struct {
		const char *in;
		const char *ns;
		const char *name;
	} cases[] = {
		{"  /bin/t ", nullptr, "/bin/t"}, {":x", "x", nullptr},	  {":x:", "x", nullptr}, {":x://p", "x", "p"},
		{": x : p", "x ", "p"},		  {"", nullptr, nullptr},
	};
	for (auto &c : cases) {
		char buf[32];
		strscpy(buf, c.in, sizeof(buf));
		char *ns;
		char *name = aa_split_fqname(buf, &ns);
		EXPECT_STREQ(ns, c.ns);
		EXPECT_STREQ(name, c.name);
		// The counted form agrees without changing the text.
		const char *nsn;
		size_t ns_len;
		const char *namen = aa_splitn_fqname(c.in, strlen(c.in), &nsn, &ns_len);
		if (c.ns) {
			ASSERT_TRUE(nsn != nullptr);
			EXPECT_EQ(ns_len, strlen(c.ns));
			EXPECT_EQ(strncmp(nsn, c.ns, ns_len), 0);
		} else {
			EXPECT_EQ(nsn, nullptr);
		}
		if (c.name)
			EXPECT_EQ(strncmp(namen, c.name, strlen(c.name)), 0);
		else
			EXPECT_EQ(namen, nullptr);
	}
	struct aa_policy policy;
	ASSERT_TRUE(aa_policy_init(&policy, "a//b", "c", GFP_KERNEL));
	EXPECT_STREQ(policy.hname, "a//b//c");
	EXPECT_STREQ(policy.name, "c");
	aa_policy_destroy(&policy);
}
