// zorvpack: turns every file under the page root into the generated asset table.
//
//   zorvpack --root DIR --icon 32x32.png --out assets.cpp
//
// Writes OUT (the C++ table) and OUT with ".bin" for ".cpp" (the Brotli streams, one after
// another, pulled in by the assembler's .incbin: a 9 MB array of byte literals takes the compiler
// minutes, the blob takes no time). Each file is rewritten only when its content changes, and the
// C++ file names the blob's digest so that a changed blob always changes it, as the compiler's
// dependency list does not see .incbin files.

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asset_hash.h"
#include "hash_source.h"
#include "result.h"

namespace fs = std::filesystem;
using zorv::make_error;
using zorv::Result;
using zorv::asset_hash::PerfectHash;

namespace {

// One entry per regular file under the root: `run` fills the path, source and size, then
// `pack_one` fills the rest or sets `error`. Each worker writes only to the entries it was handed,
// so the fields need no lock.
struct PackedFile {
    std::string path; // table path: "/" + path under the root
    fs::path source;
    // The on-disk size from the directory walk. It is used only to order the work in `pack_all`,
    // not to size any buffer.
    std::uintmax_t size = 0;
    // The Brotli stream. Its offset in the blob is the sum of the packed sizes of the files before
    // it in path order, as `generate` and `run` both concatenate in that order.
    std::string packed;
    std::optional<std::string> script_hash;
    std::vector<std::pair<bool, std::string>> inline_hashes; // (is style, source)
    // Empty means the file packed. `pack_all` reports the first non-empty error in path order.
    std::string error;
};

// An empty file yields an empty string. An open failure carries the errno text, and a stream left
// bad after copying is reported without it.
Result<std::string> read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return make_error("cannot read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return make_error("cannot read " + path.string());
    return std::move(text).str();
}

// Leaving an identical file untouched keeps its timestamp, so the build does not recompile or
// relink for an unchanged table. An unreadable existing file simply falls through to a rewrite.
Result<void> write_if_changed(const fs::path& path, const std::string& content)
{
    std::error_code error;
    if (fs::exists(path, error)) {
        auto existing = read_whole(path);
        if (existing.ok() && *existing == content)
            return {};
    }
    if (fs::create_directories(path.parent_path(), error); error)
        return make_error("cannot make " + path.parent_path().string() + ": " + error.message());
    // Writing a sibling ".tmp" file and renaming it over the target means a reader never sees a
    // half-written file. A failed write leaves the old content in place.
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        // Checked after `close`, so both a failed write and a failed flush end up here.
        if (!out)
            return make_error("cannot write " + temporary.string());
    }
    if (fs::rename(temporary, path, error); error)
        return make_error("cannot write " + path.string() + ": " + error.message());
    return {};
}

// Gives the lowercase SHA-256 hex of the bytes. GLib allocates the returned text, so it is copied
// into a std::string and freed.
std::string hex_digest(std::string_view bytes)
{
    gchar* text
        = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string hex = text;
    g_free(text);
    return hex;
}

// Only `text` is lowered, so `word` must already be lowercase. `at` must not exceed `text.size()`;
// callers keep this because `at` is always at most one past a found '<'.
bool ascii_iequal(std::string_view text, std::size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (g_ascii_tolower(text[at + i]) != word[i])
            return false;
    return true;
}

// A plain linear scan that returns npos when `word` does not occur at or after `from`.
std::size_t ascii_ifind(std::string_view text, std::string_view word, std::size_t from)
{
    for (std::size_t at = from; at + word.size() <= text.size(); ++at)
        if (ascii_iequal(text, at, word))
            return at;
    return std::string_view::npos;
}

