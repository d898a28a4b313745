// Reading AppArmor's packed policy: every element is tried at the read
// position and leaves it alone when absent, so optional fields are simply
// tried in order.  A stream is taken whole or not at all: the profiles read
// so far are freed on the first fault, and nothing outside the caller's
// load record is changed.  The stream itself is kept hashed and deflated
// (the hashes are taken in policy_hash.cpp, the deflating is in
// policy_compress.cpp).
#include <ovrin/audit.h>
#include <ovrin/ctype.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/compiler.h>
#include <ovrin/jhash.h>
#include <ovrin/mm.h>
#include <ovrin/random.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>

#include "apparmorfs.h"
#include "policy.h"
#include "policy_ns.h"
#include "policy_unpack.h"

extern "C" {
constinit int apparmor_initialized = 0;
}

namespace {

// ---- Elements ----

bool inbounds(const struct aa_ext *e, size_t size)
{
	return size <= size_t(e->end - e->pos);
}

// A 16-bit length and that many bytes; 0 when they do not fit.
size_t unpack_u16_chunk(struct aa_ext *e, const char **chunk)
{
	const char *pos = e->pos;
	if (!inbounds(e, sizeof(u16)))
		return 0;
	size_t size = get_unaligned_le16(e->pos);
	e->pos += sizeof(u16);
	if (!inbounds(e, size)) {
		e->pos = pos;
		return 0;
	}
	*chunk = e->pos;
	e->pos += size;
	return size;
}

bool unpack_X(struct aa_ext *e, enum aa_code code)
{
	if (!inbounds(e, 1) || u8(*e->pos) != code)
		return false;
	e->pos++;
	return true;
}

// The type code, after the name tag when one is asked (any tag is skipped
// when none is).
bool unpack_nameX(struct aa_ext *e, enum aa_code code, const char *name)
{
	const char *pos = e->pos;
	if (unpack_X(e, AA_NAME)) {
		const char *tag = nullptr;
		size_t size = unpack_u16_chunk(e, &tag);
		if (name && (!size || tag[size - 1] != 0 || strcmp(name, tag) != 0))
			goto fail;
	} else if (name) {
		goto fail;
	}
	if (unpack_X(e, code))
		return true;
fail:
	e->pos = pos;
	return false;
}

// A little-endian scalar of the given code, after its name tag.
template <typename T, enum aa_code Code>
bool unpack_scalar(struct aa_ext *e, T *data, const char *name)
{
	const char *pos = e->pos;
	if (unpack_nameX(e, Code, name) && inbounds(e, sizeof(T))) {
		if constexpr (sizeof(T) == 1)
			*data = u8(*e->pos);
		else if constexpr (sizeof(T) == 4)
			*data = get_unaligned_le32(e->pos);
		else
			*data = get_unaligned_le64(e->pos);
		e->pos += sizeof(T);
		return true;
	}
	e->pos = pos;
	return false;
}

bool unpack_u8(struct aa_ext *e, u8 *data, const char *name)
{
	return unpack_scalar<u8, AA_U8>(e, data, name);
}

bool unpack_u32(struct aa_ext *e, u32 *data, const char *name)
{
	return unpack_scalar<u32, AA_U32>(e, data, name);
}

bool unpack_u64(struct aa_ext *e, u64 *data, const char *name)
{
	return unpack_scalar<u64, AA_U64>(e, data, name);
}

bool unpack_array(struct aa_ext *e, const char *name, u16 *size)
{
	const char *pos = e->pos;
	if (unpack_nameX(e, AA_ARRAY, name)) {
		if (inbounds(e, sizeof(u16))) {
			*size = get_unaligned_le16(e->pos);
			e->pos += sizeof(u16);
			return true;
		}
	}
	e->pos = pos;
	return false;
}

size_t unpack_blob(struct aa_ext *e, const char **blob, const char *name)
{
	const char *pos = e->pos;
	if (unpack_nameX(e, AA_BLOB, name)) {
		if (inbounds(e, sizeof(u32))) {
			size_t size = get_unaligned_le32(e->pos);
			e->pos += sizeof(u32);
			if (inbounds(e, size)) {
				*blob = e->pos;
				e->pos += size;
				return size;
			}
		}
	}
	e->pos = pos;
	return 0;
}

// A NUL-terminated string, in place; its length counts the NUL.
size_t unpack_str(struct aa_ext *e, const char **string, const char *name)
{
	const char *pos = e->pos;
	if (unpack_nameX(e, AA_STRING, name)) {
		const char *src = nullptr;
		size_t size = unpack_u16_chunk(e, &src);
		if (size && src[size - 1] == 0) {
			*string = src;
			return size;
		}
	}
	e->pos = pos;
	return 0;
}

size_t unpack_strdup(struct aa_ext *e, char **string, const char *name)
{
	const char *pos = e->pos;
	const char *tmp = nullptr;
	size_t size = unpack_str(e, &tmp, name);
	*string = nullptr;
	if (!size)
		return 0;
	*string = static_cast<char *>(kmemdup(tmp, size, GFP_KERNEL));
	if (!*string) {
		e->pos = pos;
		return 0;
	}
	return size;
}

// The automaton in a blob named "aadfa": null when there is none.  Its
// tables start on an 8-byte boundary counted from the stream's start.
struct aa_dfa *unpack_dfa(struct aa_ext *e)
{
	const char *blob = nullptr;
	size_t size = unpack_blob(e, &blob, "aadfa");
	if (!size)
		return nullptr;
	size_t off = size_t(blob - e->start);
	size_t pad = ((off + 7) & ~size_t(7)) - off;
	if (pad >= size)
		return static_cast<struct aa_dfa *>(ERR_PTR(-EPROTO));
	return aa_dfa_unpack(blob + pad, size - pad, AA_POLICY_DFA_FLAGS);
}

// ---- Reports ----

// The profile's name once more after the common fields, and how far into
// the stream the fault was found.
__cold void audit_cb(struct audit_buffer *ab, void *va)
{
	auto *sa = static_cast<struct common_audit_data *>(va);
	struct apparmor_audit_data *ad = aad(sa);
	if (ad->name) {
		audit_log_format(ab, " name=");
		audit_log_untrustedstring(ab, ad->name);
	}
	if (ad->iface.pos)
		audit_log_format(ab, " offset=%ld", ad->iface.pos);
}

// A refused stream, as a status record: header faults carry no name, a
// profile's the name it has got so far.
__cold int audit_iface(struct aa_profile *new_profile, const char *name, const char *info, const struct aa_ext *e,
		       int error, bool named = true)
{
	struct apparmor_audit_data ad = {};
	struct common_audit_data sa = {.type = QFX_AUDIT_DATA_NONE, .u = {}, .apparmor_audit_data = &ad};
	if (e)
		ad.iface.pos = long(e->pos - e->start);
	ad.iface.profile = new_profile;
	if (named)
		ad.name = new_profile ? new_profile->base.hname : name ? name : "unknown";
	ad.info = info;
	ad.error = error;
	aa_audit_msg(AUDIT_APPARMOR_STATUS, &sa, audit_cb);
	return error;
}

// ---- Profile groups ----

bool is_blank(char c)
{
	unsigned char u = static_cast<unsigned char>(c);
	return (u >= 9 && u <= 13) || u == 32 || u == 160;
}

void free_trans(struct aa_profile *profile)
{
	for (int i = 0; i < profile->file.trans.size; i++)
		kfree_sensitive(profile->file.trans.table[i]);
	kfree_sensitive(profile->file.trans.table);
	profile->file.trans.table = nullptr;
	profile->file.trans.size = 0;
}

bool unpack_trans_table(struct aa_ext *e, struct aa_profile *profile)
{
	const char *saved = e->pos;
	if (!unpack_nameX(e, AA_STRUCT, "xtable"))
		return true;
	u16 size;
	if (!unpack_array(e, nullptr, &size) || size > AA_XTABLE_MAX)
		goto fail;
	profile->file.trans.table = static_cast<char **>(kcalloc(size, sizeof(char *), GFP_KERNEL));
	if (!profile->file.trans.table)
		goto fail;
	profile->file.trans.size = size;
	for (int i = 0; i < size; i++) {
		char *str;
		size_t len = unpack_strdup(e, &str, nullptr);
		if (!len)
			goto fail;
		profile->file.trans.table[i] = str;
		if (is_blank(*str))
			goto fail;
		int nuls = 0;
		char *inner = nullptr;
		for (size_t j = 0; j + 1 < len; j++)
			if (!str[j]) {
				nuls++;
				inner = &str[j];
			}
		if (*str == ':') {
			// ":ns\0name" becomes ":ns:name".
			if (!str[1] || nuls != 1)
				goto fail;
			*inner = ':';
		} else if (nuls) {
			goto fail;
		}
	}
	if (!unpack_nameX(e, AA_ARRAYEND, nullptr) || !unpack_nameX(e, AA_STRUCTEND, nullptr))
		goto fail;
	return true;
fail:
	free_trans(profile);
	e->pos = saved;
	return false;
}

bool unpack_xattrs(struct aa_ext *e, struct aa_profile *profile)
{
	const char *saved = e->pos;
	if (!unpack_nameX(e, AA_STRUCT, "xattrs"))
		return true;
	u16 size;
	if (!unpack_array(e, nullptr, &size))
		goto fail;
	profile->xattrs = static_cast<char **>(kcalloc(size, sizeof(char *), GFP_KERNEL));
	if (!profile->xattrs)
		goto fail;
	profile->xattr_count = size;
	for (int i = 0; i < size; i++)
		if (!unpack_strdup(e, &profile->xattrs[i], nullptr))
			goto fail;
	if (!unpack_nameX(e, AA_ARRAYEND, nullptr) || !unpack_nameX(e, AA_STRUCTEND, nullptr))
		goto fail;
	return true;
fail:
	e->pos = saved;
	return false;
}

bool unpack_secmark(struct aa_ext *e, struct aa_profile *profile)
{
	const char *saved = e->pos;
	if (!unpack_nameX(e, AA_STRUCT, "secmark"))
		return true;
	u16 size;
	if (!unpack_array(e, nullptr, &size))
		goto fail;
	profile->secmark = static_cast<struct aa_secmark *>(kcalloc(size, sizeof(struct aa_secmark), GFP_KERNEL));
	if (!profile->secmark)
		goto fail;
	profile->secmark_count = size;
	for (int i = 0; i < size; i++) {
		if (!unpack_u8(e, &profile->secmark[i].audit, nullptr) ||
		    !unpack_u8(e, &profile->secmark[i].deny, nullptr) ||
		    !unpack_strdup(e, &profile->secmark[i].label, nullptr))
			goto fail;
	}
	if (!unpack_nameX(e, AA_ARRAYEND, nullptr) || !unpack_nameX(e, AA_STRUCTEND, nullptr))
		goto fail;
	return true;
fail:
	for (int i = 0; i < profile->secmark_count; i++)
		kfree_sensitive(profile->secmark[i].label);
	kfree_sensitive(profile->secmark);
	profile->secmark = nullptr;
	profile->secmark_count = 0;
	e->pos = saved;
	return false;
}

bool unpack_rlimits(struct aa_ext *e, struct aa_profile *profile)
{
	const char *saved = e->pos;
	if (!unpack_nameX(e, AA_STRUCT, "rlimits"))
		return true;
	u32 mask;
	u16 size;
	if (!unpack_u32(e, &mask, nullptr))
		goto fail;
	profile->rlimits.mask = mask;
	if (!unpack_array(e, nullptr, &size) || size > AA_RLIMITS)
		goto fail;
	for (int i = 0; i < size; i++) {
		u64 limit;
		if (!unpack_u64(e, &limit, nullptr))
			goto fail;
		// A limit beyond what the system can hold is no limit, not
		// whatever its low bits say.
		unsigned long max = limit >= u64(RLIM_INFINITY) ? RLIM_INFINITY : static_cast<unsigned long>(limit);
		// AppArmor's resource numbers are the system's.
		profile->rlimits.limits[i].rlim_max = max;
	}
	if (!unpack_nameX(e, AA_ARRAYEND, nullptr) || !unpack_nameX(e, AA_STRUCTEND, nullptr))
		goto fail;
	return true;
fail:
	e->pos = saved;
	return false;
}

constexpr u32 data_buckets = 4;

__cold int data_table_insert(struct aa_data_table *table, struct aa_data *d)
{
	if (aa_data_lookup(table, d->key))
		return -EEXIST;
	u32 h = jhash(d->key, u32(strlen(d->key)), table->seed) % table->nbuckets;
	d->next = table->buckets[h];
	table->buckets[h] = d;
	table->count++;
	return 0;
}

// The key/value data: strings paired with blobs until the next element
// is not a string.  0, or the failure text.
__cold const char *unpack_data(struct aa_ext *e, struct aa_profile *profile)
{
	if (!unpack_nameX(e, AA_STRUCT, "data"))
		return nullptr;
	auto *table = static_cast<struct aa_data_table *>(kzalloc(sizeof(struct aa_data_table), GFP_KERNEL));
	if (!table)
		return "out of memory";
	profile->data = table;
	table->buckets = static_cast<struct aa_data **>(kcalloc(data_buckets, sizeof(struct aa_data *), GFP_KERNEL));
	if (!table->buckets)
		return "failed to init key, value hash table";
	table->nbuckets = data_buckets;
	table->seed = get_random_u32();
	char *key;
	while (unpack_strdup(e, &key, nullptr)) {
		auto *d = static_cast<struct aa_data *>(kzalloc(sizeof(struct aa_data), GFP_KERNEL));
		if (!d) {
			kfree_sensitive(key);
			return "out of memory";
		}
		d->key = key;
		const char *blob = nullptr;
		d->size = u32(unpack_blob(e, &blob, nullptr));
		if (d->size) {
			d->data = static_cast<char *>(kvmalloc(d->size, GFP_KERNEL));
			if (d->data)
				memcpy(d->data, blob, d->size);
			if (!d->data) {
				kfree_sensitive(d->key);
				kfree_sensitive(d);
				return "out of memory";
			}
		}
		if (data_table_insert(table, d)) {
			kvfree_sensitive(d->data, d->size);
			kfree_sensitive(d->key);
			kfree_sensitive(d);
			return "failed to insert data to table";
		}
	}
	if (!unpack_nameX(e, AA_STRUCTEND, nullptr))
		return "failed to unpack end of key, value data table";
	return nullptr;
}

// ---- Profiles ----

__cold struct aa_profile *unpack_profile(struct aa_ext *e, char **ns_name)
{
	struct aa_profile *profile = nullptr;
	const char *name = nullptr;
	const char *info = "failed to unpack profile";
	int error = -EPROTO;
	u32 tmp;
	*ns_name = nullptr;

	if (!unpack_nameX(e, AA_STRUCT, "profile"))
		goto fail;
	if (!unpack_str(e, &name, nullptr))
		goto fail;
	if (*name == 0)
		goto fail;
	{
		const char *ns = nullptr;
		size_t ns_len = 0;
		const char *base = aa_splitn_fqname(name, strlen(name), &ns, &ns_len);
		if (ns) {
			*ns_name = kstrndup(ns, ns_len, GFP_KERNEL);
			if (!*ns_name) {
				info = "out of memory";
				goto fail;
			}
			name = base;
		}
		if (!base) {
			info = "empty profile name";
			goto fail;
		}
		name = base;
	}
	profile = aa_alloc_profile(name, nullptr, GFP_KERNEL);
	if (!profile) {
		kfree(*ns_name);
		*ns_name = nullptr;
		return static_cast<struct aa_profile *>(ERR_PTR(-ENOMEM));
	}

	{
		char *s;
		if (unpack_strdup(e, &s, "rename"))
			profile->rename = s;
		if (unpack_strdup(e, &s, "attach"))
			profile->attach = s;
	}
	profile->xmatch = unpack_dfa(e);
	if (IS_ERR(profile->xmatch)) {
		error = int(PTR_ERR(profile->xmatch));
		profile->xmatch = nullptr;
		info = "bad xmatch";
		goto fail;
	}
	if (profile->xmatch) {
		// Attachment matching starts in state 1.
		if (aa_dfa_state_count(profile->xmatch) <= DFA_START) {
			info = "bad xmatch";
			goto fail;
		}
		if (!unpack_u32(e, &tmp, nullptr)) {
			info = "missing xmatch len";
			goto fail;
		}
		profile->xmatch_len = tmp;
	}
	{
		char *s;
		if (unpack_strdup(e, &s, "disconnected"))
			profile->disconnected = s;
	}

	info = "profile missing flags";
	if (!unpack_nameX(e, AA_STRUCT, "flags"))
		goto fail;
	info = "failed to unpack profile flags";
	if (!unpack_u32(e, &tmp, nullptr))
		goto fail;
	if (tmp & 1)
		profile->label.flags |= FLAG_HAT;
	if (!unpack_u32(e, &tmp, nullptr))
		goto fail;
	if (e->version & FORCE_COMPLAIN_FLAG) {
		profile->mode = APPARMOR_COMPLAIN;
	} else if (tmp <= APPARMOR_KILL) {
		profile->mode = tmp;
	} else if (tmp == APPARMOR_UNCONFINED) {
		profile->mode = APPARMOR_UNCONFINED;
		profile->label.flags |= FLAG_UNCONFINED;
	} else {
		goto fail;
	}
	if (!unpack_u32(e, &tmp, nullptr))
		goto fail;
	if (tmp)
		profile->audit = AUDIT_ALL;
	if (!unpack_nameX(e, AA_STRUCTEND, nullptr))
		goto fail;

	if (!unpack_u32(e, &profile->path_flags, "path_flags"))
		profile->path_flags = PATH_MEDIATE_DELETED;

	info = "failed to unpack profile capabilities";
	{
		u32 allow, audit, quiet, unused;
		if (!unpack_u32(e, &allow, nullptr) || !unpack_u32(e, &audit, nullptr) ||
		    !unpack_u32(e, &quiet, nullptr) || !unpack_u32(e, &unused, nullptr))
			goto fail;
		profile->caps.allow = allow;
		profile->caps.audit = audit;
		profile->caps.quiet = quiet;
		if (unpack_nameX(e, AA_STRUCT, "caps64")) {
			info = "failed to unpack upper profile capabilities";
			if (!unpack_u32(e, &allow, nullptr) || !unpack_u32(e, &audit, nullptr) ||
			    !unpack_u32(e, &quiet, nullptr) || !unpack_u32(e, &unused, nullptr) ||
			    !unpack_nameX(e, AA_STRUCTEND, nullptr))
				goto fail;
			profile->caps.allow |= u64(allow) << 32;
			profile->caps.audit |= u64(audit) << 32;
			profile->caps.quiet |= u64(quiet) << 32;
		}
		if (unpack_nameX(e, AA_STRUCT, "capsx")) {
			info = "failed to unpack extended profile capabilities";
			u32 lo, hi;
			if (!unpack_u32(e, &lo, nullptr) || !unpack_u32(e, &hi, nullptr) ||
			    !unpack_nameX(e, AA_STRUCTEND, nullptr))
				goto fail;
			profile->caps.extended = u64(lo) | u64(hi) << 32;
		}
	}

	info = "failed to unpack profile xattrs";
	if (!unpack_xattrs(e, profile))
		goto fail;
	info = "failed to unpack profile rlimits";
	if (!unpack_rlimits(e, profile))
		goto fail;
	info = "failed to unpack profile secmark rules";
	if (!unpack_secmark(e, profile))
		goto fail;

	if (unpack_nameX(e, AA_STRUCT, "policydb")) {
		info = "failed to unpack policydb";
		struct aa_dfa *dfa = unpack_dfa(e);
		if (IS_ERR(dfa)) {
			error = int(PTR_ERR(dfa));
			goto fail;
		}
		if (!dfa)
			goto fail;
		profile->policy.dfa = dfa;
		if (!unpack_u32(e, &profile->policy.start[0], "start"))
			profile->policy.start[0] = DFA_START;
		if (profile->policy.start[0] >= aa_dfa_state_count(dfa))
			goto fail;
		for (int i = AA_CLASS_FILE; i <= AA_CLASS_LAST; i++)
			profile->policy.start[i] = aa_dfa_next(dfa, profile->policy.start[0], char(i));
		if (!unpack_nameX(e, AA_STRUCTEND, nullptr))
			goto fail;
	} else {
		profile->policy.dfa = aa_get_dfa(nulldfa);
	}

	info = "failed to unpack profile file rules";
	{
		struct aa_dfa *dfa = unpack_dfa(e);
		if (IS_ERR(dfa)) {
			error = int(PTR_ERR(dfa));
			goto fail;
		}
		if (dfa) {
			profile->file.dfa = dfa;
			if (!unpack_u32(e, &profile->file.start, "dfa_start"))
				profile->file.start = DFA_START;
			if (profile->file.start >= aa_dfa_state_count(dfa))
				goto fail;
		} else if (profile->policy.dfa && profile->policy.start[AA_CLASS_FILE]) {
			profile->file.dfa = aa_get_dfa(profile->policy.dfa);
			profile->file.start = profile->policy.start[AA_CLASS_FILE];
		} else {
			profile->file.dfa = aa_get_dfa(nulldfa);
		}
	}

	info = "failed to unpack profile transition table";
	if (!unpack_trans_table(e, profile))
		goto fail;

	if (const char *data_info = unpack_data(e, profile)) {
		info = data_info;
		goto fail;
	}

	info = "failed to unpack end of profile";
	if (!unpack_nameX(e, AA_STRUCTEND, nullptr))
		goto fail;
	return profile;

fail:
	audit_iface(profile, name, info, e, error);
	aa_free_profile(profile);
	kfree(*ns_name);
	*ns_name = nullptr;
	return static_cast<struct aa_profile *>(ERR_PTR(error));
}

bool verify_xindex(u16 xindex, int table_size)
{
	if ((xindex & XINDEX_TYPE) == XINDEX_TABLE && (xindex & XINDEX_INDEX_MASK) >= u16(table_size))
		return false;
	return true;
}

__cold int verify_profile(struct aa_profile *profile)
{
	struct aa_dfa *dfa = profile->file.dfa;
	if (!dfa || !dfa->tables[YYTD_ID_ACCEPT])
		return 0;
	u32 states = aa_dfa_state_count(dfa);
	for (u32 i = 0; i < states; i++) {
		u32 accept = aa_dfa_accept(dfa, i);
		if (!verify_xindex(dfa_map_xindex(accept & 0x3fff), profile->file.trans.size) ||
		    !verify_xindex(dfa_map_xindex((accept >> 14) & 0x3fff), profile->file.trans.size)) {
			audit_iface(profile, nullptr, "Invalid named transition", nullptr, -EPROTO);
			return -EPROTO;
		}
	}
	return 0;
}

__cold int verify_header(struct aa_ext *e, bool required, const char **ns)
{
	const char *name = nullptr;
	if (!unpack_u32(e, &e->version, "version")) {
		if (required)
			return audit_iface(nullptr, nullptr, "invalid profile format", e, -EPROTONOSUPPORT, false);
	}
	u32 abi = e->version & AA_ABI_MASK;
	if (abi < 5 || abi > 8)
		return audit_iface(nullptr, nullptr, "unsupported interface version", e, -EPROTONOSUPPORT, false);
	if (unpack_str(e, &name, "namespace")) {
		if (*name == 0)
			return audit_iface(nullptr, nullptr, "invalid namespace name", e, -EPROTONOSUPPORT, false);
		if (*ns && strcmp(*ns, name) != 0) {
			audit_iface(nullptr, nullptr, "invalid ns change", e, -EPROTONOSUPPORT, false);
		} else if (!*ns) {
			*ns = kstrdup(name, GFP_KERNEL);
			if (!*ns)
				return -ENOMEM;
		}
	}
	return 0;
}

__cold void do_loaddata_free(struct work_struct *work)
{
	struct aa_loaddata *d = container_of(work, struct aa_loaddata, work);
	if (struct aa_ns *ns = aa_get_ns(d->ns)) {
		mutex_lock(&ns->lock);
		__aa_fs_remove_rawdata(d);
		list_del_init(&d->list);
		aa_put_ns(d->ns);
		d->ns = nullptr;
		mutex_unlock(&ns->lock);
		aa_put_ns(ns);
	}
	kfree_sensitive(d->hash);
	kfree_sensitive(d->name);
	kvfree(d->data);
	kfree_sensitive(d);
}

} // namespace

