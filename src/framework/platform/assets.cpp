#include "assets.h"

#include <brotli/decode.h>

#include <memory>

namespace zorv {

std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view path)
{
    const AssetEntry* entry = find_asset(path);
    if (!entry)
        return std::nullopt;

    // Decompress in 4,096-byte steps into a buffer first sized to the stored length, growing it as
    // needed; every request decompresses anew, so answers never share memory.
    constexpr std::size_t step = 4096;
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    std::vector<std::uint8_t> out;
    out.reserve(entry->size);
    std::size_t available_in = entry->size;
    const std::uint8_t* next_in = entry->data;
    for (;;) {
        std::size_t used = out.size();
        out.resize(used + step);
        std::size_t available_out = step;
        std::uint8_t* next_out = out.data() + used;
        BrotliDecoderResult result
            = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.resize(used + step - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return out;
        // The table is built with the program; a damaged stream cannot occur at run time.
        if (result == BROTLI_DECODER_RESULT_ERROR || (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT))
            std::abort();
    }
}

} // namespace zorv
