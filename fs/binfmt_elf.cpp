// The ELF loader: 32-bit little-endian ARM executables and shared objects,
// with or without a program interpreter.  It checks the headers, commits
// the exec, maps the segments, the zero-filled data and the break, maps
// the interpreter, and builds the initial stack with the arguments and the
// auxiliary vector.
#include <asm/elf.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/setup.h>
#include <ovrin/binfmts.h>
#include <ovrin/coredump.h>
#include <ovrin/cred.h>
#include <ovrin/elf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/namei.h>
#include <ovrin/personality.h>
#include <ovrin/random.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/auxvec.h>

namespace {

constexpr unsigned long ELF_MIN_ALIGN = PAGE_SIZE;
// Position-independent programs with an interpreter are placed from here.
constexpr unsigned long ELF_ET_DYN_BASE = 0x400000;
// The stack top of a program in the old 26-bit address space.
constexpr unsigned long TASK_SIZE_26 = 0x04000000;
constexpr unsigned int PF_X = 1, PF_W = 2, PF_R = 4;
constexpr u32 PT_LOAD = 1, PT_INTERP = 3, PT_GNU_STACK = 0x6474e551;
constexpr u16 ET_EXEC = 2, ET_DYN = 3;
constexpr u8 ELFOSABI_ARM_FDPIC = 0x41;
// The personality that asks for page zero to be mapped.
constexpr unsigned int MMAP_PAGE_ZERO = 0x100000;

bool is_err_value(unsigned long v)
{
	return v >= static_cast<unsigned long>(-MAX_ERRNO);
}

unsigned long elf_pagestart(unsigned long v)
{
	return v & ~(ELF_MIN_ALIGN - 1);
}

unsigned long elf_pageoffset(unsigned long v)
{
	return v & (ELF_MIN_ALIGN - 1);
}

unsigned long elf_pagealign(unsigned long v)
{
	return (v + ELF_MIN_ALIGN - 1) & ~(ELF_MIN_ALIGN - 1);
}

int make_prot(u32 p_flags)
{
	int prot = 0;
	if (p_flags & PF_R)
		prot |= PROTECT_READ;
	if (p_flags & PF_W)
		prot |= PROTECT_WRITE;
	if (p_flags & PF_X)
		prot |= PROTECT_EXEC;
	return prot;
}

bool elf_magic(const struct elf32_hdr *hdr)
{
	return !memcmp(hdr->e_ident, "\177ELF", 4);
}

// Reads exactly len bytes at pos: 0, -EIO when short, or the read's error.
int elf_read(struct file *file, void *buf, size_t len, loff_t pos)
{
	ssize_t rv = kernel_read(file, buf, len, &pos);
	if (unlikely(rv != ssize_t(len)))
		return rv < 0 ? int(rv) : -EIO;
	return 0;
}

// The program headers, allocated; null when they are unusable.
struct elf32_phdr *load_elf_phdrs(const struct elf32_hdr *hdr, struct file *file)
{
	if (hdr->e_phentsize != sizeof(struct elf32_phdr))
		return nullptr;
	unsigned int size = sizeof(struct elf32_phdr) * hdr->e_phnum;
	if (size == 0 || size > 65536 || size > ELF_MIN_ALIGN)
		return nullptr;
	auto *phdrs = static_cast<struct elf32_phdr *>(kmalloc(size, GFP_KERNEL));
	if (!phdrs)
		return nullptr;
	if (elf_read(file, phdrs, size, hdr->e_phoff) < 0) {
		kfree(phdrs);
		return nullptr;
	}
	return phdrs;
}

unsigned long total_mapping_size(const struct elf32_phdr *phdr, int nr)
{
	int first = -1, last = -1;
	for (int i = 0; i < nr; i++) {
		if (phdr[i].p_type == PT_LOAD) {
			last = i;
			if (first == -1)
				first = i;
		}
	}
	if (first == -1)
		return 0;
	return phdr[last].p_vaddr + phdr[last].p_memsz - elf_pagestart(phdr[first].p_vaddr);
}

unsigned long elf_map(struct file *filep, unsigned long addr, const struct elf32_phdr *eppnt, int prot, int type,
		      unsigned long total_size)
{
	unsigned long size = eppnt->p_filesz + elf_pageoffset(eppnt->p_vaddr);
	unsigned long off = eppnt->p_offset - elf_pageoffset(eppnt->p_vaddr);
	addr = elf_pagestart(addr);
	size = elf_pagealign(size);
	if (!size)
		return addr;
	unsigned long map_addr;
	if (total_size) {
		total_size = elf_pagealign(total_size);
		map_addr = vm_mmap(filep, addr, total_size, unsigned(prot), unsigned(type), off);
		if (!is_err_value(map_addr))
			vm_munmap(map_addr + size, total_size - size);
	} else {
		map_addr = vm_mmap(filep, addr, size, unsigned(prot), unsigned(type), off);
	}
	return map_addr;
}

int set_brk(unsigned long start, unsigned long end, int prot)
{
	start = elf_pagealign(start);
	end = elf_pagealign(end);
	if (end > start) {
		int error = vm_brk_flags(start, end - start, (prot & PROTECT_EXEC) ? VM_EXEC : 0);
		if (error)
			return error;
	}
	current->mm->start_brk = current->mm->brk = end;
	return 0;
}

// Clears the rest of the page after the end of the file's data.
int padzero(unsigned long elf_bss)
{
	unsigned long nbyte = elf_pageoffset(elf_bss);
	if (nbyte) {
		nbyte = ELF_MIN_ALIGN - nbyte;
		if (clear_user(user_ptr<void>(elf_bss), nbyte))
			return -EFAULT;
	}
	return 0;
}

// The largest power-of-two alignment the loadable segments ask for.
unsigned long maximum_alignment(const struct elf32_phdr *cmds, int nr)
{
	unsigned long alignment = 0;
	for (int i = 0; i < nr; i++) {
		if (cmds[i].p_type != PT_LOAD)
			continue;
		unsigned long p_align = cmds[i].p_align;
		if (p_align && !(p_align & (p_align - 1)) && p_align > alignment)
			alignment = p_align;
	}
	return elf_pagealign(alignment);
}

bool segment_out_of_range(unsigned long k, const struct elf32_phdr *p)
{
	return k >= TASK_SIZE || p->p_filesz > p->p_memsz || p->p_memsz > TASK_SIZE || TASK_SIZE - p->p_memsz < k;
}

unsigned long load_elf_interp(const struct elf32_hdr *interp_elf_ex, struct file *interpreter, unsigned long no_base,
			      const struct elf32_phdr *interp_elf_phdata)
{
	unsigned long load_addr = 0;
	int load_addr_set = 0;
	unsigned long last_bss = 0, elf_bss = 0;
	int bss_prot = 0;
	unsigned long error = ~0UL;

	if (interp_elf_ex->e_type != ET_EXEC && interp_elf_ex->e_type != ET_DYN)
		return error;
	if (!elf_check_arch(interp_elf_ex) || interp_elf_ex->e_ident[7] == ELFOSABI_ARM_FDPIC)
		return error;
	if (!interpreter->f_op->mmap)
		return error;

	unsigned long total_size = total_mapping_size(interp_elf_phdata, interp_elf_ex->e_phnum);
	if (!total_size)
		return static_cast<unsigned long>(-EINVAL);

	const struct elf32_phdr *eppnt = interp_elf_phdata;
	for (int i = 0; i < interp_elf_ex->e_phnum; i++, eppnt++) {
		if (eppnt->p_type != PT_LOAD)
			continue;
		int elf_prot = make_prot(eppnt->p_flags);
		int elf_type = MMAP_PRIVATE | MMAP_DENYWRITE;
		unsigned long vaddr = eppnt->p_vaddr;
		if (interp_elf_ex->e_type == ET_EXEC || load_addr_set)
			elf_type |= MMAP_FIXED;
		else if (no_base && interp_elf_ex->e_type == ET_DYN)
			load_addr = -vaddr;

		unsigned long map_addr = elf_map(interpreter, load_addr + vaddr, eppnt, elf_prot, elf_type, total_size);
		total_size = 0;
		error = map_addr;
		if (map_addr >= TASK_SIZE)
			return error;
		if (!load_addr_set && interp_elf_ex->e_type == ET_DYN) {
			load_addr = map_addr - elf_pagestart(vaddr);
			load_addr_set = 1;
		}
		unsigned long k = load_addr + eppnt->p_vaddr;
		if (segment_out_of_range(k, eppnt))
			return static_cast<unsigned long>(-ENOMEM);
		k = load_addr + eppnt->p_vaddr + eppnt->p_filesz;
		if (k > elf_bss)
			elf_bss = k;
		k = load_addr + eppnt->p_memsz + eppnt->p_vaddr;
		if (k > last_bss) {
			last_bss = k;
			bss_prot = elf_prot;
		}
	}

	if (padzero(elf_bss))
		return static_cast<unsigned long>(-EFAULT);
	elf_bss = elf_pagealign(elf_bss);
	last_bss = elf_pagealign(last_bss);
	if (last_bss > elf_bss) {
		int err = vm_brk_flags(elf_bss, last_bss - elf_bss, (bss_prot & PROTECT_EXEC) ? VM_EXEC : 0);
		if (err)
			return static_cast<unsigned long>(err);
	}
	return load_addr;
}

// The initial stack below the strings: the platform string, 16 random
// bytes, then (16-byte aligned) argc, the argument and environment
// pointers and the auxiliary vector.
int create_elf_tables(struct ovrin_binprm *bprm, const struct elf32_hdr *exec, unsigned long load_addr,
		      unsigned long interp_load_addr, unsigned long e_entry, unsigned long phdr_addr)
{
	struct mm_struct *mm = current->mm;
	unsigned long p = bprm->p;
	int argc = bprm->argc, envc = bprm->envc;

	size_t len = strlen(elf_platform) + 1;
	p -= len;
	user_ptr<char> u_platform(p);
	if (copy_to_user(u_platform, elf_platform, len))
		return -EFAULT;

	u8 k_rand_bytes[16];
	get_random_bytes(k_rand_bytes, sizeof k_rand_bytes);
	p -= sizeof k_rand_bytes;
	user_ptr<u8> u_rand_bytes(p);
	if (copy_to_user(u_rand_bytes, k_rand_bytes, sizeof k_rand_bytes))
		return -EFAULT;

	unsigned long *elf_info = mm->saved_auxv;
	int ei = 0;
	auto new_aux = [&](unsigned long id, unsigned long val) {
		elf_info[ei++] = id;
		elf_info[ei++] = val;
	};
	const struct cred *cred = current_cred();
	new_aux(AT_HWCAP, elf_hwcap);
	new_aux(AT_PAGESZ, PAGE_SIZE);
	new_aux(AT_CLKTCK, 100);
	new_aux(AT_PHDR, load_addr + phdr_addr);
	new_aux(AT_PHENT, sizeof(struct elf32_phdr));
	new_aux(AT_PHNUM, exec->e_phnum);
	new_aux(AT_BASE, interp_load_addr);
	new_aux(AT_FLAGS, (bprm->interp_flags & BINPRM_FLAGS_PRESERVE_ARGV0) ? 1 : 0);
	new_aux(AT_ENTRY, e_entry);
	new_aux(AT_UID, cred->uid.val);
	new_aux(AT_EUID, cred->euid.val);
	new_aux(AT_GID, cred->gid.val);
	new_aux(AT_EGID, cred->egid.val);
	new_aux(AT_SECURE, bprm->secureexec);
	new_aux(AT_RANDOM, u_rand_bytes.addr());
	new_aux(AT_HWCAP2, elf_hwcap2);
	new_aux(AT_EXECFN, bprm->exec);
	new_aux(AT_PLATFORM, u_platform.addr());
	if (bprm->have_execfd)
		new_aux(AT_EXECFD, unsigned(bprm->execfd));
	new_aux(AT_NULL, 0);
	memset(elf_info + ei, 0, sizeof(mm->saved_auxv) - ei * sizeof(elf_info[0]));

	int items = (argc + 1) + (envc + 1) + 1;
	unsigned long sp = u_rand_bytes.addr() - ei * sizeof(elf_info[0]) - items * sizeof(unsigned long);
	sp &= ~15UL;
	bprm->p = sp;

	if (mmap_read_lock_killable(mm))
		return -EINTR;
	struct vm_area_struct *vma = find_extend_vma(mm, bprm->p);
	mmap_read_unlock(mm);
	if (!vma)
		return -EFAULT;

	user_ptr<unsigned long> up(sp);
	if (put_user(static_cast<unsigned long>(argc), up++))
		return -EFAULT;
	unsigned long q = mm->arg_start;
	auto push_strings = [&](int n) -> int {
		while (n-- > 0) {
			if (put_user(q, up++))
				return -EFAULT;
			long slen = strnlen_user(user_ptr<const char>(q), MAX_ARG_STRLEN);
			if (!slen || slen > long(MAX_ARG_STRLEN))
				return -EINVAL;
			q += unsigned(slen);
		}
		if (put_user(0UL, up++))
			return -EFAULT;
		return 0;
	};
	int ret = push_strings(argc);
	if (ret)
		return ret;
	mm->arg_end = mm->env_start = q;
	ret = push_strings(envc);
	if (ret)
		return ret;
	mm->env_end = q;
	if (copy_to_user(up.cast<void>(), elf_info, ei * sizeof(elf_info[0])))
		return -EFAULT;
	return 0;
}

constinit struct ovrin_binfmt elf_format = {
	.module = nullptr,
	.load_binary = load_elf_binary,
	.core_dump = elf_core_dump,
	.min_coredump = ELF_MIN_ALIGN,
};

// What one load allocates, released on every way out.
struct elf_load {
	struct elf32_phdr *elf_phdata = nullptr;
	char *elf_interpreter = nullptr;
	struct file *interpreter = nullptr;
	struct elf32_hdr *interp_elf_ex = nullptr;
	struct elf32_phdr *interp_elf_phdata = nullptr;

