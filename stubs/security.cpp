// Stand-in for the security modules until they are built: no module is
// loaded, so every hook allows what the capability checks allowed.
extern "C" int security_syslog(int)
{
	return 0;
}
