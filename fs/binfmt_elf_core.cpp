// ELF core files: a header, a note segment with the threads' registers and
// the process's description, then one loadable segment per memory area.
#include <ovrin/binfmts.h>
#include <ovrin/coredump.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/elf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/rcupdate.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/regset.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/time.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/auxvec.h>

namespace {

constexpr u16 ET_CORE = 4;
constexpr u32 PT_LOAD = 1;
constexpr u32 PT_NOTE = 4;
constexpr u16 PN_XNUM = 0xffff;
constexpr int NT_PRSTATUS = 1;
constexpr int NT_PRFPREG = 2;
constexpr int NT_PRPSINFO = 3;
constexpr int NT_AUXV = 6;
constexpr int NT_SIGINFO = 0x53494749;
constexpr int NT_FILE = 0x46494c45;
constexpr int NT_ARM_VFP = 0x400;
constexpr unsigned long ELF_EXEC_PAGESIZE = 4096;
constexpr int ELF_PRARGSZ = 80;

struct elf_siginfo {
	int si_signo;
	int si_code;
	int si_errno;
};

struct elf_timeval {
	s32 tv_sec;
	s32 tv_usec;
};

struct elf_prstatus {
	struct elf_siginfo pr_info;
	short pr_cursig;
	u32 pr_sigpend;
	u32 pr_sighold;
	s32 pr_pid, pr_ppid, pr_pgrp, pr_sid;
	struct elf_timeval pr_utime, pr_stime, pr_cutime, pr_cstime;
	u32 pr_reg[18];
	int pr_fpvalid;
};
static_assert(sizeof(struct elf_prstatus) == 148, "thread status note");
static_assert(offsetof(struct elf_prstatus, pr_reg) == 72, "registers of the thread status note");

struct elf_prpsinfo {
	char pr_state;
	char pr_sname;
	char pr_zomb;
	char pr_nice;
	u32 pr_flag;
	u16 pr_uid, pr_gid;
	s32 pr_pid, pr_ppid, pr_pgrp, pr_sid;
	char pr_fname[16];
	char pr_psargs[ELF_PRARGSZ];
};
static_assert(sizeof(struct elf_prpsinfo) == 124, "process information note");

struct memelfnote {
	const char *name;
	int type;
	unsigned int datasz;
	void *data;
};

struct elf_thread_core_info {
	struct elf_thread_core_info *next;
	struct task_struct *task;
	struct elf_prstatus prstatus;
	struct memelfnote notes[];
};

struct elf_note_info {
	struct elf_thread_core_info *thread;
	struct memelfnote psinfo;
	struct memelfnote signote;
	struct memelfnote auxv;
	struct memelfnote files;
	u8 csigdata[128];
	size_t size;
	int thread_notes;
};

int notesize(const struct memelfnote *en)
{
	return 12 + round_up(int(strlen(en->name) + 1), 4) + round_up(int(en->datasz), 4);
}

int writenote(const struct memelfnote *men, struct coredump_params *cprm)
{
	u32 hdr[3] = {u32(strlen(men->name) + 1), men->datasz, u32(men->type)};
	return dump_emit(cprm, hdr, sizeof hdr) && dump_emit(cprm, men->name, int(hdr[0])) && dump_align(cprm, 4) &&
	       dump_emit(cprm, men->data, int(men->datasz)) && dump_align(cprm, 4);
}

void fill_note(struct memelfnote *note, const char *name, int type, unsigned int sz, void *data)
{
	note->name = name;
	note->type = type;
	note->datasz = sz;
	note->data = data;
}

struct elf_timeval to_elf_timeval(u64 ns)
{
	struct __kernel_old_timeval tv = ns_to_kernel_old_timeval(s64(ns));
	return {s32(tv.tv_sec), s32(tv.tv_usec)};
}

void fill_prstatus(struct elf_prstatus *prstatus, struct task_struct *p, int signr)
{
	prstatus->pr_info.si_signo = prstatus->pr_cursig = short(signr);
	prstatus->pr_sigpend = u32(p->pending.signal.sig[0]);
	prstatus->pr_sighold = u32(p->blocked.sig[0]);
	rcu_read_lock();
	prstatus->pr_ppid = (p->real_parent ? task_tgid_vnr(p->real_parent) : 0);
	rcu_read_unlock();
	prstatus->pr_pid = task_pid_vnr(p);
	prstatus->pr_pgrp = pid_vnr(task_pgrp(p));
	prstatus->pr_sid = pid_vnr(task_session(p));
	u64 utime, stime;
	if (thread_group_leader(p))
		thread_group_cputime_adjusted(p, &utime, &stime);
	else
		task_cputime_adjusted(p, &utime, &stime);
	prstatus->pr_utime = to_elf_timeval(utime);
	prstatus->pr_stime = to_elf_timeval(stime);
	prstatus->pr_cutime = to_elf_timeval(p->signal->cutime);
	prstatus->pr_cstime = to_elf_timeval(p->signal->cstime);
}

void fill_psinfo(struct elf_prpsinfo *psinfo, struct task_struct *p, struct mm_struct *mm)
{
	memset(psinfo, 0, sizeof *psinfo);
	unsigned long len = mm->arg_end - mm->arg_start;
	if (len >= ELF_PRARGSZ)
		len = ELF_PRARGSZ - 1;
	if (copy_from_user(psinfo->pr_psargs, user_ptr<const void>(mm->arg_start), len))
		return;
	for (unsigned long i = 0; i < len; i++)
		if (psinfo->pr_psargs[i] == 0)
			psinfo->pr_psargs[i] = ' ';
	psinfo->pr_psargs[len] = 0;

	rcu_read_lock();
	psinfo->pr_ppid = (p->real_parent ? task_tgid_vnr(p->real_parent) : 0);
	rcu_read_unlock();
	psinfo->pr_pid = task_pid_vnr(p);
	psinfo->pr_pgrp = pid_vnr(task_pgrp(p));
	psinfo->pr_sid = pid_vnr(task_session(p));

	unsigned long state = (unsigned long)READ_ONCE(p->state);
	int i = state ? __builtin_ctzl(state) + 1 : 0;
	psinfo->pr_state = char(i);
	psinfo->pr_sname = i > 5 ? '.' : "RSDTZW"[i];
	psinfo->pr_zomb = psinfo->pr_sname == 'Z';
	psinfo->pr_nice = char(task_nice(p));
	psinfo->pr_flag = p->flags;
	rcu_read_lock();
	const struct cred *cred = p->real_cred;
	struct user_namespace *ns = cred->user_ns;
	u32 uid = from_kuid_munged(ns, cred->uid), gid = from_kgid_munged(ns, cred->gid);
	rcu_read_unlock();
	psinfo->pr_uid = u16(uid > 0xffff ? overflowuid : uid);
	psinfo->pr_gid = u16(gid > 0xffff ? overflowgid : gid);
	memcpy(psinfo->pr_fname, p->comm, sizeof psinfo->pr_fname);
}

void fill_auxv_note(struct memelfnote *note, struct mm_struct *mm)
{
	unsigned long *auxv = mm->saved_auxv;
	int i = 0;
	do
		i += 2;
	while (auxv[i - 2] != AT_NULL && i < AT_VECTOR_SIZE);
	fill_note(note, "CORE", NT_AUXV, i * sizeof(unsigned long), auxv);
}

// The mapped files: count, page size, (start, end, page offset) per file
// area, then the paths in the same order.
int fill_files_note(struct memelfnote *note, struct coredump_params *cprm)
{
	unsigned int count = cprm->vma_count;
	if (count > 0x3ffffffU)
		return -EINVAL;
	size_t size = round_up(size_t(count) * 64, PAGE_SIZE);
	for (;;) {
		if (size >= 4 * 1024 * 1024)
			return -EINVAL;
		u32 *data = static_cast<u32 *>(kvmalloc(size, GFP_KERNEL));
		if (!data)
			return -ENOMEM;
		u32 *start_end_ofs = data + 2;
		char *name_base = reinterpret_cast<char *>(start_end_ofs + 3 * count);
		char *name_curpos = name_base;
		size_t remaining = size - (name_base - reinterpret_cast<char *>(data));
		unsigned int files = 0;
		bool retry = false;
		for (int i = 0; i < cprm->vma_count; i++) {
			struct core_vma_metadata *m = &cprm->vma_meta[i];
			if (!m->file)
				continue;
			char *filename = file_path(m->file, name_curpos, int(remaining));
			if (IS_ERR(filename)) {
				if (PTR_ERR(filename) == -ENAMETOOLONG) {
					retry = true;
					break;
				}
				continue;
			}
			size_t n = strlen(filename) + 1;
			memmove(name_curpos, filename, n);
			name_curpos += n;
			remaining -= n;
			*start_end_ofs++ = u32(m->start);
			*start_end_ofs++ = u32(m->end);
			*start_end_ofs++ = u32(m->pgoff);
			files++;
		}
		if (retry) {
			kvfree(data);
			size = size * 5 / 4;
			continue;
		}
		data[0] = files;
		data[1] = PAGE_SIZE;
		// Close the gap the areas without a file left.
		unsigned int shift = (count - files) * 3 * 4;
		if (shift)
			memmove(name_base - shift, name_base, name_curpos - name_base);
		size = name_curpos - reinterpret_cast<char *>(data) - shift;
		fill_note(note, "CORE", NT_FILE, unsigned(size), data);
		return 0;
	}
}

const char *regset_note_name(unsigned int type)
{
	return type == NT_ARM_VFP ? "OVRIN" : "CORE";
}

int fill_thread_core_info(struct elf_thread_core_info *t, const struct user_regset_view *view, long signr,
			  struct elf_note_info *info)
{
	fill_prstatus(&t->prstatus, t->task, int(signr));
	int n = regset_get(t->task, &view->regsets[0], sizeof t->prstatus.pr_reg, &t->prstatus.pr_reg);
	if (n < 0)
		return 0;
	fill_note(&t->notes[0], "CORE", NT_PRSTATUS, sizeof t->prstatus, &t->prstatus);
	info->size += notesize(&t->notes[0]);
	for (unsigned int i = 1; i < view->n; i++) {
		const struct user_regset *regset = &view->regsets[i];
		unsigned int note_type = regset->core_note_type;
		if (!note_type)
			continue;
		if (regset->active && regset->active(t->task, regset) <= 0)
			continue;
		void *data = nullptr;
		int ret = regset_get_alloc(t->task, regset, regset->n * regset->size, &data);
		if (ret < 0)
			continue;
		if (note_type == NT_PRFPREG)
			t->prstatus.pr_fpvalid = 1;
		fill_note(&t->notes[i], regset_note_name(note_type), int(note_type), unsigned(ret), data);
		info->size += notesize(&t->notes[i]);
	}
	return 1;
}

int fill_note_info(struct elf32_hdr *elf, int phdrs, struct elf_note_info *info, struct coredump_params *cprm)
{
	struct task_struct *dump_task = current;
	const struct user_regset_view *view = task_user_regset_view(dump_task);

	struct elf_prpsinfo *psinfo = static_cast<struct elf_prpsinfo *>(kmalloc(sizeof *psinfo, GFP_KERNEL));
	if (!psinfo)
		return 0;
	fill_note(&info->psinfo, "CORE", NT_PRPSINFO, sizeof *psinfo, psinfo);

	info->thread_notes = 0;
	for (unsigned int i = 0; i < view->n; i++)
		if (view->regsets[i].core_note_type != 0)
			++info->thread_notes;
	if (info->thread_notes == 0 || view->regsets[0].core_note_type != NT_PRSTATUS) {
		WARN_ON(1);
		return 0;
	}

	memset(elf, 0, sizeof *elf);
	elf->e_ident[0] = 0x7f;
	elf->e_ident[1] = 'E';
	elf->e_ident[2] = 'L';
	elf->e_ident[3] = 'F';
	elf->e_ident[4] = 1; // 32-bit
	elf->e_ident[5] = 1; // little-endian
	elf->e_ident[6] = 1;
	elf->e_ident[7] = view->ei_osabi;
	elf->e_type = ET_CORE;
	elf->e_machine = view->e_machine;
	elf->e_version = 1;
	elf->e_phoff = sizeof(struct elf32_hdr);
	elf->e_flags = view->e_flags;
	elf->e_ehsize = sizeof(struct elf32_hdr);
	elf->e_phentsize = sizeof(struct elf32_phdr);
	elf->e_phnum = u16(phdrs);

	// The dumper first, then the others in the order they stopped: each
	// one linked itself right after the dumper, and each record goes
	// right after the first.
	struct core_state *cs = static_cast<struct core_state *>(dump_task->mm->core_state);
	for (struct core_thread *ct = &cs->dumper; ct; ct = ct->next) {
		size_t sz = sizeof(struct elf_thread_core_info) + info->thread_notes * sizeof(struct memelfnote);
		struct elf_thread_core_info *t = static_cast<struct elf_thread_core_info *>(kzalloc(sz, GFP_KERNEL));
		if (unlikely(!t))
			return 0;
		t->task = ct->task;
		if (ct->task == dump_task || !info->thread) {
			t->next = info->thread;
			info->thread = t;
		} else {
			t->next = info->thread->next;
			info->thread->next = t;
		}
	}

	for (struct elf_thread_core_info *t = info->thread; t; t = t->next)
		if (!fill_thread_core_info(t, view, cprm->siginfo->si_signo, info))
			return 0;

	fill_psinfo(psinfo, dump_task->group_leader, dump_task->mm);
	info->size += notesize(&info->psinfo);

	memset(info->csigdata, 0, sizeof info->csigdata);
	memcpy(info->csigdata, cprm->siginfo, 32);
	fill_note(&info->signote, "CORE", NT_SIGINFO, sizeof info->csigdata, info->csigdata);
	info->size += notesize(&info->signote);

	fill_auxv_note(&info->auxv, current->mm);
	info->size += notesize(&info->auxv);

	if (fill_files_note(&info->files, cprm) == 0)
		info->size += notesize(&info->files);
	return 1;
}

int write_note_info(struct elf_note_info *info, struct coredump_params *cprm)
{
	bool first = true;
	for (struct elf_thread_core_info *t = info->thread; t; t = t->next, first = false) {
		if (!writenote(&t->notes[0], cprm))
			return 0;
		if (first && !writenote(&info->psinfo, cprm))
			return 0;
		if (first && !writenote(&info->signote, cprm))
			return 0;
		if (first && !writenote(&info->auxv, cprm))
			return 0;
		if (first && info->files.data && !writenote(&info->files, cprm))
			return 0;
		for (int i = 1; i < info->thread_notes; ++i)
			if (t->notes[i].data && !writenote(&t->notes[i], cprm))
				return 0;
	}
	return 1;
}

void free_note_info(struct elf_note_info *info)
{
	struct elf_thread_core_info *threads = info->thread;
	while (threads) {
		struct elf_thread_core_info *t = threads;
		threads = t->next;
		WARN_ON_ONCE(t->notes[0].data && t->notes[0].data != &t->prstatus);
		for (int i = 1; i < info->thread_notes; ++i)
			kfree(t->notes[i].data);
		kfree(t);
	}
	kfree(info->psinfo.data);
	kvfree(info->files.data);
}

u32 segment_flags(unsigned long vm_flags)
{
	u32 flags = 0;
	if (vm_flags & VM_READ)
		flags |= 4;
	if (vm_flags & VM_WRITE)
		flags |= 2;
	if (vm_flags & VM_EXEC)
		flags |= 1;
	return flags;
}

} // namespace

