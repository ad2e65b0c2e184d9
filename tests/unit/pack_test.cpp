/*
 * Tests the zorvpack tool, which packs a page folder into a generated C++ file plus a .bin blob of
 * Brotli-compressed files, with SHA-256 source hashes for script files and for inline script and
 * style elements. Each test builds a page under a temporary folder and runs the tool through
 * std::system, capturing its standard error in a file. It then reads the output: entries are found
 * in the C++ text with a regular expression, their escaped paths are unescaped, and their slices
 * of the blob are decompressed. The tests check a full round trip, reproducible output, unchanged
 * files being left alone, and refusal of an unfit icon or a page without index.html.
 */
#include <brotli/decode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "hash_source.h"

using namespace std::string_literals;
using zorv::sha256_source;
namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

void write_text(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Undoes the escaping of the generated string literals, where a backslash is always followed by
// exactly three octal digits giving one byte. For example, "\101" becomes 'A', and every other
// character stands for itself.
std::string unescape(const std::string& literal)
{
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\') {
            out += static_cast<char>(std::stoi(literal.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += literal[i];
        }
    }
    return out;
}

std::string decompress(std::string_view packed)
{
    // The buffer is fixed at 1 MiB, enough for the small test files. size goes in as the capacity
    // and comes back as the decoded length.
    std::string out(1 << 20, '\0');
    std::size_t size = out.size();
    EXPECT_EQ(BrotliDecoderDecompress(packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()), &size,
                  reinterpret_cast<std::uint8_t*>(out.data())),
        BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(size);
    return out;
}

class Packer : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zorvpack-test-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_root = m_dir / "page";
        m_out = m_dir / "out" / "assets.cpp";
        fs::create_directories(m_out.parent_path());
    }
    void TearDown() override { fs::remove_all(m_dir); }

    int pack(const std::string& icon = ZORV_SOURCE_DIR "/icons/linux/32x32.png")
    {
        // Every path is single-quoted for the shell, and standard error goes to a file so that a
        // failing run can print it.
        std::string command = "'" ZORVPACK "' --root '" + m_root.string() + "' --icon '" + icon + "' --out '"
            + m_out.string() + "' 2>" + (m_dir / "stderr").string();
        return std::system(command.c_str());
    }

    fs::path m_dir, m_root, m_out;
};

// Exercises the inline scanner with a script inside a comment, CR LF line ends, a module script
// with src, an uppercase SCRIPT whose quoted attribute holds '>', and a "scripts" tag that is not
// a script element.
const std::string s_index = "<!doctype html><html><head>\r\n"
                            "<!-- <script>not a script</script> -->\n"
                            "<style>p { color: red; }\r\n</style>\n"
                            "<script type=module src=\"app.js\"></script>\n"
                            "<SCRIPT data-x='a>b'>\r\nlet a = 1;\r\n</SCRIPT>\n"
                            "<scripts>no element</scripts>\n"
                            "</head></html>\n";

} // namespace

