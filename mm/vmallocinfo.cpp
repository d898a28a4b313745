// The text of /proc/vmallocinfo: one line per busy range, in address order,
// then the ranges still waiting for a lazy purge.
#include "vmalloc_internal.h"

#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>

using namespace vmalloc_detail;

namespace {

// Appends to a buffer that may be too small; counts what the whole text needs.
struct text_out {
	char *buf;
	size_t size;
	size_t len;

	__printf(2, 3) void add(const char *fmt, ...)
	{
		va_list args;
		va_start(args, fmt);
		size_t room = len < size ? size - len : 0;
		int n = vsnprintf(room ? buf + len : nullptr, room, fmt, args);
		va_end(args);
		if (n > 0)
			len += static_cast<size_t>(n);
	}
};

void show_purge_info(text_out &out)
{
	struct llist_node *head = READ_ONCE(vmap_purge_list.first);
	struct vmap_area *va;
	llist_for_each_entry(va, head, purge_list) {
		void *start = reinterpret_cast<void *>(va->va_start);
		void *end = reinterpret_cast<void *>(va->va_end);
		out.add("0x%pK-0x%pK %7ld unpurged vm_area\n", start, end, static_cast<long>(va_size(va)));
	}
}

void show_area(text_out &out, struct vmap_area *va)
{
	if (!va->vm) {
		out.add("0x%pK-0x%pK %7ld vm_map_ram\n", reinterpret_cast<void *>(va->va_start),
			reinterpret_cast<void *>(va->va_end), static_cast<long>(va_size(va)));
		return;
	}
	struct vm_struct *v = va->vm;
	out.add("0x%pK-0x%pK %7ld", v->addr, static_cast<char *>(v->addr) + v->size, static_cast<long>(v->size));
	if (v->caller)
		out.add(" %pS", v->caller);
	if (v->nr_pages)
		out.add(" pages=%d", v->nr_pages);
	if (v->phys_addr)
		out.add(" phys=%pa", &v->phys_addr);
	if (v->flags & VMAREA_IOREMAP)
		out.add(" ioremap");
	if (v->flags & VMAREA_VMALLOC)
		out.add(" vmalloc");
	if (v->flags & VMAREA_VMAP)
		out.add(" vmap");
	if (v->flags & VMAREA_USERMAP)
		out.add(" user");
	if (v->flags & VMAREA_DMA_COHERENT)
		out.add(" dma-coherent");
	if (is_vmalloc_addr(v->pages))
		out.add(" vpages");
	out.add("\n");
	if (list_is_last(&va->list, &vmap_area_list))
		show_purge_info(out);
}

} // namespace

extern "C" size_t vmallocinfo_show(char *buf, size_t size)
{
	text_out out{buf, size, 0};
	if (size)
		buf[0] = '\0';
	mutex_lock(&vmap_purge_lock);
	spin_lock(&vmap_area_lock);
	struct vmap_area *va;
	list_for_each_entry(va, &vmap_area_list, list)
		show_area(out, va);
	spin_unlock(&vmap_area_lock);
	mutex_unlock(&vmap_purge_lock);
	return out.len;
}
