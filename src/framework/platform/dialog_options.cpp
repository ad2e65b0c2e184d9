/*
 * Checks dialog options given as JSON and copies them into OpenOptions field by field. Each
 * present key is read with its field reader, and the first failure's error is returned. Absent
 * keys keep the defaults, and unknown keys are ignored.
 */
#include "dialog_options.h"

#include "arguments.h"

namespace zorv {

namespace {

using nlohmann::json;

// On failure the error passes through and out keeps its old value.
template <class T, class U> Result<void> assign(Result<T> read, U& out)
{
    if (!read)
        return std::move(read).error();
    out = std::move(read).value();
    return {};
}

Result<FileFilter> read_filter(const json& value)
{
    if (!value.is_object())
        return make_error("invalid type for `filters`: expected each filter as a map");
    FileFilter filter;
    if (auto it = value.find("name"); it != value.end())
        ZORV_TRY(assign(read_string_field(*it, "name"), filter.name));
    if (auto it = value.find("extensions"); it != value.end())
        ZORV_TRY(assign(read_string_list_field(*it, "extensions"), filter.extensions));
    return filter;
}

} // namespace

Result<OpenOptions> read_open_options(const json& value)
{
    if (!value.is_object())
        return make_error("invalid type: expected dialog options as a map");
    OpenOptions options;
    if (auto it = value.find("directory"); it != value.end())
        ZORV_TRY(assign(read_bool_field(*it, "directory"), options.directory));
    if (auto it = value.find("multiple"); it != value.end())
        ZORV_TRY(assign(read_bool_field(*it, "multiple"), options.multiple));
    if (auto it = value.find("title"); it != value.end())
        ZORV_TRY(assign(read_string_field(*it, "title"), options.title));
    if (auto it = value.find("defaultPath"); it != value.end())
        ZORV_TRY(assign(read_string_field(*it, "defaultPath"), options.default_path));
    // Filters are read in order, and one bad entry fails the whole options, such as a number among
    // the filters.
    if (auto it = value.find("filters"); it != value.end()) {
        if (!it->is_array())
            return make_error("invalid type for `filters`: expected a sequence of filters");
        for (const json& entry : *it) {
            auto filter = read_filter(entry);
            if (!filter)
                return std::move(filter).error();
            options.filters.push_back(std::move(filter).value());
        }
    }
    return options;
}

// An empty string means the options are valid; otherwise it is the first error's message.
std::string check_open_options(const json& value)
{
    auto options = read_open_options(value);
    return options ? std::string() : options.error().message;
}

} // namespace zorv
