// Jump labels (static keys): code sites that are a no-operation or a
// branch, rewritten when their key changes.  The core that keeps the keys
// is not built yet: this is the record of one site and the processor
// layer's rewrite of it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct static_key;

// One site: the instruction to rewrite, where its branch goes, its key.
struct jump_entry {
	u32 code;
	u32 target;
	u32 key;
};

enum jump_label_type {
	JUMP_LABEL_NOP = 0,
	JUMP_LABEL_JMP,
};

__BEGIN_DECLS
void arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type);
void arch_jump_label_transform_static(struct jump_entry *entry, enum jump_label_type type);
__END_DECLS
