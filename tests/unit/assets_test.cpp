/*
 * Tests the embedded page assets and the code that serves them. The asset table is compared file
 * by file with the page root on disk, and the perfect hash is tried on a key set the size of the
 * page. The asset service is exercised from request address to lookup key, fallback path, content
 * type, nonce insertion and the extended security policy. The table tests read ZORV_PAGE_ROOT, and
 * one service test skips when the shipped page's files are not in the table.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "asset_hash.h"
#include "asset_service.h"
#include "assets.h"
#include "hash_source.h"

using namespace zorv;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps line endings untranslated, so the text can be compared byte for byte with the
// table's copy.
std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return { text.begin(), text.end() };
}

} // namespace

TEST(AssetTable, EveryEntryRoundTripsAndEveryScriptIsHashed)
{
    const fs::path root = ZORV_PAGE_ROOT;
    std::set<std::string> on_disk;
    std::set<std::string> script_hashes;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file()) {
            // Disk paths are turned into table keys: a leading slash and forward separators, so
            // root/vendor/a.css becomes /vendor/a.css.
            std::string path = "/" + fs::relative(item.path(), root).generic_string();
            on_disk.insert(path);
            // Every script on disk must have its source hash listed, because the index page's
            // policy admits scripts by these hashes.
            if (path.ends_with(".js"))
                script_hashes.insert(sha256_source(file_text(item.path())));
        }

    std::set<std::string> in_table;
    std::string previous;
    // The table must be in strictly ascending order, and each entry must be found again by its own
    // path as that very entry, not an equal one.
    for (const auto& entry : asset_table()) {
        std::string path(entry.path);
        EXPECT_LT(previous, path) << "table order";
        previous = path;
        in_table.insert(path);
        EXPECT_EQ(find_asset(entry.path), &entry) << path;
        auto bytes = lookup_asset(entry.path);
        ASSERT_TRUE(bytes) << path;
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), file_text(root / path.substr(1))) << path;
    }
    // Set equality catches both table entries with no file behind them and files left out of the
    // table.
    EXPECT_EQ(in_table, on_disk);
    std::set<std::string> listed(script_hash_sources().begin(), script_hash_sources().end());
    EXPECT_EQ(listed, script_hashes);
    // The count check covers what the set cannot: duplicate listed hashes would merge in the set
    // but still raise the count.
    EXPECT_EQ(script_hash_sources().size(), script_hashes.size());
}

TEST(AssetTable, PathsOutsideTheTableFindNothing)
{
    // Lookup is exact and case-sensitive, with no slash trimming, prefix match or default page at
    // this level.
    for (std::string_view path : { "", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/nothing" })
        EXPECT_EQ(find_asset(path), nullptr) << path;
    EXPECT_FALSE(lookup_asset("/nothing"));
    EXPECT_TRUE(inline_hash_sources("/nothing").empty());
}

TEST(AssetTable, LookupsGiveFreshBuffers)
{
    auto first = lookup_asset("/index.html");
    auto second = lookup_asset("/index.html");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // Distinct data pointers show that each lookup hands out its own buffer, so one caller's
    // changes cannot reach another's result.
    EXPECT_NE(first->data(), second->data());
}

TEST(AssetTable, DefaultIconIsDecodedWithTransparentCorners)
{
    auto icon = default_icon_rgba();
    ASSERT_EQ(icon.size(), 4096u);
    // The four indices are the corner pixels of a 32 by 32 image stored at 4 bytes per pixel, and
    // byte 3 of each is alpha. The any_of check keeps an all-zero buffer from passing.
    for (std::size_t pixel : { 0u, 31u, 31u * 32u, 32u * 32u - 1u })
        EXPECT_EQ(icon[pixel * 4 + 3], 0) << pixel;
    EXPECT_TRUE(std::any_of(icon.begin(), icon.end(), [](auto b) { return b != 0; }));
}

// The page's real shape: 1,108 paths. Every key finds its own slot; a stranger finds nothing or
// another key, which the one string comparison then rejects.
TEST(PerfectHash, PlacesAPageSizedKeySet)
{
    std::vector<std::string> names;
    for (int i = 0; i < 863; ++i)
        names.push_back("/readers/chunk-" + std::to_string(i) + ".js");
    for (int i = 0; i < 245; ++i)
        names.push_back("/pdf-cmaps/UniJIS-" + std::to_string(i) + ".bcmap");
    std::vector<std::string_view> keys(names.begin(), names.end());
    auto table = asset_hash::build_perfect_hash(keys);
    ASSERT_TRUE(table);
    // probe must return each key's position in the input vector.
    for (std::uint32_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(table->probe(keys[i]), i) << keys[i];
    for (std::string_view stranger : { "/readers/chunk-9999.js", "", "/" }) {
        auto index = table->probe(stranger);
        EXPECT_TRUE(index == asset_hash::PerfectHash::empty || keys[index] != stranger);
    }
    // An empty key list still builds a table.
    EXPECT_TRUE(asset_hash::build_perfect_hash({}));
}

TEST(AssetService, RequestAddressesGiveLookupKeys)
{
    struct Case {
        std::string_view uri;
        std::string_view key;
    };
    // The key depends only on the path. Query and fragment are cut off, and percent escapes are
    // decoded, with invalid UTF-8 or NUL becoming U+FFFD. Malformed escapes stay literal, doubled
    // leading slashes collapse, and a trailing slash after a name is dropped. An empty path,
    // another scheme or another host gives /index.html.
    const Case cases[] = {
        { "zorv://localhost", "/index.html" },
        { "zorv://localhost/", "/index.html" },
        { "", "/index.html" },
        { "zorv://localhost/app.js?x=1", "/app.js" },
        { "zorv://localhost/app.js#y", "/app.js" },
        { "zorv://localhost/app.js#y?z", "/app.js" },
        { "zorv://localhost/?x", "/index.html" },
        { "zorv://localhost/bridge.js/", "/bridge.js" },
        { "zorv://localhost/readers", "/readers" },
        { "zorv://localhost/vendor%2Fkatex.min.css", "/vendor/katex.min.css" },
        { "zorv://localhost/vendor%2fkatex.min.css", "/vendor/katex.min.css" },
        { "zorv://localhost/a%20b.txt", "/a b.txt" },
        { "zorv://localhost/%E2%80%94.txt", "/\u2014.txt" },
        { "zorv://localhost/%FF.txt", "/\uFFFD.txt" },
        { "zorv://localhost/%C3%28", "/\uFFFD(" },
        { "zorv://localhost/a%00b", "/a\uFFFDb" },
        { "zorv://localhost/%zz%4", "/%zz%4" },
        { "zorv://localhost//double", "/double" },
        { "zorv://localhost//", "/" },
        { "https://example.com/app.js", "/index.html" },
        { "zorvmedia://localhost/app.js", "/index.html" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(asset_key(c.uri), c.key) << c.uri;
}

TEST(AssetService, FallbacksEndAtTheIndex)
{
    const std::set<std::string, std::less<>> entries = { "/index.html", "/about.html", "/docs/index.html", "/app.js" };
    auto has = [&](std::string_view path) { return entries.contains(path); };
    struct Case {
        std::string_view key;
        std::string_view path;
    };
    // A key is answered by itself, by key.html or by key/index.html when present, and otherwise by
    // /index.html. For example, /about finds /about.html, /docs finds /docs/index.html, and
    // /readers finds neither and ends at the index.
    const Case cases[] = {
        { "/app.js", "/app.js" },
        { "/about", "/about.html" },
        { "/docs", "/docs/index.html" },
        { "/readers", "/index.html" },
        { "/missing.js", "/index.html" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(answering_path(c.key, has), c.path) << c.key;
}

TEST(AssetService, AnswersFromTheTableWithPolicyOnHtmlOnly)
{
    // Skips instead of failing when the table lacks /app.css, since the cases below name files of
    // the shipped page.
    if (!find_asset("/app.css"))
        GTEST_SKIP() << "the cases name the files of the shipped page root";
    const std::string policy = "default-src 'none'; script-src 'self'";
    struct Case {
        std::string_view uri;
        std::string_view path;
        std::string_view type;
    };
    // The content type follows the requested key, not the answering file. /index gets the index
    // bytes typed as octet-stream, and a missing .js gets the index typed as JavaScript.
    const Case cases[] = {
        { "zorv://localhost", "/index.html", "text/html" },
        { "zorv://localhost/", "/index.html", "text/html" },
        { "zorv://localhost/app.css?x=1", "/app.css", "text/css" },
        { "zorv://localhost/app.css#top", "/app.css", "text/css" },
        { "zorv://localhost/app.css/", "/app.css", "text/css" },
        { "zorv://localhost/index", "/index.html", "application/octet-stream" },
        { "zorv://localhost/readers", "/index.html", "application/octet-stream" },
        // A module under a missing path gets the index, typed as it was asked for.
        { "zorv://localhost/readers/missing.js", "/index.html", "text/javascript" },
    };
    for (const auto& c : cases) {
        AssetAnswer answer = answer_asset_request(c.uri, policy);
        EXPECT_EQ(answer.path, c.path) << c.uri;
        EXPECT_EQ(answer.content_type, c.type) << c.uri;
        EXPECT_EQ(answer.bytes, *lookup_asset(c.path)) << c.uri;
        // Only answers whose file is HTML carry a policy.
        EXPECT_EQ(answer.content_security_policy.has_value(), answer.path.ends_with(".html")) << c.uri;
    }
    auto index = answer_asset_request("zorv://localhost/index.html", policy);
    std::string expected = policy;
    // This policy ends with script-src, so appending the hash sources to the whole string equals
    // adding them to that directive. Exact equality also shows the index gains no nonce or style
    // sources.
    for (auto source : script_hash_sources())
        expected += " " + std::string(source);
    EXPECT_EQ(index.content_security_policy, expected);
}

TEST(AssetService, PolicyGainsSourcesInItsScriptAndStyleDirectives)
{
    // 886 sources check that a long list goes whole into script-src, while every other directive,
    // style-src included, stays unchanged.
    const std::string policy
        = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
          "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' blob: http://zorvmedia.localhost "
          "zorvmedia:; worker-src 'self' blob:; connect-src 'self' ipc: http://ipc.localhost";
    std::vector<std::string> hashes;
    for (int i = 0; i < 886; ++i)
        hashes.push_back("'sha256-" + std::to_string(i) + "'");
    PolicySources scripts;
    scripts.script.assign(hashes.begin(), hashes.end());
    std::string extended = extend_policy(policy, scripts);
    std::string expected_script = "script-src 'self' 'wasm-unsafe-eval'";
    for (const auto& source : hashes)
        expected_script += " " + source;
    std::string expected = policy;
    // 36 is the length of the replaced text script-src 'self' 'wasm-unsafe-eval'.
    expected.replace(expected.find("script-src 'self' 'wasm-unsafe-eval'"), 36, expected_script);
    EXPECT_EQ(extended, expected);
    EXPECT_NE(extended.find("style-src 'self' 'unsafe-inline'; img-src"), std::string::npos);

    struct Case {
        std::string_view policy;
        PolicySources sources;
        std::string_view extended;
    };
    // Extra whitespace and empty directives are normalised to single spaces and '; ' separators. A
    // directive gaining sources gets 'self' after its own sources when it lacks it. A policy
    // without script-src gets one appended, with 'self' first.
    const Case cases[] = {
        { "default-src 'none'", {}, "default-src 'none'" },
        { " default-src  'none' ;; img-src data: ", {}, "default-src 'none'; img-src data:" },
        { "script-src 'wasm-unsafe-eval'; style-src 'unsafe-inline'",
            { { "'nonce-a'", "'sha256-b'" }, { "'sha256-c'" } },
            "script-src 'wasm-unsafe-eval' 'self' 'nonce-a' 'sha256-b'; style-src 'unsafe-inline' 'self' 'sha256-c'" },
        { "default-src 'none'", { { "'sha256-b'" }, {} }, "default-src 'none'; script-src 'self' 'sha256-b'" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(extend_policy(c.policy, c.sources), c.extended) << c.policy;
}

TEST(AssetService, NoncePlaceholdersGetFreshNonces)
{
    // Each placeholder occurrence gets its own nonce. The returned sources have the 'nonce-…'
    // form, while the page holds only the bare value in quotes, so the check strips the
    // 7-character prefix and the closing quote.
    auto page = bytes_of("<script nonce=\"__ZORV_SCRIPT_NONCE__\"></script><script nonce=\"__ZORV_SCRIPT_NONCE__\">");
    auto sources = insert_nonces(page, script_nonce_placeholder);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_NE(sources[0], sources[1]);
    std::string text(page.begin(), page.end());
    EXPECT_EQ(text.find("__ZORV_SCRIPT_NONCE__"), std::string::npos);
    for (const auto& source : sources) {
        ASSERT_TRUE(source.starts_with("'nonce-") && source.ends_with("'"));
        EXPECT_NE(text.find("\"" + source.substr(7, source.size() - 8) + "\""), std::string::npos);
    }
    auto plain = bytes_of("<style>p{}</style>");
    // A page without the placeholder yields no sources and keeps its bytes as they were.
    EXPECT_TRUE(insert_nonces(plain, style_nonce_placeholder).empty());
    EXPECT_EQ(plain, bytes_of("<style>p{}</style>"));
}

TEST(AssetService, ContentTypeBySignatureThenExtension)
{
    struct Case {
        std::string_view path;
        std::string_view head;
        std::string_view type;
    };
    using namespace std::string_view_literals;
    // A signature wins over the extension: a .txt starting with %PDF- is PDF, and names without a
    // matching extension still get the WOFF2 or wasm type. An .svg path stays image/svg+xml even
    // with PNG bytes. RIFF is WebP only with the WEBP tag. Extensions match regardless of case,
    // and unknown or empty content is octet-stream.
    const Case cases[] = {
        { "/a.html", "<!doctype html>", "text/html" },
        { "/a.js", "export {}", "text/javascript" },
        { "/a.mjs", "export {}", "text/javascript" },
        { "/a.css", "p{}", "text/css" },
        { "/a.json", "{}", "application/json" },
        { "/a.txt", "%PDF- looks binary but is text", "application/pdf" },
        { "/notices.txt", "notices", "text/plain" },
        { "/about-icon.svg", "<svg xmlns", "image/svg+xml" },
        { "/about-icon.svg", "\x89PNG\r\n\x1a\n"sv, "image/svg+xml" },
        { "/house/a.woff2", "wOF2\0\1"sv, "font/woff2" },
        { "/house/a.bin", "wOF2\0\1"sv, "font/woff2" },
        { "/vendor/fonts/a.woff", "wOFF"sv, "font/woff" },
        { "/pdf-fonts/a.ttf", "\0\1\0\0"sv, "font/ttf" },
        { "/pdf-fonts/a.pfb", "\x80\x01"sv, "application/x-font-type1" },
        { "/pdf-wasm/a.wasm", "\0asm\1\0\0\0"sv, "application/wasm" },
        { "/x", "\0asm\1\0\0\0"sv, "application/wasm" },
        { "/p.png", "\x89PNG\r\n\x1a\n"sv, "image/png" },
        { "/p.jpg", "\xff\xd8\xff\xe0"sv, "image/jpeg" },
        { "/p.gif", "GIF89a"sv, "image/gif" },
        { "/p", "RIFF\x10\0\0\0WEBPVP8 "sv, "image/webp" },
        { "/p.wav", "RIFF\x10\0\0\0WAVEfmt "sv, "application/octet-stream" },
        { "/doc", "%PDF-1.7"sv, "application/pdf" },
        { "/pdf-cmaps/UniJIS-UCS2-H.bcmap", "\xe0\x01"sv, "application/octet-stream" },
        { "/empty", "", "application/octet-stream" },
        { "/A.CSS", "p{}", "text/css" },
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes(c.head.begin(), c.head.end());
        EXPECT_EQ(content_type_for(c.path, bytes), c.type) << c.path;
    }
}
