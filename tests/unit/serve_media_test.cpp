/*
 * Exercises serve_media, which answers media-scheme addresses from files on an Allowed list. Also
 * tested are the helpers around it: percent decoding, picking a type by extension, building
 * addresses with media_url_of, and the media_url command. The fixture makes files in a fresh
 * temporary folder with a known byte pattern, and allows them unless told not to. Each test can
 * then check the status, the headers and that the body is exactly the requested slice. The range
 * tests fix which Range headers give a partial answer, which fall back to the whole file, and the
 * 4 MiB cap on any one answer.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "access.h"
#include "media_commands.h"
#include "serve_media.h"

using namespace zorv;
namespace fs = std::filesystem;

namespace {

class MediaFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the X's in place, so the pattern must be a writable array, and
        // afterwards it holds the new folder's path.
        char pattern[] = "/tmp/zorv-media-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    // Removes the folder with every file the test made in it, including the symlink and the sparse
    // file.
    void TearDown() override { fs::remove_all(m_dir); }

    // A file of `size` bytes where byte i is i mod 251, so any slice shows where it came from.
    std::string make(const std::string& name, std::uint64_t size, bool allow = true)
    {
        std::string path = m_dir + "/" + name;
        std::ofstream out(path, std::ios::binary);
        std::string chunk;
        // The whole content is built in memory before the write, which for the 4 MiB cases means
        // one string of that size.
        for (std::uint64_t i = 0; i < size; ++i)
            chunk.push_back(static_cast<char>(i % 251));
        out << chunk;
        out.close();
        // A file made with allow false exists on disk but is missing from m_allowed, so serving it
        // is expected to give 403.
        if (allow)
            allow_path(m_allowed, path);
        return path;
    }

    static std::string address(const std::string& path) { return media_url_of(path); }

    // Returns the first header whose name matches exactly, or nullopt, so a case can expect a
    // header to be absent.
    static std::optional<std::string> header(const SchemeResponse& response, const std::string& name)
    {
        for (const auto& [key, value] : response.headers)
            if (key == name)
                return value;
        return std::nullopt;
    }

    // Compares the body with the pattern make wrote, starting at `start`; for start 90 it expects
    // the file's bytes 90 to 99. An empty body always passes.
    static bool body_is_slice(const SchemeResponse& response, std::uint64_t start)
    {
        for (std::size_t i = 0; i < response.body.size(); ++i)
            if (response.body[i] != (start + i) % 251)
                return false;
        return true;
    }

    std::string m_dir;
    // The allow list passed to every serve_media call in a test; make and allow_path add entries
    // to it.
    Allowed m_allowed;
};

TEST_F(MediaFiles, RangesOfAHundredByteFile)
{
    std::string url = address(make("a.mp3", 100));
    // The start and length describe the slice of the 100-byte file that must come back;
    // content_range is nullopt for a whole-file 200.
    struct Case {
        std::optional<std::string> range;
        int status;
        std::optional<std::string> content_range;
        std::uint64_t start, length;
    };
    // "bytes=90-500" clips the end to byte 99, giving 10 bytes from 90, and "bytes=-500" asks for
    // more than the file holds and gets all 100. Only the first of several ranges is served.
    // Blanks around the whole spec and a '+' before a number are accepted. Other malformed headers
    // fall back to the whole file with 200: wrong case, blanks near '=' or '-', another unit,
    // non-ASCII, or a number one past the largest 64-bit value. So does a start at or past 100.
    const Case cases[] = {
        { std::nullopt, 200, std::nullopt, 0, 100 },
        { "bytes=0-", 206, "bytes 0-99/100", 0, 100 },
        { "bytes=0-0", 206, "bytes 0-0/100", 0, 1 },
        { "bytes=-0", 206, "bytes 99-99/100", 99, 1 },
        { "bytes=-1", 206, "bytes 99-99/100", 99, 1 },
        { "bytes=-500", 206, "bytes 0-99/100", 0, 100 },
        { "bytes=90-500", 206, "bytes 90-99/100", 90, 10 },
        { "bytes=+5-+6", 206, "bytes 5-6/100", 5, 2 },
        { "bytes= \t10-19 \t", 206, "bytes 10-19/100", 10, 10 },
        { "bytes=0-9,20-29", 206, "bytes 0-9/100", 0, 10 },
        { "bytes=100-", 200, std::nullopt, 0, 100 },
        { "bytes=100-200", 200, std::nullopt, 0, 100 },
        { "Bytes=0-9", 200, std::nullopt, 0, 100 },
        { "bytes = 0-9", 200, std::nullopt, 0, 100 },
        { "bytes=0 -9", 200, std::nullopt, 0, 100 },
        { "bytes=0- 9", 200, std::nullopt, 0, 100 },
        { "items=0-9", 200, std::nullopt, 0, 100 },
        { " bytes=0-9", 200, std::nullopt, 0, 100 },
        { "bytes=0-9\x7f", 200, std::nullopt, 0, 100 },
        { "bytes=\xc3\xa9-9", 200, std::nullopt, 0, 100 },
        { "bytes=-", 200, std::nullopt, 0, 100 },
        { "bytes=5", 200, std::nullopt, 0, 100 },
        { "bytes=--5", 200, std::nullopt, 0, 100 },
        { "bytes=+-5", 200, std::nullopt, 0, 100 },
        { "bytes=0-18446744073709551616", 200, std::nullopt, 0, 100 },
        { "bytes=0-18446744073709551615", 206, "bytes 0-99/100", 0, 100 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.value_or("(none)"));
        SchemeResponse response = serve_media(url, c.range, m_allowed);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(header(response, "content-range"), c.content_range);
        EXPECT_EQ(response.body.size(), c.length);
        EXPECT_TRUE(body_is_slice(response, c.start));
        // Content-length always equals the number of body bytes sent, for partial and whole
        // answers alike.
        EXPECT_EQ(header(response, "content-length"), std::to_string(c.length));
    }
}

TEST_F(MediaFiles, HeadersComeInTheirOrder)
{
    std::string url = address(make("a.ogg", 100));
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(serve_media(url, std::nullopt, m_allowed).headers,
        (Headers { { "content-type", "audio/ogg" }, { "access-control-allow-origin", "*" },
            { "accept-ranges", "bytes" }, { "content-length", "100" } }));
    EXPECT_EQ(serve_media(url, "bytes=10-19", m_allowed).headers,
        (Headers { { "content-type", "audio/ogg" }, { "access-control-allow-origin", "*" },
            { "accept-ranges", "bytes" }, { "content-range", "bytes 10-19/100" }, { "content-length", "10" } }));
    SchemeResponse refused = serve_media(url, "bytes=50-10", m_allowed);
    EXPECT_EQ(refused.status, 416);
    EXPECT_EQ(refused.headers, (Headers { { "content-range", "bytes */100" } }));
    EXPECT_TRUE(refused.body.empty());
}

