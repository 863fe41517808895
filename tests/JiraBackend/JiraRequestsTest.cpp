#include "JiraScenario.h"

namespace marlet {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::StartsWith;

// Everything that is asked of a server at this address, by one fetch of projects, with this token.
class JiraRequestsTest : public testing::Test {
protected:
    void fetchProjects(const std::string& address, const std::string& token = "s3cret") {
        server->onRequest = [](const URLRequest& request) -> std::optional<ScriptedTransport::Answer> {
            bool isList = request.url.components().path.ends_with("/project");
            return ScriptedTransport::Answer{.body = isList ? fixture("server-projects.json")
                                                            : R"({"deploymentType":"Server"})"};
        };
        auto clock = std::make_shared<VirtualClock>();
        JiraTaskBackend backend(jiraAccount(address), token, server, 1000, clock);
        projects = runToEnd(backend.fetchProjects());
    }

    std::shared_ptr<ScriptedTransport> server = std::make_shared<ScriptedTransport>();
    std::vector<Project> projects;
};

TEST_F(JiraRequestsTest, aBaseThatNamesARestRootGivesWebLinksWithoutItAndRequestsOnVersionTwo) {
    for (const char* ending : {"", "/", "/rest/api/2", "/rest/api/3", "/rest/api/latest", "/rest/api/3/"}) {
        fetchProjects("https://mill.example" + std::string(ending));

        EXPECT_THAT(server->takeLog(), ElementsAre("GET https://mill.example/rest/api/2/serverInfo",
                                                   "GET https://mill.example/rest/api/2/project"));
        EXPECT_EQ(projects.at(0).webURL->text(), "https://mill.example/browse/WHEEL") << ending;
    }
}

TEST_F(JiraRequestsTest, aServerBelowAPathKeepsIt) {
    for (const char* ending : {"", "/", "/rest/api/2"}) {
        fetchProjects("https://mill.example:8443/tools/jira" + std::string(ending));

        EXPECT_THAT(server->takeLog(), Each(StartsWith("GET https://mill.example:8443/tools/jira/rest/api/2/")));
        EXPECT_EQ(projects.at(0).webURL->text(), "https://mill.example:8443/tools/jira/browse/WHEEL");
    }
}

TEST_F(JiraRequestsTest, aPathThatOnlyLooksLikeARestRootStays) {
    fetchProjects("https://mill.example/rest/api/1");

    EXPECT_THAT(server->takeLog(), Each(StartsWith("GET https://mill.example/rest/api/1/rest/api/2/")));
}

TEST_F(JiraRequestsTest, aTokenWithAColonGoesOutAsBasicAndOneWithoutAsBearer) {
    fetchProjects("https://mill.example", "wren@larch.example:s3cret/ü");
    EXPECT_EQ(server->lastRequest().headers.at("Authorization"), "Basic d3JlbkBsYXJjaC5leGFtcGxlOnMzY3JldC/DvA==");

    fetchProjects("https://mill.example", "s3cret");
    EXPECT_EQ(server->lastRequest().headers.at("Authorization"), "Bearer s3cret");
    EXPECT_EQ(server->lastRequest().headers.at("Accept"), "application/json");
}

TEST_F(JiraRequestsTest, idsThatWouldLeadElsewhereAreNotFound) {
    Cloud jira;
    for (const char* id : {"", ".", "..", "ORCH-1/comment", "../serverInfo"}) {
        EXPECT_EQ(errorOf(jira.backend.updateTask(task(id))), BackendError::notFound());
        EXPECT_EQ(errorOf(jira.backend.fetchComments(task(id))), BackendError::notFound());
        EXPECT_EQ(errorOf(jira.backend.addComment("There", task(id))), BackendError::notFound());
        EXPECT_EQ(errorOf(jira.backend.rawTask(task(id))), BackendError::notFound());
        EXPECT_EQ(errorOf(jira.backend.createTask({.title = "Sow"}, id)), BackendError::notFound());
    }
    EXPECT_THAT(jira.requests(), testing::IsEmpty());
}

TEST_F(JiraRequestsTest, aProjectThatIsNoNumberIsNotFoundAndNoPartOfAQuery) {
    Cloud jira;
    for (const char* id : {"", "ORCH", "1 OR project = 2", "1\"", "-1"}) {
        EXPECT_EQ(errorOf(jira.backend.fetchTasks(id, std::nullopt)), BackendError::notFound());
        EXPECT_EQ(errorOf(jira.backend.fetchTasks(id, jira.clock->now())), BackendError::notFound());
        EXPECT_EQ(errorOf(jira.backend.taskCount(id)), BackendError::notFound());
    }
    EXPECT_THAT(jira.requests(), testing::IsEmpty());
}

TEST_F(JiraRequestsTest, anAccountOfAnotherServiceIsAProgrammingError) {
    Account account = jiraAccount("https://larch.example");
    account.kind = BackendKind::gitlab;

    EXPECT_DEATH(JiraTaskBackend(account, "s3cret", server, 1000, std::make_shared<VirtualClock>()), "account of Jira");
}

TEST_F(JiraRequestsTest, theRawTaskIsTheAnswerByteForByte) {
    Cloud jira;
    std::string bytes = " {\"key\": \"ORCH-41\", \"fields\" : {\"a\":1.50}}\n";
    jira.answer("GET /issue/ORCH-41", bytes);

    EXPECT_EQ(runToEnd(jira.backend.rawTask(task("ORCH-41"))), bytes);
    EXPECT_EQ(jira.server->lastRequest().url.text(),
              "https://larch.example/rest/api/2/issue/ORCH-41?fields=%2Aall&expand=names");
}

}  // namespace
}  // namespace marlet
