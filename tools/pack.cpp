// Packs every file under the page root into a C++ source of Brotli streams.
// (First cut: sequential, linear lookup.)
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

static std::string hash_source(const std::string& bytes)
{
    GChecksum* c = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(c, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(c, digest, &len);
    g_checksum_free(c);
    gchar* b64 = g_base64_encode(digest, len);
    std::string out = std::string("'sha256-") + b64 + "'";
    g_free(b64);
    return out;
}

static void write_bytes(std::ostream& out, const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        out << unsigned(data[i]) << ',';
        if (i % 32 == 31)
            out << '\n';
    }
}

int main(int argc, char** argv)
{
    std::string root, icon, out_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--root") root = argv[i + 1];
        else if (key == "--icon") icon = argv[i + 1];
        else if (key == "--out") out_path = argv[i + 1];
    }
    std::vector<std::pair<std::string, fs::path>> files;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files.emplace_back("/" + fs::relative(e.path(), root).generic_string(), e.path());
    std::sort(files.begin(), files.end());

    std::ostringstream out;
    out << "#include \"assets.h\"\n#include <array>\nnamespace zorv {\nnamespace {\n";
    std::vector<std::string> hashes;
    std::size_t index = 0;
    for (auto& [path, file] : files) {
        std::string bytes = read_file(file);
        std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
        std::size_t packed_size = packed.size();
        BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
            reinterpret_cast<const std::uint8_t*>(bytes.data()), &packed_size, packed.data());
        out << "const std::uint8_t data" << index++ << "[] = {";
        write_bytes(out, packed.data(), packed_size);
        out << "};\n";
        if (path.size() > 3 && path.ends_with(".js"))
            hashes.push_back(hash_source(bytes));
        (void)packed_size;
    }
    out << "const AssetEntry entries[] = {\n";
    index = 0;
    for (auto& [path, file] : files) {
        out << "{\"" << path << "\", data" << index << ", sizeof data" << index << "},\n";
        ++index;
    }
    out << "};\nconst std::string_view hashes[] = {\"\",\n";
    for (auto& h : hashes)
        out << '"' << h << "\",\n";
    out << "};\n";
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon.c_str(), &error);
    if (!pixbuf) {
        std::cerr << "zorvpack: " << error->message << "\n";
        return 1;
    }
    out << "const std::uint8_t icon[4096] = {";
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < 32; ++y)
        write_bytes(out, px + y * stride, 128);
    out << "};\n}  // namespace\n";
    out << "std::span<const AssetEntry> asset_table() { return entries; }\n";
    out << "const AssetEntry* find_asset(std::string_view path) { for (auto& e : entries) if (e.path == path) return &e; return nullptr; }\n";
    out << "std::span<const std::string_view> script_hash_sources() { return std::span(hashes).subspan(1); }\n";
    out << "std::span<const std::string_view> inline_hash_sources(std::string_view) { return {}; }\n";
    out << "std::span<const std::uint8_t> default_icon_rgba() { return icon; }\n";
    out << "}  // namespace zorv\n";
    std::ofstream(out_path, std::ios::binary) << out.str();
    return 0;
}