TEST_F(MediaFiles, AnswersStopAtFourMebibytes)
{
    // 4'194'304 is 4 × 1024 × 1024; the second file is one byte over.
    std::string exact = address(make("exact.mp4", 4'194'304));
    std::string over = address(make("over.mp4", 4'194'305));

    SchemeResponse whole = serve_media(exact, std::nullopt, m_allowed);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), 4'194'304u);

    // One byte over the cap turns even a request with no Range into a 206 for the first 4 MiB.
    SchemeResponse first = serve_media(over, std::nullopt, m_allowed);
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(header(first, "content-range"), "bytes 0-4194303/4194305");
    EXPECT_EQ(first.body.size(), 4'194'304u);

    SchemeResponse tail = serve_media(over, "bytes=4194304-", m_allowed);
    EXPECT_EQ(header(tail, "content-range"), "bytes 4194304-4194304/4194305");
    EXPECT_TRUE(body_is_slice(tail, 4'194'304));

    // resize_file makes a 100 MB file without writing 100 MB of data; the bytes read back are
    // zeros, so only the sizes are checked.
    std::string sparse = m_dir + "/big.webm";
    {
        std::ofstream out(sparse, std::ios::binary);
    }
    fs::resize_file(sparse, 100'000'000);
    allow_path(m_allowed, sparse);
    SchemeResponse middle = serve_media(address(sparse), "bytes=1000000-", m_allowed);
    EXPECT_EQ(middle.status, 206);
    // The end is capped at 1000000 + 4194304 − 1 = 5194303, not at the file's last byte.
    EXPECT_EQ(header(middle, "content-range"), "bytes 1000000-5194303/100000000");
    EXPECT_EQ(middle.body.size(), 4'194'304u);
}

