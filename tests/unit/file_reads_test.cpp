/*
 * Tests the file-reading commands open_file, choose_file, read_range, peek_file and launch_file,
 * along with their helpers for the frame header, size wording and system error text. The FileReads
 * fixture keeps a scratch directory and a Harness of host states. Each of its helpers builds
 * positional DecodedArgs, takes a context named for the command, runs the command and settles the
 * reply into bytes or an error. Replies from open, choose and peek are frames: a length prefix, a
 * JSON header with path, name, dir and size, then the file's bytes, which split_frame takes apart.
 * Size caps are checked on sparse files so that no test has to write hundreds of megabytes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "file_reads.h"
#include "file_test_support.h"

using namespace zorv;
using namespace zorv::testing;

namespace {

// One mebibyte, 1048576 bytes. The caps checked below are whole multiples of it.
constexpr std::uint64_t MiB = 1ull << 20;

// Arguments are given by position, in the order the command's table declares them, and absent()
// stands for a key that was left out or was null.
DecodedArgs args(std::vector<ArgValue> values)
{
    return DecodedArgs(std::move(values));
}

ArgValue absent()
{
    return std::monostate {};
}

ArgValue n(std::uint64_t value)
{
    return value;
}

// Parses the JSON header of a settled frame, for checking single fields such as size.
nlohmann::json header_of(const Settled& settled)
{
    return nlohmann::json::parse(split_frame(settled.bytes).header);
}

// Repeats the letters a to z, so any slice shows where it was taken from: byte 26 is 'a' again.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

class FileReads : public ::testing::Test {
protected:
    // Each helper takes a fresh context named for its command and settles the reply, so a test
    // sees either the final bytes or the error text.
    Settled open(const std::string& path, ArgValue limit = absent(), ArgValue from_end = absent())
    {
        auto context = states.context("open_file");
        return settle(open_file(args({ path, limit, from_end }), context));
    }
    Settled choose(const std::string& path, ArgValue limit = absent())
    {
        auto context = states.context("choose_file");
        return settle(choose_file(args({ path, limit, absent() }), context));
    }
    Settled range(const std::string& path, std::uint64_t offset, std::uint64_t length)
    {
        auto context = states.context("read_range");
        return settle(read_range(args({ path, n(offset), n(length) }), context));
    }
    Settled peek(const std::string& path, ArgValue limit = absent())
    {
        auto context = states.context("peek_file");
        return settle(peek_file(args({ path, limit }), context));
    }
    // The reply itself, for caps on sparse files too large to be worth reading through.
    FileReply open_raw(const std::string& path, ArgValue limit = absent(), ArgValue from_end = absent())
    {
        auto context = states.context("open_file");
        Reply reply = open_file(args({ path, limit, from_end }), context);
        // An error reply is logged as a failure. The std::get below then throws
        // bad_variant_access, which gtest reports as a failure too.
        if (auto* error = std::get_if<ErrorReply>(&reply))
            ADD_FAILURE() << error->message;
        return std::get<FileReply>(std::move(reply));
    }
    // Writes the file and adds its path to the allowed set, as if the user had opened it.
    std::string allowed_file(const std::string& name, const std::string& bytes)
    {
        std::string path = dir.write(name, bytes);
        allow_path(states.allowed, path);
        return path;
    }

    ScratchDir dir;
    Harness states;
};

} // namespace

// The header is compact JSON with the keys in a fixed order. name and dir come from splitting the
// path at its last slash.
TEST(FileBytesFrame, HeaderIsCompactWithKeysInOrder)
{
    std::string header = file_bytes_header("/home/ann/notes.txt", 1234);
    EXPECT_EQ(header, R"({"path":"/home/ann/notes.txt","name":"notes.txt","dir":"/home/ann","size":1234})");
    // The header is 79 bytes long, and the prefix's first four bytes hold that length low byte
    // first, just as they hold 2 for "{}" below.
    EXPECT_EQ(header.size(), 79u);
    std::string prefix = frame_prefix(header);
    EXPECT_EQ(prefix.substr(0, 4), std::string("\x4F\x00\x00\x00", 4));
    EXPECT_EQ(prefix.substr(4), header);

    // For "/" both name and dir are empty.
    EXPECT_EQ(file_bytes_header("/", 0), R"({"path":"/","name":"","dir":"","size":0})");
    EXPECT_EQ(file_bytes_header("a\"b\\c\n\x01\xC3\xA9", 18446744073709551615ull),
        R"({"path":"a\"b\\c\n\u0001é","name":"a\"b\\c\n\u0001é","dir":"","size":18446744073709551615})");
    // Not UTF-8: the header cannot be JSON, and the frame falls back to an empty object.
    EXPECT_EQ(file_bytes_header("/tmp/\xFF.txt", 3), "{}");
    EXPECT_EQ(frame_prefix("{}"), std::string("\x02\x00\x00\x00{}", 6));
}

// Sizes below 1 GiB are written as whole MiB and larger ones as GiB with one decimal, both rounded
// half to even. For example, 3000000000 / 1073741824 is about 2.79, which gives "2.8 GB".
TEST(SizeText, WholeMegabytesThenGigabytesWithOneDecimal)
{
    // 1073741823, one byte under 1 GiB, still reads "1024 MB", so the switch to GB follows the
    // byte count and not the rounded value. 536870913 is one byte past 512 MiB and also reads "512
    // MB".
    const std::pair<std::uint64_t, const char*> cases[] = {
        { 0, "0 MB" }, { 536870912, "512 MB" }, { 536870913, "512 MB" }, { 629145600, "600 MB" },
        { 1073741823, "1024 MB" }, { 1073741824, "1.0 GB" },
        { 1342177280, "1.2 GB" }, // exactly 1.25: the tie goes to the even digit
        { 1476395008, "1.4 GB" }, // exactly 1.375
        { 1610612736, "1.5 GB" }, { 3000000000, "2.8 GB" }, { 5000000000, "4.7 GB" },
        { 2621440, "2 MB" }, // exactly 2.5
        { 3670016, "4 MB" }, // exactly 3.5
    };
    for (auto [bytes, text] : cases)
        EXPECT_EQ(size_text(bytes), text) << bytes;
}

// ENOENT and the two permission errors get sentences of their own. Other codes fall back to the
// system's message followed by the errno number, as in "(os error 20)".
TEST(ReadErrorText, SystemErrorsAsSentences)
{
    struct Case {
        int code;
        std::string text;
    };
    const Case cases[] = {
        { ENOENT, "That file is not there any more." },
        { ENOTDIR, "That file could not be read: Not a directory (os error 20)" },
        { EACCES, "Linux will not let this program read that file." },
        { EPERM, "Linux will not let this program read that file." },
        { EISDIR, "That file could not be read: Is a directory (os error 21)" },
        { EIO, "That file could not be read: Input/output error (os error 5)" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_error_text(c.code), c.text);
}

TEST_F(FileReads, WholeHeadAndTail)
{
    std::string bytes = pattern(1234);
    std::string path = allowed_file("notes.txt", bytes);

    Settled whole = open(path);
    // A whole regular file is answered by descriptor, and settle still turns the reply into the
    // frame's bytes.
    ASSERT_FALSE(whole.error) << *whole.error;
    EXPECT_TRUE(whole.by_descriptor);
    Frame frame = split_frame(whole.bytes);
    EXPECT_EQ(frame.bytes, bytes);
    // The frame size is the 4-byte prefix plus the header plus the 1234 file bytes.
    EXPECT_EQ(whole.bytes.size(), 4 + frame.header.size() + 1234);
    auto header = nlohmann::json::parse(frame.header);
    EXPECT_EQ(header["path"], path);
    EXPECT_EQ(header["name"], "notes.txt");
    EXPECT_EQ(header["dir"], dir.path());
    EXPECT_EQ(header["size"], 1234);

    struct Case {
        ArgValue limit;
        ArgValue from_end;
        std::string expected;
    };
    // A tail of 10 starts at 1234 - 10 = 1224. A limit larger than the file returns the whole
    // file, and from_end with no limit is also the whole file.
    const Case cases[] = {
        { n(0), absent(), "" },
        { n(0), true, "" },
        { n(10), absent(), bytes.substr(0, 10) },
        { n(10), false, bytes.substr(0, 10) },
        { n(10), true, bytes.substr(1224) },
        { n(5000), true, bytes },
        { n(5000), absent(), bytes },
        { absent(), true, bytes },
    };
    for (const Case& c : cases) {
        Settled settled = open(path, c.limit, c.from_end);
        ASSERT_FALSE(settled.error) << *settled.error;
        EXPECT_EQ(split_frame(settled.bytes).bytes, c.expected);
        EXPECT_EQ(header_of(settled)["size"], 1234) << "the size is the whole file's";
    }
}

TEST_F(FileReads, CapsOnSparseFiles)
{
    std::string big = dir.sparse("big.bin", 200 * MiB);
    allow_path(states.allowed, big);
    // A head or tail of 100000000 bytes is cut to 64 MiB, so the tail of a 200 MiB file starts at
    // 200 - 64 = 136 MiB.
    FileReply head = open_raw(big, n(100000000));
    EXPECT_EQ(head.offset, 0u);
    EXPECT_EQ(head.length, 64 * MiB);
    FileReply tail = open_raw(big, n(100000000), true);
    EXPECT_EQ(tail.offset, 200 * MiB - 64 * MiB);
    EXPECT_EQ(tail.length, 64 * MiB);

    std::string exact = dir.sparse("exact.bin", 536870912);
    allow_path(states.allowed, exact);
    // Exactly 512 MiB, 536870912 bytes, is the largest file read whole.
    EXPECT_EQ(open_raw(exact).length, 536870912u);

    // One byte over the 512 MiB limit is refused, and the message gives the size as size_text
    // words it, so 536870913 bytes still reads "512 MB".
    const std::pair<std::uint64_t, const char*> too_large[] = { { 536870913, "512 MB" }, { 3000000000, "2.8 GB" } };
    for (auto [size, text] : too_large) {
        std::string path = dir.sparse("over.bin", size);
        allow_path(states.allowed, path);
        EXPECT_EQ(open(path).error,
            std::string("That file is ") + text
                + ". Zorv reads a document into memory to show it,              and will not read one larger than 512 "
                  "MB.");
        // A head of the same file is fine.
        EXPECT_EQ(open_raw(path, n(10)).length, 10u);
    }
}

TEST_F(FileReads, GrowingFileStaysWithinTheReportedSize)
{
    std::string path = allowed_file("growing.log", "0123456789");
    // The reply fixes its length at the 10 bytes the file held when it was opened.
    FileReply reply = open_raw(path);
    dir.write("growing.log", std::string(100, 'x'));
    EXPECT_EQ(reply.length, 10u);
    // The file was rewritten before settling, so the bytes come from the new content, yet no more
    // than the 10 reported bytes are read.
    Settled settled = settle(std::move(reply));
    EXPECT_EQ(split_frame(settled.bytes).bytes, std::string(10, 'x'));
}

// Pseudo-files report no size and still hold bytes: they are read to their end (within the
// command's cap) and measured by what was read.
TEST_F(FileReads, FilesThatReportNoSizeAreReadToTheirEnd)
{
    // This file is used because stat reports its size as 0 while reading it yields text. The
    // asserts below check both of these before the test relies on them.
    const std::string path = "/proc/version";
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 20u);
    struct stat status { };
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    ASSERT_EQ(status.st_size, 0);

    Settled chosen = choose(path);
    ASSERT_FALSE(chosen.error) << *chosen.error;
    EXPECT_FALSE(chosen.by_descriptor) << "no slice of the descriptor could be announced up front";
    EXPECT_EQ(split_frame(chosen.bytes).bytes, bytes);
    // With no reported size, the header's size is the number of bytes that were actually read.
    EXPECT_EQ(header_of(chosen)["size"], bytes.size());

    struct Case {
        ArgValue limit, from_end;
        std::string expected;
    };
    const Case cases[] = {
        { absent(), absent(), bytes },
        { n(10), absent(), bytes.substr(0, 10) },
        { n(10), true, bytes.substr(bytes.size() - 10) },
        { n(0), absent(), "" },
    };
    for (const Case& c : cases) {
        Settled settled = open(path, c.limit, c.from_end);
        ASSERT_FALSE(settled.error) << *settled.error;
        EXPECT_EQ(split_frame(settled.bytes).bytes, c.expected);
        EXPECT_EQ(header_of(settled)["size"], bytes.size()) << "the size is what the whole file gave";
    }
    // A peek with a limit of 5 returns 5 bytes, yet the header still gives the full read length.
    Settled peeked = peek(path, n(5));
    EXPECT_EQ(split_frame(peeked.bytes).bytes, bytes.substr(0, 5));
    EXPECT_EQ(header_of(peeked)["size"], bytes.size());

    EXPECT_EQ(range(path, 0, 10).bytes, bytes.substr(0, 10));
    EXPECT_EQ(range(path, 10, 1000).bytes, bytes.substr(10));
    EXPECT_EQ(range(path, 1000, 10).bytes, "");
    // An offset at the largest u64 gives no bytes.
    EXPECT_EQ(range(path, 18446744073709551615ull, 10).bytes, "");
}

TEST_F(FileReads, AccessIsTestedFirst)
{
    // The allowed set is checked before the file is touched, so a path that was never allowed is
    // refused even though the file exists.
    std::string never = dir.write("never.txt", "secret");
    EXPECT_EQ(open(never).error, "That file was not opened by you.");
    EXPECT_EQ(range(never, 0, 1).error, "That file was not opened by you.");

    std::string path = allowed_file("gone.txt", "here");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // An allowed path whose file was deleted gets the same refusal as a path never allowed, and
    // not the "not there any more" wording.
    EXPECT_EQ(open(path).error, "That file was not opened by you.");
    EXPECT_EQ(range(path, 0, 1).error, "That file was not opened by you.");
    dir.write("gone.txt", "back");
    // Once a file appears again at the allowed path it reads normally, so the allowance follows
    // the path and not the deleted file.
    EXPECT_EQ(split_frame(open(path).bytes).bytes, "back");
}

TEST_F(FileReads, FoldersAndOtherKinds)
{
    std::string folder = dir.folder("docs");
    allow_path(states.allowed, folder);
    EXPECT_EQ(open(folder).error, "That is a folder.");
    EXPECT_EQ(open(folder, n(10)).error, "That is a folder.");
    EXPECT_EQ(open(folder, n(10), true).error, "That is a folder.");
    // A range has no folder test of its own; the read fails with the system's words.
    EXPECT_EQ(range(folder, 0, 10).error, "That file could not be read: Is a directory (os error 21)");

    // A pipe put where an allowed file was must not hold the thread in open().
    std::string path = allowed_file("swapped.txt", "text");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    Settled settled = open(path);
    ASSERT_FALSE(settled.error) << *settled.error;
    // With no writer on the pipe, the read yields no bytes and no error.
    EXPECT_EQ(split_frame(settled.bytes).bytes, "");
}

TEST_F(FileReads, ReadRange)
{
    std::string bytes = pattern(50);
    std::string path = allowed_file("fifty.bin", bytes);
    struct Case {
        std::uint64_t offset, length;
        std::string expected;
    };
    // Ranges are clipped to the file: 10 + 100 yields bytes 10 to 49, and any offset at or past 50
    // yields nothing, even when both values are the largest u64.
    const Case cases[] = {
        { 0, 50, bytes },
        { 10, 100, bytes.substr(10) },
        { 49, 1, bytes.substr(49) },
        { 0, 0, "" },
        { 50, 10, "" },
        { 1000, 10, "" },
        { 18446744073709551615ull, 18446744073709551615ull, "" },
    };
    for (const Case& c : cases) {
        Settled settled = range(path, c.offset, c.length);
        ASSERT_FALSE(settled.error) << *settled.error;
        EXPECT_EQ(settled.bytes, c.expected) << c.offset << "+" << c.length;
    }

    std::string big = dir.sparse("big.bin", 100 * MiB);
    allow_path(states.allowed, big);
    auto context = states.context("read_range");
    // A range of 100000000 bytes is capped at 64 MiB like open's head. Its prefix is empty because
    // a range carries bare bytes without a frame.
    Reply reply = read_range(args({ big, n(0), n(100000000) }), context);
    ASSERT_TRUE(std::holds_alternative<FileReply>(reply));
    EXPECT_EQ(std::get<FileReply>(reply).length, 64 * MiB);
    EXPECT_EQ(std::get<FileReply>(reply).prefix, "");
}

TEST_F(FileReads, ChooseFile)
{
    std::string folder = dir.folder("docs");
    // A folder, a device, a missing path and an empty path are each refused, and none of them is
    // added to the allowed set.
    for (const std::string& path : { folder, std::string("/dev/null"), dir / "missing.txt", std::string() }) {
        EXPECT_EQ(choose(path).error, "That is not a file.") << path;
        EXPECT_FALSE(is_allowed(states.allowed, path)) << path;
    }

    std::string real = dir.write("real.pdf", "pdf bytes");
    std::string link = dir / "link.pdf";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    // Choosing through a link allows the target's real path, while the header keeps the name as it
    // was sent.
    Settled chosen = choose(link);
    ASSERT_FALSE(chosen.error) << *chosen.error;
    EXPECT_EQ(header_of(chosen)["name"], "link.pdf") << "the name is the link's, not its target's";
    EXPECT_TRUE(is_allowed(states.allowed, real));

    // Too large to read whole, but allowed from then on.
    std::string huge = dir.sparse("huge.iso", 600 * MiB);
    // A file too large to read whole is refused with its size in words, yet it is still allowed,
    // so later heads and ranges of it work.
    EXPECT_EQ(choose(huge).error.value_or("").rfind("That file is 600 MB.", 0), 0u);
    EXPECT_TRUE(is_allowed(states.allowed, huge));

    std::string gib = dir.sparse("gib.bin", 1ull << 30);
    auto context = states.context("choose_file");
    // With a 64 MiB limit the 1 GiB file is answered with its head, while the header reports all
    // 1073741824 bytes. substr(4) skips the length prefix.
    Reply reply = choose_file(args({ gib, n(64 * MiB), absent() }), context);
    ASSERT_TRUE(std::holds_alternative<FileReply>(reply));
    auto& file = std::get<FileReply>(reply);
    EXPECT_EQ(file.length, 64 * MiB);
    EXPECT_EQ(nlohmann::json::parse(file.prefix.substr(4))["size"], 1073741824);
    // The range past the head is allowed because choose_file allowed the path, and a sparse file
    // reads as zero bytes.
    EXPECT_EQ(range(gib, 64 * MiB, 10).bytes, std::string(10, '\0'));
}

TEST_F(FileReads, PathsAsTheyWereSent)
{
    std::string path = allowed_file("notes.txt", "hello");
    // The path is echoed exactly as sent, "/./" included, while name and dir come out as the plain
    // file name and folder.
    Settled dotted = open(dir.path() + "/./notes.txt");
    auto header = header_of(dotted);
    EXPECT_EQ(header["path"], dir.path() + "/./notes.txt");
    EXPECT_EQ(header["name"], "notes.txt");
    EXPECT_EQ(header["dir"], dir.path());

    std::string before = std::filesystem::current_path();
    // A bare relative name has an empty dir. The old working directory is restored before any
    // assert, so a failed check cannot leave it changed.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    Settled relative = open("notes.txt");
    ASSERT_EQ(::chdir(before.c_str()), 0);
    ASSERT_FALSE(relative.error) << *relative.error;
    EXPECT_EQ(split_frame(relative.bytes).header, R"({"path":"notes.txt","name":"notes.txt","dir":"","size":5})");
}

TEST_F(FileReads, PeekRules)
{
    std::string listed = dir.folder("listed");
    dir.folder("listed/sub");
    // browsed holds canonical folder paths. A file directly inside a browsed folder may be peeked,
    // but a file in one of its subfolders may not.
    states.browsed.insert(*canonical_path(listed));
    std::string in_listed = dir.write("listed/photo.jpg", pattern(100));
    std::string in_sub = dir.write("listed/sub/deep.jpg", "deep");
    std::string opened = allowed_file("opened.jpg", pattern(30));

    Settled allowed = peek(opened, n(10));
    ASSERT_FALSE(allowed.error) << *allowed.error;
    EXPECT_EQ(split_frame(allowed.bytes).bytes, pattern(10));

    // Admitted only by its folder: the head travels as memory, never as the file's descriptor.
    Settled browsed = peek(in_listed, n(10));
    ASSERT_FALSE(browsed.error) << *browsed.error;
    EXPECT_FALSE(browsed.by_descriptor);
    EXPECT_EQ(split_frame(browsed.bytes).bytes, pattern(10));
    EXPECT_EQ(header_of(browsed)["size"], 100);

    EXPECT_EQ(peek(in_sub).error, "That file is not in a folder you have open.");
    EXPECT_EQ(peek(dir.write("elsewhere.jpg", "x")).error, "That file is not in a folder you have open.");
    EXPECT_EQ(peek(listed + "/deleted.jpg").error, "That file is not there any more.");
    // A trailing "/" or "/." after a regular file fails in the system call with ENOTDIR, and the
    // error uses the fallback wording.
    EXPECT_EQ(peek(in_listed + "/").error, "That file could not be read: Not a directory (os error 20)");
    EXPECT_EQ(peek(in_listed + "/.").error, "That file could not be read: Not a directory (os error 20)");
    // A subfolder named with a trailing slash gets past the listing check but is refused as a
    // folder.
    EXPECT_EQ(peek(listed + "/sub/").error, "That is a folder.");
    // An entry that is a link is read as the listing shows it: whatever it points to.
    ASSERT_EQ(::symlink(in_sub.c_str(), (listed + "/link.jpg").c_str()), 0);
    EXPECT_EQ(split_frame(peek(listed + "/link.jpg").bytes).bytes, "deep");
    // A path holding a NUL fails with the generic read-error wording, so only the start of the
    // message is checked.
    EXPECT_EQ(
        peek(listed + "/x" + std::string("\0y", 2)).error.value_or("").rfind("That file could not be read: ", 0), 0u);

    // A peek without a limit is capped at 8 MiB, and a larger limit is cut to the same cap. The
    // header still reports 20971520 bytes, which is 20 MiB.
    std::string big = dir.sparse("listed/big.tif", 20 * MiB);
    Settled capped = peek(big);
    ASSERT_FALSE(capped.error) << *capped.error;
    EXPECT_EQ(split_frame(capped.bytes).bytes.size(), 8 * MiB);
    EXPECT_EQ(header_of(capped)["size"], 20971520);
    EXPECT_EQ(split_frame(peek(big, n(4 * MiB)).bytes).bytes.size(), 4 * MiB);
    EXPECT_EQ(split_frame(peek(big, n(100 * MiB)).bytes).bytes.size(), 8 * MiB);
}

TEST_F(FileReads, PermissionRefusals)
{
    // Mode bits do not stop root, so the refusals below could not happen under root.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    std::string locked = allowed_file("locked.txt", "x");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // With mode 0 the open is refused with the permission sentence.
    EXPECT_EQ(open(locked).error, "Linux will not let this program read that file.");
    // The status is still told first: past the end is no bytes, and a folder is a folder.
    EXPECT_EQ(range(locked, 0, 1).error, "Linux will not let this program read that file.");
    EXPECT_EQ(range(locked, 5, 1).bytes, "");
    std::string shut = dir.folder("shut");
    allow_path(states.allowed, shut);
    ASSERT_EQ(::chmod(shut.c_str(), 0), 0);
    // A folder with mode 0 is still reported as a folder and not as a permission refusal.
    EXPECT_EQ(open(shut).error, "That is a folder.");

    std::string folder = dir.folder("closed");
    std::string inside = allowed_file("closed/in.txt", "x");
    // Mode 0600 removes search permission from the folder, so the allowed file inside it is
    // refused as not opened.
    ASSERT_EQ(::chmod(folder.c_str(), 0600), 0);
    EXPECT_EQ(open(inside).error, "That file was not opened by you.");
    // Restores search permission on the folder, which was removed only for the check above.
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
}

TEST_F(FileReads, LaunchFileIsHandedOutOnce)
{
    // The launch path is recorded for the window labelled main. A context for any other label gets
    // null, and main gets the name once as a JSON string with its quotes escaped, then null.
    states.launch.record("main", "notes \"1\".txt");
    auto other = states.context("launch_file", "zorv-2");
    EXPECT_EQ(settle(launch_file(args({}), other)).json, "null");
    auto context = states.context("launch_file", "main");
    EXPECT_EQ(settle(launch_file(args({}), context)).json, R"("notes \"1\".txt")");
    EXPECT_EQ(settle(launch_file(args({}), context)).json, "null");
}
