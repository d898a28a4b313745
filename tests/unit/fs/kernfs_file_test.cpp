// kernfs files through their file operations: record and direct reads,
// the write size rules, the permission cross-check at open, the poll
// counter, mappings, and open files cut off when their node goes.
#include "fs_fixture.h"
#include "../mm/user_mm.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mm_fault.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

namespace {

struct calls {
	int opens, releases, reads, writes;
	size_t read_len, write_len;
	bool write_terminated;
	char first, last;
};
constinit calls seen = {};

int count_open(struct kernfs_open_file *)
{
	seen.opens++;
	return 0;
}

void count_release(struct kernfs_open_file *)
{
	seen.releases++;
}

int show_hello(struct seq_file *sf, void *)
{
	seq_puts(sf, "hello\n");
	return 0;
}

ssize_t fill_read(struct kernfs_open_file *, char *buf, size_t bytes, loff_t)
{
	seen.reads++;
	seen.read_len = bytes;
	memset(buf, 'r', bytes);
	return ssize_t(bytes);
}

ssize_t record_write(struct kernfs_open_file *, char *buf, size_t bytes, loff_t)
{
	seen.writes++;
	seen.write_len = bytes;
	seen.write_terminated = buf[bytes] == '\0';
	seen.first = buf[0];
	seen.last = buf[bytes - 1];
	return ssize_t(bytes);
}

vm_fault_t fault_ok(struct vm_fault *)
{
	return 0;
}

void area_close(struct vm_area_struct *)
{
}

constinit const struct vm_operations_struct fault_vm_ops = {.fault = fault_ok};
constinit const struct vm_operations_struct closing_vm_ops = {.close = area_close, .fault = fault_ok};

int map_fault(struct kernfs_open_file *, struct vm_area_struct *vma)
{
	vma->vm_ops = &fault_vm_ops;
	return 0;
}

int map_closing(struct kernfs_open_file *, struct vm_area_struct *vma)
{
	vma->vm_ops = &closing_vm_ops;
	return 0;
}

constinit const struct kernfs_ops seq_ops = {.open = count_open, .release = count_release, .seq_show = show_hello};
constinit const struct kernfs_ops rw_ops = {.read = fill_read, .write = record_write};
constinit const struct kernfs_ops atomic_ops = {.atomic_write_len = 4096, .write = record_write};
constinit const struct kernfs_ops prealloc_seq_ops = {.seq_show = show_hello, .prealloc = true};
constinit const struct kernfs_ops mmap_ops = {.release = count_release, .read = fill_read, .mmap = map_fault};
constinit const struct kernfs_ops closing_ops = {.mmap = map_closing};

struct tree {
	struct kernfs_root *root;
	fstest::kernfs_sb sb;
	explicit tree(unsigned int flags = KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK)
	    : root(kernfs_create_root(nullptr, flags, nullptr)), sb(root)
	{
		seen = {};
	}
	~tree() { kernfs_destroy_root(root); }
	tree(const tree &) = delete;
	struct kernfs_node *file(const char *name, umode_t mode, const struct kernfs_ops *ops, loff_t size = 4096)
	{
		return __kernfs_create_file(root->kn, name, mode, kuid_t{0}, kgid_t{0}, size, ops, nullptr, nullptr,
					    nullptr);
	}
};

char big[5000];

} // namespace

OVTEST(kernfs_file, seq_show_file_reads_one_record)
{
	tree tr;
	struct kernfs_node *kn = tr.file("seq", 0444, &seq_ops);
	{
		fstest::kfile f(&tr.sb.sb, kn, FMODE_READ);
		ASSERT_EQ(f.open_error(), 0);
		EXPECT_EQ(seen.opens, 1);
		char buf[100] = {};
		EXPECT_EQ(f.read(buf, sizeof buf, 0), 6);
		EXPECT_STREQ(buf, "hello\n");
		EXPECT_EQ(f.read(buf, sizeof buf, 6), 0);
		EXPECT_EQ(f.read(buf, 3, 2), 3);
		EXPECT_EQ(memcmp(buf, "llo", 3), 0);
	}
	EXPECT_EQ(seen.releases, 1);
}

OVTEST(kernfs_file, reads_and_writes_move_at_most_a_page)
{
	tree tr;
	struct kernfs_node *rw = tr.file("rw", 0644, &rw_ops);
	struct kernfs_node *atomic = tr.file("atomic", 0200, &atomic_ops);
	fstest::kfile f(&tr.sb.sb, rw, FMODE_READ | FMODE_WRITE);
	ASSERT_EQ(f.open_error(), 0);
	static char buf[10000];
	EXPECT_EQ(f.read(buf, sizeof buf, 0), 4096);
	EXPECT_EQ(seen.read_len, 4096u);

	memset(big, 'w', sizeof big);
	big[0] = 'A';
	big[sizeof big - 1] = 'Z';
	struct row {
		const char *what;
		fstest::kfile *file;
		size_t len;
		ssize_t ret;
		size_t passed; // 0: store not called
	};
	fstest::kfile a(&tr.sb.sb, atomic, FMODE_WRITE);
	ASSERT_EQ(a.open_error(), 0);
	row rows[] = {
		{"5000 bytes, no atomic length: one page passes", &f, 5000, 4096, 4096},
		{"5000 bytes over an atomic length of 4096", &a, 5000, -E2BIG, 0},
		{"4096 bytes within the atomic length", &a, 4096, 4096, 4096},
		{"one byte", &f, 1, 1, 1},
	};
	for (const row &r : rows) {
		t->context = r.what;
		seen.writes = 0;
		seen.write_len = 0;
		seen.write_terminated = false;
		EXPECT_EQ(r.file->write(big, r.len), r.ret);
		EXPECT_EQ(seen.writes, r.passed ? 1 : 0);
		EXPECT_EQ(seen.write_len, r.passed);
		if (r.passed) {
			EXPECT_TRUE(seen.write_terminated);
			EXPECT_EQ(seen.first, 'A');
		}
	}
	t->context = nullptr;
}

