// AppArmor's packed policy: the stream user space writes, the profiles
// read out of it, and the record that keeps the stream (hashed, and
// deflated) for reading back.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/kref.h>
#include <ovrin/list.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

struct aa_ns;
struct aa_profile;
struct dentry;

// Element type codes.
enum aa_code {
	AA_U8 = 0,
	AA_U16 = 1,
	AA_U32 = 2,
	AA_U64 = 3,
	AA_NAME = 4,
	AA_STRING = 5,
	AA_BLOB = 6,
	AA_STRUCT = 7,
	AA_STRUCTEND = 8,
	AA_LIST = 9,
	AA_LISTEND = 10,
	AA_ARRAY = 11,
	AA_ARRAYEND = 12,
};

// Interface version: the ABI, and the bit that forces complain mode.
#define AA_ABI_MASK 0x3ff
#define FORCE_COMPLAIN_FLAG 0x800

// The flags policy automata are unpacked with: 32-bit accept tables, every
// state verified.
#define AA_POLICY_DFA_FLAGS 0x1104

// A read position in a load buffer.
struct aa_ext {
	const char *start;
	const char *end;
	const char *pos;
	u32 version;
};

// One unpacked profile waiting to be installed. (`new_` is the new
// profile: the plain word is reserved.)
struct aa_load_ent {
	struct list_head list;
	struct aa_profile *new_;
	struct aa_profile *old;
	struct aa_profile *rename;
	const char *ns_name;
};

// The stream of one load, shared by every profile that came from it.
struct aa_loaddata {
	struct kref count;
	struct list_head list;
	struct work_struct work;
	struct dentry *dents[6];
	struct aa_ns *ns;
	char *name;
	size_t size;
	size_t compressed_size;
	long revision;
	int abi;
	unsigned char *hash;
	char *data;
};

__BEGIN_DECLS
int aa_unpack(struct aa_loaddata *udata, struct list_head *lh, const char **ns);
struct aa_load_ent *aa_load_ent_alloc(void);
void aa_load_ent_free(struct aa_load_ent *ent);
struct aa_loaddata *aa_loaddata_alloc(size_t size);
struct aa_loaddata *__aa_get_loaddata(struct aa_loaddata *data);
void aa_put_loaddata(struct aa_loaddata *data);
void aa_loaddata_kref(struct kref *kref);
void __aa_loaddata_update(struct aa_loaddata *data, long revision);
bool aa_rawdata_eq(struct aa_loaddata *l, struct aa_loaddata *r);
// The record's stream deflated in place (policy_compress.cpp): 0 or -errno.
int aa_compress_loaddata(struct aa_loaddata *data);
unsigned char *aa_calc_hash(void *data, size_t len);
int aa_calc_profile_hash(struct aa_profile *profile, u32 version, void *start, size_t len);
unsigned int aa_hash_size(void);
int init_profile_hash(void);
// Set once the module has started (the profile hash needs it).
extern int apparmor_initialized;
// A 14-bit transition field of a file accept word as a transition word.
u16 dfa_map_xindex(u16 mask);
__END_DECLS

inline struct aa_loaddata *aa_get_loaddata(struct aa_loaddata *data)
{
	if (data)
		kref_get(&data->count);
	return data;
}
