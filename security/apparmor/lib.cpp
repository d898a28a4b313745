// AppArmor's small library: counted strings, the name head of namespaces
// and profiles, fully qualified names ":ns:profile", the settings, and the
// AppArmor fields that open every record.
#include <ovrin/audit.h>
#include <ovrin/ctype.h>
#include <ovrin/printk.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "label.h"
#include "lib.h"
#include "policy.h"
#include "policy_ns.h"

extern "C" {
constinit bool aa_g_audit_header = true;
constinit bool aa_g_debug = false;
constinit bool aa_g_hash_policy = true;
constinit int aa_g_audit = AUDIT_NORMAL;
constinit int aa_g_profile_mode = APPARMOR_ENFORCE;
constinit int aa_g_rawdata_compression_level = -1;

const char *const aa_audit_type[] = {"AUDIT", "ALLOWED", "DENIED", "HINT", "STATUS", "ERROR", "KILLED", "AUTO"};
const char *const audit_mode_names[] = {"normal", "quiet_denied", "quiet", "noquiet", "all"};
const char *const aa_profile_mode_names[] = {"enforce", "complain", "kill", "unconfined"};
}

extern "C" __cold char *aa_str_alloc(int size, gfp_t gfp)
{
	auto *str = static_cast<struct counted_str *>(kmalloc(sizeof(struct counted_str) + size_t(size), gfp));
	if (!str)
		return nullptr;
	kref_init(&str->count);
	return str->name;
}

extern "C" __cold void aa_str_kref(struct kref *kref)
{
	kfree(container_of(kref, struct counted_str, count));
}

extern "C" const char *skipn_spaces(const char *str, size_t n)
{
	for (; n && isspace(*str); --n)
		++str;
	return n ? str : nullptr;
}

extern "C" __cold char *aa_split_fqname(char *fqname, char **ns_name)
{
	char *name = strim(fqname);
	*ns_name = nullptr;
	if (name[0] == ':') {
		char *split = strchr(&name[1], ':');
		*ns_name = skip_spaces(&name[1]);
		if (split) {
			*split++ = 0;
			if (strncmp(split, "//", 2) == 0)
				split += 2;
			name = skip_spaces(split);
		} else {
			name = nullptr;
		}
	}
	if (name && *name == 0)
		name = nullptr;
	return name;
}

extern "C" __cold const char *aa_splitn_fqname(const char *fqname, size_t n, const char **ns_name, size_t *ns_len)
{
	const char *end = fqname + n;
	const char *name = skipn_spaces(fqname, n);
	*ns_name = nullptr;
	*ns_len = 0;
	if (!name)
		return nullptr;
	if (name[0] == ':') {
		const char *split;
		*ns_name = skipn_spaces(&name[1], size_t(end - &name[1]));
		if (!*ns_name)
			return nullptr;
		split = static_cast<const char *>(memchr(*ns_name, ':', size_t(end - *ns_name)));
		if (split) {
			*ns_len = size_t(split - *ns_name);
			if (*ns_len == 0)
				*ns_name = nullptr;
			split++;
			if (end - split > 1 && strncmp(split, "//", 2) == 0)
				split += 2;
			name = skipn_spaces(split, size_t(end - split));
		} else {
			// A namespace alone.
			name = nullptr;
			*ns_len = size_t(end - *ns_name);
		}
	}
	if (name && *name == 0)
		name = nullptr;
	return name;
}

namespace {

// The last component of a hierarchical name.
const char *basename_of(const char *hname)
{
	const char *split;
	while ((split = strstr(hname, "//")))
		hname = split + 2;
	return hname;
}

} // namespace

extern "C" __cold bool aa_policy_init(struct aa_policy *policy, const char *prefix, const char *name, gfp_t gfp)
{
	char *hname;
	if (prefix) {
		hname = aa_str_alloc(int(strlen(prefix) + strlen(name) + 3), gfp);
		if (hname) {
			strcpy(hname, prefix);
			strcat(hname, "//");
			strcat(hname, name);
		}
	} else {
		hname = aa_str_alloc(int(strlen(name) + 1), gfp);
		if (hname)
			strcpy(hname, name);
	}
	if (!hname)
		return false;
	policy->hname = hname;
	policy->name = basename_of(strim(policy->hname));
	INIT_LIST_HEAD(&policy->list);
	INIT_LIST_HEAD(&policy->profiles);
	return true;
}

extern "C" __cold void aa_policy_destroy(struct aa_policy *policy)
{
	aa_put_str(policy->hname);
	policy->hname = nullptr;
}

namespace {

__cold void audit_pre(struct audit_buffer *ab, void *va)
{
	auto *sa = static_cast<struct common_audit_data *>(va);
	struct apparmor_audit_data *ad = aad(sa);
	if (aa_g_audit_header)
		audit_log_format(ab, "apparmor=\"%s\"", aa_audit_type[ad->type]);
	if (ad->op)
		audit_log_format(ab, " operation=\"%s\"", ad->op);
	if (ad->info) {
		audit_log_format(ab, " info=\"%s\"", ad->info);
		if (ad->error)
			audit_log_format(ab, " error=%d", ad->error);
	}
	if (ad->label && ad->label->size == 1) {
		struct aa_profile *profile = ad->label->vec[0];
		if (profile->ns && profile->ns != root_ns) {
			audit_log_format(ab, " namespace=");
			audit_log_untrustedstring(ab, profile->ns->base.hname);
		}
		audit_log_format(ab, " profile=");
		audit_log_untrustedstring(ab, profile->base.hname);
	} else if (ad->label) {
		char *text = nullptr;
		if (aa_label_asxprint(&text, root_ns, ad->label, FLAG_VIEW_SUBNS, GFP_ATOMIC) >= 0) {
			audit_log_format(ab, " label=");
			audit_log_untrustedstring(ab, text);
		}
		kfree(text);
	}
	if (ad->name) {
		audit_log_format(ab, " name=");
		audit_log_untrustedstring(ab, ad->name);
	}
}

} // namespace

extern "C" __cold void aa_audit_msg(int type, struct common_audit_data *sa, void (*cb)(struct audit_buffer *, void *))
{
	aad(sa)->type = type;
	common_qfx_audit(sa, audit_pre, cb);
}

extern "C" __cold void aa_info_message(const char *str)
{
	if (audit_enabled) {
		struct apparmor_audit_data ad = {};
		struct common_audit_data sa = {.type = QFX_AUDIT_DATA_NONE, .u = {}, .apparmor_audit_data = &ad};
		ad.info = str;
		aa_audit_msg(AUDIT_APPARMOR_STATUS, &sa, nullptr);
	}
	pr_info("AppArmor: %s\n", str);
}
