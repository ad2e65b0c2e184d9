// In-process figures for the list-100k benchmark: the floor (one readdir pass with one lstat per
// entry, on one thread) and the host's own listing as list_dir makes it, read with the help of a
// blocking pool, sorted and written as JSON, without the IPC channel; "read" is the listing read
// and sorted into entries, without the JSON.
// Prints one JSON line: {"floor": [ms...], "listing": [ms...], "read": [ms...], "entries": N}.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host.h"
#include "listing.h"
#include "task_pool.h"

namespace {

// What list_dir needs of the application: its blocking pool.
class PoolHost : public zorv::Host {
public:
    zorv::Result<void> emit_all(std::string_view, std::string_view) override { return {}; }
    zorv::Result<void> open_window(const zorv::WindowOptions&) override { return {}; }
    zorv::Result<void> request_print(const std::string&) override { return {}; }
    void spawn_task(std::function<void()> work) override { work(); }
    bool run_blocking(std::function<void()> work) override { return zorv::run_and_wait(m_blocking, std::move(work)); }
    bool queue_blocking(std::function<void()> work) override { return m_blocking.push(std::move(work)); }

private:
    zorv::TaskPool m_blocking { -1 };
};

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
    PoolHost host;
    std::size_t entries = floor_pass(folder); // warms the caches for every figure alike
    for (int i = 0; i < runs; ++i) {
        double t0 = now_ms();
        entries = floor_pass(folder);
        double t1 = now_ms();
        zorv::Browsed browsed;
        std::string text = zorv::listing_json(folder, browsed, &host);
        double t2 = now_ms();
        zorv::Listing result = zorv::read_listing(folder, browsed, &host);
        double t3 = now_ms();
        floor.push_back(t1 - t0);
        listing.push_back(t2 - t1);
        read.push_back(t3 - t2);
    }
    std::printf("{\"floor\":%s,\"listing\":%s,\"read\":%s,\"entries\":%zu}\n", list(floor).c_str(),
        list(listing).c_str(), list(read).c_str(), entries);
    return 0;
}
