// Stand-in for the trap layer's division-by-zero report until the
// undefined-instruction and oops code is built: the same message and a
// stack dump, after which the division returns to its caller.
#include <ovrin/bug.h>
#include <ovrin/printk.h>

extern "C" void __div0(void)
{
	pr_err("Division by zero in kernel.\n");
	dump_stack();
}
