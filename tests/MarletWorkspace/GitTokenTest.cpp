// The token reaches git by its environment and the one server by its header, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>

#include "MarletBase/Base64.h"
#include "MarletBase/Text.h"
#include "RealGitScene.h"
#include "TestSupport/SocketServer.h"
#include "TestSupport/TestAuthority.h"

namespace marlet {
namespace {

const std::string token = "ghp_0123456789abcdefghijklmnopqrstuvwxyz";
const std::string encoded = base64("x-access-token:" + token);

bool tellsToken(const std::string& text) {
    return text.find(token) != std::string::npos || text.find(encoded) != std::string::npos ||
           text.find(base64(token)) != std::string::npos;
}

std::vector<std::string> filesWithToken(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        bool isNamedSo = tellsToken(entry.path().filename().string());
        if (isNamedSo || (entry.is_regular_file() && tellsToken(contentOf(entry.path())))) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// A git that notes what it is given, each time in a folder of its own.
class NotingGit {
public:
    NotingGit() {
        writeScript(path(), "note=$(mktemp -d -p " + folder.path().string() +
                                ")\nprintf '%s\\n' \"$@\" >$note/arguments\nenv >$note/environment\n"
                                "exec /usr/bin/git \"$@\"\n");
    }

    std::filesystem::path path() const { return folder.path() / "git"; }
    const std::filesystem::path& notes() const { return folder.path(); }

    struct Run {
        std::string arguments;
        std::string environment;
    };
    std::vector<Run> runs() const {
        std::vector<Run> result;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            if (entry.is_directory()) {
                result.push_back({contentOf(entry.path() / "arguments"), contentOf(entry.path() / "environment")});
            }
        }
        return result;
    }

private:
    TemporaryFolder folder;
};

// Git over TLS, from a server of plain files that wants the token.
struct PrivateServer {
    explicit PrivateServer(RealGitScene& scene) {
        scene.server.commit("team/app", "refs/pull/12/head", {{"new.txt", "new"}});
        scene.git(scene.server.bare("team/app"), {"update-server-info"});
        writeFile(scene.root() / "authority.pem", authority.certificate());
        scene.git(scene.root(), {"config", "--global", "http.sslCAInfo", (scene.root() / "authority.pem").string()});
        scene.git(scene.root(), {"config", "--global", "http.proxy", ""});
        files = scene.server.bare("team/app");
    }

    CheckoutRequest checkoutRequest(const RealGitScene& scene, const std::filesystem::path& git) const {
        return {scene.root().string(), {"app"}, remote(), *RepositoryCoordinates::parse(remote()), token,
                usingGit(git.string())};
    }
    WorktreeRequest worktreeRequest(const RealGitScene& scene, const std::filesystem::path& git) const {
        WorktreeRequest request = scene.request("7-fix");
        request.repository = *RepositoryCoordinates::parse(remote());
        request.token = token;
        request.tools = usingGit(git.string());
        return request;
    }

    std::string remote() const { return "https://localhost:" + std::to_string(server.port()) + "/team/app.git"; }

    std::string answer(const ReceivedRequest& request) const {
        if (request.header("Authorization") != "Basic " + encoded) {
            return SocketServer::answer("401 Unauthorized", "the token is wrong",
                                        "WWW-Authenticate: Basic realm=\"x\"\r\n");
        }
        std::string target = request.target();
        std::string file = target.substr(0, target.find('?')).substr(std::string("/team/app.git").size());
        if (!std::filesystem::is_regular_file(files.string() + file)) {
            return SocketServer::answer("404 Not Found", "");
        }
        return SocketServer::answer("200 OK", contentOf(files.string() + file));
    }

