/*
 * Tests the office_font command, which sends the font files kept in the CloudFonts cache folder of
 * a named family under LOCALAPPDATA, along with its rules for family names, font file names and
 * path joining. Table tests check is_office_family, is_font_file_name and join_path directly. The
 * OfficeFont fixture points LOCALAPPDATA at a temporary folder holding
 * Microsoft/FontCache/4/CloudFonts/Fam and calls the command through CommandCalls. It splits a
 * bytes reply into records, each a 4-byte little-endian length followed by that many bytes. The
 * tests cover ordering, the sixteen-entry limit, entries that cannot be read or are too large, and
 * refusals.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "command_calls.h"
#include "listing.h"
#include "office_fonts.h"

using namespace zorv;
using zorv::fakes::CommandCalls;
using zorv::fakes::reply_text;
namespace fs = std::filesystem;

namespace {

// The reply text for every refused family or missing folder.
constexpr const char* s_refused = "error: That is not a font Office keeps.";

TEST(OfficeFamily, AcceptsOnlyPlainAsciiNames)
{
    struct Row {
        std::string family;
        bool accepted;
    };
    // The rows accept 1 to 64 characters of ASCII letters, digits, inner spaces and hyphens, even
    // a lone hyphen or digit. They refuse an empty name, 65 characters, a space at either end, an
    // underscore, a dot, a slash, a tab and non-ASCII bytes.
    const Row rows[] = { { "", false }, { std::string(64, 'a'), true }, { std::string(65, 'a'), false },
        { " Arial", false }, { "Arial ", false }, { "Segoe UI", true }, { "Noto-Sans", true }, { "-", true },
        { "7", true }, { "Noto_Sans", false }, { "Caf\xc3\xa9", false }, { "a/b", false }, { "a.b", false },
        { "..", false }, { "a\tb", false }, { "a\xc2\xa0", false } };
    for (const Row& row : rows)
        EXPECT_EQ(is_office_family(row.family), row.accepted) << row.family;
}

TEST(OfficeFamily, FontFileNamesByExtension)
{
    struct Row {
        const char* name;
        bool font;
    };
    // Per the rows, the last extension must be ttf or otf in any case and must follow at least one
    // character. So ".hidden.otf" is a font, while ".ttf", "font.ttf.bak" and a trailing dot are
    // not.
    const Row rows[]
        = { { "a.ttf", true }, { "a.OTF", true }, { "x.Ttf", true }, { ".hidden.otf", true }, { ".ttf", false },
              { "font.ttf.bak", false }, { "ttf", false }, { "a.", false }, { "a.woff2", false }, { "a.ttf.", false } };
    for (const Row& row : rows)
        EXPECT_EQ(is_font_file_name(row.name), row.font) << row.name;
}

TEST(OfficeFamily, ComponentsJoinWithOneSlash)
{
    // join_path puts exactly one slash between a non-empty base and the component, adds none to an
    // empty base, and keeps a relative base relative.
    for (auto [base, joined] : { std::pair { "", "a" }, { "/x", "/x/a" }, { "/x/", "/x/a" }, { "rel", "rel/a" } })
        EXPECT_EQ(join_path(base, "a"), joined);
}

// A temporary LOCALAPPDATA with the cache folder of the family "Fam".
class OfficeFont : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/office-font-XXXXXX";
        m_root = ::mkdtemp(pattern);
        m_folder = m_root / "Microsoft" / "FontCache" / "4" / "CloudFonts" / "Fam";
        fs::create_directories(m_folder);
        ::setenv("LOCALAPPDATA", m_root.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("LOCALAPPDATA");
        fs::remove_all(m_root);
    }

    void write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(m_folder / name, std::ios::binary) << bytes;
    }

    // The records of the reply, or a one-line text of any other reply.
    std::vector<std::string> records(const std::string& family = "Fam")
    {
        // The family is pasted into the JSON text unescaped, so the families used here must not
        // contain quotes or backslashes.
        Reply reply = m_calls.call("office_font", R"({"family":")" + family + R"("})");
        auto* bytes = std::get_if<BytesReply>(&reply);
        if (!bytes)
            return { reply_text(reply) };
        std::vector<std::string> out;
        const auto& b = bytes->bytes;
        for (std::size_t at = 0; at < b.size();) {
            EXPECT_LE(at + 4, b.size());
            // The length is assembled little-endian. The top byte is cast before the shift by 24
            // so that shift is done on an unsigned value rather than on a promoted int.
            std::uint32_t n = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
            EXPECT_LE(at + 4 + n, b.size());
            out.emplace_back(
                b.begin() + static_cast<std::ptrdiff_t>(at + 4), b.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
            at += 4 + n;
        }
        return out;
    }

    CommandCalls m_calls;
    fs::path m_root;
    fs::path m_folder;
};

using Records = std::vector<std::string>;

TEST_F(OfficeFont, SendsFontFilesInByteOrder)
{
    write("b.TTF", "bee");
    write("A.otf", "ay");
    write("c.woff2", "woff");
    write("x.Ttf", "x");
    write(".ttf", "dot");
    write("font.ttf.bak", "bak");
    write("\xc3\xa9.ttf", "e-acute");
    write("f10.ttf", "ten");
    write("f2.ttf", "two");
    write("empty.otf", "");
    // Records come in byte order of the names. "A.otf" precedes "b.TTF" because uppercase sorts
    // first, "f10" precedes "f2", and the name starting with a two-byte UTF-8 sequence comes last.
    // The woff2, bare ".ttf" and ".bak" files are left out, while the empty file still gives an
    // empty record.
    EXPECT_EQ(records(), (Records { "ay", "bee", "", "ten", "two", "x", "e-acute" }));
}

TEST_F(OfficeFont, LooksAtTheFirstSixteenEntriesOnly)
{
    // The names f00 to f16 are zero-padded so that byte order matches number order. Only f00 to
    // f15 come back, so the seventeenth font is never reached.
    for (int i = 0; i < 17; ++i)
        write("f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".ttf", std::to_string(i));
    Records first(16);
    for (int i = 0; i < 16; ++i)
        first[i] = std::to_string(i);
    EXPECT_EQ(records(), first);

    // Sixteen other entries ahead of every font, a folder named like a font among them.
    for (int i = 0; i < 15; ++i)
        write("a" + std::to_string(i), "");
    // The fifteen files and the folder named b.ttf are the first sixteen names in byte order.
    // Since none of them is a font file that can be sent, no font is reached and the reply is
    // empty.
    fs::create_directory(m_folder / "b.ttf");
    EXPECT_EQ(records(), Records {});
}

TEST_F(OfficeFont, SkipsWhatCannotBeReadOrIsTooLarge)
{
    write("a.ttf", "a");
    // truncate extends both files with zero bytes. The file of exactly 33554432 bytes is still
    // sent, while the one a byte larger is skipped.
    for (auto [name, size] : { std::pair { "b.ttf", 33554432 }, { "c.ttf", 33554433 } }) {
        write(name, "");
        ASSERT_EQ(::truncate((m_folder / name).c_str(), size), 0);
    }
    write("d.ttf", "d");
    fs::create_directory(m_folder / "e.ttf");
    ASSERT_EQ(::mkfifo((m_folder / "f.ttf").c_str(), 0600), 0);
    // The folder, the FIFO and the dangling symlink named like fonts are skipped. A symlink to a
    // regular file is followed even though the target lies outside the folder and has no font
    // extension.
    fs::create_symlink(m_root / "nowhere.ttf", m_folder / "g.ttf");
    std::ofstream(m_root / "elsewhere.bin") << "linked";
    fs::create_symlink(m_root / "elsewhere.bin", m_folder / "h.ttf");

    Records got = records();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "a");
    EXPECT_EQ(got[1], std::string(33554432, '\0'));
    EXPECT_EQ(got[2], "d");
    EXPECT_EQ(got[3], "linked");
}

TEST_F(OfficeFont, RefusesWhatIsNotAFontFolder)
{
    // "Fam_ily" fails the family-name rule, and "Other" has no folder.
    EXPECT_EQ(records("Fam_ily"), Records { s_refused });
    EXPECT_EQ(records("Other"), Records { s_refused });
    write("A.ttf", "");
    fs::create_directories(m_folder.parent_path() / "Fa");
    std::ofstream(m_folder.parent_path() / "Fb") << "not a folder";
    // A plain file in place of the family folder is refused.
    EXPECT_EQ(records("Fb"), Records { s_refused });
    fs::create_directory_symlink(m_folder, m_folder.parent_path() / "Linked");
    // A symlink to the family folder is accepted and yields the one empty font written above.
    EXPECT_EQ(records("Linked"), Records { "" });

    ::unsetenv("LOCALAPPDATA");
    // Without LOCALAPPDATA the command refuses every family.
    EXPECT_EQ(records(), Records { s_refused });

    // An empty value leaves the folder relative to the working folder.
    ::setenv("LOCALAPPDATA", "", 1);
    fs::path before = fs::current_path();
    // From m_root, the relative path reaches the same cache folder, so the empty font is found
    // again. The previous working folder is then restored for later tests.
    fs::current_path(m_root);
    EXPECT_EQ(records(), Records { "" });
    fs::current_path(before);

    // A number in place of the family name fails argument decoding, with a reply starting with the
    // invalid-args text.
    EXPECT_EQ(reply_text(m_calls.call("office_font", R"({"family":3})")).rfind("error: invalid args `family`", 0), 0u);
}

} // namespace
