// UUIDs and GUIDs: 16 bytes, written as 36 characters (8-4-4-4-12
// hexadecimal digits).  A GUID stores its first three fields little-endian,
// so the same text gives different bytes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define UUID_SIZE 16
#define UUID_STRING_LEN 36

typedef struct {
	u8 b[UUID_SIZE];
} uuid_t;

typedef struct {
	u8 b[UUID_SIZE];
} guid_t;

__BEGIN_DECLS
// Where each of the 16 parsed bytes is stored.
extern const u8 guid_index[16];
extern const u8 uuid_index[16];

// Random version-4 identifiers: from the entropy pool, or (the _gen forms)
// from the fast generator.
void generate_random_uuid(unsigned char uuid[16]);
void generate_random_guid(unsigned char guid[16]);
void uuid_gen(uuid_t *u);
void guid_gen(guid_t *u);

// True when the text starts with the 36-character form; characters after
// it are not looked at.
bool uuid_is_valid(const char *uuid);
// 0, or -EINVAL when the text is not valid.
int __uuid_parse(const char *uuid, u8 b[16], const u8 ei[16]);
int uuid_parse(const char *uuid, uuid_t *u);
int guid_parse(const char *uuid, guid_t *u);
__END_DECLS