// A 14-bit transition field of an accept word as a transition word.
extern "C" u16 dfa_map_xindex(u16 mask)
{
	u16 old_index = (mask >> 10) & 0xf;
	u16 index = 0;
	if (mask & 0x100)
		index |= XINDEX_UNSAFE;
	if (mask & 0x200)
		index |= XINDEX_INHERIT;
	if (mask & 0x80)
		index |= XINDEX_UNCONFINED;
	if (old_index == 1)
		index |= XINDEX_UNCONFINED;
	else if (old_index == 2)
		index |= XINDEX_NAME;
	else if (old_index == 3)
		index |= XINDEX_NAME | XINDEX_CHILD;
	else if (old_index)
		index |= XINDEX_TABLE | u16(old_index - 4);
	return index;
}

extern "C" __cold struct aa_load_ent *aa_load_ent_alloc(void)
{
	auto *ent = static_cast<struct aa_load_ent *>(kzalloc(sizeof(struct aa_load_ent), GFP_KERNEL));
	if (ent)
		INIT_LIST_HEAD(&ent->list);
	return ent;
}

extern "C" __cold void aa_load_ent_free(struct aa_load_ent *ent)
{
	if (!ent)
		return;
	aa_put_profile(ent->rename);
	aa_put_profile(ent->old);
	aa_put_profile(ent->new_);
	kfree(ent->ns_name);
	kfree_sensitive(ent);
}

