/*
 * Checks that parse_semantic_version accepts only three plain dot-separated decimal numbers that
 * each fit in 64 bits. Also checks that build_app_context yields the fixed configuration, package
 * data, icon and main window entry. Each expectation is a literal, so any change to the shipped
 * configuration has to be mirrored here.
 */
#include <gtest/gtest.h>

#include "app_context.h"

using namespace zorv;

TEST(AppContext, ParsesSemanticVersions)
{
    struct Case {
        std::string_view text;
        bool ok;
        SemanticVersion version;
    };
    // The largest accepted part is 18446744073709551615, the top of the unsigned 64-bit range, and
    // one more than that fails. Leading zeros, signs, whitespace, pre-release or build suffixes,
    // an empty part, and a missing or extra part all fail.
    const Case cases[] = {
        { "2.1.0", true, { 2, 1, 0 } },
        { "0.0.0", true, { 0, 0, 0 } },
        { "10.20.300", true, { 10, 20, 300 } },
        { "18446744073709551615.0.1", true, { 18446744073709551615ULL, 0, 1 } },
        { "18446744073709551616.0.1", false, {} },
        { "2.1", false, {} },
        { "2.1.0.4", false, {} },
        { "2.1.0-beta", false, {} },
        { "2.1.0+build", false, {} },
        { "02.1.0", false, {} },
        { "2..0", false, {} },
        { "-2.1.0", false, {} },
        { "+2.1.0", false, {} },
        { " 2.1.0", false, {} },
        { "", false, {} },
    };
    for (const auto& c : cases) {
        auto parsed = parse_semantic_version(c.text);
        // ASSERT ends the test at the first mismatch in ok(), so the field checks below never
        // dereference a failed parse.
        ASSERT_EQ(parsed.ok(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(parsed->major, c.version.major) << c.text;
            EXPECT_EQ(parsed->minor, c.version.minor) << c.text;
            EXPECT_EQ(parsed->patch, c.version.patch) << c.text;
        }
    }
}

TEST(AppContext, CarriesTheFixedConfiguration)
{
    auto built = build_app_context();
    ASSERT_TRUE(built.ok());
    const AppContext& context = *built;
    EXPECT_EQ(context.config.product_name, "zorvviewer");
    EXPECT_EQ(context.config.version_text, "2.1.0");
    EXPECT_EQ(context.config.identifier, "example.zorv.viewer");
    // The length is checked apart from the full comparison below, so a dropped or added character
    // shows up as a plain count difference.
    EXPECT_EQ(context.config.security_policy.size(), 274u);
    EXPECT_EQ(context.config.security_policy,
        "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' "
        "data: blob:; font-src 'self' data:; media-src 'self' blob: http://zorvmedia.localhost zorvmedia:; "
        "worker-src 'self' blob:; connect-src 'self' ipc: http://ipc.localhost");
    EXPECT_EQ(context.package.name, "zorvviewer");
    EXPECT_EQ(context.package.version.major, 2u);
    EXPECT_EQ(context.package.version.minor, 1u);
    EXPECT_EQ(context.package.version.patch, 0u);
    EXPECT_EQ(context.package.description, "Zorv Viewer \u2014 a read-only reader for documents");
    EXPECT_EQ(context.package.package_name, "zorv-viewer");
    EXPECT_EQ(context.default_icon_rgba.size(), 4096u);

    const WindowEntry* main = main_window_entry(context);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->label, "main");
    EXPECT_EQ(main->page, "index.html");
    EXPECT_EQ(main->title, "Zorv");
    EXPECT_EQ(
        std::tuple(main->width, main->height, main->min_width, main->min_height), std::tuple(1180, 860, 480, 360));

    // The copy is changed, not the built context, and an empty window list makes main_window_entry
    // return null.
    AppContext without_main = context;
    without_main.config.windows.clear();
    EXPECT_EQ(main_window_entry(without_main), nullptr);
}
