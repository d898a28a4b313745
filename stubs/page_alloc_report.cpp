// Stand-in for the page allocator's zone totals that the memory summary
// prints, until the allocator offers them: all zero.
extern "C" void zone_page_totals(unsigned long *present, unsigned long *highmem_movable, unsigned long *managed)
{
	*present = *highmem_movable = *managed = 0;
}
