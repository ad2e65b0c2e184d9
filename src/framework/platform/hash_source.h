#pragma once
// The policy's hash-source form of some bytes: "'sha256-" + base64 of their SHA-256 + "'". The
// packer makes the table's sources with it and the tests check them with it.

#include <glib.h>

#include <string>
#include <string_view>

namespace zorv {

inline std::string sha256_source(std::string_view bytes)
{
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* encoded = g_base64_encode(digest, length);
    std::string source = std::string("'sha256-") + encoded + "'";
    g_free(encoded);
    return source;
}

} // namespace zorv