// The HTML whitespace set: space, tab, LF, CR and FF. Vertical tab is not included.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The browser hashes an inline element's text after its input stream turned CR LF and lone CR
// into LF, so the hash must be taken over the same text.
std::string normalise_newlines(std::string_view text)
{
    // For example, "a\r\nb\rc" becomes "a\nb\nc". Each CR LF pair collapses to one LF, and a lone
    // CR becomes LF.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The hash sources of the inline <script> elements (those without a src attribute) and <style>
// elements of an HTML text, in document order.
std::vector<std::pair<bool, std::string>> inline_sources(std::string_view html)
{
    // This is a scanner, not a parser. It needs `<script` or `<style` in any case, followed by
    // whitespace, '>' or '/', so `<scripts>` and `<stylesheet>` are skipped one character at a
    // time.
    std::vector<std::pair<bool, std::string>> sources;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        // Comments are skipped whole, so a commented-out script is not hashed. An unterminated
        // comment ends the scan, and no later elements are found.
        if (html.compare(at, 4, "<!--") == 0) {
            std::size_t end = html.find("-->", at + 4);
            if (end == std::string_view::npos)
                break;
            at = end + 3;
            continue;
        }
        bool style = false;
        std::size_t name_end;
        if (ascii_iequal(html, at + 1, "script")) {
            name_end = at + 7;
        } else if (ascii_iequal(html, at + 1, "style")) {
            style = true;
            name_end = at + 6;
        } else {
            ++at;
            continue;
        }
        // For example, in "<style>" the name ends at at+6, which is the '>', so the tag is
        // accepted. In "<style2>" that character is '2', so it is not.
        if (name_end >= html.size() || !(is_space(html[name_end]) || html[name_end] == '>' || html[name_end] == '/')) {
            ++at;
            continue;
        }
        // Attributes up to the closing ">", honouring quoted values.
        bool has_src = false;
        std::size_t pos = name_end;
        // Walks name[=value] pairs until the unquoted '>'. A '>' inside a quoted value therefore
        // does not end the tag. An unclosed quote runs to the end of the text.
        while (pos < html.size() && html[pos] != '>') {
            if (is_space(html[pos]) || html[pos] == '/') {
                ++pos;
                continue;
            }
            std::size_t name_start = pos;
            while (
                pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/')
                ++pos;
            std::string_view name = html.substr(name_start, pos - name_start);
            // The size check keeps "srcset" or "srcdoc" from counting as `src`. The name is
            // matched in any case.
            if (name.size() == 3 && ascii_iequal(name, 0, "src"))
                has_src = true;
            while (pos < html.size() && is_space(html[pos]))
                ++pos;
            if (pos < html.size() && html[pos] == '=') {
                ++pos;
                while (pos < html.size() && is_space(html[pos]))
                    ++pos;
                if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
                    std::size_t close = html.find(html[pos], pos + 1);
                    pos = close == std::string_view::npos ? html.size() : close + 1;
                } else {
                    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>')
                        ++pos;
                }
            }
        }
        // A tag that never closes ends the scan, so it contributes no entry.
        if (pos >= html.size())
            break;
        std::size_t content_start = pos + 1;
        // The content runs from just after '>' to the first case-insensitive `</script` or
        // `</style`, or to the end of the text if neither occurs. Script text is never searched
        // for nested tags.
        std::size_t content_end = ascii_ifind(html, style ? "</style" : "</script", content_start);
        if (content_end == std::string_view::npos)
            content_end = html.size();
        // A script with `src` is not hashed, but its content is still skipped. This is because the
        // search resumes at `content_end`, which points at the closing tag's '<'. That tag is then
        // passed over, since '/' follows the '<'.
        if (style || !has_src)
            sources.emplace_back(style,
                zorv::sha256_source(normalise_newlines(html.substr(content_start, content_end - content_start))));
        at = content_end;
    }
    return sources;
}

void pack_one(PackedFile& file)
{
    // `read` stays alive for the whole function, because `bytes` refers into it.
    auto read = read_whole(file.source);
    if (!read.ok()) {
        file.error = read.error().message;
        return;
    }
    const std::string& bytes = *read;
    {
        // `BrotliEncoderMaxCompressedSize` bounds the output, plus 16 bytes of slack.
        // `packed_size` goes in as the buffer's capacity and comes back as the stream's real
        // length, which the resize then applies.
        std::string packed(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
        std::size_t packed_size = packed.size();
        // The standard window limit, not the large-window extension: the decoder takes plain
        // streams only.
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(),
                reinterpret_cast<const std::uint8_t*>(bytes.data()), &packed_size,
                reinterpret_cast<std::uint8_t*>(packed.data()))) {
            file.error = "cannot compress " + file.source.string();
            return;
        }
        packed.resize(packed_size);
        file.packed = std::move(packed);
        // The script hash is taken over the uncompressed bytes. On a compression failure neither
        // hash is set and `packed` stays empty.
        if (file.path.ends_with(".js"))
            file.script_hash = zorv::sha256_source(bytes);
        if (file.path.ends_with(".html"))
            file.inline_hashes = inline_sources(bytes);
    }
}

