#include "listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>

#include <glib.h>

#include "access.h"
#include "system_error.h"

namespace zorv {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

bool is_ascii_digit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

// The first character of the full lower-case mapping. GLib maps only letters, so the roman
// numerals and circled capitals, which have lower-case forms too, are mapped here.
gunichar lower_first(gunichar c)
{
    if (c >= 0x2160 && c <= 0x216F)
        return c + 0x10;
    if (c >= 0x24B6 && c <= 0x24CF)
        return c + 0x1A;
    return g_unichar_tolower(c);
}

// A name as the code points the ordering compares, appended to `keys`: each character
// lower-cased by its full mapping's first character. No character lower-cases to an ASCII digit,
// so digits in the key are exactly the name's own digits.
void append_key(std::string_view name, std::u32string& keys)
{
    // A name has no more characters than bytes: write in place, then cut to what was written.
    std::size_t at = keys.size();
    keys.resize(at + name.size());
    char32_t* out = keys.data() + at;
    const char* p = name.data();
    const char* end = p + name.size();
    while (p < end) {
        auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x80) {
            *out++ = byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
            ++p;
            continue;
        }
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            *out++ = 0xFFFD; // only reached for text that was not made valid first
            ++p;
            continue;
        }
        *out++ = lower_first(c);
        p = g_utf8_next_char(p);
    }
    keys.resize(static_cast<std::size_t>(out - keys.data()));
}

// The run of ASCII digits at `at` as its significant digits, moving past it. A value too large
// for 128 bits counts as 0, which is the empty run. Runs compare by length, then digit by digit,
// which orders them as the numbers they spell.
std::u32string_view read_number(std::u32string_view key, std::size_t& at)
{
    static constexpr std::u32string_view max = U"340282366920938463463374607431768211455";
    std::size_t start = at;
    while (at < key.size() && is_ascii_digit(key[at]))
        ++at;
    std::u32string_view run = key.substr(start, at - start);
    while (!run.empty() && run.front() == U'0')
        run.remove_prefix(1);
    if (run.size() > max.size() || (run.size() == max.size() && run > max))
        return {};
    return run;
}

bool key_before(std::u32string_view a, std::u32string_view b)
{
    std::size_t i = 0, j = 0;
    for (;;) {
        if (j == b.size())
            return false;
        if (i == a.size())
            return true;
        char32_t ca = a[i], cb = b[j];
        if (is_ascii_digit(ca) && is_ascii_digit(cb)) {
            auto na = read_number(a, i);
            auto nb = read_number(b, j);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            continue;
        }
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
}

double modified_ms(const struct stat& status)
{
    if (status.st_mtim.tv_sec < 0)
        return 0;
    auto ms = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000
        + static_cast<std::uint64_t>(status.st_mtim.tv_nsec) / 1000000;
    return static_cast<double>(ms);
}

void write_json_string(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text, start, i - start);
        start = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text, start, text.size() - start);
    out.push_back('"');
}

void write_optional_string(std::string& out, const std::optional<std::string>& text)
{
    if (text)
        write_json_string(out, *text);
    else
        out += "null";
}

void write_number(std::string& out, double value)
{
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    out.append(buffer, end);
    out += ".0";
}

Listing error_listing(const std::string& path, int code)
{
    return Listing { path_text(path), std::nullopt, {}, read_error_text(code) };
}

} // namespace

std::string path_text(std::string_view bytes)
{
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
        return std::string(bytes);
    // GLib counts a NUL byte as invalid; it is valid text, so each NUL-free piece is mended alone.
    std::string text;
    text.reserve(bytes.size() + 8);
    for (;;) {
        auto nul = bytes.find('\0');
        auto piece = bytes.substr(0, nul);
        std::unique_ptr<gchar, decltype(&g_free)> valid(
            g_utf8_make_valid(piece.data(), static_cast<gssize>(piece.size())), &g_free);
        text += valid.get();
        if (nul == std::string_view::npos)
            return text;
        text.push_back('\0');
        bytes.remove_prefix(nul + 1);
    }
}

std::string join_path(std::string_view base, std::string_view name)
{
    std::string joined(base);
    if (!joined.empty() && joined.back() != '/')
        joined.push_back('/');
    joined += name;
    return joined;
}

