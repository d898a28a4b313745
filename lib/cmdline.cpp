// Lenient parsers for boot options: integer lists with ranges, sizes with
// binary suffixes, option words, and cutting a command line into words.
#include <ovrin/cmdline.h>
#include <ovrin/ctype.h>
#include <ovrin/sprintf.h>

extern "C" int get_option(char **str, int *pint)
{
	char *cur = *str;
	if (!cur || !*cur)
		return 0;
	char *end;
	int value = static_cast<int>(simple_strtol(cur, &end, 0));
	if (end == cur)
		return 0;
	*str = end;
	if (pint)
		*pint = value;
	if (*end == ',') {
		*str = end + 1;
		return 2;
	}
	if (*end == '-')
		return 3;
	return 1;
}

// Stores lower .. upper - 1 (at most n of them) and returns upper - lower;
// the caller then reads the upper bound as an ordinary number.
static int get_range(char **str, int *pint, int n)
{
	(*str)++; // the "-"
	int upper = static_cast<int>(simple_strtol(*str, nullptr, 0));
	int count = upper - *pint;
	for (int x = *pint; n && x < upper; x++, n--)
		*pint++ = x;
	return count;
}

extern "C" char *get_options(const char *str, int nints, int *ints)
{
	char *cur = const_cast<char *>(str);
	int i = 1;
	while (i < nints) {
		int res = get_option(&cur, ints + i);
		if (res == 0)
			break;
		if (res == 3) {
			int range = get_range(&cur, ints + i, nints - i);
			if (range < 0)
				break;
			// A range longer than the room left fills the array; the
			// count must never claim more values than were stored.
			if (range >= nints - i) {
				i = nints;
				break;
			}
			i += range - 1;
		}
		i++;
		if (res == 1)
			break;
	}
	ints[0] = i - 1;
	return cur;
}

extern "C" unsigned long long memparse(const char *ptr, char **retptr)
{
	char *endptr;
	unsigned long long ret = simple_strtoull(ptr, &endptr, 0);
	unsigned shift = 0;
	switch (*endptr) {
	case 'E':
	case 'e':
		shift = 60;
		break;
	case 'P':
	case 'p':
		shift = 50;
		break;
	case 'T':
	case 't':
		shift = 40;
		break;
	case 'G':
	case 'g':
		shift = 30;
		break;
	case 'M':
	case 'm':
		shift = 20;
		break;
	case 'K':
	case 'k':
		shift = 10;
		break;
	}
	if (shift) {
		ret <<= shift;
		endptr++;
	}
	if (retptr)
		*retptr = endptr;
	return ret;
}

extern "C" bool parse_option_str(const char *str, const char *option)
{
	while (*str) {
		const char *s = str, *o = option;
		while (*o && *s == *o) {
			s++;
			o++;
		}
		if (!*o && (!*s || *s == ','))
			return true;
		while (*str && *str != ',')
			str++;
		if (*str == ',')
			str++;
	}
	return false;
}

extern "C" char *next_arg(char *args, char **param, char **val)
{
	unsigned int i, equals = 0;
	bool in_quote = false, quoted = false;

	if (*args == '"') {
		args++;
		in_quote = true;
		quoted = true;
	}
	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	if (args[i]) {
		args[i] = '\0';
		args += i + 1;
	} else {
		args += i;
	}
	while (isspace(*args))
		args++;
	return args;
}
