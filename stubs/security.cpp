// Stand-in for the security modules until they are built: the kernel is
// never locked down.
extern "C" int security_locked_down(int)
{
	return 0;
}
