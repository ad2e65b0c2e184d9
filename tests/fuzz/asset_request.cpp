// Any request address gets an answer from the table and a key of valid UTF-8; only HTML answers
// carry a policy.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <glib.h>

#include "asset_service.h"
#include "assets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string uri = "zorv://localhost/";
    uri.append(reinterpret_cast<const char*>(data), size);
    for (const std::string& address : { uri, uri.substr(17) }) {
        zorv::AssetAnswer answer = zorv::answer_asset_request(address, "default-src 'none'; script-src 'self'");
        const zorv::AssetEntry* entry = zorv::find_asset(answer.path);
        if (!entry || answer.content_type.empty())
            std::abort();
        if (answer.content_security_policy.has_value() != answer.path.ends_with(".html"))
            std::abort();
        const std::string key = zorv::asset_key(address);
        if (!key.starts_with('/') || !g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr))
            std::abort();
    }
    return 0;
}
