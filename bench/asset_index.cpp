// Times what the application scheme does for the index page: one lookup with decompression, then
// the whole answer (lookup, fallbacks, policy with every hash source). Meaningful in a build whose
// page root is the real page or a tree of its shape:
//   python3 bench/page_tree.py /tmp/page && cmake -S . -B build-page -G Ninja -DZORV_PAGE_ROOT=/tmp/page
//   cmake --build build-page --target bench_asset_index && build-page/bench_asset_index
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app_context.h"
#include "asset_service.h"
#include "assets.h"

namespace {

template <class F> double median_us(int runs, F&& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main()
{
    auto context = zorv::build_app_context();
    if (!context.ok()) {
        std::fprintf(stderr, "%s\n", context.error().message.c_str());
        return 1;
    }
    const std::string_view policy = context->config.security_policy;
    constexpr int runs = 2000;
    std::size_t sink = 0;
    double lookup = median_us(runs, [&] { sink += zorv::lookup_asset("/index.html")->size(); });
    std::size_t header = 0;
    double answer = median_us(runs, [&] {
        auto reply = zorv::answer_asset_request("zorv://localhost/index.html", policy);
        header = reply.content_security_policy->size();
        sink += reply.bytes.size();
    });
    std::printf("index: %zu bytes, %zu script hash sources, policy header %zu characters; lookup alone %.1f us\n",
        zorv::lookup_asset("/index.html")->size(), zorv::script_hash_sources().size(), header, lookup);
    std::printf("bench asset-index: median %.1f us (%d runs)\n", answer, runs);
    return sink == 0;
}