TEST_F(Packer, PacksEveryFileWithItsHashes)
{
    // The keys carry a leading slash. The font holds a zero byte, which the s suffix keeps in the
    // string, and the last name has a double quote and non-ASCII bytes that the generator must
    // escape.
    std::map<std::string, std::string> files = {
        { "/index.html", s_index },
        { "/app.js", "export const a = 1;\n" },
        { "/readers/b.js", "export const b = 2;\n" },
        { "/fonts/x.woff2", "wOF2\0\1\2\3\xff\xfe"s },
        { "/empty.txt", "" },
        { "/name with \"quote\" and \xe2\x80\x94.txt", "odd name" },
    };
    for (const auto& [path, text] : files)
        write_text(m_root / path.substr(1), text);
    ASSERT_EQ(pack(), 0) << read_text(m_dir / "stderr");

    const std::string generated = read_text(m_out);
    const std::string blob = read_text(fs::path(m_out).replace_extension(".bin"));
    // Matches one generated entry: the escaped path literal and its length, then the blob offset
    // and compressed size. The literal may hold only plain characters or three-digit octal
    // escapes.
    std::regex entry_form(
        R"re(\{std::string_view\{"((?:[^"\\]|\\[0-7]{3})*)", (\d+)\}, zorv_asset_blob \+ (\d+), (\d+)\})re");
    std::map<std::string, std::string> unpacked;
    std::vector<std::string> order;
    for (std::sregex_iterator it(generated.begin(), generated.end(), entry_form), end; it != end; ++it) {
        std::string path = unescape((*it)[1]);
        // The stated length must equal the unescaped byte count, so each escape stands for one
        // byte.
        EXPECT_EQ(path.size(), std::stoul((*it)[2]));
        unpacked[path] = decompress(std::string_view(blob).substr(std::stoul((*it)[3]), std::stoul((*it)[4])));
        order.push_back(path);
    }
    EXPECT_EQ(unpacked, files);
    // Entries must appear in sorted path order.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

    // Script files are hashed on their exact file text.
    for (std::string_view script : { "/app.js", "/readers/b.js" })
        EXPECT_NE(generated.find(sha256_source(files[std::string(script)])), std::string::npos) << script;
    // Inline hashes are taken after CR LF became LF, as the browser sees the text; the script
    // with a src attribute and the commented-out element give none.
    EXPECT_NE(generated.find("{HashKind::style, std::string_view{\"" + sha256_source("p { color: red; }\n")),
        std::string::npos);
    EXPECT_NE(
        generated.find("{HashKind::script, std::string_view{\"" + sha256_source("\nlet a = 1;\n")), std::string::npos);
    // Neither the commented-out script nor the empty body of the script with src yields a hash.
    EXPECT_EQ(generated.find(sha256_source("not a script")), std::string::npos);
    EXPECT_EQ(generated.find(sha256_source("")), std::string::npos);
}

TEST_F(Packer, RewritesOnlyWhatChanged)
{
    write_text(m_root / "index.html", s_index);
    write_text(m_root / "a.js", "1");
    ASSERT_EQ(pack(), 0);
    const std::string first = read_text(m_out);
    fs::remove_all(m_out.parent_path());
    fs::create_directories(m_out.parent_path());
    ASSERT_EQ(pack(), 0);
    // Removing the output and packing again must give identical text, so the output depends only
    // on the page and the icon.
    EXPECT_EQ(read_text(m_out), first) << "the output is reproducible";

    // A run with nothing changed must leave the modification times of both the C++ file and the
    // blob untouched.
    const auto time = fs::last_write_time(m_out);
    const auto blob_time = fs::last_write_time(fs::path(m_out).replace_extension(".bin"));
    ASSERT_EQ(pack(), 0);
    EXPECT_EQ(fs::last_write_time(m_out), time);
    EXPECT_EQ(fs::last_write_time(fs::path(m_out).replace_extension(".bin")), blob_time);

    // Same sizes, other bytes: the blob's digest keeps the C++ file in step with it.
    write_text(m_root / "a.js", "2");
    ASSERT_EQ(pack(), 0);
    // Only one byte of a.js changed, so every entry's offset and size could stay the same, yet the
    // C++ text must differ.
    EXPECT_NE(read_text(m_out), first);
}

TEST_F(Packer, RefusesAnUnfitIconOrAPageWithoutIndex)
{
    write_text(m_root / "index.html", s_index);
    // A 64 by 64 icon is refused with a message naming 32 by 32, and a missing icon is refused as
    // well. Neither run may leave an output file.
    EXPECT_NE(pack(ZORV_SOURCE_DIR "/icons/linux/64x64.png"), 0);
    EXPECT_NE(read_text(m_dir / "stderr").find("32 by 32"), std::string::npos);
    EXPECT_NE(pack((m_dir / "missing.png").string()), 0);
    EXPECT_FALSE(fs::exists(m_out));

    fs::remove(m_root / "index.html");
    write_text(m_root / "a.js", "1");
    // With no index.html the tool must fail and name the missing file.
    EXPECT_NE(pack(), 0);
    EXPECT_NE(read_text(m_dir / "stderr").find("index.html"), std::string::npos);
}
