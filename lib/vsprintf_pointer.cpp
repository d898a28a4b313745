// "%p" and its extensions: the dispatcher, pointer hashing and the key it
// uses, "%pK" restriction, symbols, error names, raw addresses, nested
// formats, hex dumps, escaped text and bitmaps.  Network addresses are in
// vsprintf_net.cpp, the kernel objects (resources, flags, dates, dentries,
// block devices, clocks, device-tree and firmware nodes) in
// vsprintf_objects.cpp.
#include <ovrin/cred.h>
#include <ovrin/ctype.h>
#include <ovrin/errname.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kallsyms.h>
#include <ovrin/notifier.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/siphash.h>
#include <ovrin/string_helpers.h>

#include "vsprintf_internal.h"
#include "vsprintf_pointer.h"

extern "C" {
// Until the key is filled, hashed pointers print "(ptrval)": an unkeyed hash
// would let early messages reveal the layout.
bool not_filled_random_ptr_key = true;
siphash_key_t ptr_key;
// "debug_boot_weak_hash": a cheap unkeyed hash, for debugging only.
bool debug_boot_weak_hash;
int kptr_restrict;
}

namespace vsprintf_detail {

namespace {

char *pointer_string(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	spec.base = 16;
	spec.flags |= SMALL;
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(ptr);
		spec.flags |= ZEROPAD;
	}
	return number(buf, end, reinterpret_cast<unsigned long>(ptr), spec);
}

char *ptr_to_id(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	unsigned long hashval;
	// NULL and error values reveal nothing about the layout.
	if (!ptr || is_err_value(ptr))
		return pointer_string(buf, end, ptr, spec);
	if (ptr_to_hashval(ptr, &hashval) < 0) {
		spec.field_width = 2 * sizeof(ptr);
		return error_string(buf, end, "(ptrval)", spec);
	}
	return pointer_string(buf, end, reinterpret_cast<const void *>(hashval), spec);
}

char *restricted_pointer(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	switch (kptr_restrict) {
	case 0:
		return ptr_to_id(buf, end, ptr, spec);
	case 1: {
		// The credentials checked below are the interrupted task's,
		// not the reader's: refuse rather than guess.
		if (in_irq() || in_serving_softirq() || in_nmi()) {
			if (spec.field_width == -1)
				spec.field_width = 2 * sizeof(ptr);
			return error_string(buf, end, "pK-error", spec);
		}
		const struct cred *cred = current_cred();
		if (!has_capability_noaudit(current, CAP_SYSLOG) || !uid_eq(cred->euid, cred->uid) ||
		    !gid_eq(cred->egid, cred->gid))
			ptr = nullptr;
		break;
	}
	default:
		ptr = nullptr;
		break;
	}
	return pointer_string(buf, end, ptr, spec);
}

char *symbol_string(char *buf, char *end, void *ptr, struct printf_spec spec, const char *fmt)
{
	char sym[KSYM_SYMBOL_LEN];
	unsigned long value = reinterpret_cast<unsigned long>(ptr);
	if (*fmt == 'B')
		sprint_backtrace(sym, value);
	else if (*fmt == 's')
		sprint_symbol_no_offset(sym, value);
	else
		sprint_symbol(sym, value);
	return string_nocheck(buf, end, sym, spec);
}

char *err_ptr(char *buf, char *end, void *ptr, struct printf_spec spec)
{
	int err = static_cast<int>(reinterpret_cast<long>(ptr));
	const char *sym = errname(err);
	if (sym)
		return string_nocheck(buf, end, sym, spec);
	// No name: the number, signed.
	spec.flags |= SIGN;
	spec.base = 10;
	return number(buf, end, static_cast<unsigned long long>(static_cast<long long>(err)), spec);
}

char *address_val(char *buf, char *end, const void *addr, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, addr, spec))
		return buf;
	char *start = buf;
	if (fmt[1] == 'd')
		buf = special_hex_number(buf, end, *static_cast<const dma_addr_t *>(addr), sizeof(dma_addr_t));
	else
		buf = special_hex_number(buf, end, *static_cast<const phys_addr_t *>(addr), sizeof(phys_addr_t));
	return widen_string(buf, static_cast<int>(buf - start), end, spec);
}

