// A process address space for tests: a real mm made the current task's,
// areas linked directly, faults run as the abort handler runs them, and the
// page-table entries read back.  The space is torn down (exit_mmap) and
// freed at the end; the task's own space comes back.
//
// A scripted area stands for a file mapping whose fault operation answers
// what the test says: an outcome, a retry that drops the lock once, or the
// fixture's file page (referenced, as a page cache would hand it over).
// A scripted file is a regular file whose mmap gives its areas the
// scripted operations.
#pragma once

#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mmap.h>
#include <ovrin/pgtable.h>

namespace mmtest {

struct fault_script {
	vm_fault_t result; // what the fault operation answers (0: the page)
	bool retry_once;   // the first call drops the lock and asks for a retry
	unsigned calls;
	unsigned long address; // of the last call
	unsigned int flags;
	void (*on_fault)(struct vm_fault *vmf);
	struct page *page; // handed over instead of the file page when set
};
extern fault_script script;
extern const struct vm_operations_struct scripted_ops;
// The scripted areas' fault operation.
vm_fault_t scripted_fault(struct vm_fault *vmf);

// The scripted file: its inode, page tree and open file, and the calls of
// its mmap operation.
struct scripted_file {
	struct inode inode;
	struct address_space pages;
	struct file file;
	unsigned mmaps;
};
extern scripted_file fixture_file;
// Opens the scripted file afresh with the mode given (FMODE_*).
struct file *open_scripted_file(unsigned int mode);

class user_mm {
public:
	user_mm();
	~user_mm();
	user_mm(const user_mm &) = delete;
	user_mm &operator=(const user_mm &) = delete;

	struct mm_struct *mm() const { return mm_; }
	// Links [start, end) with the flags given (and the MAY bits of its
	// access bits) and operations; the page offset is that of an
	// anonymous area, or pgoff in the file given (which the area then
	// holds a reference to, and whose tree of maps knows it).
	struct vm_area_struct *add(unsigned long start, unsigned long end, unsigned long flags,
				   const struct vm_operations_struct *ops = nullptr, struct file *file = nullptr,
				   unsigned long pgoff = 0);
	// A fault at addr as the abort handler would run it (lock, lookup,
	// core; a retry is retried once with FAULT_TRIED); the outcome.
	vm_fault_t fault(unsigned long addr, unsigned int flags);
	// The software entry of addr (0 when none), and its page.
	pte_t pte(unsigned long addr) const;
	struct page *page_at(unsigned long addr) const;
	// The file page the scripted areas map.
	struct page *file_page() const { return file_page_; }
	// Ends the space now (the destructor then only restores the task).
	void exit();

private:
	struct mm_struct *mm_;
	struct mm_struct *saved_mm_;
	unsigned int saved_flags_;
	struct page *file_page_;
};

// The entries of a table whose pages are all alike: the number of
// present entries in [start, end).
unsigned long present_entries(const user_mm &um, unsigned long start, unsigned long end);

} // namespace mmtest
