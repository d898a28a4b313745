// Program execution: the record of a program being executed, the
// binary-format handlers that load one, and the steps every loader calls
// to commit to the new image.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/resource.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct cred;
struct file;
struct mm_struct;
struct module;
struct path;
struct task_struct;
struct vm_area_struct;
struct coredump_params;

// How many bytes of the file a handler gets to look at.
#define BINPRM_BUF_SIZE 256
// The longest argument or environment string, its terminator included.
#define MAX_ARG_STRLEN 0x20000U
// The most strings one array may hold.
#define MAX_ARG_STRINGS 0x7fffffff
// Handler passes one execution may take (a script naming a script ...).
#define BINPRM_MAX_DEPTH 5

// interp_flags bits.
#define BINPRM_FLAGS_ENFORCE_NONDUMP 0x1U
#define BINPRM_FLAGS_PATH_INACCESSIBLE 0x4U
#define BINPRM_FLAGS_PRESERVE_ARGV0 0x8U

// unsafe bits.
#define LSM_UNSAFE_SHARE 0x1
#define LSM_UNSAFE_PTRACE 0x2
#define LSM_UNSAFE_NO_NEW_PRIVS 0x4

// Flags of execveat.
#define EXECAT_SYMLINK_NOFOLLOW 0x100
#define EXECAT_EMPTY_PATH 0x1000

struct ovrin_binprm {
	struct vm_area_struct *vma;
	unsigned long vma_pages;
	struct mm_struct *mm;
	unsigned long p;
	unsigned long argmin;
	unsigned int have_execfd : 1;
	unsigned int execfd_creds : 1;
	unsigned int secureexec : 1;
	unsigned int point_of_no_return : 1;
	struct file *executable;
	struct file *interpreter;
	struct file *file;
	struct cred *cred;
	int unsafe;
	unsigned int per_clear;
	int argc, envc;
	const char *filename;
	const char *interp;
	const char *fdpath;
	unsigned int interp_flags;
	int execfd;
	unsigned long loader, exec;
	struct rlimit rlim_stack;
	char buf[BINPRM_BUF_SIZE];
};

struct ovrin_binfmt {
	struct list_head lh;
	struct module *module;
	int (*load_binary)(struct ovrin_binprm *bprm);
	int (*load_shlib)(struct file *file);
	int (*core_dump)(struct coredump_params *cprm);
	unsigned long min_coredump;
};

__BEGIN_DECLS
void __register_binfmt(struct ovrin_binfmt *fmt, int insert);
void unregister_binfmt(struct ovrin_binfmt *fmt);

// For loaders, in calling order.
void would_dump(struct ovrin_binprm *bprm, struct file *file);
int begin_new_exec(struct ovrin_binprm *bprm);
void setup_new_exec(struct ovrin_binprm *bprm);
int setup_arg_pages(struct ovrin_binprm *bprm, unsigned long stack_top, int executable_stack);
void set_binfmt(struct ovrin_binfmt *fmt);
void finalize_exec(struct ovrin_binprm *bprm);

struct file *open_exec(const char *name);
int remove_arg_zero(struct ovrin_binprm *bprm);
int bprm_change_interp(const char *interp, struct ovrin_binprm *bprm);
int copy_string_kernel(const char *arg, struct ovrin_binprm *bprm);
bool path_noexec(const struct path *path);

void __set_task_comm(struct task_struct *tsk, const char *buf, bool exec);

// The built-in handlers' registration (core initcalls).
int init_script_binfmt(void);
void exit_script_binfmt(void);
int init_elf_binfmt(void);
void exit_elf_binfmt(void);
int load_script(struct ovrin_binprm *bprm);
int load_elf_binary(struct ovrin_binprm *bprm);
__END_DECLS

inline void register_binfmt(struct ovrin_binfmt *fmt)
{
	__register_binfmt(fmt, 0);
}
