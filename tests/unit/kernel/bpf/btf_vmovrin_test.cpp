// The parse of the kernel's own type information: with no section linked
// in (this image) it refuses; a section as an image would carry it is
// parsed in place, and every map type's structure is found by name, its
// ID left where the map type keeps it; a structure missing from the
// section fails the parse.
#include "btf_blob.h"

#include <ovrin/bpf.h>
#include <ovrin/btf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>

using bpftest::blob;

namespace {

// The section the parse reads, for one scope, and the map types' IDs put
// back after it.
struct builtin_section {
	const void *data = btf_builtin_data;
	u32 size = btf_builtin_size;
	int ids[32];

	builtin_section(const void *d, u32 s)
	{
		for (unsigned int type = 0; type < bpf_map_types_count && type < 32; type++)
			if (bpf_map_types[type] && bpf_map_types[type]->map_btf_id)
				ids[type] = *bpf_map_types[type]->map_btf_id;
		btf_builtin_data = d;
		btf_builtin_size = s;
	}
	~builtin_section()
	{
		for (unsigned int type = 0; type < bpf_map_types_count && type < 32; type++)
			if (bpf_map_types[type] && bpf_map_types[type]->map_btf_id)
				*bpf_map_types[type]->map_btf_id = ids[type];
		btf_builtin_data = data;
		btf_builtin_size = size;
	}
	builtin_section(const builtin_section &) = delete;
	builtin_section &operator=(const builtin_section &) = delete;
};

// A section with an empty structure of every name the map types ask for,
// but the one left out.
void map_structures(blob &b, const char *left_out)
{
	bpftest::base(b);
	const char *seen[32];
	unsigned int n = 0;
	for (unsigned int type = 0; type < bpf_map_types_count; type++) {
		const struct bpf_map_ops *ops = bpf_map_types[type];
		if (!ops || !ops->map_btf_name || (left_out && !strcmp(ops->map_btf_name, left_out)))
			continue;
		bool dup = false;
		for (unsigned int i = 0; i < n; i++)
			dup |= !strcmp(seen[i], ops->map_btf_name);
		if (dup || n == 32)
			continue;
		seen[n++] = ops->map_btf_name;
		b.t(b.str(ops->map_btf_name), BTF_KIND_STRUCT, 0, 4);
	}
	b.build();
}

// The object of a parse in place: its records go, the section stays.
void free_in_place(struct btf *btf)
{
	kvfree(btf->types);
	kfree(btf);
}

} // namespace

OVTEST(btf_vmovrin, the_map_structures_are_found_by_name)
{
	{
		// This image links no section in.
		builtin_section none(nullptr, 0);
		struct btf *btf = btf_parse_vmovrin();
		EXPECT_TRUE(IS_ERR(btf) && PTR_ERR(btf) == -EINVAL);
	}
	// Each section's blob lives only in its own block, so that the two
	// (some 3 KiB each) share one place on the runner's 8 KiB stack: the
	// parse under them allocates, and a new slab page may refill the
	// random batch its free list is shuffled with, as deep a path as any
	// the kernel takes on a thread's stack.
	{
		blob b;
		map_structures(b, nullptr);
		builtin_section s(b.out, b.size);
		struct btf *btf = btf_parse_vmovrin();
		ASSERT_TRUE(!IS_ERR(btf));
		EXPECT_TRUE(btf->data == b.out);
		EXPECT_EQ(refcount_read(&btf->refcnt), 1u);
		unsigned int checked = 0;
		for (unsigned int type = 0; type < bpf_map_types_count; type++) {
			const struct bpf_map_ops *ops = bpf_map_types[type];
			if (!ops || !ops->map_btf_name)
				continue;
			t->context = ops->map_btf_name;
			EXPECT_TRUE(ops->map_btf_id != nullptr);
			if (ops->map_btf_id)
				EXPECT_EQ(*ops->map_btf_id,
					  btf_find_by_name_kind(btf, ops->map_btf_name, BTF_KIND_STRUCT));
			checked++;
		}
		t->context = nullptr;
		EXPECT_GT(checked, 0u);
		free_in_place(btf);
	}
	// A map structure the section lacks: the lookup's error.
	{
		blob missing;
		map_structures(missing, "bpf_htab");
		builtin_section s(missing.out, missing.size);
		struct btf *btf = btf_parse_vmovrin();
		EXPECT_TRUE(IS_ERR(btf) && PTR_ERR(btf) == -ENOENT);
	}
}
