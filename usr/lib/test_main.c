/* The main of a test program that defines none: run the cases.  A file of
 * its own, so that the archive brings it in only for such programs. */
#include <user/start.h>
#include <user/test.h>

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	return utest_run(argc > 0 ? argv[0] : 0);
}
