#include <gtest/gtest.h>

#include "capability.h"
#include "drops.h"

using namespace zorv;

TEST(Capability, WindowLabels)
{
    EXPECT_TRUE(window_label_matches("main"));
    EXPECT_TRUE(window_label_matches("zorv-2"));
    EXPECT_TRUE(window_label_matches("zorv-"));
    EXPECT_FALSE(window_label_matches("Main"));
    EXPECT_FALSE(window_label_matches("Zorv-2"));
    EXPECT_FALSE(window_label_matches("mainx"));
    EXPECT_FALSE(window_label_matches(""));
}

TEST(Capability, OnlyTheApplicationOrigin)
{
    EXPECT_TRUE(is_app_origin("zorv://localhost"));
    EXPECT_TRUE(is_app_origin("zorv://localhost/index.html"));
    EXPECT_FALSE(is_app_origin("zorv://localhost.example/index.html"));
    EXPECT_FALSE(is_app_origin("zorv://localhost:8080/"));
    EXPECT_FALSE(is_app_origin("https://localhost/"));
    EXPECT_FALSE(is_app_origin("about:blank"));
}

TEST(Capability, GrantedAndRefusedOperations)
{
    for (const char* granted : { "window.close", "window.set_title", "event.listen", "dialog.open", "opener.open_url",
             "app.version", "path.join", "menu.popup", "tray.set_visible", "image.size", "webview.all" })
        EXPECT_TRUE(capability_admits(granted, "main", "zorv://localhost/index.html")) << granted;
    for (const char* refused : { "dialog.message", "dialog.ask", "dialog.save", "dialog.confirm", "opener.open_path",
             "opener.reveal_item_in_dir", "window.set_size", "open_file", "window.close " })
        EXPECT_FALSE(capability_admits(refused, "main", "zorv://localhost/index.html")) << refused;
    EXPECT_FALSE(capability_admits("window.close", "Main", "zorv://localhost/index.html"));
    EXPECT_FALSE(capability_admits("window.close", "main", "https://example.com/"));
    EXPECT_EQ(granted_operations().size(), 101u);
}

TEST(Capability, OpenerAddresses)
{
    for (const char* url :
        { "https://example.com/a", "http://x", "mailto:ann@example.com", "ms-settings:display", "https://" })
        EXPECT_TRUE(opener_may_open(url)) << url;
    for (const char* url : { "tel:+123", "file:///etc/hostname", "HTTPS://example.com", "ftp://x", " https://x", "" })
        EXPECT_FALSE(opener_may_open(url)) << url;
}

TEST(Drops, UriListToPaths)
{
    auto paths
        = dropped_paths("# a comment\r\nfile:///home/ann/My%20File.txt\r\nhttps://example.com/x\r\nfile:///tmp/b\n");
    EXPECT_EQ(paths, (std::vector<std::string> { "/home/ann/My File.txt", "/tmp/b" }));
    EXPECT_TRUE(dropped_paths("").empty());
    EXPECT_EQ(drop_payload({ "/a", "/b\xff" }, 3, 4), "{\"paths\":[\"/a\",\"/b\xef\xbf\xbd\"],\"x\":3,\"y\":4}");
}