TEST_F(MediaFiles, EmptyFile)
{
    std::string url = address(make("empty.wav", 0));
    SchemeResponse whole = serve_media(url, std::nullopt, m_allowed);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(header(whole, "content-length"), "0");
    EXPECT_TRUE(whole.body.empty());
    // There is no byte to serve for a suffix, and a start range can never be usable.
    EXPECT_EQ(serve_media(url, "bytes=-5", m_allowed).status, 500);
    EXPECT_EQ(serve_media(url, "bytes=0-", m_allowed).status, 200);
}

TEST_F(MediaFiles, AddressesAndAccess)
{
    std::string path = make("a.mp3", 10);
    // secret.mp3 exists on disk but is never allowed.
    make("secret.mp3", 10, false);
    // A name holding a byte that is not valid UTF-8; the name is allowed, yet the last case shows
    // a request cannot reach it.
    std::string raw_name = m_dir + "/\xff.mp3";
    {
        std::ofstream out(raw_name);
    }
    allow_path(m_allowed, raw_name);
    // Strips the scheme prefix so that cases can append their own escaped tail to the encoded
    // folder.
    std::string encoded_dir = media_url_of(m_dir).substr(std::string("zorvmedia://localhost/").size());
    struct Case {
        std::string uri;
        int status;
    };
    // An address with no path, only slashes or only a query gets 400. A query after the path is
    // dropped ("?t=5"), extra leading slashes are skipped, and escapes in either case decode, so
    // "%61%2e%6D%70" spells "a.mp". A file that is not allowed and a file that does not exist both
    // get 403.
    const Case cases[] = {
        { "zorvmedia://localhost/", 400 },
        { "zorvmedia://localhost//", 400 },
        { "zorvmedia://localhost", 400 },
        { "zorvmedia://localhost/?x=1", 400 },
        { media_url_of(path), 200 },
        { "zorvmedia://localhost///" + encoded_dir + "%2Fa.mp3?t=5", 200 },
        { "zorvmedia://localhost/" + encoded_dir + "%2F%61%2e%6D%703", 200 },
        // Every leading "/" is skipped, so an unescaped absolute path turns relative.
        { "zorvmedia://localhost/" + m_dir + "/a.mp3", 403 },
        { "zorvmedia://localhost/" + encoded_dir + "%2Fsecret.mp3", 403 },
        { "zorvmedia://localhost/" + encoded_dir + "%2Fnothing.mp3", 403 },
        // The name's byte 0xFF becomes U+FFFD, which names another file.
        { "zorvmedia://localhost/" + encoded_dir + "%2F%FF.mp3", 403 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(serve_media(c.uri, std::nullopt, m_allowed).status, c.status);
    }
}

TEST(MediaDecoding, PercentEscapes)
{
    // Incomplete or non-hex escapes stay as written. In "%%41", the first '%' is kept and "%41"
    // still decodes. A '+' after '%' takes one hex digit: "%+A" is byte 0x0A. "%00" puts a NUL
    // inside the result, and "%C3%A9" yields raw bytes without any UTF-8 check.
    const std::pair<std::string, std::string> cases[] = {
        { "%41", "A" },
        { "a%4", "a%4" },
        { "a%", "a%" },
        { "%zz", "%zz" },
        { "%+A", "\n" },
        { "%+AB", "\nB" },
        { "%A+", "%A+" },
        { "%-1", "%-1" },
        { "%%41", "%A" },
        { "%2f%2F", "//" },
        { "%00", std::string(1, '\0') },
        { "%C3%A9", "\xc3\xa9" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(percent_decode_with_plus_escapes(in), out) << in;
}

TEST(MediaDecoding, TypeByExtension)
{
    // The extension after the last dot of the final component picks the type, ignoring case. A
    // name that only starts with a dot, ends in a dot or has none gets application/octet-stream,
    // as does a dot in a folder name. Some extensions share a type: MOV gives video/mp4, and opus
    // gives audio/ogg.
    const std::pair<std::string, std::string> cases[] = {
        { "/m/Song.MP3", "audio/mpeg" },
        { "/m/clip.MOV", "video/mp4" },
        { "/m/notes.txt", "application/octet-stream" },
        { "/m/.mp3", "application/octet-stream" },
        { "/m/a.b.flac", "audio/flac" },
        { "/m/noext", "application/octet-stream" },
        { "/m/dot.", "application/octet-stream" },
        { "/x.mp3/name", "application/octet-stream" },
        { "/m/x.opus", "audio/ogg" },
        { "/m/x.weba", "audio/webm" },
        { "/m/x.ogv", "video/ogg" },
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(media_type(path), type) << path;
}

// The link itself must be allowed; it is served as audio/mpeg while its target is served as
// octet-stream, so the type follows the name in the address.
TEST_F(MediaFiles, TypeComesFromTheRequestedName)
{
    std::string target = make("target.bin", 10);
    std::string link = m_dir + "/song.mp3";
    fs::create_symlink(target, link);
    allow_path(m_allowed, link);
    EXPECT_EQ(header(serve_media(media_url_of(link), std::nullopt, m_allowed), "content-type"), "audio/mpeg");
    EXPECT_EQ(
        header(serve_media(media_url_of(target), std::nullopt, m_allowed), "content-type"), "application/octet-stream");
}

// Each Result call succeeds with nothing, spawn_task drops the task and run_blocking returns
// false.
class NoHost : public Host {
public:
    Result<void> emit_all(std::string_view, std::string_view) override { return {}; }
    Result<void> open_window(const WindowOptions&) override { return {}; }
    Result<void> request_print(const std::string&) override { return {}; }
    void spawn_task(std::function<void()>) override { }
    bool run_blocking(std::function<void()>) override { return false; }
};

TEST_F(MediaFiles, MediaUrlCommand)
{
    Launch launch;
    Browsed browsed;
    Watchers watchers;
    NoHost host;
    CommandContext context { "media_url", "main", m_allowed, launch, browsed, watchers, host };
    auto call = [&](const std::string& path) { return media_url(DecodedArgs({ path }), context); };

    std::string song = make("My Song \xc3\xa9.mp3", 1);
    // The "/./" form must come back as the plain path's address, so the command normalises the
    // path before encoding it.
    std::string via_dots = m_dir + "/./My Song \xc3\xa9.mp3";
    Reply reply = call(via_dots);
    ASSERT_TRUE(std::holds_alternative<JsonReply>(reply));
    std::string expected = media_url_of(song);
    EXPECT_EQ(std::get<JsonReply>(reply).text, "\"" + expected + "\"");
    // The reply is JSON text, hence the quotes; the space becomes %20 and each byte of the
    // accented letter is escaped.
    EXPECT_TRUE(expected.ends_with("%2FMy%20Song%20%C3%A9.mp3")) << expected;

    // A path that was never allowed yields an ErrorReply instead of an address.
    make("closed.mp3", 1, false);
    Reply refused = call(m_dir + "/closed.mp3");
    ASSERT_TRUE(std::holds_alternative<ErrorReply>(refused));
    EXPECT_EQ(std::get<ErrorReply>(refused).message, "That file was not opened by you.");
}

TEST(MediaDecoding, UrlEncoding)
{
    // Only letters, digits and - _ ~ . stay as they are; every other byte, the slashes included,
    // is escaped in uppercase hex. An invalid byte is first replaced by U+FFFD, whose UTF-8 bytes
    // are then escaped.
    EXPECT_EQ(media_url_of("/home/ana/My Song.mp3"), "zorvmedia://localhost/%2Fhome%2Fana%2FMy%20Song.mp3");
    EXPECT_EQ(media_url_of("/a-b_c~d.E9"), "zorvmedia://localhost/%2Fa-b_c~d.E9");
    EXPECT_EQ(media_url_of("/\xc3\xa9%+?#"), "zorvmedia://localhost/%2F%C3%A9%25%2B%3F%23");
    EXPECT_EQ(media_url_of("/\xff"), "zorvmedia://localhost/%2F%EF%BF%BD");
}

} // namespace

namespace {

// Not part of the fixture, so this test makes and removes its own folder.
TEST(MediaScheme, HandlerAnswersFromTheRequestRecord)
{
    char pattern[] = "/tmp/zorv-scheme-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::string path = std::string(pattern) + "/a.wav";
    std::ofstream(path) << "RIFF";
    Allowed allowed;
    allow_path(allowed, path);
    // A HEAD request with a query still gets a body; "bytes=1-" on the four bytes "RIFF" yields
    // the last three with 206.
    SchemeRequest request { "HEAD", media_url_of(path) + "?t=1", "bytes=1-" };
    SchemeResponse response = serve_media_request(request, allowed);
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "IFF");
    fs::remove_all(pattern);
}

} // namespace
