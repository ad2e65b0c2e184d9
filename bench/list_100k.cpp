// In-process figures for the list-100k benchmark: the floor (one readdir pass with one lstat per
// entry) and the host's own listing, built, sorted and written as JSON, without the IPC channel.
// Prints one JSON line: {"floor": [ms...], "listing": [ms...], "read": [ms...], "entries": N}.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "listing.h"

namespace {

double now_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// What any listing must do at least: read the names and each entry's status.
std::size_t floor_pass(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    std::size_t count = 0;
    int fd = ::dirfd(dir);
    while (dirent* item = ::readdir(dir)) {
        struct stat status;
        if (item->d_name[0] != '.' && ::fstatat(fd, item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
            ++count;
    }
    ::closedir(dir);
    return count;
}

std::string list(const std::vector<double>& values)
{
    std::string out = "[";
    for (double v : values) {
        if (out.size() > 1)
            out += ',';
        out += std::to_string(v);
    }
    return out + "]";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [RUNS]\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    std::vector<double> floor, listing, read;
    std::size_t entries = floor_pass(folder); // warms the caches for every figure alike
    for (int i = 0; i < runs; ++i) {
        double t0 = now_ms();
        entries = floor_pass(folder);
        double t1 = now_ms();
        zorv::Browsed browsed;
        zorv::Listing result = zorv::read_listing(folder, browsed);
        double t2 = now_ms();
        std::string text = zorv::write_listing(result);
        double t3 = now_ms();
        floor.push_back(t1 - t0);
        read.push_back(t2 - t1);
        listing.push_back(t3 - t1);
    }
    std::printf("{\"floor\":%s,\"listing\":%s,\"read\":%s,\"entries\":%zu}\n", list(floor).c_str(),
        list(listing).c_str(), list(read).c_str(), entries);
    return 0;
}