Result<void> pack_all(std::vector<PackedFile>& files)
{
    // Largest first, so that the last file a worker takes is a small one.
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The sort is stable, so equal sizes keep path order. For example, sizes 5, 9, 1 give the
    // order 1, 0, 2.
    std::stable_sort(
        order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
    // Each `fetch_add` hands out a distinct position in `order`, so no file is packed twice. A
    // worker stops once the counter passes the end.
    std::atomic<std::size_t> next { 0 };
    // `hardware_concurrency` may return 0, so at least one worker is started.
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < order.size();)
                pack_one(files[order[i]]);
        });
    for (auto& thread : threads)
        thread.join();
    // Errors are checked only after every thread has joined, and in path order. The reported error
    // therefore does not depend on thread timing.
    for (auto& file : files)
        if (!file.error.empty())
            return make_error(file.error);
    return {};
}

Result<PerfectHash> build_table(const std::vector<PackedFile>& files)
{
    // The keys are views into the files' own path strings. They are used only while
    // `build_perfect_hash` runs.
    std::vector<std::string_view> keys;
    for (const auto& file : files)
        keys.push_back(file.path);
    auto table = zorv::asset_hash::build_perfect_hash(keys);
    if (!table)
        return make_error("no perfect hash found for the page's paths");
    return std::move(*table);
}