extern "C" __cold struct aa_loaddata *aa_loaddata_alloc(size_t size)
{
	auto *d = static_cast<struct aa_loaddata *>(kzalloc(sizeof(struct aa_loaddata), GFP_KERNEL));
	if (!d)
		return static_cast<struct aa_loaddata *>(ERR_PTR(-ENOMEM));
	d->data = static_cast<char *>(kvzalloc(size ? size : 1, GFP_KERNEL));
	if (!d->data) {
		kfree(d);
		return static_cast<struct aa_loaddata *>(ERR_PTR(-ENOMEM));
	}
	kref_init(&d->count);
	INIT_LIST_HEAD(&d->list);
	return d;
}

extern "C" struct aa_loaddata *__aa_get_loaddata(struct aa_loaddata *data)
{
	if (data && kref_get_unless_zero(&data->count))
		return data;
	return nullptr;
}

extern "C" __cold void aa_loaddata_kref(struct kref *kref)
{
	struct aa_loaddata *d = container_of(kref, struct aa_loaddata, count);
	// The release takes the namespace lock, which the last put may hold.
	INIT_WORK(&d->work, do_loaddata_free);
	schedule_work(&d->work);
}

extern "C" void aa_put_loaddata(struct aa_loaddata *data)
{
	if (data)
		kref_put(&data->count, aa_loaddata_kref);
}

