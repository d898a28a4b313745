// The hardened user-copy check: each reason it stops the kernel for, with
// its report line, the objects it lets through, the boot option that turns
// it off; and the nofault string copy's termination and count.
#include "ovtest.h"
#include "mm_env.h"

#include <asm/thread_info.h>
#include <ovrin/init.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/sections.h>
#include <ovrin/slab.h>
#include <ovrin/jump_label.h>
#include <ovrin/uaccess.h>

namespace {

void check(const void *p, unsigned long n, bool to_user)
{
	__check_object_size(const_cast<void *>(p), n, to_user);
}

void expect_stopped(struct ovtest *t, unsigned long ptr, unsigned long n, bool to_user, const char *report)
{
	ovtest_capture_start();
	EXPECT_BUG(check(reinterpret_cast<const void *>(ptr), n, to_user));
	ovtest_capture_stop();
	EXPECT_LOGGED(report);
}

// Runs the handler of a (not early) boot option.
void boot_option(const char *name, const char *value)
{
	static char buf[32];
	strcpy(buf, value);
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++)
		if (!p->early && !strcmp(p->str, name))
			p->setup_func(buf);
}

} // namespace

OVTEST(usercopy, the_reasons_a_copy_is_stopped)
{
	char *stack = static_cast<char *>(task_stack_page(current));
	char local[16] = {};
	const char *text = reinterpret_cast<const char *>(&ovtest_fn_usercopy_the_reasons_a_copy_is_stopped);
	static const struct {
		const char *what;
		unsigned long ptr;
		unsigned long n;
		bool to_user;
		const char *report; // null: the copy passes
	} cases[] = {
		{"nothing to copy", 8, 0, true, nullptr},
		{"a null pointer", 8, 4, true, "exposure attempt detected from null address (offset 8, size 4)!"},
		{"an end that wraps", 0xfffffff0, 0x20, false,
		 "overwrite attempt detected to wrapped address (offset 0, size 16)!"},
		{"a local of the stack", reinterpret_cast<unsigned long>(local), sizeof local, true, nullptr},
		{"past the stack's end", reinterpret_cast<unsigned long>(stack + THREAD_SIZE - 8), 16, true,
		 "exposure attempt detected from process stack (offset 0, size 16)!"},
		{"kernel text", reinterpret_cast<unsigned long>(text), 4, true,
		 "exposure attempt detected from kernel text"},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		if (c.report)
			expect_stopped(t, c.ptr, c.n, c.to_user, c.report);
		else
			check(reinterpret_cast<const void *>(c.ptr), c.n, c.to_user);
	}
	t->context = nullptr;

	// A slab object within its cache's window passes.
	void *obj = kmalloc(64, GFP_KERNEL);
	ASSERT_TRUE(obj != nullptr);
	check(obj, 64, true);
	kfree(obj);
}

// The option is read into a boot-time setting; the late initcall turns the
// checks off by the bypass key, which the copies test.
OVTEST(usercopy, the_boot_option_turns_the_checks_off_at_the_late_initcall)
{
	ASSERT_TRUE(!static_key_enabled(&bypass_usercopy_checks));
	boot_option("hardened_usercopy=", "on");
	set_hardened_usercopy();
	EXPECT_FALSE(static_key_enabled(&bypass_usercopy_checks));

	boot_option("hardened_usercopy=", "off");
	EXPECT_FALSE(static_key_enabled(&bypass_usercopy_checks)); // not before the initcall
	ovtest_capture_start();
	boot_option("hardened_usercopy=", "maybe"); // keeps "off"
	ovtest_capture_stop();
	EXPECT_LOGGED("usercopy: Invalid option string for hardened_usercopy: 'maybe'");
	set_hardened_usercopy();
	EXPECT_TRUE(static_key_enabled(&bypass_usercopy_checks));
	check(reinterpret_cast<const void *>(8), 4, true); // no stop

	static_branch_disable(&bypass_usercopy_checks);
	boot_option("hardened_usercopy=", "on");
}

OVTEST(usercopy, nofault_strings_are_always_terminated)
{
	static const struct {
		const char *src;
		long count;
		long result;
		const char *copied;
	} cases[] = {
		{"abcdef", 4, 4, "abc"},
		{"ab", 4, 3, "ab"},
		{"abc", 0, 0, ""},
	};
	for (const auto &c : cases) {
		char dst[8] = {};
		t->context = c.src;
		EXPECT_EQ(strncpy_from_user_nofault(dst, ovtest_user(c.src).cast<const void>(), c.count), c.result);
		EXPECT_STREQ(dst, c.copied);
	}
	t->context = nullptr;
}
