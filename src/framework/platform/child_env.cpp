#include "child_env.h"

#include <algorithm>
#include <optional>

extern char** environ;

namespace zorv {

namespace {

// Written once before any thread exists and only read afterwards, so it needs no lock.
std::optional<std::vector<std::string>> s_captured;

std::vector<std::string> current_environment(std::initializer_list<std::string_view> withheld)
{
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text = *entry;
        std::string_view name = text.substr(0, text.find('='));
        if (std::find(withheld.begin(), withheld.end(), name) == withheld.end())
            out.emplace_back(text);
    }
    return out;
}

} // namespace

void capture_start_environment(std::initializer_list<std::string_view> withheld)
{
    if (!s_captured)
        s_captured = current_environment(withheld);
}

std::vector<std::string> child_environment()
{
    return s_captured ? *s_captured : current_environment({});
}

} // namespace zorv
