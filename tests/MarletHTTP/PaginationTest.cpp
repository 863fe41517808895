#include <gtest/gtest.h>

#include "HTTPScenario.h"
#include "MarletHTTP/NetworkError.h"

namespace marlet {
namespace {

struct Entry {
    int64_t id = 0;

    bool operator==(const Entry&) const = default;
};
BOOST_DESCRIBE_STRUCT(Entry, (), (id))

using Answer = HTTPScenario::Answer;

std::vector<int64_t> ids(const std::vector<Entry>& entries) {
    std::vector<int64_t> result;
    for (const Entry& entry : entries) {
        result.push_back(entry.id);
    }
    return result;
}

std::vector<int64_t> walk(const HTTPScenario& scenario, PageWalk<Entry> pageWalk = {}, URLQuery query = {}) {
    return ids(runToEnd(scenario.client.paginate<Entry>("list", std::move(query), std::move(pageWalk))));
}

Answer linking(const std::string& body, const std::string& target) {
    return {200, {{"Link", "<" + target + ">; rel=\"next\""}}, body};
}

TEST(PaginationTest, aServerThatTellsOfNoOtherPageGetsOneRequest) {
    HTTPScenario scenario;
    scenario.server->answer("GET /list?per_page=2", R"([{"id":1},{"id":2}])");

    EXPECT_EQ(walk(scenario, {}, {{"per_page", "2"}}), (std::vector<int64_t>{1, 2}));

    EXPECT_EQ(scenario.server->log(), std::vector<std::string>{"GET https://api.example.com/list?per_page=2"});
}

TEST(PaginationTest, theNextPageIsAskedForAsTheServerWroteIt) {
    HTTPScenario scenario;
    scenario.server->answer("GET /list", linking(R"([{"id":1}])", "https://API.example.com:443/else?after=a%2Bb&x"));
    scenario.server->answer("GET /else", R"([{"id":2}])");

    EXPECT_EQ(walk(scenario), (std::vector<int64_t>{1, 2}));

    EXPECT_EQ(scenario.server->log().at(1), "GET https://API.example.com:443/else?after=a%2Bb&x");
    EXPECT_EQ(scenario.server->lastRequest().headers.at("Authorization"), "Bearer t");
}

TEST(PaginationTest, aWalkOfNoItemsSendsNothing) {
    HTTPScenario scenario;

    EXPECT_EQ(walk(scenario, {.maxItems = 0}), std::vector<int64_t>{});

    EXPECT_EQ(scenario.server->requests().size(), 0u);
}

TEST(PaginationTest, theWalkEndsAtTheMostItemsAlsoAmidAPage) {
    HTTPScenario scenario;
    scenario.server->answer("GET /list", linking(R"([{"id":1},{"id":2},{"id":3}])", "https://api.example.com/never"));

    EXPECT_EQ(walk(scenario, {.maxItems = 2}), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(walk(scenario, {.maxItems = 3}), (std::vector<int64_t>{1, 2, 3}));
}

TEST(PaginationTest, theWalkEndsBeforeTheElementThatIsNotWanted) {
    HTTPScenario scenario;
    scenario.server->answer("GET /list", linking(R"([{"id":1},{"id":5},{"id":2}])", "https://api.example.com/never"));

    EXPECT_EQ(walk(scenario, {.goesOn = [](const Entry& entry) { return entry.id < 5; }}), std::vector<int64_t>{1});
}

TEST(PaginationTest, aPageIsReadWholeBeforeItsElementsAreLookedAt) {
    HTTPScenario scenario;
    scenario.server->answer("GET /list", R"([{"id":5},{"id":"not a number"}])");

    EXPECT_TRUE(
        errorOf<DecodingError>([&] { walk(scenario, {.goesOn = [](const Entry&) { return false; }}); }).has_value());
}

TEST(PaginationTest, anEmptyPageEndsTheWalkWhateverTheServerPromises) {
    HTTPScenario scenario;
    scenario.server->answer("GET /list", linking("[]", "https://api.example.com/never"));

    EXPECT_EQ(walk(scenario), std::vector<int64_t>{});
}

TEST(PaginationTest, inspectSeesEveryAnswerBeforeItIsDecoded) {
    HTTPScenario scenario;
    scenario.server->answer("GET /list", linking(R"([{"id":1}])", "https://api.example.com/two"));
    scenario.server->answer("GET /two", "no list");
    std::vector<std::string> seen;

    EXPECT_THROW(walk(scenario, {.inspect = [&](const HTTPResponse& response) { seen.push_back(response.data); }}),
                 DecodingError);

    EXPECT_EQ(seen, (std::vector<std::string>{R"([{"id":1}])", "no list"}));
}

TEST(PaginationTest, anErrorOnALaterPageEndsTheWholeWalk) {
    HTTPScenario scenario;
    scenario.server->answer("GET /list", linking(R"([{"id":1}])", "https://api.example.com/two"));
    scenario.server->answer("GET /two", Answer{502, {}, ""});

    EXPECT_EQ(errorOf<BackendError>([&] { walk(scenario); }), BackendError::http(502));
}

Answer counting(const std::string& body, const std::string& pages) {
    return {200, {{"X-Pagination-Total-Pages", pages}}, body};
}

TEST(PaginationTest, aSinglePageOfACountingServerEndsTheWalk) {
    HTTPScenario scenario;
    scenario.server->answer("GET /list", counting(R"([{"id":1}])", "1"));

    EXPECT_EQ(walk(scenario), std::vector<int64_t>{1});
    EXPECT_EQ(scenario.server->requests().size(), 1u);
}

TEST(PaginationTest, aCountingServerIsAskedForEveryPageByNumberBehindTheGivenItems) {
    HTTPScenario scenario;
    scenario.server->answer("GET /list?a=1&a=2", counting(R"([{"id":1}])", "+2"));
    scenario.server->answer("GET /list?a=1&a=2&page=2", counting(R"([{"id":2}])", "2"));

    EXPECT_EQ(walk(scenario, {}, {{"a", "1"}, {"a", "2"}}), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(scenario.server->requests().size(), 2u);
}

TEST(PaginationTest, aCountOfPagesThatCannotBeReadEndsTheWalk) {
    for (const char* pages : {"", "many", "2.0", " 2", "-2", "99999999999999999999", "+-2", "0x2"}) {
        HTTPScenario scenario;
        scenario.server->answer("GET /list", counting(R"([{"id":1}])", pages));

        EXPECT_EQ(walk(scenario), std::vector<int64_t>{1}) << pages;
    }
}

TEST(PaginationTest, aNamedNextPageGoesBeforeTheCountOfPages) {
    HTTPScenario scenario;
    Answer first = linking(R"([{"id":1}])", "https://api.example.com/two");
    first.headers.emplace_back("x-pagination-total-pages", "9");
    scenario.server->answer("GET /list", first);
    scenario.server->answer("GET /two", R"([{"id":2}])");

    EXPECT_EQ(walk(scenario), (std::vector<int64_t>{1, 2}));
}

TEST(PaginationTest, anUnchangedListCostsOneUnmodifiedAnswerPerPageAndIsReadOnFromTheCache) {
    HTTPScenario scenario;
    scenario.server->onRequest = [](const URLRequest& request) -> std::optional<Answer> {
        if (request.headers.contains("If-None-Match")) {
            return Answer{304, {{"Link", "<https://api.example.com/never>; rel=\"next\""}}, ""};
        }
        bool isFirst = request.url.text().ends_with("/list");
        Answer answer =
            isFirst ? linking(R"([{"id":1}])", "https://api.example.com/two") : Answer{200, {}, "[{\"id\":2}]"};
        answer.headers.emplace_back("ETag", isFirst ? "\"1\"" : "\"2\"");
        return answer;
    };
    walk(scenario);
    std::vector<int> statuses;

    EXPECT_EQ(walk(scenario, {.inspect = [&](const HTTPResponse& response) { statuses.push_back(response.status); }}),
              (std::vector<int64_t>{1, 2}));

    EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
    EXPECT_EQ(scenario.server->requests().size(), 4u);
}

TEST(PaginationTest, anAddressThatCannotBeComposedSendsNothing) {
    HTTPScenario scenario;
    scenario.client = scenario.anotherClient("api.example.com");

    EXPECT_EQ(errorOf<BackendError>([&] { walk(scenario); }), BackendError::invalidURL());
    EXPECT_EQ(scenario.server->requests().size(), 0u);
}

struct ForeignPage {
    const char* target;
    const char* message;
};

const ForeignPage foreignPages[] = {
    {"https://evil.example.com/list?token=1",
     "The lists of https://api.example.com go on at https://evil.example.com, which is another address. Correct the "
     "account's address if that is the server's right one, or else ask the server's administrator."},
    {"https://api.example.com:8443/list",
     "The lists of https://api.example.com go on at https://api.example.com:8443, which is another address. Correct "
     "the account's address if that is the server's right one, or else ask the server's administrator."},
    {"https://api.example.com.evil.com/list",
     "The lists of https://api.example.com go on at https://api.example.com.evil.com, which is another address. "
     "Correct the account's address if that is the server's right one, or else ask the server's administrator."},
    {"https://api.example.com:secret@evil.com/list",
     "The lists of https://api.example.com go on at https://evil.com, which is another address. Correct the account's "
     "address if that is the server's right one, or else ask the server's administrator."},
    {"http://API.example.com/list",
     "The lists of https://api.example.com go on at http://api.example.com, which isn't encrypted. Ask the server's "
     "administrator to correct the server's own address; the account's stays as it is."},
};

TEST(PaginationTest, aNextPageOnAnotherServerIsNotAskedForAndBothAddressesAreNamed) {
    for (const ForeignPage& page : foreignPages) {
        HTTPScenario scenario;
        scenario.server->answer("GET https://api.example.com/list", linking(R"([{"id":1}])", page.target));

        std::optional<NetworkError> error = errorOf<NetworkError>([&] { walk(scenario); });

        ASSERT_TRUE(error) << page.target;
        EXPECT_EQ(error->kind(), NetworkError::Kind::redirect) << page.target;
        EXPECT_EQ(error->errorDescription(), page.message);
        EXPECT_EQ(scenario.server->requests().size(), 1u) << page.target;
    }
}

TEST(PaginationTest, aServerThatMovedToEncryptionIsNamedAsTheRightAddress) {
    HTTPScenario scenario;
    scenario.client = scenario.anotherClient("http://api.example.com");
    scenario.server->answer("GET /list", linking(R"([{"id":1}])", "https://api.example.com/list?page=2"));

    std::optional<NetworkError> error = errorOf<NetworkError>([&] { walk(scenario); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorDescription(),
              "The lists of http://api.example.com go on at https://api.example.com, which is another address. Correct "
              "the account's address if that is the server's right one, or else ask the server's administrator.");
}

TEST(PaginationTest, aNextPageThatNamesNoServerIsNoAnswerToRelyOn) {
    for (const char* target : {"/list?page=2", "list?page=2", "?page=2", "mailto:a@b.c"}) {
        HTTPScenario scenario;
        scenario.server->answer("GET /list", linking(R"([{"id":1}])", target));

        EXPECT_EQ(errorOf<BackendError>([&] { walk(scenario); }), BackendError::invalidResponse()) << target;

        EXPECT_EQ(scenario.server->requests().size(), 1u) << target;
    }
}

const std::string endless =
    "A list of https://api.example.com never ends: its pages lead back to one another. Try again later, or ask the "
    "server's administrator.";

TEST(PaginationTest, aPageThatNamesItselfAsTheNextOneEndsTheWalkWithAnError) {
    HTTPScenario scenario;
    scenario.server->answer("GET /list", linking(R"([{"id":1}])", "https://api.example.com/list"));

    std::optional<NetworkError> error = errorOf<NetworkError>([&] { walk(scenario); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorDescription(), endless);
    EXPECT_EQ(error->kind(), NetworkError::Kind::redirect);
    EXPECT_EQ(scenario.server->requests().size(), 1u);
}

TEST(PaginationTest, pagesInARingEndTheWalkWithAnErrorAndNotWithTheirElements) {
    HTTPScenario scenario;
    scenario.server->answer("GET /list", linking(R"([{"id":1}])", "https://api.example.com/two"));
    scenario.server->answer("GET /two", linking(R"([{"id":2}])", "https://api.example.com/three"));
    scenario.server->answer("GET /three", linking(R"([{"id":3}])", "https://api.example.com/two"));

    EXPECT_EQ(errorOf<NetworkError>([&] { walk(scenario); })->errorDescription(), endless);

    EXPECT_EQ(scenario.server->requests().size(), 3u);
}

TEST(PaginationTest, aServerThatNamesEverNewPagesIsAskedForTenThousandAndNoMore) {
    HTTPScenario scenario;
    scenario.server->onRequest = [](const URLRequest& request) {
        size_t mark = request.url.text().find("page=");
        int page = mark == std::string::npos ? 1 : std::stoi(request.url.text().substr(mark + 5));
        return linking(R"([{"id":1}])", "https://api.example.com/list?page=" + std::to_string(page + 1));
    };

    EXPECT_EQ(errorOf<NetworkError>([&] { walk(scenario); })->errorDescription(), endless);

    EXPECT_EQ(scenario.server->requests().size(), 10'000u);
}

TEST(PaginationTest, aClientWithoutCredentialsFollowsTheListToAnotherServer) {
    HTTPScenario scenario;
    scenario.client = HTTPClient(HTTPScenario::url("https://api.example.com"), {}, scenario.server, scenario.clock);
    scenario.server->answer("GET https://api.example.com/list",
                            linking(R"([{"id":1}])", "https://mirror.example.com/list"));
    scenario.server->answer("GET https://mirror.example.com/list", R"([{"id":2}])");

    EXPECT_EQ(walk(scenario), (std::vector<int64_t>{1, 2}));
}

}  // namespace
}  // namespace marlet
