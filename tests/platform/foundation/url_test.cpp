#include "platform/foundation/url.h"

#include <gtest/gtest.h>

using namespace foundation;

TEST(URL, ParsesEveryComponent) {
    auto u = URL::parse("https://us%40er:p%3Ass@Example.com:8443/a/b%20c.txt?x=1&y=%C3%A9&flag&=v#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->user(), "us@er");
    EXPECT_EQ(u->password(), "p:ss");
    EXPECT_EQ(u->host(), "Example.com");
    EXPECT_EQ(u->port(), 8443);
    EXPECT_EQ(u->path(), "/a/b c.txt");
    EXPECT_EQ(u->percentEncodedPath(), "/a/b%20c.txt");
    EXPECT_EQ(u->query(), "x=1&y=%C3%A9&flag&=v");
    EXPECT_EQ(u->fragment(), "frag");
    EXPECT_EQ(u->lastPathComponent(), "b c.txt");
    EXPECT_EQ(u->pathExtension(), "txt");
    const std::vector<QueryItem> expected = {{"x", "1"}, {"y", "\xC3\xA9"}, {"flag", std::nullopt}, {"", "v"}};
    EXPECT_EQ(u->queryItems(), expected);
    EXPECT_EQ(u->string(), "https://us%40er:p%3Ass@Example.com:8443/a/b%20c.txt?x=1&y=%C3%A9&flag&=v#frag");

    auto v6 = URL::parse("http://[::1]:8080/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host(), "::1");
    EXPECT_EQ(v6->port(), 8080);
    auto mail = URL::parse("tel:+15551234567");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->scheme(), "tel");
    EXPECT_FALSE(mail->host());
    EXPECT_EQ(mail->path(), "+15551234567");
    // Query items are decoded exactly once.
    EXPECT_EQ(URL::parse("x:?q=%2541")->queryItems()[0].value, "%41");
}

TEST(URL, RejectsWhatMustBeEscaped) {
    for (const char* bad : {"http://a b/", "http://a/%zz", "http://a/%4", "http://a:99999/", "http://a:12x/",
                            "http://a/[x]", "http://a/\xC3\xA9", "http://a/\"q\"", "http://[::1/", "http://a/\n"}) {
        EXPECT_FALSE(URL::parse(bad)) << bad;
    }
}

TEST(URL, ResolvesTheRfc3986Examples) {
    const URL base = *URL::parse("http://a/b/c/d;p?q");
    const std::pair<const char*, const char*> cases[] = {{"g:h", "g:h"},
                                                         {"g", "http://a/b/c/g"},
                                                         {"./g", "http://a/b/c/g"},
                                                         {"g/", "http://a/b/c/g/"},
                                                         {"/g", "http://a/g"},
                                                         {"//g", "http://g"},
                                                         {"?y", "http://a/b/c/d;p?y"},
                                                         {"g?y", "http://a/b/c/g?y"},
                                                         {"#s", "http://a/b/c/d;p?q#s"},
                                                         {"g#s", "http://a/b/c/g#s"},
                                                         {";x", "http://a/b/c/;x"},
                                                         {"", "http://a/b/c/d;p?q"},
                                                         {".", "http://a/b/c/"},
                                                         {"./", "http://a/b/c/"},
                                                         {"..", "http://a/b/"},
                                                         {"../g", "http://a/b/g"},
                                                         {"../..", "http://a/"},
                                                         {"../../g", "http://a/g"},
                                                         {"../../../g", "http://a/g"},
                                                         {"/./g", "http://a/g"},
                                                         {"/../g", "http://a/g"},
                                                         {"g.", "http://a/b/c/g."},
                                                         {"..g", "http://a/b/c/..g"},
                                                         {"./../g", "http://a/b/g"},
                                                         {"g/./h", "http://a/b/c/g/h"},
                                                         {"g/../h", "http://a/b/c/h"},
                                                         {"g;x=1/../y", "http://a/b/c/y"},
                                                         {"g?y/./x", "http://a/b/c/g?y/./x"},
                                                         {"g#s/../x", "http://a/b/c/g#s/../x"}};
    for (auto [ref, target] : cases) {
        auto r = base.resolve(ref);
        ASSERT_TRUE(r) << ref;
        EXPECT_EQ(r->string(), target) << ref;
    }
    EXPECT_FALSE(base.resolve("a b"));
}

TEST(PercentEncoding, AllowedSetsAndDecoding) {
    const std::string text = "a b&c=d/e?f#g@h:i+j;k\xC3\xA9";
    EXPECT_EQ(percentEncode(text, CharacterSet::urlQueryAllowed()), "a%20b&c=d/e?f%23g@h:i+j;k%C3%A9");
    EXPECT_EQ(percentEncode(text, CharacterSet::urlPathAllowed()), "a%20b&c=d/e%3Ff%23g@h:i+j%3Bk%C3%A9");
    EXPECT_EQ(percentEncode(text, CharacterSet::urlUserAllowed()), "a%20b&c=d%2Fe%3Ff%23g%40h%3Ai+j;k%C3%A9");
    EXPECT_EQ(percentEncode(text, CharacterSet::urlHostAllowed()), "a%20b&c=d%2Fe%3Ff%23g%40h:i+j;k%C3%A9");
    EXPECT_EQ(percentEncode(text, CharacterSet::urlFragmentAllowed()), "a%20b&c=d/e?f%23g@h:i+j;k%C3%A9");
    const CharacterSet form = CharacterSet::alphanumeric()
                                  .subtracting(CharacterSet::fromRange(0x80, 0x10FFFF))
                                  .unionWith(CharacterSet::fromCharacters("-._*"));
    EXPECT_EQ(percentEncode("a+b c*", form), "a%2Bb%20c*");
    EXPECT_EQ(percentEncode("\xF0\x9F\x98\x80", CharacterSet()), "%F0%9F%98%80");
    EXPECT_EQ(percentEncode("\xFF", CharacterSet::alphanumeric().inverted()), "%FF");  // malformed byte still escaped

    EXPECT_EQ(percentDecode("a%20b%C3%A9+"), "a b\xC3\xA9+");
    EXPECT_EQ(percentDecode(percentEncode(text, CharacterSet())), text);
    for (const char* bad : {"%", "%4", "%G1", "abc%2", "%ZZ", "%C3"}) EXPECT_FALSE(percentDecode(bad)) << bad;
    EXPECT_EQ(percentDecodeBytes("%C3"), (Data{0xC3}));
}

TEST(PercentEncoding, QueryItemsComeBackWholeWhenTheQueryIsRead) {
    // Each text is written as a value between two others; reading the query gives it back whole
    // and leaves its neighbours alone.
    for (const char* text :
         {"Tom & Jerry", "+44 20 7946 0958", "*#21#", "a=b", "100%41 off", "\xC3\xA9 \xD8\xB9", "x?y/z", ""}) {
        const std::string encoded = queryItemEncoded(text);
        auto url = URL::parse("hxconnect://call?before=1&number=" + encoded + "&after=2");
        ASSERT_TRUE(url) << text;
        const auto items = url->queryItems();
        ASSERT_EQ(items.size(), 3u) << text;
        EXPECT_EQ(items[1].value, text);
        EXPECT_EQ(items[2].value, "2") << text;
        EXPECT_FALSE(url->fragment()) << text;
    }
}

TEST(URLComponents, BuildsEscapedURLs) {
    URLComponents c;
    c.scheme = "https";
    c.host = "api.example.com";
    c.path = "/v1/a b";
    c.queryItems = std::vector<QueryItem>{{"q", "x&y=z+1"}, {"empty", ""}, {"flag", std::nullopt}};
    auto u = c.url();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->string(), "https://api.example.com/v1/a%20b?q=x%26y%3Dz%2B1&empty=&flag");
    EXPECT_EQ(u->queryItems()[0].value, "x&y=z+1");
    EXPECT_EQ(URL::fileURL("/tmp/a b#c").string(), "file:///tmp/a%20b%23c");
    EXPECT_EQ(URL::fileURL("/tmp/a b#c").path(), "/tmp/a b#c");
    EXPECT_TRUE(URL::fileURL("/x").isFileURL());
    c.port = 70000;
    EXPECT_FALSE(c.url());
    c.port.reset();
    c.path = "relative";
    EXPECT_FALSE(c.url());
}