	elf_load() = default;
	elf_load(const elf_load &) = delete;
	~elf_load()
	{
		kfree(interp_elf_phdata);
		kfree(interp_elf_ex);
		if (interpreter) {
			allow_write_access(interpreter);
			fput(interpreter);
		}
		kfree(elf_interpreter);
		kfree(elf_phdata);
	}
};

} // namespace

extern "C" int load_elf_binary(struct ovrin_binprm *bprm)
{
	const auto *elf_ex = reinterpret_cast<const struct elf32_hdr *>(bprm->buf);
	if (!elf_magic(elf_ex))
		return -ENOEXEC;
	if (elf_ex->e_type != ET_EXEC && elf_ex->e_type != ET_DYN)
		return -ENOEXEC;
	if (!elf_check_arch(elf_ex) || elf_ex->e_ident[7] == ELFOSABI_ARM_FDPIC)
		return -ENOEXEC;
	if (!bprm->file->f_op->mmap)
		return -ENOEXEC;

	elf_load l;
	l.elf_phdata = load_elf_phdrs(elf_ex, bprm->file);
	if (!l.elf_phdata)
		return -ENOEXEC;

	int retval;
	const struct elf32_phdr *elf_ppnt = l.elf_phdata;
	for (int i = 0; i < elf_ex->e_phnum; i++, elf_ppnt++) {
		if (elf_ppnt->p_type != PT_INTERP)
			continue;
		if (elf_ppnt->p_filesz > PATH_MAX || elf_ppnt->p_filesz < 2)
			return -ENOEXEC;
		l.elf_interpreter = static_cast<char *>(kmalloc(elf_ppnt->p_filesz, GFP_KERNEL));
		if (!l.elf_interpreter)
			return -ENOMEM;
		retval = elf_read(bprm->file, l.elf_interpreter, elf_ppnt->p_filesz, elf_ppnt->p_offset);
		if (retval < 0)
			return retval;
		if (l.elf_interpreter[elf_ppnt->p_filesz - 1] != '\0')
			return -ENOEXEC;
		l.interpreter = open_exec(l.elf_interpreter);
		if (IS_ERR(l.interpreter)) {
			retval = int(PTR_ERR(l.interpreter));
			l.interpreter = nullptr;
			return retval;
		}
		would_dump(bprm, l.interpreter);
		l.interp_elf_ex = static_cast<struct elf32_hdr *>(kmalloc(sizeof(*l.interp_elf_ex), GFP_KERNEL));
		if (!l.interp_elf_ex)
			return -ENOMEM;
		retval = elf_read(l.interpreter, l.interp_elf_ex, sizeof(*l.interp_elf_ex), 0);
		if (retval < 0)
			return retval;
		break;
	}

	int executable_stack = EXSTACK_DEFAULT;
	elf_ppnt = l.elf_phdata;
	for (int i = 0; i < elf_ex->e_phnum; i++, elf_ppnt++)
		if (elf_ppnt->p_type == PT_GNU_STACK)
			executable_stack = (elf_ppnt->p_flags & PF_X) ? EXSTACK_ENABLE_X : EXSTACK_DISABLE_X;

	if (l.interpreter) {
		if (!elf_magic(l.interp_elf_ex) || !elf_check_arch(l.interp_elf_ex) ||
		    l.interp_elf_ex->e_ident[7] == ELFOSABI_ARM_FDPIC)
			return -ELIBBAD;
		l.interp_elf_phdata = load_elf_phdrs(l.interp_elf_ex, l.interpreter);
		if (!l.interp_elf_phdata)
			return -ELIBBAD;
	}

	// Past this point the old image is gone.
	retval = begin_new_exec(bprm);
	if (retval)
		return retval;

	elf_set_personality(elf_ex);
	if (arm_elf_read_implies_exec(executable_stack))
		current->personality |= READ_IMPLIES_EXEC;
	if (!(current->personality & ADDR_NO_RANDOMIZE) && randomize_va_space)
		current->flags |= PF_RANDOMIZE;
	setup_new_exec(bprm);

	unsigned long stack_top = (current->personality & ADDR_LIMIT_32BIT) ? TASK_SIZE : TASK_SIZE_26;
	retval = setup_arg_pages(bprm, randomize_stack_top(stack_top), executable_stack);
	if (retval < 0)
		return retval;

	unsigned long elf_bss = 0, elf_brk = 0, start_code = ~0UL, end_code = 0, start_data = 0, end_data = 0;
	unsigned long load_addr = 0, load_bias = 0, phdr_addr = 0;
	int load_addr_set = 0, bss_prot = 0;
	elf_ppnt = l.elf_phdata;
	for (int i = 0; i < elf_ex->e_phnum; i++, elf_ppnt++) {
		if (elf_ppnt->p_type != PT_LOAD)
			continue;
		if (unlikely(elf_brk > elf_bss)) {
			retval = set_brk(elf_bss + load_bias, elf_brk + load_bias, bss_prot);
			if (retval)
				return retval;
			unsigned long nbyte = elf_pageoffset(elf_bss);
			if (nbyte) {
				nbyte = ELF_MIN_ALIGN - nbyte;
				if (nbyte > elf_brk - elf_bss)
					nbyte = elf_brk - elf_bss;
				// A segment that ends in the middle of a page may
				// not be writable: nothing to clear then.
				(void)clear_user(user_ptr<void>(elf_bss + load_bias), nbyte);
			}
		}
		int elf_prot = make_prot(elf_ppnt->p_flags);
		int elf_flags = MMAP_PRIVATE | MMAP_DENYWRITE | MMAP_EXECUTABLE;
		unsigned long vaddr = elf_ppnt->p_vaddr;
		unsigned long total_size = 0;
		if (load_addr_set || elf_ex->e_type == ET_EXEC) {
			elf_flags |= MMAP_FIXED;
		} else {
			if (l.interpreter) {
				load_bias = ELF_ET_DYN_BASE;
				if (current->flags & PF_RANDOMIZE)
					load_bias += arch_mmap_rnd();
				unsigned long alignment = maximum_alignment(l.elf_phdata, elf_ex->e_phnum);
				if (alignment)
					load_bias &= ~(alignment - 1);
				elf_flags |= MMAP_FIXED;
			} else {
				load_bias = 0;
			}
			load_bias = elf_pagestart(load_bias - vaddr);
			total_size = total_mapping_size(l.elf_phdata, elf_ex->e_phnum);
			if (!total_size)
				return -EINVAL;
		}
		unsigned long error = elf_map(bprm->file, load_bias + vaddr, elf_ppnt, elf_prot, elf_flags, total_size);
		if (error >= TASK_SIZE)
			return is_err_value(error) ? int(long(error)) : -EINVAL;
		if (!load_addr_set) {
			load_addr_set = 1;
			load_addr = elf_ppnt->p_vaddr - elf_ppnt->p_offset;
			if (elf_ex->e_type == ET_DYN) {
				load_bias += error - elf_pagestart(load_bias + vaddr);
				load_addr += load_bias;
			}
		}
		if (elf_ppnt->p_offset <= elf_ex->e_phoff && elf_ex->e_phoff < elf_ppnt->p_offset + elf_ppnt->p_filesz)
			phdr_addr = elf_ex->e_phoff - elf_ppnt->p_offset + elf_ppnt->p_vaddr;

		unsigned long k = elf_ppnt->p_vaddr;
		if ((elf_ppnt->p_flags & PF_X) && k < start_code)
			start_code = k;
		if (start_data < k)
			start_data = k;
		if (segment_out_of_range(k, elf_ppnt))
			return -EINVAL;
		k = elf_ppnt->p_vaddr + elf_ppnt->p_filesz;
		if (k > elf_bss)
			elf_bss = k;
		if ((elf_ppnt->p_flags & PF_X) && end_code < k)
			end_code = k;
		if (end_data < k)
			end_data = k;
		k = elf_ppnt->p_vaddr + elf_ppnt->p_memsz;
		if (k > elf_brk) {
			bss_prot = elf_prot;
			elf_brk = k;
		}
	}

	unsigned long e_entry = elf_ex->e_entry + load_bias;
	phdr_addr += load_bias;
	elf_bss += load_bias;
	elf_brk += load_bias;
	start_code += load_bias;
	end_code += load_bias;
	start_data += load_bias;
	end_data += load_bias;

	retval = set_brk(elf_bss, elf_brk, bss_prot);
	if (retval)
		return retval;
	if (likely(elf_bss != elf_brk) && unlikely(padzero(elf_bss)))
		return -EFAULT;

	unsigned long elf_entry, interp_load_addr = 0;
	if (l.interpreter) {
		elf_entry = load_elf_interp(l.interp_elf_ex, l.interpreter, load_bias, l.interp_elf_phdata);
		if (!is_err_value(elf_entry)) {
			interp_load_addr = elf_entry;
			elf_entry += l.interp_elf_ex->e_entry;
		}
		if (is_err_value(elf_entry))
			return int(long(elf_entry));
		if (elf_entry >= TASK_SIZE)
			return -EINVAL;
	} else {
		elf_entry = e_entry;
		if (elf_entry >= TASK_SIZE)
			return -EINVAL;
	}

	set_binfmt(&elf_format);
	retval = arch_setup_additional_pages(bprm, !!l.interpreter);
	if (retval < 0)
		return retval;
	retval = create_elf_tables(bprm, elf_ex, load_bias, interp_load_addr, e_entry, phdr_addr - load_bias);
	if (retval < 0)
		return retval;

	struct mm_struct *mm = current->mm;
	mm->end_code = end_code;
	mm->start_code = start_code;
	mm->start_data = start_data;
	mm->end_data = end_data;
	mm->start_stack = bprm->p;

	if ((current->flags & PF_RANDOMIZE) && randomize_va_space > 1) {
		if (elf_ex->e_type == ET_DYN && !l.interpreter)
			mm->brk = mm->start_brk = ELF_ET_DYN_BASE;
		mm->brk = mm->start_brk = arch_randomize_brk(mm);
	}
	if (current->personality & MMAP_PAGE_ZERO)
		(void)vm_mmap(nullptr, 0, PAGE_SIZE, PROTECT_READ | PROTECT_EXEC, MMAP_FIXED | MMAP_PRIVATE, 0);

	finalize_exec(bprm);
	struct pt_regs *regs = task_pt_regs(current);
	start_thread(regs, elf_entry, bprm->p);
	if (!(current->personality & ADDR_LIMIT_32BIT))
		regs->ARM_cpsr &= ~MODE_MASK;
	if (!(elf_hwcap & HWCAP_THUMB))
		regs->ARM_cpsr &= ~PSR_T_BIT;
	return 0;
}

extern "C" int init_elf_binfmt(void)
{
	register_binfmt(&elf_format);
	return 0;
}
core_initcall(init_elf_binfmt);

extern "C" void exit_elf_binfmt(void)
{
	unregister_binfmt(&elf_format);
}
