// ovrin-size: what each subsystem puts into the kernel image, from the
// linker's map of its final link, and the loaded image against the room
// the boards give it.
//
//   ovrin-size MAP [--depth N] [--base MAP] [--uimage FILE [--partition BYTES]
//              [--ceiling BYTES] [--goal BYTES [--goal-fails]]] [--base-uimage FILE]
//              [--data-goal BYTES]
//   ovrin-size MAP --bench [--depth N]
//
// The table has one row per subsystem folder (two levels, three under
// arch/; --depth changes that) with its code, read-only data, initialised
// data and start-up bytes; --base adds each row's growth over another
// build's map.  --uimage prints that file's size (what the boards load)
// against the partition, and fails when it does not fit; --ceiling fails
// past a stricter size, the most the image may weigh for now; --goal
// prints it against the room the image is meant to leave, and with
// --goal-fails fails past that too; --data-goal
// prints the initialised data against its goal.  --bench prints the rows
// as benchmark figures instead.
#include "size_report.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace ovrin;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: ovrin-size MAP [--depth N] [--base MAP] [--uimage FILE [--partition BYTES]\n"
                         "                  [--ceiling BYTES] [--goal BYTES [--goal-fails]]] [--base-uimage FILE]\n"
                         "                  [--data-goal BYTES] [--bench]\n");
    return 2;
}

bool slurp(const std::string &path, std::string &text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

bool load_table(const std::string &path, int depth, SizeTable &t, uint64_t &data)
{
    std::string text, err;
    LinkMap map;
    if (!slurp(path, text)) {
        std::fprintf(stderr, "ovrin-size: %s: cannot read\n", path.c_str());
        return false;
    }
    if (!read_link_map(text, map, err)) {
        std::fprintf(stderr, "ovrin-size: %s: %s\n", path.c_str(), err.c_str());
        return false;
    }
    t = size_table(map, depth);
    data = t.sum.bytes[static_cast<int>(SizeKind::data)];
    return true;
}

bool file_size(const std::string &path, int64_t &size)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "ovrin-size: %s: cannot read\n", path.c_str());
        return false;
    }
    size = static_cast<int64_t>(in.tellg());
    return true;
}

bool number(const char *s, int64_t &v)
{
    char *end;
    v = std::strtoll(s, &end, 10);
    return *s && !*end && v >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::string map = argv[1], base, uimage, base_uimage;
    int64_t depth = 2, partition = -1, ceiling = -1, goal = -1, data_goal = -1;
    bool bench = false, goal_fails = false;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        bool has = i + 1 < argc;
        if (a == "--bench")
            bench = true;
        else if (a == "--depth" && has && number(argv[i + 1], depth) && depth > 0)
            i++;
        else if (a == "--base" && has)
            base = argv[++i];
        else if (a == "--uimage" && has)
            uimage = argv[++i];
        else if (a == "--base-uimage" && has)
            base_uimage = argv[++i];
        else if (a == "--partition" && has && number(argv[i + 1], partition))
            i++;
        else if (a == "--ceiling" && has && number(argv[i + 1], ceiling))
            i++;
        else if (a == "--goal" && has && number(argv[i + 1], goal))
            i++;
        else if (a == "--goal-fails")
            goal_fails = true;
        else if (a == "--data-goal" && has && number(argv[i + 1], data_goal))
            i++;
        else
            return usage();
    }
    SizeTable t, b;
    uint64_t data = 0, base_data = 0;
    if (!load_table(map, static_cast<int>(depth), t, data))
        return 1;
    if (bench) {
        std::fputs(format_size_figures(t).c_str(), stdout);
        return 0;
    }
    if (!base.empty() && !load_table(base, static_cast<int>(depth), b, base_data))
        return 1;
    std::printf("Bytes of the kernel image by subsystem (init: freed after start-up)\n\n");
    std::fputs(format_size_table(t, base.empty() ? nullptr : &b).c_str(), stdout);
    std::printf("\n");
    int status = 0;
    if (!uimage.empty()) {
        int64_t size, before;
        if (!file_size(uimage, size))
            return 1;
        std::printf("%s: %s bytes", uimage.c_str(), group_digits(size).c_str());
        if (!base_uimage.empty()) {
            if (!file_size(base_uimage, before))
                return 1;
            std::printf(" (%s%s against the base)", size >= before ? "+" : "", group_digits(size - before).c_str());
        }
        if (partition >= 0) {
            std::printf(" of the partition's %s: ", group_digits(partition).c_str());
            if (size <= partition) {
                std::printf("%s to spare\n", group_digits(partition - size).c_str());
            } else {
                std::printf("%s too many\n", group_digits(size - partition).c_str());
                status = 1;
            }
        } else {
            std::printf("\n");
        }
        if (ceiling >= 0) {
            std::printf("%s: ceiling %s bytes: ", uimage.c_str(), group_digits(ceiling).c_str());
            if (size <= ceiling) {
                std::printf("%s to spare\n", group_digits(ceiling - size).c_str());
            } else {
                std::printf("%s over\n", group_digits(size - ceiling).c_str());
                status = 1;
            }
        }
        if (goal >= 0) {
            std::printf("%s: goal %s bytes: ", uimage.c_str(), group_digits(goal).c_str());
            if (size <= goal) {
                std::printf("%s to spare\n", group_digits(goal - size).c_str());
            } else {
                std::printf("%s over%s\n", group_digits(size - goal).c_str(), goal_fails ? "" : " (not enforced yet)");
                if (goal_fails)
                    status = 1;
            }
        }
    }
    std::printf("initialised data (.data): %s bytes", group_digits(static_cast<int64_t>(data)).c_str());
    if (!base.empty()) {
        int64_t d = static_cast<int64_t>(data) - static_cast<int64_t>(base_data);
        std::printf(" (%s%s against the base)", d >= 0 ? "+" : "", group_digits(d).c_str());
    }
    if (data_goal >= 0)
        std::printf(", goal %s", group_digits(data_goal).c_str());
    std::printf("\n");
    return status;
}
