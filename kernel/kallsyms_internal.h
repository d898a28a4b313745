// The compressed symbol table the build puts into the image, and the
// iterator of /proc/kallsyms.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/kallsyms.h>
#include <ovrin/module.h>
#include <ovrin/types.h>

struct seq_file;

__BEGIN_DECLS
// Made by the build from the linked image (tools/build/kallsyms_table.h):
// symbol i lies at kallsyms_relative_base + kallsyms_offsets[i], in
// ascending order; its name is a length byte and that many token numbers
// in kallsyms_names, the first character of the expansion being its type
// letter; kallsyms_markers[k] is where name 256 * k starts.  The build
// makes every token the character of its own number, so the kernel reads
// the numbers as the characters; the token table is for the build's own
// check of the image.
extern const u32 kallsyms_num_syms;
extern const u32 kallsyms_relative_base;
extern const u32 kallsyms_offsets[];
extern const u8 kallsyms_names[];
extern const u32 kallsyms_markers[];
extern const char kallsyms_token_table[];
extern const u16 kallsyms_token_index[];
__END_DECLS

// One reader's place in the listing: image symbols, then the processor's
// (none), the modules' and the tracer's trampolines, each range's end
// remembered once found.
struct kallsym_iter {
	loff_t pos;
	loff_t pos_arch_end;
	loff_t pos_mod_end;
	loff_t pos_ftrace_mod_end;
	loff_t pos_bpf_end;
	unsigned long value;
	unsigned int nameoff; // the next image symbol's name in kallsyms_names
	char type;
	char name[KSYM_NAME_LEN];
	char module_name[MODULE_NAME_LEN];
	int exported;
	int show_value;
};

__BEGIN_DECLS
// Positions the iterator on symbol new_pos; 0 also forgets the range ends.
void kallsyms_reset_iter(struct kallsym_iter *iter, loff_t new_pos);
// The sequence operations of /proc/kallsyms, over the iterator in the
// sequence's private pointer.
void *s_start(struct seq_file *m, loff_t *pos);
void *s_next(struct seq_file *m, void *p, loff_t *pos);
void s_stop(struct seq_file *m, void *p);
int s_show(struct seq_file *m, void *p);
__END_DECLS
