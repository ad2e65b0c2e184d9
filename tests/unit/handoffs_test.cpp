/*
 * Tests the desktop hand-offs. file_uri is checked by decoding what it produces with GLib's URI
 * parser. show_in_folder runs through CommandCalls against shell scripts standing in for dbus-send
 * and xdg-open. The commands that have nothing to do on Linux are checked for their immediate
 * replies. The fixture makes its bin folder the whole PATH, so only the fake programs are found,
 * and it captures the start environment before setting the media token, which one test expects not
 * to reach the started program.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <glib.h>

#include "access.h"
#include "child_env.h"
#include "command_calls.h"
#include "handoffs.h"
#include "media_wire.h"

using namespace zorv;
using zorv::fakes::CommandCalls;
namespace fs = std::filesystem;

namespace {

// A folder of files to show and a bin folder that is the whole PATH, holding fake desktop
// programs that record their arguments, one a line, and their media token.
class ShowInFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/show-in-folder-XXXXXX";
        m_root = ::mkdtemp(pattern);
        m_bin = m_root / "bin";
        m_files = m_root / "files";
        fs::create_directories(m_bin);
        fs::create_directories(m_files);
        // Saved so TearDown can put PATH back after SetUp replaces it with the bin folder alone.
        if (const char* path = std::getenv("PATH"))
            m_saved_path = path;
        // As the program does at its start: what the host sets afterwards stays its own.
        capture_start_environment({});
        ::setenv("PATH", m_bin.c_str(), 1);
        ::setenv(media_wire::token_variable, "secret", 1);
    }
    void TearDown() override
    {
        ::setenv("PATH", m_saved_path.c_str(), 1);
        ::unsetenv(media_wire::token_variable);
        fs::remove_all(m_root);
    }

    void fake_program(const std::string& name, int exit_code)
    {
        fs::path script = m_bin / name;
        // The script records its token (or the word unset), its pid and its arguments one per
        // line. The arguments go to a temporary file that is then moved into place, so arguments()
        // never reads half a file. mv is named by absolute path because PATH holds only the bin
        // folder.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "echo \"${" << media_wire::token_variable << "-unset}\" > \"$0.token\"\n"
                              << "echo $$ > \"$0.pid\"\n"
                              << "printf '%s\\n' \"$@\" > \"$0.args.tmp\" && /bin/mv \"$0.args.tmp\" \"$0.args\"\n"
                              << "exit " << exit_code << "\n";
        // owner_all includes the execute bit the script needs; exit_code lets a test choose
        // whether the program fails.
        fs::permissions(script, fs::perms::owner_all);
    }

    std::string opened(const std::string& name)
    {
        fs::path file = m_files / name;
        std::ofstream(file) << "x";
        // Only paths registered here are accepted by show_in_folder.
        allow_path(m_calls.allowed(), file);
        return file;
    }

    std::string show(const std::string& path)
    {
        nlohmann::json arguments = { { "path", path } };
        // The replace handler turns bytes that are not UTF-8 into U+FFFD instead of throwing, so
        // the test with such a name passes an ASCII symlink instead.
        return m_calls.text("show_in_folder", arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    // The arguments a fake program was started with; waits for a program nothing waits on.
    std::string arguments(const std::string& name)
    {
        fs::path file = m_bin / (name + ".args");
        // Polls up to 500 times at 10 ms, about five seconds; if the file never appears the text
        // is empty.
        for (int i = 0; i < 500 && !fs::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string show_items(const std::string& uri)
    {
        // dbus-send's expected arguments, one a line, with the URI as the only array element.
        return "--session\n--print-reply\n--dest=org.freedesktop.FileManager1\n/org/freedesktop/FileManager1\n"
               "org.freedesktop.FileManager1.ShowItems\narray:string:"
            + uri + "\nstring:\n";
    }

    CommandCalls m_calls;
    fs::path m_root, m_bin, m_files;
    std::string m_saved_path;
};

// The file manager reads the URI back with a URI parser: each path must come back byte for byte,
// and no comma may be left for dbus-send to split the array at.
TEST(FileUri, ReadsBackAsThePathsBytes)
{
    const std::string paths[] = {
        "/",
        "/home/ann/notes.txt",
        "/d/a#b.txt",
        "/d/a%20b.txt",
        "/d/100% done.txt",
        "/d/why?.txt",
        "/d/a,b;c=d&e+f@g:h!$'()*[]{}|^`<>\\\"",
        "/d/caf\xc3\xa9 \xf0\x9f\x8e\xb5",
        "/d/not utf-8 \xff\xe2\x82",
        "/d/tab\tnew\nline\x7f",
        "/d/-._~",
    };
    for (const std::string& path : paths) {
        std::string uri = file_uri(path);
        EXPECT_TRUE(uri.starts_with("file:///")) << uri;
        // A comma would split dbus-send's array:string argument.
        EXPECT_EQ(uri.find(','), std::string::npos) << uri;
        GError* error = nullptr;
        gchar* back = g_filename_from_uri(uri.c_str(), nullptr, &error);
        ASSERT_TRUE(back) << uri << ": " << (error ? error->message : "");
        EXPECT_EQ(std::string(back), path) << uri;
        g_free(back);
    }
    EXPECT_EQ(file_uri("/d/a b#c.txt"), "file:///d/a%20b%23c.txt");
}

TEST_F(ShowInFolder, AsksTheFileManagerWithTheCanonicalEncodedUri)
{
    fake_program("dbus-send", 0);
    fake_program("xdg-open", 0);
    std::string file = opened("a b#c%20,\xff.txt");
    // The link plus a ::member suffix must resolve to the target with the suffix dropped. a
    // b#c%20,\xff.txt encodes as a%20b%23c%2520%2C%FF.txt: the existing %20 becomes %2520 because
    // its % is escaped as %25.
    fs::create_symlink(file, m_root / "link");

    EXPECT_EQ(show((m_root / "link").string() + "::member/inside.xml"), "null");
    EXPECT_EQ(arguments("dbus-send"), show_items(file_uri(m_files.string()) + "/a%20b%23c%2520%2C%FF.txt"));
    std::ifstream token(m_bin / "dbus-send.token");
    std::string seen;
    std::getline(token, seen);
    EXPECT_EQ(seen, "unset");
    // xdg-open runs only when dbus-send fails.
    EXPECT_FALSE(fs::exists(m_bin / "xdg-open.args"));
}

TEST_F(ShowInFolder, OpensTheFolderWhenTheFileManagerDoesNotAnswer)
{
    // dbus-send exiting 1 sends the folder to xdg-open; xdg-open's exit code 3 still leaves the
    // reply null.
    fake_program("dbus-send", 1);
    fake_program("xdg-open", 3);
    std::string file = opened("doc.txt");
    EXPECT_EQ(show(file), "null");
    EXPECT_EQ(arguments("xdg-open"), m_files.string() + "\n");

    // Nothing waits for xdg-open, yet it must not stay behind as a zombie.
    std::string pid;
    std::ifstream(m_bin / "xdg-open.pid") >> pid;
    bool gone = false;
    // A zombie keeps its /proc entry, so the entry vanishing within about five seconds shows the
    // process was reaped.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !fs::exists("/proc/" + pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);

    // A missing dbus-send falls back the same way; the old args file is removed so arguments()
    // waits for the new run.
    fs::remove(m_bin / "dbus-send");
    fs::remove(m_bin / "xdg-open.args");
    EXPECT_EQ(show(file), "null");
    EXPECT_EQ(arguments("xdg-open"), m_files.string() + "\n");
}

TEST_F(ShowInFolder, WithoutEitherProgramTheSystemErrorIsTheReply)
{
    std::string file = opened("doc.txt");
    // With neither program present, the reply carries the system's error text and number.
    EXPECT_EQ(show(file), "error: No such file or directory (os error 2)");
}

TEST_F(ShowInFolder, RefusesFilesNotOpened)
{
    fake_program("dbus-send", 0);
    std::string file = opened("gone.txt");
    fs::remove(file);
    // A member part alone, a file opened and since removed, a file never opened, and an empty path
    // are all refused before any program starts.
    for (const std::string& path : { std::string("::") + file, file, (m_files / "never.txt").string(), std::string() })
        EXPECT_EQ(show(path), "error: not a file Zorv opened") << path;
    EXPECT_FALSE(fs::exists(m_bin / "dbus-send.args"));
}

TEST(DesktopHandOffs, AnswerAtOnceAfterDecoding)
{
    CommandCalls calls;
    struct Row {
        const char* name;
        const char* arguments;
        std::string reply;
    };
    const std::string sentence
        = "error: On Linux, the program that opens a type is chosen in the file manager: Open With Other Application.";
    // Valid arguments give fixed answers, while a missing or mistyped key names the key and the
    // command.
    const Row rows[] = {
        { "file_properties", R"({"path":"/"})", "error: not on this system" },
        { "file_properties", "{}",
            "error: invalid args `path` for command `file_properties`: command file_properties missing required key "
            "path" },
        { "network_list", R"({"path":"\\\\srv"})",
            R"({"path":"\\\\srv","parent":null,"entries":[],"error":"not on this system"})" },
        { "network_list", R"({"path":"é"})",
            R"({"path":"é","parent":null,"entries":[],"error":"not on this system"})" },
        { "assoc_read", R"({"exts":[]})", "[]" },
        { "assoc_read", R"({"exts":["pdf","docx"]})", "[]" },
        { "assoc_read", R"({"exts":"pdf"})", "error: invalid args `exts` for command `assoc_read`: " },
        { "assoc_write", R"({"all":[]})",
            "error: invalid args `want` for command `assoc_write`: command assoc_write missing required key want" },
        { "assoc_write", R"({"want":["pdf"],"all":[1]})", "error: invalid args `all` for command `assoc_write`: " },
        { "assoc_write", R"({"want":[],"all":[]})", sentence },
        { "assoc_write", R"({"want":["pdf"],"all":["pdf","x"]})", sentence },
    };
    for (const Row& row : rows) {
        std::string reply = calls.text(row.name, row.arguments);
        // Mismatch descriptions are the reader's own words: only their prefix is fixed.
        if (row.reply.back() == ' ')
            EXPECT_EQ(reply.substr(0, row.reply.size()), row.reply) << row.name << " " << row.arguments;
        else
            EXPECT_EQ(reply, row.reply) << row.name << " " << row.arguments;
    }
}

} // namespace
