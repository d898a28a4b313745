// An address space's program file: the references its getters and setter
// take and drop, a file on its way out never taken back, the task getter's
// refusals, the releases put off to the system workqueue, and audit's
// "exe=" field holding the file across the allocation that may sleep.
#include "ovtest.h"
#include "../mm/slab_hooks.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/audit.h>
#include <ovrin/err.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/mm_struct.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

#include "audit_fixture.h"

namespace {

int released;
int note_release(struct inode *, struct file *)
{
	released++;
	return 0;
}
constinit const struct file_operations exe_fops = {.release = note_release};

struct file *program(const char *name)
{
	if (!anon_inode_inode)
		anon_inode_init();
	return anon_inode_getfile(name, &exe_fops, nullptr, O_RDONLY);
}

long count(struct file *f)
{
	return atomic_long_read(&f->f_count);
}

} // namespace

OVTEST(mm_exe_file, the_setter_and_getters_count_references)
{
	flush_delayed_fput();
	struct mm_struct *mm = mm_alloc();
	ASSERT_TRUE(mm != nullptr);
	struct file *a = program("[exe-a]"), *b = program("[exe-b]");
	ASSERT_TRUE(!IS_ERR(a) && !IS_ERR(b));

	set_mm_exe_file(mm, a);
	EXPECT_EQ(count(a), 2);
	struct file *got = get_mm_exe_file(mm);
	EXPECT_EQ(got, a);
	EXPECT_EQ(count(a), 3);
	fput(got);
	set_mm_exe_file(mm, b);
	EXPECT_EQ(count(a), 1);
	EXPECT_EQ(count(b), 2);

	// A file whose last reference is being dropped is not brought back.
	atomic_long_set(&b->f_count, 0);
	EXPECT_TRUE(get_mm_exe_file(mm) == nullptr);
	atomic_long_set(&b->f_count, 2);

	// The task getter: a task with a space, then a kernel thread and a
	// task without one.
	static struct task_struct task;
	task.mm = mm;
	task.flags = 0;
	got = get_task_exe_file(&task);
	EXPECT_EQ(got, b);
	if (got)
		fput(got);
	task.flags = PF_KTHREAD;
	EXPECT_TRUE(get_task_exe_file(&task) == nullptr);
	task.flags = 0;
	task.mm = nullptr;
	EXPECT_TRUE(get_task_exe_file(&task) == nullptr);
	EXPECT_EQ(count(b), 2);

	// The last user's teardown gives the file back.
	mmput(mm);
	EXPECT_EQ(count(b), 1);
	fput(a);
	fput(b);
	flush_delayed_fput();
}

OVTEST(mm_exe_file, asynchronous_releases_run_on_the_workqueue)
{
	flush_delayed_fput();
	struct mm_struct *mm = mm_alloc();
	ASSERT_TRUE(mm != nullptr);
	struct file *a = program("[exe-async]");
	ASSERT_TRUE(!IS_ERR(a));
	set_mm_exe_file(mm, a);
	mmgrab(mm);

	EXPECT_TRUE(mmget_not_zero(mm));
	EXPECT_EQ(atomic_read(&mm->mm_users), 2);
	mmput_async(mm);
	EXPECT_EQ(atomic_read(&mm->mm_users), 1);
	EXPECT_EQ(mm->exe_file, a);
	mmput_async(mm);
	flush_workqueue(system_wq);
	EXPECT_EQ(atomic_read(&mm->mm_users), 0);
	EXPECT_TRUE(mm->exe_file == nullptr);
	EXPECT_EQ(count(a), 1);
	// No user is left to take.
	EXPECT_TRUE(!mmget_not_zero(mm));
	EXPECT_EQ(atomic_read(&mm->mm_count), 1);

	long before = stub_slab_outstanding();
	mmdrop_async(mm);
	flush_workqueue(system_wq);
	EXPECT_EQ(stub_slab_outstanding(), before - 1);
	fput(a);
	flush_delayed_fput();
}

namespace {

struct mm_struct *swap_mm;
struct file *swap_to;
int released_meanwhile;

// An exec (or the prctl) replacing the program file while the record is
// being written, its old file's last reference dropped.
void replace_program()
{
	set_mm_exe_file(swap_mm, swap_to);
	flush_delayed_fput();
	released_meanwhile = released;
}

} // namespace

OVTEST(mm_exe_file, audit_holds_the_program_file_while_writing_its_path)
{
	audittest::audit_scene scene;
	flush_delayed_fput();
	struct mm_struct *mm = mm_alloc();
	ASSERT_TRUE(mm != nullptr);
	struct file *a = program("[exe-audit]"), *b = program("[exe-other]");
	ASSERT_TRUE(!IS_ERR(a) && !IS_ERR(b));
	set_mm_exe_file(mm, a);
	fput(a);
	swap_mm = mm;
	swap_to = b;
	released = 0;
	released_meanwhile = -1;

	struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
	ASSERT_TRUE(ab != nullptr);
	stub_slab_call_next(replace_program);
	audit_log_d_path_exe(ab, mm);
	EXPECT_EQ(released_meanwhile, 0);
	EXPECT_TRUE(strstr(audit_buffer_text(ab), "exe=\"anon_inode:[exe-audit]\"") != nullptr);
	audit_log_end(ab);
	flush_delayed_fput();
	EXPECT_EQ(released, 1);

	mmput(mm);
	fput(b);
	flush_delayed_fput();
}