// A C++ string literal of any bytes: printable ASCII as it stands, the rest as three-digit octal
// escapes (three digits, so that a following digit never joins the escape).
std::string literal(std::string_view bytes)
{
    std::string out = "\"";
    out.reserve(bytes.size() * 2 + 2);
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7f) {
            // Five bytes hold the backslash, three digits and the terminating NUL. For example,
            // the bytes 0x01 '7' become \0017, which reads back as two bytes.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string view(std::string_view text)
{
    // The explicit length keeps embedded NUL bytes and spares a strlen when the table is read.
    return "std::string_view{" + literal(text) + ", " + std::to_string(text.size()) + "}";
}

Result<std::string> decode_icon(const std::string& icon_path)
{
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon_path.c_str(), &error);
    if (!pixbuf) {
        std::string message = "cannot read the icon " + icon_path + ": " + error->message;
        g_error_free(error);
        return make_error(std::move(message));
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    // Only 8-bit RGB with alpha in four channels at exactly 32 by 32 is accepted. The copy below
    // then always yields 4096 bytes, which is what the generated `default_icon_rgba` promises.
    const bool usable = width == 32 && height == 32 && gdk_pixbuf_get_has_alpha(pixbuf)
        && gdk_pixbuf_get_n_channels(pixbuf) == 4 && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8
        && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB;
    if (!usable) {
        g_object_unref(pixbuf);
        return make_error("the icon " + icon_path + " must be a 32 by 32 picture with alpha (it is "
            + std::to_string(width) + " by " + std::to_string(height) + ")");
    }
    // Rows can be padded out to `stride`, so each of the 32 rows is copied separately at 128
    // bytes, leaving the padding out.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::string rgba;
    for (int y = 0; y < 32; ++y)
        rgba.append(reinterpret_cast<const char*>(pixels + y * stride), 32 * 4);
    g_object_unref(pixbuf);
    return rgba;
}

// Quotes a path for the assembler's `.incbin` directive, escaping only '"' and '\\'.
std::string asm_string(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string generate(const std::vector<PackedFile>& files, const PerfectHash& table, const std::string& blob,
    const fs::path& blob_path, const std::string& icon)
{
    std::ostringstream out;
    // A zero-length array is not valid C++, so the declared size is at least 1. `run` matches this
    // by padding an empty blob to one NUL byte.
    const std::size_t blob_size = std::max<std::size_t>(1, blob.size());
    // Naming the blob's digest makes any change in the streams change this file's bytes. That
    // makes `write_if_changed` rewrite it, so the table is recompiled.
    out << "// Generated by zorvpack from the page root; edits are overwritten.\n"
        << "// Streams: " << blob_path.filename().string() << ", sha256 " << hex_digest(blob) << "\n"
        << "#include \"assets.h\"\n#include \"asset_hash.h\"\n\n";
    // The blob goes into a read-only section, 16-byte aligned, with a typed and sized symbol.
    // `.previous` then returns the assembler to the section the compiler was in. The absolute path
    // lets `.incbin` find the file from any working directory.
    const std::string incbin = ".section .rodata.zorv_assets,\"a\",@progbits\n.balign 16\n"
                               ".type zorv_asset_blob, @object\nzorv_asset_blob:\n.incbin "
        + asm_string(fs::absolute(blob_path).string()) + "\n.size zorv_asset_blob, " + std::to_string(blob_size)
        + "\n.previous\n";
    // The C declaration with hidden visibility names the same symbol as the assembler label, so
    // the entries can point into it.
    out << "__asm__(" << literal(incbin) << ");\n"
        << "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t zorv_asset_blob[" << blob_size
        << "];\n\nnamespace zorv {\nnamespace {\n\n";

    out << "const AssetEntry s_entries[] = {\n";
    // For example, packed sizes 10, 4 and 7 give offsets 0, 10 and 14.
    std::size_t offset = 0;
    for (const auto& file : files) {
        out << "    {" << view(file.path) << ", zorv_asset_blob + " << offset << ", " << file.packed.size() << "},\n";
        offset += file.packed.size();
    }
    // Each array ends in a sentinel, so it is never empty even with no files. The count constants
    // exclude the sentinel.
    out << "    {{}, nullptr, 0},\n};\nconstexpr std::size_t s_entry_count = " << files.size() << ";\n\n";

    out << "constexpr std::uint64_t s_seed = " << table.seed << "ULL;\n"
        << "constexpr std::uint32_t s_bucket_count = " << table.bucket_count << ";\n"
        << "constexpr std::uint32_t s_slot_count = " << table.slot_count << ";\n"
        << "constexpr std::uint32_t s_empty = 0xffffffff;\n"
        << "const std::uint32_t s_displacements[] = {";
    for (std::size_t i = 0; i < table.displacements.size(); ++i)
        out << (i % 16 ? " " : "\n    ") << table.displacements[i] << ",";
    out << "\n};\nconst std::uint32_t s_slots[] = {";
    for (std::size_t i = 0; i < table.slots.size(); ++i) {
        out << (i % 16 ? " " : "\n    ");
        // Unused slots are written as `s_empty`, the same 0xffffffff that the generated
        // `find_asset` tests for.
        if (table.slots[i] == PerfectHash::empty)
            out << "s_empty,";
        else
            out << table.slots[i] << ",";
    }
    out << "\n};\n\n";

    out << "const std::string_view s_script_hashes[] = {\n";
    std::size_t script_count = 0;
    // Only `.js` files contribute, in path order, so this list is not indexed like `s_entries`.
    for (const auto& file : files)
        if (file.script_hash) {
            out << "    " << view(*file.script_hash) << ",\n";
            ++script_count;
        }
    out << "    {},\n};\nconstexpr std::size_t s_script_hash_count = " << script_count << ";\n\n";

    out << "const HashSource s_inline_hashes[] = {\n";
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::size_t inline_count = 0;
    for (const auto& file : files) {
        // One (start, count) pair is written per file, in the same order as `s_entries`, so the
        // entry's index finds its range. For example, files with 2, 0 and 3 inline hashes get
        // {0,2}, {2,0} and {2,3}.
        ranges.emplace_back(inline_count, file.inline_hashes.size());
        for (const auto& [style, source] : file.inline_hashes)
            out << "    {HashKind::" << (style ? "style" : "script") << ", " << view(source) << "},\n";
        inline_count += file.inline_hashes.size();
    }
    out << "    {HashKind::script, {}},\n};\n";
    out << "const std::uint32_t s_inline_ranges[][2] = {";
    for (std::size_t i = 0; i < ranges.size(); ++i)
        out << (i % 8 ? " " : "\n    ") << "{" << ranges[i].first << ", " << ranges[i].second << "},";
    out << "\n    {0, 0},\n};\n\n";

    out << "const char s_icon[] = " << literal(icon) << ";\n\n}  // namespace\n\n";
    // The generated `find_asset` compares the stored path because the perfect hash places every
    // other string in some slot too. `inline_hash_sources` turns the entry pointer back into an
    // index to pick its range.
    out << R"(std::span<const AssetEntry> asset_table() { return {s_entries, s_entry_count}; }

const AssetEntry* find_asset(std::string_view path)
{
    const auto parts = asset_hash::split(asset_hash::hash(path, s_seed), s_bucket_count, s_slot_count);
    const std::uint32_t index = s_slots[asset_hash::slot(parts, s_displacements[parts.bucket], s_slot_count)];
    if (index == s_empty || s_entries[index].path != path)
        return nullptr;
    return &s_entries[index];
}

std::span<const std::string_view> script_hash_sources() { return {s_script_hashes, s_script_hash_count}; }

std::span<const HashSource> inline_hash_sources(std::string_view html_path)
{
    const AssetEntry* entry = find_asset(html_path);
    if (!entry)
        return {};
    const auto& range = s_inline_ranges[entry - s_entries];
    return {s_inline_hashes + range[0], range[1]};
}

std::span<const std::uint8_t> default_icon_rgba()
{
    return {reinterpret_cast<const std::uint8_t*>(s_icon), 4096};
}

}  // namespace zorv
)";
    return std::move(out).str();
}

