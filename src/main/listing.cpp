#include "listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <thread>

#include <glib.h>

#include "access.h"
#include "job_group.h"
#include "system_error.h"
#include "text.h"

namespace zorv {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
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

// A name as the characters the ordering compares, appended to `keys` in UTF-8: each character
// lower-cased by its full mapping's first character. UTF-8 keeps the order of code points byte for
// byte, and no character lower-cases to an ASCII digit, so keys compare as bytes and the digits
// in a key are exactly the name's own digits.
void append_key(std::string_view name, std::string& keys)
{
    const char* p = name.data();
    const char* end = p + name.size();
    while (p < end) {
        auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x80) {
            keys.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
            ++p;
            continue;
        }
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            keys.append("\xEF\xBF\xBD"); // only reached for text that was not made valid first
            ++p;
            continue;
        }
        char lowered[6];
        keys.append(lowered, static_cast<std::size_t>(g_unichar_to_utf8(lower_first(c), lowered)));
        p = g_utf8_next_char(p);
    }
}

// The run of ASCII digits at `at` as its significant digits, moving past it. A value too large
// for 128 bits counts as 0, which is the empty run. Runs compare by length, then digit by digit,
// which orders them as the numbers they spell.
std::string_view read_number(std::string_view key, std::size_t& at)
{
    static constexpr std::string_view max = "340282366920938463463374607431768211455";
    std::size_t start = at;
    while (at < key.size() && is_ascii_digit(key[at]))
        ++at;
    std::string_view run = key.substr(start, at - start);
    while (!run.empty() && run.front() == '0')
        run.remove_prefix(1);
    if (run.size() > max.size() || (run.size() == max.size() && run > max))
        return {};
    return run;
}

// Both walks stay on character boundaries: equal bytes step through equal sequences together,
// and the first unequal byte of two characters orders them as their code points.
bool key_before(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    for (;;) {
        if (j == b.size())
            return false;
        if (i == a.size())
            return true;
        char ca = a[i], cb = b[j];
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
            return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
        ++i;
        ++j;
    }
}

// Escapes `text` for the inside of a JSON string.
void write_json_chars(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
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
}

void write_json_string(std::string& out, std::string_view text)
{
    out.push_back('"');
    write_json_chars(out, text);
    out.push_back('"');
}

void write_optional_string(std::string& out, const std::optional<std::string>& text)
{
    if (text)
        write_json_string(out, *text);
    else
        out += "null";
}