OVTEST(kernfs_file, open_checks_modes_against_callbacks)
{
	struct row {
		const char *what;
		unsigned int root_flags;
		umode_t mode;
		const struct kernfs_ops *ops;
		fmode_t fmode;
		int ret;
	} rows[] = {
		{"write without a write bit", KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK, 0444, &rw_ops, FMODE_WRITE, -EACCES},
		{"write without a write callback", KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK, 0644, &seq_ops, FMODE_WRITE,
		 -EACCES},
		{"read without a read bit", KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK, 0200, &rw_ops, FMODE_READ, -EACCES},
		{"read without a read callback", KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK, 0644, &atomic_ops, FMODE_READ,
		 -EACCES},
		{"read and write, both there", KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK, 0644, &rw_ops,
		 FMODE_READ | FMODE_WRITE, 0},
		{"no cross-check on this root", 0, 0444, &rw_ops, FMODE_WRITE, 0},
		{"preallocation with records", 0, 0444, &prealloc_seq_ops, FMODE_READ, -EINVAL},
	};
	for (const row &r : rows) {
		t->context = r.what;
		tree tr(r.root_flags);
		struct kernfs_node *kn = tr.file("f", r.mode, r.ops);
		fstest::kfile f(&tr.sb.sb, kn, r.fmode);
		EXPECT_EQ(f.open_error(), r.ret);
	}
	t->context = nullptr;
}

OVTEST(kernfs_file, poll_reports_a_change_until_the_next_read)
{
	tree tr;
	struct kernfs_node *kn = tr.file("p", 0644, &rw_ops);
	fstest::kfile f(&tr.sb.sb, kn, FMODE_READ);
	char buf[8];
	EXPECT_EQ(f.poll(), 0x14fu);
	EXPECT_EQ(f.read(buf, sizeof buf, 0), 8);
	EXPECT_EQ(f.poll(), 0x145u);
	kernfs_notify(kn);
	EXPECT_EQ(f.poll(), 0x14fu);
	// A second open file counts from its own last read.
	fstest::kfile g(&tr.sb.sb, kn, FMODE_READ);
	EXPECT_EQ(g.read(buf, sizeof buf, 0), 8);
	EXPECT_EQ(g.poll(), 0x145u);
	EXPECT_EQ(f.poll(), 0x14fu);
}

OVTEST(kernfs_file, removal_cuts_open_files_off_once)
{
	tree tr;
	struct kernfs_node *kn = tr.file("m", 0644, &mmap_ops);
	kernfs_get(kn);
	fstest::kfile f(&tr.sb.sb, kn, FMODE_READ);
	ASSERT_EQ(f.open_error(), 0);
	struct vm_area_struct vma = {};
	vma.vm_file = f.file();
	EXPECT_EQ(f.file()->f_op->mmap(f.file(), &vma), 0);
	EXPECT_NE(vma.vm_ops, &fault_vm_ops);
	struct vm_fault vmf = {};
	vmf.vma = &vma;
	EXPECT_EQ(vma.vm_ops->fault(&vmf), 0u);

	// A process's map of the file loses its pages with the node.
	mmtest::user_mm um;
	constexpr unsigned long BASE = 0x10000000;
	ASSERT_TRUE(um.add(BASE, BASE + PAGE_SIZE, VM_READ | VM_SHARED | VM_MAYSHARE, &mmtest::scripted_ops,
			   f.file()) != nullptr);
	EXPECT_EQ(um.fault(BASE, 0), 0u);
	EXPECT_TRUE(pte_present(um.pte(BASE)));
	kernfs_remove(kn);
	EXPECT_FALSE(pte_present(um.pte(BASE)));
	EXPECT_EQ(seen.releases, 1);

	char buf[8];
	EXPECT_EQ(f.read(buf, sizeof buf, 0), -ENODEV);
	EXPECT_EQ(f.poll(), 0x14fu);
	EXPECT_EQ(vma.vm_ops->fault(&vmf), vm_fault_t(VM_FAULT_SIGBUS));
	struct vm_area_struct again = {};
	again.vm_file = f.file();
	EXPECT_EQ(f.file()->f_op->mmap(f.file(), &again), -ENODEV);
	f.close();
	EXPECT_EQ(seen.releases, 1);
	kernfs_put(kn);

	// A close operation could run after the node went: refused.
	struct kernfs_node *closing = tr.file("c", 0644, &closing_ops);
	fstest::kfile c(&tr.sb.sb, closing, FMODE_READ);
	struct vm_area_struct area = {};
	area.vm_file = c.file();
	EXPECT_EQ(c.file()->f_op->mmap(c.file(), &area), -EINVAL);
}