extern "C" __cold void __aa_loaddata_update(struct aa_loaddata *data, long revision)
{
	data->revision = revision;
}

extern "C" __cold bool aa_rawdata_eq(struct aa_loaddata *l, struct aa_loaddata *r)
{
	if (l->size != r->size || l->compressed_size != r->compressed_size)
		return false;
	if (aa_g_hash_policy && aa_hash_size()) {
		if (!l->hash != !r->hash)
			return false;
		if (l->hash && memcmp(l->hash, r->hash, aa_hash_size()) != 0)
			return false;
	}
	return memcmp(l->data, r->data, r->compressed_size ? r->compressed_size : r->size) == 0;
}

extern "C" __cold int aa_unpack(struct aa_loaddata *udata, struct list_head *lh, const char **ns)
{
	struct aa_ext e = {
		.start = udata->data,
		.end = udata->data + udata->size,
		.pos = udata->data,
		.version = 0,
	};
	LIST_HEAD(entries);
	int error = 0;
	*ns = nullptr;
	while (e.pos < e.end) {
		error = verify_header(&e, e.pos == e.start, ns);
		if (error)
			goto fail;
		const char *start = e.pos;
		char *ns_name = nullptr;
		struct aa_profile *profile = unpack_profile(&e, &ns_name);
		if (IS_ERR(profile)) {
			error = int(PTR_ERR(profile));
			goto fail;
		}
		error = verify_profile(profile);
		if (!error && aa_g_hash_policy)
			error = aa_calc_profile_hash(profile, e.version, const_cast<char *>(start),
						     size_t(e.pos - start));
		struct aa_load_ent *ent = error ? nullptr : aa_load_ent_alloc();
		if (!ent) {
			if (!error)
				error = -ENOMEM;
			aa_put_profile(profile);
			kfree(ns_name);
			goto fail;
		}
		ent->new_ = profile;
		ent->ns_name = ns_name;
		list_add_tail(&ent->list, &entries);
	}
	udata->abi = int(e.version & AA_ABI_MASK);
	if (aa_g_hash_policy) {
		unsigned char *hash = aa_calc_hash(udata->data, udata->size);
		if (IS_ERR(hash)) {
			error = int(PTR_ERR(hash));
			goto fail;
		}
		udata->hash = hash;
	}
	error = aa_compress_loaddata(udata);
	if (error)
		goto fail;
	list_splice_tail(&entries, lh);
	return 0;
fail:
	struct aa_load_ent *ent, *tmp;
	list_for_each_entry_safe(ent, tmp, &entries, list) {
		list_del_init(&ent->list);
		aa_load_ent_free(ent);
	}
	return error;
}
