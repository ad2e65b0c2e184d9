// A framework operation's name and argument text from arbitrary bytes (the name up to the first
// newline, the text after it): the admission must decide without throwing, and an admitted
// operation's arguments must decode to values of their kinds, or to one argument error, exactly
// as its body would receive them. The file chooser's options are read again as its body does.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "capability.h"
#include "check_kinds.h"
#include "dialog_options.h"
#include "operation_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    std::string_view name = input.substr(0, newline);
    std::string_view text = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    // A short name selects a row, so every operation is reached without guessing its spelling.
    std::string selected(name);
    auto table = zorv::operation_table();
    if (name.size() == 1)
        selected = table[static_cast<unsigned char>(name[0]) % table.size()].name;

    if (zorv::admit_call("zorv://localhost/index.html", "main", selected) != zorv::Admission::framework_operation)
        return 0;
    const zorv::OperationSpec* spec = zorv::find_operation(selected);
    if (!spec)
        std::abort(); // admitted without a row
    const zorv::RequestBody body = std::string(text);
    auto decoded = zorv::decode_arguments(spec->name, spec->args, body);
    if (!decoded) {
        if (decoded.error().message.rfind("invalid args `", 0) != 0)
            std::abort();
        return 0;
    }
    zorv::fuzzing::check_kinds(spec->args, *decoded);
    for (std::size_t i = 0; i < spec->args.size(); ++i) {
        const zorv::ArgSpec& arg = spec->args[i];
        const nlohmann::json* value = decoded->value(i);
        if (!value)
            continue;
        // What passed the reader must read again, as the body relies on it; a value the body
        // writes back (an event's payload) must write.
        if (arg.reader == zorv::check_open_options && !zorv::read_open_options(*value))
            std::abort();
        (void)value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return 0;
}