Result<void> run(int argc, char** argv)
{
    std::string root, icon_path, out_path;
    // Options come as key and value pairs. A repeated option keeps its last value, and an option
    // without a value is an error.
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        if (i + 1 >= argc)
            return make_error("missing value after " + key);
        std::string value = argv[++i];
        if (key == "--root")
            root = value;
        else if (key == "--icon")
            icon_path = value;
        else if (key == "--out")
            out_path = value;
        else
            return make_error("unknown option " + key);
    }
    if (root.empty() || icon_path.empty() || out_path.empty())
        return make_error("usage: zorvpack --root DIR --icon PNG --out FILE.cpp");

    // The icon is decoded before the walk, so a bad icon fails before any packing is done.
    auto icon = decode_icon(icon_path);
    ZORV_TRY(icon);
    std::vector<PackedFile> files;
    std::error_code error;
    fs::recursive_directory_iterator walk(root, error);
    while (!error && walk != fs::recursive_directory_iterator()) {
        // `is_regular_file` follows symbolic links, so a link to a file is packed under the link's
        // own path.
        const bool regular = walk->is_regular_file(error);
        if (error)
            break;
        if (regular) {
            PackedFile file;
            // For example, root "web" and file "web/css/a.css" give "/css/a.css". The generic form
            // uses '/' on every platform.
            file.path = "/" + walk->path().lexically_relative(root).generic_string();
            file.source = walk->path();
            file.size = walk->file_size(error);
            if (error)
                break;
            files.push_back(std::move(file));
        }
        walk.increment(error);
    }
    if (error)
        return make_error("cannot list " + root + ": " + error.message());
    // Byte order of the paths, whatever the directory order was: the output is reproducible.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    // The index is every window's page and the last resort of every request.
    if (std::none_of(files.begin(), files.end(), [](const auto& f) { return f.path == "/index.html"; }))
        return make_error("the page root " + root + " has no index.html");
    ZORV_TRY(pack_all(files));
    auto table = build_table(files);
    ZORV_TRY(table);

    // Concatenated in the same path order in which `generate` computes the offsets.
    std::string blob;
    for (const auto& file : files)
        blob += file.packed;
    if (blob.empty())
        blob.push_back('\0');
    // For example, "assets.cpp" gives "assets.bin".
    fs::path blob_path = out_path;
    blob_path.replace_extension(".bin");
    // The blob is written first, so a failure leaves the C++ file unchanged. The C++ file never
    // names a digest whose blob was not written.
    ZORV_TRY(write_if_changed(blob_path, blob));
    return write_if_changed(out_path, generate(files, *table, blob, blob_path, *icon));
}

} // namespace

int main(int argc, char** argv)
{
    // Every failure is reported as one line prefixed "zorvpack: ", with exit status 1.
    auto done = run(argc, argv);
    if (!done.ok()) {
        std::cerr << "zorvpack: " << done.error().message << "\n";
        return 1;
    }
    return 0;
}