    TestAuthority authority;
    std::filesystem::path files;
    SocketServer server{SocketServer::answering([this](const ReceivedRequest& request) { return answer(request); }),
                        authority.issue("localhost")};
};

TEST(GitTokenTest, itIsInTheEnvironmentOfTheNetworkCommandsAndNowhereElse) {
    RealGitScene scene;
    PrivateServer server(scene);
    NotingGit git;
    WorktreeRequest pullRequest = server.worktreeRequest(scene, git.path());
    pullRequest.name = "pr-12";
    pullRequest.pullRequestRef = "refs/pull/12/head";

    scene.service.prepareCheckout(server.checkoutRequest(scene, git.path()));
    scene.prepare(server.worktreeRequest(scene, git.path()));
    std::string path = scene.prepare(pullRequest).path;
    EXPECT_EQ(contentOf(path + "/new.txt"), "new");
    scene.service.removeWorktree(path, pullRequest.tools);

    size_t withToken = 0;
    for (const NotingGit::Run& run : git.runs()) {
        EXPECT_FALSE(tellsToken(run.arguments)) << run.arguments;
        bool isForNetwork =
            run.arguments.starts_with("clone\n") || run.arguments.find("\nfetch\n") != std::string::npos;
        EXPECT_EQ(tellsToken(run.environment), isForNetwork) << run.arguments;
        EXPECT_EQ(run.environment.find("GIT_TERMINAL_PROMPT=0\n") != std::string::npos, isForNetwork);
        std::string value = "GIT_CONFIG_VALUE_0=Authorization: Basic " + encoded + "\n";
        withToken += run.environment.find(value) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(withToken, 3U) << "a clone and two fetches";
    EXPECT_EQ(filesWithToken(git.notes()).size(), withToken);
    EXPECT_EQ(filesWithToken(scene.root().parent_path()), std::vector<std::string>());
}

TEST(GitTokenTest, aPrivateRepositoryIsClonedAndFetchedOverTLS) {
    RealGitScene scene;
    PrivateServer server(scene);

    CheckoutResult cloned = scene.service.prepareCheckout(server.checkoutRequest(scene, RealGitScene::gitPath));

    EXPECT_TRUE(cloned.cloned);
    EXPECT_EQ(contentOf(cloned.path + "/README.md"), "The first words of team/app.\n");
    std::string now = scene.server.commit("team/app", "refs/heads/main", {{"new.txt", "new"}});
    scene.git(scene.server.bare("team/app"), {"update-server-info"});
    EXPECT_EQ(scene.head(scene.prepare(server.worktreeRequest(scene, RealGitScene::gitPath)).path), now);
}

// Git tells where an address leads by the user's own configuration, and that is who is shown the token.
TEST(GitTokenTest, anAddressThatTheUserSendsElsewhereIsNotShownTheToken) {
    RealGitScene scene;
    scene.checkout();
    NotingGit git;
    WorktreeRequest request = scene.request("7-fix");
    request.token = token;
    request.tools = usingGit(git.path().string());

    scene.prepare(request);

    for (const NotingGit::Run& run : git.runs()) {
        EXPECT_FALSE(tellsToken(run.environment)) << run.arguments;
    }
}

TEST(GitTokenTest, aRefusedTokenIsNotInTheMessageAndNobodyIsAsked) {
    RealGitScene scene;
    PrivateServer server(scene);
    CheckoutRequest checkout = server.checkoutRequest(scene, RealGitScene::gitPath);
    for (const std::optional<std::string>& refused :
         {std::optional<std::string>(), std::optional<std::string>("wr0ng")}) {
        checkout.token = refused;

        std::string failure = failureOf([&] { scene.service.prepareCheckout(checkout); });

        EXPECT_TRUE(failure.starts_with("git clone failed: ")) << failure;
        EXPECT_EQ(failure.find("wr0ng"), std::string::npos) << failure;
        EXPECT_FALSE(std::filesystem::exists(scene.root() / "app"));
    }
}

TEST(GitTokenTest, aTokenThatGitRepeatsIsNotInTheMessage) {
    RealGitScene scene;
    writeScript(scene.root() / "git",
                "echo \"fatal: can't use $GIT_CONFIG_VALUE_0 and " + token + "\" >&2\nexit 128\n");
    CheckoutRequest checkout{scene.root().string(),
                             {"app"},
                             GitFixture::https("team/app"),
                             app,
                             token,
                             usingGit((scene.root() / "git").string())};

    EXPECT_EQ(failureOf([&] { scene.service.prepareCheckout(checkout); }),
              "git clone failed: fatal: can't use Authorization: Basic *** and ***");
}

}  // namespace
}  // namespace marlet
