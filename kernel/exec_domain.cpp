// Execution domains: what is left of them is the personality word of a
// task and the one-line list of the domains this kernel knows.
#include <ovrin/init.h>
#include <ovrin/proc_fs.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/syscalls.h>

namespace {

int execdomains_proc_show(struct seq_file *m, void *)
{
	seq_puts(m, "0-0\tOvrin           \t[kernel]\n");
	return 0;
}

int proc_execdomains_init(void)
{
	proc_create_single("execdomains", 0, nullptr, execdomains_proc_show);
	return 0;
}

} // namespace

device_initcall(proc_execdomains_init);

extern "C" long sys_personality(unsigned int personality)
{
	const unsigned int old = get_current()->personality;
	if (personality != 0xffffffff)
		get_current()->personality = personality;
	return long(old);
}
