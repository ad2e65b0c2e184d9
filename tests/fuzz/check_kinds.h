/*
 * Runs the check for each decoded argument list in the fuzzers. Specs and values are walked in
 * step by index, and some kinds get an extra bound beyond the read itself.
 */
#pragma once
// Reads every decoded value back through the accessor its kind implies; a value of the wrong
// alternative throws, which ends the run as a crash.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "arguments.h"

namespace zorv::fuzzing {

inline void check_kinds(std::span<const ArgSpec> specs, const DecodedArgs& args)
{
    // One value per spec is required, so index i names the same argument on both sides.
    if (args.size() != specs.size())
        std::abort();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        switch (specs[i].kind) {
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
            // size32 is stored as a whole number, so it must also fit in 32 bits.
            if (args.whole(i) > UINT32_MAX)
                std::abort();
            break;
        case ArgKind::optional_whole:
            (void)args.optional_whole(i);
            break;
        case ArgKind::optional_bool:
            (void)args.optional_bool(i);
            break;
        case ArgKind::number:
            // NaN and infinities must not come out of decoding.
            if (!std::isfinite(args.number(i)))
                std::abort();
            break;
        case ArgKind::string_list:
            (void)args.string_list(i);
            break;
        case ArgKind::byte_list:
            (void)args.byte_list(i);
            break;
        case ArgKind::any_value:
        // Required values and objects must be present.
        case ArgKind::object:
            if (!args.value(i))
                std::abort();
            break;
        case ArgKind::optional_value:
        case ArgKind::optional_object:
            // Optional kinds may be absent, but when present they must not be a JSON null.
            if (args.present(i) && args.value(i)->is_null())
                std::abort();
            break;
        }
    }
}

} // namespace zorv::fuzzing
