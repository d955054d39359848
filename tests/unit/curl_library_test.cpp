#include "curl_library.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CurlLibraryTest, AMissingLibraryIsNamedInTheError) {
    const auto opened = curl_library::open("libquillorbant-no-such-curl.so.4");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("cannot load libquillorbant-no-such-curl.so.4"), std::string::npos) << opened.error();
}

TEST(CurlLibraryTest, LoadsOnceAndHandsOutWorkingHandles) {
    ASSERT_TRUE(curl_library::load());
    ASSERT_TRUE(curl_library::load());
    ASSERT_NE(curl_library::functions(), nullptr);
    CURL* handle = curl_library::easy_init();
    ASSERT_NE(handle, nullptr);
    // A scheme libcurl refuses shows that the calls reach the library itself.
    EXPECT_EQ(curl_library::easy_setopt(handle, CURLOPT_URL, "nosuchscheme://example.invalid/"), CURLE_OK);
    EXPECT_EQ(curl_library::easy_perform(handle), CURLE_UNSUPPORTED_PROTOCOL);
    long status = -1;
    EXPECT_EQ(curl_library::easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(curl_library::easy_strerror(CURLE_UNSUPPORTED_PROTOCOL), "Unsupported protocol");
    curl_library::easy_cleanup(handle);
}

} // namespace