bool is_folder(const std::string& path)
{
    struct stat status;
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string home_dir()
{
    const char* home = std::getenv("HOME");
    return home ? std::string(home) : std::string("/");
}

std::string default_folder()
{
    std::string home = home_dir();
    std::string documents = join_path(home, "Documents");
    return is_folder(documents) ? documents : home;
}

bool compare_entries(const Entry& a, const Entry& b)
{
    if (a.dir != b.dir)
        return a.dir;
    std::u32string ka, kb;
    append_key(a.name, ka);
    append_key(b.name, kb);
    return key_before(ka, kb);
}

std::optional<std::string> listing_parent(const std::string& path)
{
    std::string parent = parent_text(path);
    if (!parent.empty())
        return path_text(parent);
    std::string text = path_text(path);
    if (text.starts_with("\\\\")) {
        std::string_view rest = std::string_view(text).substr(2);
        auto split = rest.find('\\');
        if (split != std::string_view::npos && rest.find('\\', split + 1) == std::string_view::npos) {
            std::string_view server = rest.substr(0, split);
            if (!server.empty() && server != "?")
                return "\\\\" + std::string(server);
        }
    }
    return std::nullopt;
}

Listing read_listing(const std::optional<std::string>& path, Browsed& browsed)
{
    std::string chosen = path && !path->empty() ? *path : default_folder();

    // Recorded before the read and whatever it names, so a later peek works even for a folder
    // whose listing fails now.
    std::string canonical;
    int code = 0;
    if (canonical_path(chosen, canonical, code))
        browsed.insert(std::move(canonical));

    // A NUL byte would cut the path short and list some other folder.
    if (chosen.find('\0') != std::string::npos)
        return error_listing(chosen, EINVAL);
    UniqueDir dir(::opendir(chosen.c_str()));
    if (!dir)
        return error_listing(chosen, errno);

    // Entries are sorted as indices over keys kept in one buffer: moving whole entries and
    // allocating a key each would cost more than the comparisons.
    struct SortItem {
        std::uint32_t index;
        std::uint32_t key_offset;
        std::uint32_t key_length;
        bool dir;
    };
    std::vector<Entry> found;
    std::vector<SortItem> order;
    std::u32string keys;
    std::string text = path_text(chosen);
    int dir_fd = ::dirfd(dir.get());
    for (;;) {
        dirent* item = ::readdir(dir.get());
        // readdir cannot step past an entry it failed on, so an error ends the listing.
        if (!item)
            break;
        std::string_view raw = item->d_name;
        if (raw.starts_with('.') && raw != ".gitignore")
            continue;
        struct stat status;
        if (::fstatat(dir_fd, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        Entry entry;
        entry.name = path_text(raw);
        entry.path = join_path(text, entry.name);
        entry.dir = S_ISDIR(status.st_mode);
        entry.size = entry.dir ? 0 : static_cast<std::uint64_t>(status.st_size);
        entry.modified = modified_ms(status);
        auto offset = static_cast<std::uint32_t>(keys.size());
        append_key(entry.name, keys);
        order.push_back({ static_cast<std::uint32_t>(found.size()), offset,
            static_cast<std::uint32_t>(keys.size()) - offset, entry.dir });
        found.push_back(std::move(entry));
    }
    dir.reset();

    std::u32string_view all_keys = keys;
    std::stable_sort(order.begin(), order.end(), [all_keys](const SortItem& a, const SortItem& b) {
        if (a.dir != b.dir)
            return a.dir;
        return key_before(all_keys.substr(a.key_offset, a.key_length), all_keys.substr(b.key_offset, b.key_length));
    });

    Listing listing { std::move(text), listing_parent(chosen), {}, std::nullopt };
    listing.entries.reserve(found.size());
    for (const SortItem& item : order)
        listing.entries.push_back(std::move(found[item.index]));
    return listing;
}

std::vector<Place> home_places()
{
    std::string home = home_dir();
    std::vector<Place> found;
    for (const char* name : { "Documents", "Desktop", "Downloads", "Pictures" }) {
        std::string joined = join_path(home, name);
        if (is_folder(joined))
            found.push_back({ name, path_text(joined) });
    }
    if (is_folder(home))
        found.push_back({ "Home", path_text(home) });
    return found;
}

std::string write_listing(const Listing& listing)
{
    std::string out;
    out.reserve(128 + listing.entries.size() * (2 * listing.path.size() + 96));
    out += "{\"path\":";
    write_json_string(out, listing.path);
    out += ",\"parent\":";
    write_optional_string(out, listing.parent);
    out += ",\"entries\":[";
    bool first = true;
    for (const Entry& entry : listing.entries) {
        if (!first)
            out.push_back(',');
        first = false;
        out += "{\"name\":";
        write_json_string(out, entry.name);
        out += ",\"path\":";
        write_json_string(out, entry.path);
        out += entry.dir ? ",\"dir\":true,\"size\":" : ",\"dir\":false,\"size\":";
        out += std::to_string(entry.size);
        out += ",\"modified\":";
        write_number(out, entry.modified);
        out.push_back('}');
    }
    out += "],\"error\":";
    write_optional_string(out, listing.error);
    out.push_back('}');
    return out;
}

std::string write_places(const std::vector<Place>& places)
{
    std::string out = "[";
    for (const Place& place : places) {
        if (out.size() > 1)
            out.push_back(',');
        out += "{\"label\":";
        write_json_string(out, place.label);
        out += ",\"path\":";
        write_json_string(out, place.path);
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

Reply list_dir(const DecodedArgs& args, CommandContext& context)
{
    return JsonReply { write_listing(read_listing(args.optional_string(0), context.browsed)) };
}

Reply places(const DecodedArgs&, CommandContext&)
{
    return JsonReply { write_places(home_places()) };
}

} // namespace zorv
