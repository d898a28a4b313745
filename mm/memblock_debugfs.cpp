// The boot memory map as debugfs shows it after start-up: "memblock/memory"
// and "memblock/reserved", one line per region with its first and last
// byte.  The arrays stay in memory once the page allocator has taken over
// and no longer change, so a reader needs no lock.
#include <ovrin/debugfs.h>
#include <ovrin/init.h>
#include <ovrin/memblock.h>
#include <ovrin/seq_file.h>

namespace {

int memblock_debug_show(struct seq_file *m, void *)
{
	const auto *type = static_cast<const struct memblock_type *>(m->private_);
	for (unsigned long i = 0; i < type->cnt; i++) {
		const struct memblock_region *reg = &type->regions[i];
		phys_addr_t end = reg->base + reg->size - 1;
		seq_printf(m, "%4d: ", int(i));
		seq_printf(m, "%pa..%pa\n", &reg->base, &end);
	}
	return 0;
}
SEQ_SHOW_FOPS(memblock_debug);

} // namespace

extern "C" int __init memblock_init_debugfs(void)
{
	struct dentry *root = debugfs_create_dir("memblock", nullptr);
	debugfs_create_file("memory", 0444, root, &memblock.memory, &memblock_debug_fops);
	debugfs_create_file("reserved", 0444, root, &memblock.reserved, &memblock_debug_fops);
	return 0;
}
device_initcall(memblock_init_debugfs);
