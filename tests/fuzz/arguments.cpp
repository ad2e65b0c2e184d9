// Arbitrary bytes as the argument text of every command: decoding must answer with values of
// the declared kinds or one argument error, and never crash or leak.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "check_kinds.h"
#include "command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const zorv::RequestBody body = std::string(reinterpret_cast<const char*>(data), size);
    for (const zorv::CommandSpec& spec : zorv::command_table()) {
        auto decoded = zorv::decode_arguments(spec.name, spec.args, body);
        if (!decoded) {
            if (decoded.error().message.rfind("invalid args `", 0) != 0)
                std::abort();
            continue;
        }
        zorv::fuzzing::check_kinds(spec.args, *decoded);
    }
    return 0;
}
