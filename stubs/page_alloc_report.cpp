// Stand-in for the page allocator's reports until it is built: no free
// areas to list and no zones to count.
extern "C" {
void show_free_areas(unsigned int, void *) {}

void zone_page_totals(unsigned long *present, unsigned long *highmem_movable, unsigned long *managed)
{
	*present = *highmem_movable = *managed = 0;
}
}
