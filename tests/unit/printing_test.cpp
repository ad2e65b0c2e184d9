/*
 * Tests the printing commands and their JSON. This covers reading print options (Wanted) from an
 * object or an array, writing printer records, and choosing a fallback paper from the locale
 * variables. It also drives the printers, print_run, print_preview and printer_preferences
 * commands through CommandCalls and its fake host. Table rows pair an options text with
 * read_wanted's result written back by write_wanted, and check that check_wanted returns empty
 * text exactly when reading succeeds. The command tests show printers giving no printers with a
 * locale-based fallback, print_run queuing a print for the calling window, and preview and
 * preferences doing nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "command_calls.h"
#include "printing.h"

using namespace zorv;
using zorv::fakes::CommandCalls;
using zorv::fakes::reply_text;

namespace {

// The written form of default options: every key is present, paper is null and copies is 0.
constexpr const char* s_defaults
    = R"({"deviceName":"","toPdf":false,"sourceFile":false,"paper":null,"landscape":false,)"
      R"("pageRanges":"","copies":0,"colour":false,"collate":false,"sides":""})";

// The key is the text up to and including the first colon. Its value in the defaults runs to the
// next comma or closing brace and is replaced with the given text, so with(R"("copies":-3)") turns
// "copies":0 into "copies":-3.
std::string with(const std::string& changed)
{
    // The defaults with one key's written form replaced, e.g. with(R"("copies":-3)").
    std::string out = s_defaults;
    std::string key = changed.substr(0, changed.find(':') + 1);
    auto at = out.find(key);
    auto end = out.find_first_of(",}", at + key.size());
    if (out[at + key.size()] == '{')
        end = out.find('}', at) + 1;
    out.replace(at, end - at, changed);
    return out;
}

struct WantedCase {
    std::string options;
    std::string read; // the Wanted as written back; empty when the options must fail
};

class WantedReading : public ::testing::TestWithParam<WantedCase> { };

TEST_P(WantedReading, ReadsOrFails)
{
    const WantedCase& row = GetParam();
    // An empty read marks a row whose options must be refused.
    auto wanted = read_wanted(nlohmann::json::parse(row.options));
    if (row.read.empty()) {
        EXPECT_FALSE(wanted.ok()) << row.options;
        // check_wanted must agree with read_wanted, giving a non-empty message exactly when
        // reading fails.
        EXPECT_FALSE(check_wanted(nlohmann::json::parse(row.options)).empty());
    } else {
        ASSERT_TRUE(wanted.ok()) << row.options << ": " << wanted.error().message;
        EXPECT_EQ(write_wanted(*wanted), row.read);
        EXPECT_EQ(check_wanted(nlohmann::json::parse(row.options)), "");
    }
}

const std::string s_a4 = R"("paper":{"id":"ISOA4","w":210000,"h":297000})";

// Per the rows, unknown keys are ignored and the top level must be an object or an array. Only
// paper may be null. copies must be a JSON integer within the 32-bit signed range, so 2.0, 1e2 and
// "2" fail. paper is an object with id, w and h in any order (extra keys ignored) or an array of
// exactly three values. The array form is positional in the order of the written keys, and a
// shorter array leaves the rest at their defaults.
INSTANTIATE_TEST_SUITE_P(Table, WantedReading,
    ::testing::Values(WantedCase { "{}", s_defaults }, WantedCase { "[]", s_defaults },
        WantedCase { R"({"deviceName":"x","unknown":1})", with(R"("deviceName":"x")") },
        WantedCase { R"({"deviceName":null})", "" }, WantedCase { R"({"toPdf":1})", "" },
        WantedCase { R"({"landscape":null})", "" }, WantedCase { R"({"sides":5})", "" },
        WantedCase { R"({"copies":-3})", with(R"("copies":-3)") },
        WantedCase { R"({"copies":2147483647})", with(R"("copies":2147483647)") },
        WantedCase { R"({"copies":-2147483648})", with(R"("copies":-2147483648)") },
        WantedCase { R"({"copies":2147483648})", "" }, WantedCase { R"({"copies":-2147483649})", "" },
        WantedCase { R"({"copies":1.5})", "" }, WantedCase { R"({"copies":2.0})", "" },
        WantedCase { R"({"copies":1e2})", "" }, WantedCase { R"({"copies":"2"})", "" },
        WantedCase { R"({"copies":null})", "" }, WantedCase { R"({"paper":null})", s_defaults },
        WantedCase { R"({"paper":{"h":297000,"id":"ISOA4","w":210000,"extra":[1]}})", with(s_a4) },
        WantedCase { R"({"paper":["ISOA4",210000,297000]})", with(s_a4) },
        WantedCase { R"({"paper":{"id":"X","w":-1,"h":9223372036854775807}})",
            with(R"("paper":{"id":"X","w":-1,"h":9223372036854775807})") },
        WantedCase { R"({"paper":{"id":"ISOA4","w":210000}})", "" }, WantedCase { R"({"paper":["ISOA4",210000]})", "" },
        WantedCase { R"({"paper":["ISOA4",210000,297000,0]})", "" },
        WantedCase { R"({"paper":{"id":"X","w":9223372036854775808,"h":1}})", "" },
        WantedCase { R"({"paper":{"id":"X","w":1.0,"h":1}})", "" },
        WantedCase { R"({"paper":{"id":null,"w":1,"h":1}})", "" }, WantedCase { R"({"paper":"ISOA4"})", "" },
        WantedCase { R"(["p",true,true,["A5",148000,210000],true,"1-4, 7",3,true,true,"longEdge"])",
            R"({"deviceName":"p","toPdf":true,"sourceFile":true,"paper":{"id":"A5","w":148000,"h":210000},)"
            R"("landscape":true,"pageRanges":"1-4, 7","copies":3,"colour":true,"collate":true,"sides":"longEdge"})" },
        WantedCase { R"(["",false,false,null])", s_defaults }, WantedCase { "[null]", "" },
        WantedCase { "[1,2,3,4,5,6,7,8,9,10,11]", "" }, WantedCase { R"(["","","","","","","","","","",""])", "" },
        WantedCase { R"("x")", "" }, WantedCase { "5", "" }, WantedCase { "true", "" }, WantedCase { "null", "" }));

TEST(PaperReading, NullIsNoPaper)
{
    // A null paper reads successfully as no paper at all.
    auto paper = read_paper(nullptr);
    ASSERT_TRUE(paper.ok());
    EXPECT_FALSE(paper->has_value());
}

TEST(PrintRecords, WrittenCompactInOrderWithOptionalKeysLeftOut)
{
    Printer printer { "lp0", "Office \"A\"", true, { "OneSided" }, { "Monochrome", "Color" }, false, -1, "ISOA4",
        { { "ISOA4", 210000, 297000 }, { "Neg", -5, 0 } } };
    // Keys come out in a fixed order with no spaces, and negative sizes and a maxCopies of -1 are
    // written as they are.
    EXPECT_EQ(write_printer(printer),
        R"({"name":"lp0","display":"Office \"A\"","isDefault":true,"duplex":["OneSided"],"colour":["Monochrome","Color"],)"
        R"("collate":false,"maxCopies":-1,"defPaper":"ISOA4","papers":[{"id":"ISOA4","w":210000,"h":297000},)"
        R"({"id":"Neg","w":-5,"h":0}]})");
    // fallbackPaper is always written, while native is written only when true.
    EXPECT_EQ(write_printers({ {}, "ISOA4", false }), R"({"printers":[],"fallbackPaper":"ISOA4"})");
    EXPECT_EQ(write_printers({ { printer }, "ISOA4", true }).substr(0, 22), R"({"printers":[{"name":")");
    EXPECT_EQ(write_printers({ {}, "NorthAmericaLetter", true }),
        R"({"printers":[],"fallbackPaper":"NorthAmericaLetter","native":true})");
    // reason and saved are written only when they are set.
    EXPECT_EQ(write_done({ true, {}, {} }), R"({"ok":true})");
    EXPECT_EQ(write_done({ false, "Cancelled", {} }), R"({"ok":false,"reason":"Cancelled"})");
    EXPECT_EQ(write_done({ true, {}, "/tmp/a.pdf" }), R"({"ok":true,"saved":"/tmp/a.pdf"})");
}

struct LocaleCase {
    std::optional<std::string_view> lc_paper, lc_all, lang;
    const char* paper;
};

class LocalePaper : public ::testing::TestWithParam<LocaleCase> { };

TEST_P(LocalePaper, ChoosesTheFallbackPaper)
{
    const LocaleCase& row = GetParam();
    EXPECT_EQ(paper_for_locale(row.lc_paper, row.lc_all, row.lang), row.paper)
        << row.lc_paper.value_or("-") << " " << row.lc_all.value_or("-") << " " << row.lang.value_or("-");
}

constexpr std::nullopt_t unset = std::nullopt;
constexpr const char* letter = "NorthAmericaLetter";
constexpr const char* a4 = "ISOA4";

// Per the rows, LC_PAPER is tried first, then LC_ALL, then LANG. An empty value or exactly "C" or
// "POSIX" passes on to the next variable, but "c" and "C.UTF-8" do not and give A4. Letter comes
// from language and territory pairs such as en_US, fr_CA, es_PR and es_MX, matched in any case
// with _ or - and ended by '.', '@' or the end of the value. "en_USA", "en_US_POSIX" and ".en_US"
// give A4.
INSTANTIATE_TEST_SUITE_P(Table, LocalePaper,
    ::testing::Values(LocaleCase { "en_US.UTF-8", unset, unset, letter },
        LocaleCase { "de_DE@euro", "en_US", "en_US", a4 }, LocaleCase { "EN_us", unset, unset, letter },
        LocaleCase { "en-US", unset, unset, letter }, LocaleCase { "es_PR@x.y", unset, unset, letter },
        LocaleCase { "fr_CA", unset, unset, letter }, LocaleCase { "fr_FR", unset, unset, a4 },
        LocaleCase { unset, "C", "fr_CA.utf8", letter }, LocaleCase { "POSIX", "", "es_MX", letter },
        LocaleCase { "C.UTF-8", "en_US", "en_US", a4 }, LocaleCase { "c", unset, "en_US", a4 },
        LocaleCase { unset, unset, "en", a4 }, LocaleCase { unset, unset, "en_US_POSIX", a4 },
        LocaleCase { unset, unset, "en_USA", a4 }, LocaleCase { ".en_US", "en_US", "en_US", a4 },
        LocaleCase { "@en_US", unset, unset, a4 }, LocaleCase { unset, unset, unset, a4 },
        LocaleCase { "", "", "", a4 }, LocaleCase { "en_US\xff", unset, unset, a4 },
        LocaleCase { "\xff", unset, "en_US", letter }));

TEST(PrintCommands, PrintersIsWorkedOutOnceAndIgnoresArguments)
{
    CommandCalls calls;
    ::setenv("LC_PAPER", "en_CA.UTF-8", 1);
    const std::string expected = R"({"printers":[],"fallbackPaper":"NorthAmericaLetter","native":true})";
    // en_CA gives Letter. Later calls with LC_PAPER set to de_DE, other arguments and pool_runs
    // off return the same text, so the first result is kept.
    EXPECT_EQ(calls.text("printers", "{}"), expected);
    ::setenv("LC_PAPER", "de_DE", 1);
    EXPECT_EQ(calls.text("printers", R"({"anything":[1,2]})"), expected);
    calls.host.pool_runs = false;
    EXPECT_EQ(calls.text("printers", "null"), expected);
    ::unsetenv("LC_PAPER");
}

TEST(PrintCommands, PrintRunQueuesThePrintForTheCallingWindow)
{
    CommandCalls calls;
    // The third argument names the calling window, and calls without it come from "main". printed
    // records the windows in the order they were printed.
    EXPECT_EQ(reply_text(calls.call("print_run", R"({"options":{}})", "zorv-2")), R"({"ok":true})");
    // Options that read successfully, such as copies of -3, are passed on and not refused.
    EXPECT_EQ(calls.text("print_run", R"({"options":{"copies":-3}})"), R"({"ok":true})");
    EXPECT_EQ(calls.host.printed, (std::vector<std::string> { "zorv-2", "main" }));

    calls.host.print_error = "the window is gone";
    // The host's print error becomes the reply's reason, with ok set to false.
    EXPECT_EQ(calls.text("print_run", R"({"options":[]})"), R"({"ok":false,"reason":"the window is gone"})");
}

TEST(PrintCommands, BadOptionsFailWithTheArgumentErrorAndPrintNothing)
{
    CommandCalls calls;
    for (const char* name : { "print_run", "print_preview" }) {
        // These options fail read_wanted, so each command answers with the invalid-args error for
        // `options`.
        for (const char* options : { R"("x")", "5", "null", "[1,2,3,4,5,6,7,8,9,10,11]", R"({"copies":1.5})" }) {
            std::string reply = calls.text(name, std::string(R"({"options":)") + options + "}");
            EXPECT_EQ(reply.rfind("error: invalid args `options` for command `" + std::string(name) + "`: ", 0), 0u)
                << reply;
        }
        // Missing options gives the same prefix followed by the missing-key message.
        EXPECT_EQ(calls.text(name, "{}"),
            "error: invalid args `options` for command `" + std::string(name) + "`: command " + name
                + " missing required key options");
    }
    // No failed call reached the host.
    EXPECT_TRUE(calls.host.printed.empty());
}

TEST(PrintCommands, PreviewAndPreferencesHaveNothingToDo)
{
    CommandCalls calls;
    // Preview answers null for any options that read successfully, and nothing is printed.
    EXPECT_EQ(calls.text("print_preview", R"({"options":{"paper":["ISOA4",210000,297000]}})"), "null");
    EXPECT_EQ(calls.text("print_preview", R"({"options":[]})"), "null");
    EXPECT_TRUE(calls.host.printed.empty());
    // printer_preferences is not available here, while a null name still fails argument decoding
    // first.
    EXPECT_EQ(calls.text("printer_preferences", R"({"name":"x"})"), "error: not on this system");
    EXPECT_EQ(calls.text("printer_preferences", R"({"name":null})").rfind("error: invalid args `name`", 0), 0u);
}

} // namespace
