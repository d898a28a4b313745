// Stand-in for the stack dump of the core library until the stack walker
// is built: dump_stack prints nothing.
extern "C" void dump_stack(void)
{
}