char *netdev_bits(char *buf, char *end, const void *addr, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, addr, spec))
		return buf;
	if (fmt[1] != 'F')
		return error_string(buf, end, "(%pN?)", spec);
	char *start = buf;
	buf = special_hex_number(buf, end, *static_cast<const u64 *>(addr), sizeof(u64));
	return widen_string(buf, static_cast<int>(buf - start), end, spec);
}

char *va_format_string(char *buf, char *end, struct va_format *vf, struct printf_spec spec)
{
	if (check_pointer(&buf, end, vf, spec))
		return buf;
	va_list va;
	va_copy(va, *vf->va);
	buf += vsnprintf(buf, end > buf ? static_cast<size_t>(end - buf) : 0, vf->fmt, va);
	va_end(va);
	return buf;
}

char *hex_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	// A zero count is an empty dump: reading a byte would overrun it.
	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;
	char separator;
	switch (fmt[1]) {
	case 'C':
		separator = ':';
		break;
	case 'D':
		separator = '-';
		break;
	case 'N':
		separator = 0;
		break;
	default:
		separator = ' ';
		break;
	}
	int len = 1;
	if (spec.field_width > 0)
		len = spec.field_width < 64 ? spec.field_width : 64;
	for (int i = 0; i < len; ++i) {
		buf = put_char(buf, end, hex_asc[addr[i] >> 4]);
		buf = put_char(buf, end, hex_asc[addr[i] & 0xf]);
		if (separator && i != len - 1)
			buf = put_char(buf, end, separator);
	}
	return buf;
}

char *escaped_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;
	unsigned int flags = 0;
	for (int count = 1;; count++) {
		switch (fmt[count]) {
		case 'a':
			flags |= ESCAPE_ANY;
			continue;
		case 'c':
			flags |= ESCAPE_SPECIAL;
			continue;
		case 'h':
			flags |= ESCAPE_HEX;
			continue;
		case 'n':
			flags |= ESCAPE_NULL;
			continue;
		case 'o':
			flags |= ESCAPE_OCTAL;
			continue;
		case 'p':
			flags |= ESCAPE_NP;
			continue;
		case 's':
			flags |= ESCAPE_SPACE;
			continue;
		}
		break;
	}
	if (!flags)
		flags = ESCAPE_ANY_NP;
	size_t len = spec.field_width < 0 ? 1 : static_cast<size_t>(spec.field_width);
	buf += string_escape_mem(reinterpret_cast<const char *>(addr), len, buf,
				 buf < end ? static_cast<size_t>(end - buf) : 0, flags, nullptr);
	return buf;
}

inline bool bit_set(const unsigned long *bitmap, int nr)
{
	return (bitmap[nr / 32] >> (nr % 32)) & 1;
}

char *bitmap_string(char *buf, char *end, const unsigned long *bitmap, struct printf_spec spec)
{
	int nr_bits = spec.field_width > 0 ? spec.field_width : 0;
	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	struct printf_spec hex = {};
	hex.flags = SMALL | ZEROPAD;
	hex.base = 16;
	hex.precision = -1;

	// Most significant chunk first; only it may be partial.
	int chunksz = nr_bits % 32;
	if (chunksz == 0)
		chunksz = 32;
	bool first = true;
	for (int i = ((nr_bits + 31) & ~31) - 32; i >= 0; i -= 32) {
		u32 mask = chunksz == 32 ? ~0U : (1U << chunksz) - 1;
		u32 val = static_cast<u32>(bitmap[i / 32]) & mask;
		if (!first)
			buf = put_char(buf, end, ',');
		first = false;
		hex.field_width = (chunksz + 3) / 4;
		buf = number(buf, end, val, hex);
		chunksz = 32;
	}
	return buf;
}

char *bitmap_list_string(char *buf, char *end, const unsigned long *bitmap, struct printf_spec spec)
{
	int nr_bits = spec.field_width > 0 ? spec.field_width : 0;
	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	struct printf_spec dec = {};
	dec.base = 10;
	dec.field_width = -1;
	dec.precision = -1;

	bool first = true;
	for (int bot = 0; bot < nr_bits;) {
		if (!bit_set(bitmap, bot)) {
			bot++;
			continue;
		}
		int top = bot + 1;
		while (top < nr_bits && bit_set(bitmap, top))
			top++;
		if (!first)
			buf = put_char(buf, end, ',');
		first = false;
		buf = number(buf, end, static_cast<unsigned>(bot), dec);
		if (top > bot + 1) {
			buf = put_char(buf, end, '-');
			buf = number(buf, end, static_cast<unsigned>(top - 1), dec);
		}
		bot = top;
	}
	return buf;
}

} // namespace

