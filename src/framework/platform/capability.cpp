/*
 * Decides which calls a page may make and which addresses the opener may hand on, from prefix and
 * exact string checks on the page address, window label and name.
 */
#include "capability.h"

#include "operation_table.h"

namespace zorv {

namespace {

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

bool window_label_matches(std::string_view label)
{
    return label == "main" || starts_with(label, "zorv-");
}

// The origin check comes first, so a page of another origin is refused even a host command. A
// dotted name such as "a.b" needs a granted table entry and a matching window.
Admission admit_call(std::string_view page_uri, std::string_view window_label, std::string_view name)
{
    if (!is_app_origin(page_uri))
        return Admission::refused;
    if (name.find('.') == std::string_view::npos)
        return Admission::host_command;
    const OperationSpec* operation = find_operation(name);
    if (!operation || operation->grant != Grant::granted || !window_label_matches(window_label))
        return Admission::refused;
    return Admission::framework_operation;
}

bool opener_may_open(std::string_view url)
{
    return starts_with(url, "https://") || starts_with(url, "http://") || starts_with(url, "mailto:")
        || starts_with(url, "ms-settings:");
}

} // namespace zorv
