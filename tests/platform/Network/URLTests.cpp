#include "platform/Network/URL.hpp"

#include <gtest/gtest.h>

namespace platform::network {
namespace {

TEST(URLTest, ParsesAbsoluteURLsAndKeepsTheirText) {
    const auto url = URL::parse("https://Hub.Example:8443/api/models/org/repo/tree/main/sub%20dir?cursor=a");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "https://Hub.Example:8443/api/models/org/repo/tree/main/sub%20dir?cursor=a");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "hub.example");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/api/models/org/repo/tree/main/sub dir");
    EXPECT_FALSE(URL::parse("http://hub.example")->port());
}

TEST(URLTest, RejectsTextThatIsNoAbsoluteURL) {
    for (const char* text : {"", "/api/models/x", "http://hub.example/a b", "http://hub.example/\n", "not a url"}) {
        EXPECT_FALSE(URL::parse(text)) << text;
    }
}

TEST(URLTest, ComparesOriginsBySchemeHostAndEffectivePort) {
    const auto base = *URL::parse("https://hub.example/x");
    EXPECT_TRUE(base.hasSameOrigin(*URL::parse("https://HUB.example:443/api?cursor=2")));
    EXPECT_FALSE(base.hasSameOrigin(*URL::parse("http://hub.example/x")));
    EXPECT_FALSE(base.hasSameOrigin(*URL::parse("https://hub.example:8443/x")));
    EXPECT_FALSE(base.hasSameOrigin(*URL::parse("https://cdn.hub.example/x")));
}

}  // namespace
}  // namespace platform::network