char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'B':
		return symbol_string(buf, end, ptr, spec, fmt);
	case 'R':
	case 'r':
		return resource_string(buf, end, static_cast<const struct resource *>(ptr), spec, fmt);
	case 'h':
		return hex_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'b':
		if (fmt[1] == 'l')
			return bitmap_list_string(buf, end, static_cast<const unsigned long *>(ptr), spec);
		return bitmap_string(buf, end, static_cast<const unsigned long *>(ptr), spec);
	case 'M':
	case 'm':
		return mac_address_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'I':
	case 'i':
		return ip_addr_string(buf, end, ptr, spec, fmt);
	case 'E':
		return escaped_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'U':
		return uuid_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'V':
		return va_format_string(buf, end, static_cast<struct va_format *>(ptr), spec);
	case 'K':
		return restricted_pointer(buf, end, ptr, spec);
	case 'N':
		return netdev_bits(buf, end, ptr, spec, fmt);
	case 'a':
		return address_val(buf, end, ptr, spec, fmt);
	case 'd':
		return dentry_name(buf, end, static_cast<const struct dentry *>(ptr), spec, fmt);
	case 't':
		return time_and_date(buf, end, ptr, spec, fmt);
	case 'C':
		return clock_string(buf, end, static_cast<struct clk *>(ptr), spec, fmt);
	case 'D':
		return file_dentry_name(buf, end, static_cast<const struct file *>(ptr), spec, fmt);
	case 'g':
		return bdev_name(buf, end, static_cast<struct block_device *>(ptr), spec, fmt);
	case 'G':
		return flags_string(buf, end, ptr, spec, fmt);
	case 'O':
		return device_node_string(buf, end, static_cast<const struct device_node *>(ptr), spec, fmt + 1);
	case 'f':
		return fwnode_string(buf, end, static_cast<struct fwnode_handle *>(ptr), spec, fmt + 1);
	case 'x':
		return pointer_string(buf, end, ptr, spec);
	case 'e':
		if (is_err_value(ptr))
			return err_ptr(buf, end, ptr, spec);
		break; // not an error value: an ordinary pointer
	case 'u':
	case 'k':
		if (fmt[1] == 's')
			return string(buf, end, static_cast<const char *>(ptr), spec);
		return error_string(buf, end, "(einval)", spec);
	}
	return ptr_to_id(buf, end, ptr, spec);
}

} // namespace vsprintf_detail

extern "C" int ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	u32 value = static_cast<u32>(reinterpret_cast<unsigned long>(ptr));
	if (unlikely(debug_boot_weak_hash)) {
		*hashval_out = value * 0x61c88647U;
		return 0;
	}
	if (READ_ONCE(not_filled_random_ptr_key))
		return -EAGAIN;
	*hashval_out = static_cast<unsigned long>(siphash_1u32(value, &ptr_key));
	return 0;
}

// The "debug_boot_weak_hash" early option.
extern "C" int __init debug_boot_weak_hash_enable(char *str)
{
	debug_boot_weak_hash = true;
	pr_info("debug_boot_weak_hash enabled\n");
	return 0;
}
early_param("debug_boot_weak_hash", debug_boot_weak_hash_enable);

namespace {

void fill_ptr_key()
{
	get_random_bytes(&ptr_key, sizeof(ptr_key));
	// The key must be complete before any reader sees the switch.
	barrier();
	WRITE_ONCE(not_filled_random_ptr_key, false);
}

int random_ready_callback(struct notifier_block *, unsigned long, void *)
{
	fill_ptr_key();
	return NOTIFY_OK;
}

struct notifier_block random_ready = {random_ready_callback, nullptr, 0};

} // namespace

// Early initcall: the key comes from the processor's random source when it
// has one, else as soon as the random pool is ready.
extern "C" int initialize_ptr_random(void)
{
	siphash_key_t key;
	if (get_random_bytes_arch(&key, sizeof(key)) == sizeof(key)) {
		ptr_key = key;
		barrier();
		WRITE_ONCE(not_filled_random_ptr_key, false);
		return 0;
	}
	int ret = register_random_ready_notifier(&random_ready);
	if (ret == -EALREADY) {
		fill_ptr_key();
		return 0;
	}
	return ret;
}
early_initcall(initialize_ptr_random);