extern "C" int elf_core_dump(struct coredump_params *cprm)
{
	struct elf32_hdr elf;
	struct elf_note_info info = {};
	struct elf32_shdr shdr4extnum = {};
	int has_dumped = 0;

	int segs = cprm->vma_count + 1;
	int e_phnum = segs > PN_XNUM ? PN_XNUM : segs;

	if (!fill_note_info(&elf, e_phnum, &info, cprm))
		goto end_coredump;
	has_dumped = 1;

	{
		loff_t offset = sizeof(struct elf32_hdr) + loff_t(segs) * sizeof(struct elf32_phdr);
		struct elf32_phdr phdr4note = {};
		phdr4note.p_type = PT_NOTE;
		phdr4note.p_offset = u32(offset);
		phdr4note.p_filesz = u32(info.size);
		offset += info.size;

		loff_t dataoff = offset = round_up(offset, ELF_EXEC_PAGESIZE);
		offset += cprm->vma_data_size;

		if (e_phnum == PN_XNUM) {
			elf.e_shoff = u32(offset);
			elf.e_shentsize = sizeof(struct elf32_shdr);
			elf.e_shnum = 1;
			shdr4extnum.sh_size = 1;
			shdr4extnum.sh_info = u32(segs);
		}
		offset = dataoff;

		if (!dump_emit(cprm, &elf, sizeof elf))
			goto end_coredump;
		if (!dump_emit(cprm, &phdr4note, sizeof phdr4note))
			goto end_coredump;
		for (int i = 0; i < cprm->vma_count; i++) {
			struct core_vma_metadata *meta = &cprm->vma_meta[i];
			struct elf32_phdr phdr = {};
			phdr.p_type = PT_LOAD;
			phdr.p_offset = u32(offset);
			phdr.p_vaddr = u32(meta->start);
			phdr.p_filesz = u32(meta->dump_size);
			phdr.p_memsz = u32(meta->end - meta->start);
			offset += phdr.p_filesz;
			phdr.p_flags = segment_flags(meta->flags);
			phdr.p_align = ELF_EXEC_PAGESIZE;
			if (!dump_emit(cprm, &phdr, sizeof phdr))
				goto end_coredump;
		}
		if (!write_note_info(&info, cprm))
			goto end_coredump;
		if (!dump_skip(cprm, size_t(dataoff - cprm->pos)))
			goto end_coredump;
		for (int i = 0; i < cprm->vma_count; i++) {
			struct core_vma_metadata *meta = &cprm->vma_meta[i];
			if (!dump_user_range(cprm, meta->start, meta->dump_size))
				goto end_coredump;
		}
		dump_truncate(cprm);
		if (e_phnum == PN_XNUM)
			dump_emit(cprm, &shdr4extnum, sizeof shdr4extnum);
	}
end_coredump:
	free_note_info(&info);
	return has_dumped;
}
