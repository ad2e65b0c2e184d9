// Arbitrary bytes as the argument text of every command: decoding must answer with values of
// the declared kinds or one argument error, and never crash or leak.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "command.h"
#include "dispatch.h"

namespace {

// Reads every decoded value back through the accessor its kind implies; a value of the wrong
// alternative throws, which ends the run as a crash.
void check_kinds(const zorv::CommandSpec& spec, const zorv::DecodedArgs& args)
{
    using zorv::ArgKind;
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
        switch (spec.args[i].kind) {
        case ArgKind::string:
            (void)args.string(i);
            break;
        case ArgKind::optional_string:
            (void)args.optional_string(i);
            break;
        case ArgKind::whole:
            (void)args.whole(i);
            break;
        case ArgKind::size32:
            if (args.whole(i) > UINT32_MAX)
                std::abort();
            break;
        case ArgKind::optional_whole:
            (void)args.optional_whole(i);
            break;
        case ArgKind::optional_bool:
            (void)args.optional_bool(i);
            break;
        case ArgKind::string_list:
            (void)args.string_list(i);
            break;
        case ArgKind::byte_list:
            (void)args.byte_list(i);
            break;
        case ArgKind::any_value:
        case ArgKind::object:
            if (!args.value(i))
                std::abort();
            break;
        case ArgKind::optional_value:
            if (args.present(i) && args.value(i)->is_null())
                std::abort();
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::variant<std::string, std::vector<std::uint8_t>> body
        = std::string(reinterpret_cast<const char*>(data), size);
    for (const zorv::CommandSpec& spec : zorv::command_table()) {
        auto decoded = zorv::decode_arguments(spec, body);
        if (!decoded) {
            if (decoded.error().message.rfind("invalid args `", 0) != 0)
                std::abort();
            continue;
        }
        check_kinds(spec, zorv::DecodedArgs(std::move(decoded).value()));
    }
    return 0;
}