void write_unsigned(std::string& out, std::uint64_t value)
{
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

// A float as its whole digits and ".0". Printing the common whole values as integers gives the
// same digits at a fraction of the cost of the float printer.
void write_number(std::string& out, double value)
{
    if (value >= 0 && value < 18446744073709551616.0) {
        auto whole = static_cast<std::uint64_t>(value);
        if (static_cast<double>(whole) == value) {
            write_unsigned(out, whole);
            out += ".0";
            return;
        }
    }
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    out.append(buffer, end);
    out += ".0";
}

// The keys after an entry's path.
void write_entry_end(std::string& out, bool dir, std::uint64_t size, double modified)
{
    out += dir ? ",\"dir\":true,\"size\":" : ",\"dir\":false,\"size\":";
    write_unsigned(out, size);
    out += ",\"modified\":";
    write_number(out, modified);
    out.push_back('}');
}

// Names per job of status reads: large enough that a job outweighs handing it over, small enough
// that the last job, which the listing waits for, is short.
constexpr std::size_t s_chunk_names = 1024;
// Entries from which sorting and writing are shared out too.
constexpr std::size_t s_spread_from = 4096;

// What an entry's status read made of it. Name and key point into its chunk's buffers, which
// do not change once the chunk is read.
struct Record {
    const char* name;
    const char* key;
    std::uint32_t name_length;
    std::uint32_t key_length;
    bool dir;
    bool plain; // the name needs no escape in JSON
    std::uint64_t size;
    double modified;

    std::string_view name_text() const { return { name, name_length }; }
    std::string_view key_text() const { return { key, key_length }; }
};

// A run of names in the order readdir gave them, and then the entries their status reads made.
struct Chunk {
    std::string raw; // each name ended by a NUL, ready for fstatat
    std::vector<std::uint32_t> starts;
    std::vector<Record> records;
    std::string text;
    std::string keys;
};

// An entry in the sort, carrying what decides most comparisons without a look at its key: the
// key's first bytes before any digit, packed so that they compare as one number, and the value
// of a digit run that follows them.
struct SortItem {
    const Record* record;
    std::uint64_t head; // the first byte highest
    std::uint64_t number;
    std::uint8_t head_length; // at most 8
    bool has_number; // a digit run of at most 19 significant digits starts right after the head
    bool dir;
};

SortItem sort_item(const Record& record)
{
    SortItem item { &record, 0, 0, 0, false, record.dir };
    std::string_view key = record.key_text();
    std::size_t at = 0;
    for (; at < key.size() && at < 8 && !is_ascii_digit(key[at]); ++at)
        item.head |= std::uint64_t(static_cast<unsigned char>(key[at])) << (56 - 8 * at);
    item.head_length = static_cast<std::uint8_t>(at);
    if (at < 8 && at < key.size()) {
        while (at < key.size() && key[at] == '0')
            ++at;
        std::size_t digits = 0;
        std::uint64_t value = 0;
        for (; at < key.size() && is_ascii_digit(key[at]) && digits <= 19; ++at, ++digits)
            value = value * 10 + static_cast<std::uint64_t>(key[at] - '0');
        if (digits <= 19) {
            item.has_number = true;
            item.number = value;
        }
    }
    return item;
}

// The same answer as key_before on the two keys. Heads that differ within the shorter one differ
// at a byte that is no digit in either key, where key_before decides by that byte too; equal
// heads of equal length followed by digit runs on both sides leave key_before comparing the runs'
// values.
bool item_before(const SortItem& a, const SortItem& b)
{
    if (a.dir != b.dir)
        return a.dir;
    unsigned shared = std::min(a.head_length, b.head_length);
    if (shared > 0) {
        std::uint64_t mask = ~std::uint64_t(0) << (64 - 8 * shared);
        std::uint64_t x = a.head & mask, y = b.head & mask;
        if (x != y)
            return x < y;
    }
    if (a.has_number && b.has_number && a.head_length == b.head_length && a.number != b.number)
        return a.number < b.number;
    return key_before(a.record->key_text(), b.record->key_text());
}

bool needs_escape(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\')
            return true;
    return false;
}

void read_statuses(Chunk& chunk, int dir_fd)
{
    struct Offsets {
        std::uint32_t name, key;
    };
    std::vector<Offsets> offsets;
    offsets.reserve(chunk.starts.size());
    chunk.records.reserve(chunk.starts.size());
    chunk.text.reserve(chunk.raw.size());
    chunk.keys.reserve(chunk.raw.size());
    for (std::size_t i = 0; i < chunk.starts.size(); ++i) {
        const char* raw = chunk.raw.data() + chunk.starts[i];
        struct stat status;
        // Skipped when it fails: the entry may have vanished since readdir named it.
        if (::fstatat(dir_fd, raw, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        Record record {};
        Offsets at { static_cast<std::uint32_t>(chunk.text.size()), static_cast<std::uint32_t>(chunk.keys.size()) };
        append_utf8_lossy(chunk.text, raw);
        std::string_view name(chunk.text.data() + at.name, chunk.text.size() - at.name);
        append_key(name, chunk.keys);
        record.name_length = static_cast<std::uint32_t>(name.size());
        record.key_length = static_cast<std::uint32_t>(chunk.keys.size()) - at.key;
        record.plain = !needs_escape(name);
        record.dir = S_ISDIR(status.st_mode);
        record.size = record.dir ? 0 : static_cast<std::uint64_t>(status.st_size);
        record.modified = modified_ms(status.st_mtim);
        chunk.records.push_back(record);
        offsets.push_back(at);
    }
    // The buffers are whole now: the records may point into them.
    for (std::size_t i = 0; i < chunk.records.size(); ++i) {
        chunk.records[i].name = chunk.text.data() + offsets[i].name;
        chunk.records[i].key = chunk.keys.data() + offsets[i].key;
    }
    chunk.raw = {};
    chunk.starts = {};
}

// How a listing shares its work: with the host's blocking pool, up to `helpers` threads of it
// beside the calling one; with no host, none.
struct Sharing {
    Host* host = nullptr;
    unsigned helpers = 0;

    explicit Sharing(Host* with)
        : host(with)
        , helpers(with ? std::min(std::max(std::thread::hardware_concurrency(), 2u) - 1, 7u) : 0)
    {
    }
    JobGroup group() const
    {
        if (!host)
            return JobGroup(JobGroup::Queue(), 0);
        return JobGroup(
            [host = host](std::function<void()> work) { return host->queue_blocking(std::move(work)); }, helpers);
    }
    // Into how many pieces work on `count` items is cut.
    std::size_t pieces(std::size_t count) const { return count < s_spread_from ? 1 : helpers + 1; }
};

// A stable sort: runs sorted at once, then neighbouring runs merged pairwise, each merge itself
// cut into pieces. The left run is cut at even points and the right run where lower_bound puts
// each cut's item, so a right item equal to it lands after it; std::merge takes from the left run
// on ties too, so equal entries keep the system's order.
void sort_items(std::vector<SortItem>& items, const Sharing& sharing)
{
    std::size_t threads = sharing.pieces(items.size());
    if (threads < 2) {
        std::stable_sort(items.begin(), items.end(), item_before);
        return;
    }
    JobGroup group = sharing.group();
    using Iterator = std::vector<SortItem>::iterator;
    auto at = [](std::vector<SortItem>& v, std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
    std::vector<std::size_t> bounds;
    for (std::size_t i = 0; i <= threads; ++i)
        bounds.push_back(items.size() * i / threads);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        Iterator first = at(items, bounds[i]), last = at(items, bounds[i + 1]);
        group.add([first, last] { std::stable_sort(first, last, item_before); });
    }
    group.finish();

    std::vector<SortItem> spare(items.size());
    while (bounds.size() > 2) {
        std::vector<std::size_t> merged;
        std::size_t pairs = bounds.size() / 2; // a last run without a partner counts as one
        std::size_t cuts = std::max<std::size_t>(1, threads / pairs);
        for (std::size_t i = 0; i + 1 < bounds.size(); i += 2) {
            std::size_t begin = bounds[i], middle = bounds[i + 1];
            std::size_t end = i + 2 < bounds.size() ? bounds[i + 2] : middle;
            merged.push_back(begin);
            // Where the right run's share of the piece that starts at `a` of the left run begins.
            auto right_at = [&](std::size_t a) -> std::size_t {
                if (a == begin)
                    return middle;
                if (a == middle)
                    return end;
                return static_cast<std::size_t>(
                    std::lower_bound(at(items, middle), at(items, end), items[a], item_before) - items.begin());
            };
            for (std::size_t k = 0; k < cuts; ++k) {
                std::size_t a_low = begin + (middle - begin) * k / cuts;
                std::size_t a_high = begin + (middle - begin) * (k + 1) / cuts;
                std::size_t b_low = right_at(a_low), b_high = right_at(a_high);
                Iterator a0 = at(items, a_low), a1 = at(items, a_high), b0 = at(items, b_low), b1 = at(items, b_high);
                Iterator out = at(spare, a_low + (b_low - middle));
                group.add([=] { std::merge(a0, a1, b0, b1, out, item_before); });
            }
        }
        merged.push_back(bounds.back());
        group.finish();
        items.swap(spare);
        bounds = std::move(merged);
    }
}

// One reading of a folder: the chunks hold the entries, `order` shows them.
struct Folder {
    std::string text; // the chosen path as text
    std::optional<std::string> parent;
    std::optional<std::string> error;
    std::vector<std::unique_ptr<Chunk>> chunks;
    std::vector<SortItem> order;
};

Folder read_folder(const std::optional<std::string>& path, Browsed& browsed, const Sharing& sharing)
{
    std::string chosen = path && !path->empty() ? *path : default_folder();

    // Recorded before the read and whatever it names, so a later peek works even for a folder
    // whose listing fails now.
    std::string canonical;
    int code = 0;
    if (canonical_path(chosen, canonical, code))
        browsed.insert(std::move(canonical));

    Folder folder;
    folder.text = utf8_lossy(chosen);
    // A NUL byte would cut the path short and list some other folder.
    if (chosen.find('\0') != std::string::npos) {
        folder.error = read_error_text(EINVAL);
        return folder;
    }
    UniqueDir dir(::opendir(chosen.c_str()));
    if (!dir) {
        folder.error = read_error_text(errno);
        return folder;
    }

    // Status reads, most of a listing's time, are handed to the blocking pool a chunk at a time
    // while readdir goes on; this thread takes what the pool has not begun once the names are read.
    // It waits only for chunks already being read, which is the same file work it would
    // otherwise do itself.
    int dir_fd = ::dirfd(dir.get());
    {
        JobGroup group = sharing.group();
        Chunk* filling = nullptr;
        for (;;) {
            dirent* item = ::readdir(dir.get());
            // readdir cannot step past an entry it failed on, so an error ends the listing.
            if (!item)
                break;
            std::string_view raw = item->d_name;
            // Hidden names are dropped before their status is read.
            if (raw.starts_with('.') && raw != ".gitignore")
                continue;
            if (!filling) {
                folder.chunks.push_back(std::make_unique<Chunk>());
                filling = folder.chunks.back().get();
                filling->starts.reserve(s_chunk_names);
                filling->raw.reserve(s_chunk_names * 32);
            }
            filling->starts.push_back(static_cast<std::uint32_t>(filling->raw.size()));
            filling->raw.append(raw);
            filling->raw.push_back('\0');
            if (filling->starts.size() == s_chunk_names) {
                group.add([filling, dir_fd] { read_statuses(*filling, dir_fd); });
                filling = nullptr;
            }
        }
        if (filling)
            read_statuses(*filling, dir_fd);
        group.finish();
    }
    dir.reset();

    std::size_t total = 0;
    for (const auto& chunk : folder.chunks)
        total += chunk->records.size();
    folder.order.reserve(total);
    for (const auto& chunk : folder.chunks)
        for (const Record& record : chunk->records)
            folder.order.push_back(sort_item(record));
    sort_items(folder.order, sharing);
    folder.parent = listing_parent(chosen);
    return folder;
}

// Entries [first, last) of the display order as JSON, each but the listing's first after a comma.
void write_entries(const Folder& folder, std::string_view prefix, std::size_t first, std::size_t last, std::string& out)
{
    // The records lie in the order readdir gave them, not in this one: fetch ahead.
    constexpr std::size_t ahead = 8;
    for (std::size_t i = first; i < last; ++i) {
        if (i + ahead < last)
            __builtin_prefetch(folder.order[i + ahead].record);
        const Record& record = *folder.order[i].record;
        out += i == 0 ? "{\"name\":\"" : ",{\"name\":\"";
        if (record.plain)
            out += record.name_text();
        else
            write_json_chars(out, record.name_text());
        out += "\",\"path\":\"";
        out += prefix;
        if (record.plain)
            out += record.name_text();
        else
            write_json_chars(out, record.name_text());
        out.push_back('"');
        write_entry_end(out, record.dir, record.size, record.modified);
    }
}

// The listing's JSON written straight from the chunks, without an Entry for each; a large one in
// pieces at once, the first straight into the answer and the others appended to it.
std::string write_folder(const Folder& folder, const Sharing& sharing)
{
    std::string prefix; // the start of every entry's path, escaped once
    write_json_chars(prefix, folder.text);
    if (!folder.text.empty() && folder.text.back() != '/')
        prefix.push_back('/');
    std::size_t text_bytes = 0;
    for (const auto& chunk : folder.chunks)
        text_bytes += chunk->text.size();
    std::size_t count = folder.order.size();
    std::size_t estimate = 128 + 2 * folder.text.size() + 2 * text_bytes + count * (prefix.size() + 96);

    std::size_t pieces = sharing.pieces(count);
    std::vector<std::string> later(pieces - 1);
    auto bound = [&](std::size_t piece) { return count * piece / pieces; };
    JobGroup group = sharing.group();
    for (std::size_t piece = 1; piece < pieces; ++piece) {
        group.add([&, piece] {
            later[piece - 1].reserve(estimate / pieces + 4096);
            write_entries(folder, prefix, bound(piece), bound(piece + 1), later[piece - 1]);
        });
    }

    std::string out;
    out.reserve(estimate);
    out += "{\"path\":";
    write_json_string(out, folder.text);
    out += ",\"parent\":";
    write_optional_string(out, folder.parent);
    out += ",\"entries\":[";
    write_entries(folder, prefix, 0, bound(1), out);
    group.finish();
    for (const std::string& piece : later)
        out += piece;
    out += "],\"error\":";
    write_optional_string(out, folder.error);
    out.push_back('}');
    return out;
}

} // namespace

double modified_ms(const timespec& time)
{
    if (time.tv_sec < 0)
        return 0;
    // In floats throughout: whole milliseconds of a far-future time do not fit 64 bits. The
    // nanoseconds count only as whole milliseconds.
    const long whole_ms = time.tv_nsec / 1000000;
    return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(whole_ms);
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
    // By the same items and comparison as a listing's sort.
    std::string ka, kb;
    append_key(a.name, ka);
    append_key(b.name, kb);
    Record ra {}, rb {};
    ra.key = ka.data();
    ra.key_length = static_cast<std::uint32_t>(ka.size());
    ra.dir = a.dir;
    rb.key = kb.data();
    rb.key_length = static_cast<std::uint32_t>(kb.size());
    rb.dir = b.dir;
    return item_before(sort_item(ra), sort_item(rb));
}

std::optional<std::string> listing_parent(const std::string& path)
{
    std::string parent = parent_text(path);
    if (!parent.empty())
        return utf8_lossy(parent);
    std::string text = utf8_lossy(path);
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

Listing read_listing(const std::optional<std::string>& path, Browsed& browsed, Host* host)
{
    Folder folder = read_folder(path, browsed, Sharing(host));
    Listing listing { std::move(folder.text), std::move(folder.parent), {}, std::move(folder.error) };
    listing.entries.reserve(folder.order.size());
    for (const SortItem& item : folder.order) {
        const Record& record = *item.record;
        std::string name(record.name_text());
        std::string entry_path = join_path(listing.path, name);
        listing.entries.push_back({ std::move(name), std::move(entry_path), record.dir, record.size, record.modified });
    }
    return listing;
}

std::string listing_json(const std::optional<std::string>& path, Browsed& browsed, Host* host)
{
    Sharing sharing(host);
    return write_folder(read_folder(path, browsed, sharing), sharing);
}

std::vector<Place> home_places()
{
    std::string home = home_dir();
    std::vector<Place> found;
    for (const char* name : { "Documents", "Desktop", "Downloads", "Pictures" }) {
        std::string joined = join_path(home, name);
        if (is_folder(joined))
            found.push_back({ name, utf8_lossy(joined) });
    }
    if (is_folder(home))
        found.push_back({ "Home", utf8_lossy(home) });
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
        out += first ? "{\"name\":" : ",{\"name\":";
        first = false;
        write_json_string(out, entry.name);
        out += ",\"path\":";
        write_json_string(out, entry.path);
        write_entry_end(out, entry.dir, entry.size, entry.modified);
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
    return JsonReply { listing_json(args.optional_string(0), context.browsed, &context.host) };
}

Reply places(const DecodedArgs&, CommandContext&)
{
    return JsonReply { write_places(home_places()) };
}

} // namespace zorv
