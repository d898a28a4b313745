// Core dumps: where a dump goes, named by kernel.core_pattern ("|" and a
// program, a path, or a name in the dumping task's directory), and the
// writers a binary format's dumper uses.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/completion.h>
#include <ovrin/atomic.h>
#include <ovrin/types.h>

#define CORENAME_MAX_SIZE 128

struct file;
struct pt_regs;
struct task_struct;
struct siginfo;

// One memory area as the dump saw it; file holds a reference.
struct core_vma_metadata {
	unsigned long start, end;
	unsigned long flags;
	unsigned long dump_size;
	unsigned long pgoff;
	struct file *file;
};

struct coredump_params {
	const struct siginfo *siginfo;
	struct pt_regs *regs;
	struct file *file;
	unsigned long limit;
	unsigned long mm_flags;
	loff_t written;
	loff_t pos;
	int vma_count;
	size_t vma_data_size;
	struct core_vma_metadata *vma_meta;
};

// The threads stopped for a dump: the dumper first, each other thread
// links itself right after it as it checks in on its way out.
struct core_thread {
	struct task_struct *task;
	struct core_thread *next;
};

struct core_state {
	atomic_t nr_threads;
	struct core_thread dumper;
	struct completion startup;
};

// A dump name being built.
struct core_name {
	char *corename;
	int used, size;
};

__BEGIN_DECLS
extern char core_pattern[CORENAME_MAX_SIZE];
extern int core_uses_pid;
extern unsigned int core_pipe_limit;
extern unsigned int core_name_size;

// Builds the name from core_pattern for the current task: 1 for a pipe
// (argv receives the argument offsets, argc their count), 0 for a file
// name, -errno.  The caller frees cn->corename and *argv.
int format_corename(struct core_name *cn, struct coredump_params *cprm, size_t **argv, int *argc);

// Writers: 1 to go on, 0 when the dump must stop.
int dump_emit(struct coredump_params *cprm, const void *addr, int nr);
int dump_skip(struct coredump_params *cprm, size_t nr);
int dump_align(struct coredump_params *cprm, int align);
int dump_user_range(struct coredump_params *cprm, unsigned long start, unsigned long len);
void dump_truncate(struct coredump_params *cprm);
bool dump_interrupted(void);

// The ELF handler's dumper: 1 once the notes were collected.
int elf_core_dump(struct coredump_params *cprm);
__END_DECLS
