#include <gtest/gtest.h>

#include "CurlScenario.h"
#include "MarletHTTP/RedirectInternal.h"

namespace marlet {
namespace {

std::string refusal(const URLRequest& request, int status, const std::string& target) {
    try {
        redirected(request, status, target);
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.kind(), NetworkError::Kind::redirect);
        return error.errorDescription();
    }
    return "followed";
}

TEST(RedirectTest, onlyFiveStatusesSendElsewhere) {
    for (int status = 100; status < 600; ++status) {
        bool expected = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        EXPECT_EQ(isRedirect(status), expected) << status;
    }
}

TEST(RedirectTest, aReadFollowsWithinItsServerWithAllItsHeaders) {
    URLRequest original = get("https://Tasks.example/a", {{"Authorization", "Bearer x"}, {"If-None-Match", "\"1\""}});
    for (int status : {301, 302, 303, 307, 308}) {
        for (const char* target : {"https://tasks.example/b?c=d#e", "https://TASKS.example:443/b?c=d"}) {
            URLRequest next = redirected(original, status, target);

            EXPECT_EQ(next.method, HTTPMethod::get);
            EXPECT_EQ(next.headers, original.headers);
            EXPECT_EQ(next.url.components().path, "/b");
            EXPECT_EQ(next.url.components().query, "c=d");
            EXPECT_FALSE(next.url.components().fragment);
        }
    }
}

TEST(RedirectTest, aReadWithoutCredentialsFollowsToAnotherServer) {
    URLRequest next =
        redirected(get("http://tasks.example/a", {{"Accept", "*/*"}}), 302, "https://other.example:8443/b");

    EXPECT_EQ(next.url.text(), "https://other.example:8443/b");
    EXPECT_EQ(next.headers, (HTTPHeaders{{"Accept", "*/*"}}));
}

TEST(RedirectTest, credentialsNeverGoToAnotherSchemeHostOrPort) {
    struct Row {
        const char* from;
        const char* target;
        const char* text;
    };
    const std::vector<Row> rows = {
        {"http://tasks.example/a", "https://tasks.example/a",
         "The server tasks.example has moved to https://tasks.example. Change the account's address to the new one."},
        {"https://tasks.example/a", "https://new.example/a?token=1",
         "The server tasks.example has moved to https://new.example. Change the account's address to the new one."},
        {"https://tasks.example/a", "https://tasks.example:8443/a",
         "The server tasks.example has moved to https://tasks.example:8443. Change the account's address to the new "
         "one."},
        {"https://tasks.example/a", "https://sub.tasks.example/a",
         "The server tasks.example has moved to https://sub.tasks.example. Change the account's address to the new "
         "one."},
        {"https://tasks.example/a", "https://tasks.example@evil.example/a",
         "The server tasks.example has moved to https://evil.example. Change the account's address to the new one."},
    };
    for (const Row& row : rows) {
        for (const char* header : {"Authorization", "PRIVATE-TOKEN", "Cookie", "X-Made-Up"}) {
            EXPECT_EQ(refusal(get(row.from, {{header, "secret"}}), 301, row.target), row.text) << header;
        }
    }
    EXPECT_NE(refusal(get("https://user:secret@tasks.example/a"), 301, "https://new.example/a"), "followed");
}

TEST(RedirectTest, nothingGoesFromHttpsToHttp) {
    for (const URLRequest& request : {get("https://tasks.example/a"), get("https://tasks.example/a", {{"A", "b"}}),
                                      post("https://tasks.example/a", "{}")}) {
        for (const char* target : {"http://tasks.example/a", "http://tasks.example:443/a", "http://new.example/"}) {
            EXPECT_NE(refusal(request, 307, target).find("without encryption"), std::string::npos) << target;
        }
    }
}

TEST(RedirectTest, aWriteKeepsMethodAndBodyOrIsNotSentOn) {
    URLRequest original = post("https://tasks.example/a", "{\"title\":\"x\"}", {{"Authorization", "Bearer x"}});
    for (int status : {307, 308}) {
        URLRequest next = redirected(original, status, "https://tasks.example/b");
        EXPECT_EQ(next.method, HTTPMethod::post);
        EXPECT_EQ(next.body, original.body);
        EXPECT_EQ(next.headers, original.headers);
    }
    for (HTTPMethod method : {HTTPMethod::post, HTTPMethod::put, HTTPMethod::patch, HTTPMethod::delete_}) {
        for (int status : {301, 302, 303}) {
            EXPECT_EQ(refusal(request(method, "https://tasks.example/a"), status, "https://tasks.example/b"),
                      "The server tasks.example has moved what was to be changed, and the change wasn't sent on to "
                      "https://tasks.example. Check the account's address.");
        }
        EXPECT_NE(refusal(request(method, "http://tasks.example/a"), 308, "http://new.example/a"), "followed");
    }
}

TEST(RedirectTest, aTargetThatIsNotOnTheWebIsRefused) {
    for (const char* target : {"file:///etc/passwd", "ftp://tasks.example/", "javascript:alert(1)", "https://", ""}) {
        EXPECT_NE(refusal(get("https://tasks.example/a"), 302, target).find("can't be used"), std::string::npos)
            << target;
    }
}

TEST(RedirectTest, userInfoOfTheTargetIsDropped) {
    EXPECT_EQ(redirected(get("https://tasks.example/a"), 302, "https://someone:else@tasks.example/b").url.text(),
              "https://tasks.example/b");
}

}  // namespace
}  // namespace marlet
