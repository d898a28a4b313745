// Register sets: a thread's registers as the processor layer groups them
// (general, floating-point emulator, VFP), read into a buffer and written
// from kernel or user memory, for ptrace and core dumps.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/string.h>
#include <ovrin/types.h>

struct task_struct;
struct user_regset;

// The cursor a set's read writes through: where the next bytes go and how
// many may still.
struct membuf {
	void *p;
	size_t left;
};

inline int membuf_write(struct membuf *s, const void *v, size_t size)
{
	if (s->left) {
		if (size > s->left)
			size = s->left;
		memcpy(s->p, v, size);
		s->p = static_cast<u8 *>(s->p) + size;
		s->left -= size;
	}
	return int(s->left);
}

inline int membuf_zero(struct membuf *s, size_t size)
{
	if (s->left) {
		if (size > s->left)
			size = s->left;
		memset(s->p, 0, size);
		s->p = static_cast<u8 *>(s->p) + size;
		s->left -= size;
	}
	return int(s->left);
}

// Fills the buffer; returns the bytes left unused, or an error.
typedef int user_regset_get2_fn(struct task_struct *target, const struct user_regset *regset, struct membuf to);
// Writes count bytes at byte position pos of the set from kbuf, or from
// the user's ubuf when kbuf is null: 0 or an error.
typedef int user_regset_set_fn(struct task_struct *target, const struct user_regset *regset, unsigned int pos,
			       unsigned int count, const void *kbuf, user_ptr<const void> ubuf);
typedef int user_regset_active_fn(struct task_struct *target, const struct user_regset *regset);

struct user_regset {
	user_regset_get2_fn *regset_get;
	user_regset_set_fn *set;
	user_regset_active_fn *active;
	void *writeback;
	unsigned int n;
	unsigned int size;
	unsigned int align;
	unsigned int bias;
	unsigned int core_note_type;
};

struct user_regset_view {
	const char *name;
	const struct user_regset *regsets;
	unsigned int n;
	u32 e_flags;
	u16 e_machine;
	u8 ei_osabi;
};

__BEGIN_DECLS
const struct user_regset_view *task_user_regset_view(struct task_struct *task);

// The set read into data (size cut to the set's): bytes produced or error.
int regset_get(struct task_struct *target, const struct user_regset *regset, unsigned int size, void *data);
// The same into a zeroed buffer allocated for it, which the caller frees.
int regset_get_alloc(struct task_struct *target, const struct user_regset *regset, unsigned int size, void **data);
// The set read and copied to the user's data: 0 or error (offset unused).
int copy_regset_to_user(struct task_struct *target, const struct user_regset_view *view, unsigned int setno,
			unsigned int offset, unsigned int size, user_ptr<void> data);

// The part of a write at *pos (count bytes left) that falls in [start_pos,
// end_pos) of the set, copied to data + (*pos - start_pos); *pos, *count
// and the sources advance past it.  end_pos -1: to the end of the write.
int user_regset_copyin(unsigned int *pos, unsigned int *count, const void **kbuf, user_ptr<const void> *ubuf,
		       void *data, int start_pos, int end_pos);
// Skips the part of a write that falls in [start_pos, end_pos).
int user_regset_copyin_ignore(unsigned int *pos, unsigned int *count, const void **kbuf, user_ptr<const void> *ubuf,
			      int start_pos, int end_pos);
__END_DECLS
