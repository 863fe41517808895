#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>

#include "CheckoutFixture.h"
#include "MarletWorkspace/CheckoutError.h"
#include "MarletWorkspace/FolderScheme.h"
#include "MarletWorkspace/FolderTurnInternal.h"
#include "MarletWorkspace/GitCommandsInternal.h"
#include "TestSupport/ScriptedRunner.h"
#include "TestSupport/TemporaryFolder.h"

namespace marlet {
namespace {

const std::string git = "/tools/git";
const std::string remote = "https://forge.example/team/app.git";

// A folder of checkouts, and a git that says what the test tells it.
struct Scene {
    Scene() : root(std::filesystem::canonical(temporary.path()) / "checkouts"), target((root / "team/app").string()) {
        runner->answer("rev-parse --show-toplevel", CommandResult{0, target + "\n", "", false});
        runner->answer("config --get remote.origin.url", CommandResult{0, remote + "\n", "", false});
        runner->answer("clone", CommandResult{});
    }

    CheckoutRequest request() const {
        return {root.string(), {"team", "app"}, remote, app, std::nullopt, usingGit(git)};
    }

    CheckoutResult prepare() const { return service.prepareCheckout(request()); }
    std::string failure() const {
        return failureOf([this] { prepare(); });
    }
    void inspect(const std::string& path) const { service.inspect(path, app, git); }

    Command inTarget(std::vector<std::string> words) const {
        words.insert(words.begin(), {"-C", target});
        return {git, std::move(words), std::nullopt, {}, 30};
    }
    Command clone() const {
        return {git, {"clone", "--", remote, target}, std::nullopt, gitEnvironment(remote, std::nullopt), 900};
    }

    TemporaryFolder temporary;
    std::filesystem::path root;
    std::string target;
    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
    CheckoutService service = serviceOver(runner);
};

TEST(CheckoutsTest, aMissingFolderIsCloned) {
    Scene scene;

    CheckoutResult result = scene.prepare();

    EXPECT_EQ(result, (CheckoutResult{scene.target, true, std::nullopt}));
    EXPECT_EQ(scene.runner->commands(), std::vector<Command>{scene.clone()});
    EXPECT_TRUE(std::filesystem::is_directory(scene.root / "team")) << "git makes the last folder alone";
    EXPECT_FALSE(std::filesystem::exists(scene.target));
}

TEST(CheckoutsTest, anEmptyFolderIsClonedInto) {
    Scene scene;
    std::filesystem::create_directories(scene.target);

    CheckoutResult result = scene.prepare();

    EXPECT_EQ(result, (CheckoutResult{scene.target, true, std::nullopt}));
    EXPECT_EQ(scene.runner->commands(), std::vector<Command>{scene.clone()});
}

TEST(CheckoutsTest, aCheckoutOfTheRepositoryIsAcceptedAsItIs) {
    Scene scene;
    std::filesystem::create_directories(scene.target + "/.git");

    CheckoutResult result = scene.prepare();

    EXPECT_EQ(result, (CheckoutResult{scene.target, false, std::nullopt}));
    EXPECT_EQ(scene.runner->commands(),
              std::vector<Command>({scene.inTarget({"rev-parse", "--show-toplevel"}),
                                    scene.inTarget({"config", "--get", "remote.origin.url"})}));
}

TEST(CheckoutsTest, anotherCaseOfTheOwnerIsTheSameRepository) {
    Scene scene;
    std::filesystem::create_directories(scene.target + "/.git");
    scene.runner->answer("config", CommandResult{0, "git@forge.example:TEAM/App.git\n", "", false});

    EXPECT_FALSE(scene.prepare().cloned);
}

TEST(CheckoutsTest, aFileInPlaceOfTheFolderIsRefused) {
    for (const char* text : {"a file", ""}) {
        Scene scene;
        std::filesystem::create_directories(scene.root / "team");
        std::ofstream(scene.target) << text;
        scene.runner->answer("rev-parse", CommandResult{128, "", "fatal: cannot change to it", false});

        EXPECT_EQ(scene.failure(), scene.target + " already exists and isn't a checkout of this repository.");
        EXPECT_EQ(scene.runner->commands(), std::vector<Command>{scene.inTarget({"rev-parse", "--show-toplevel"})});
    }
}

TEST(CheckoutsTest, aFolderOfOtherThingsIsRefused) {
    Scene scene;
    std::filesystem::create_directories(scene.target + "/photos");
    scene.runner->answer("rev-parse", CommandResult{0, scene.root.string() + "\n", "", false});

    EXPECT_EQ(scene.failure(), scene.target + " already exists and isn't a checkout of this repository.");
}

TEST(CheckoutsTest, aCheckoutOfAnotherRepositoryIsToldByItsOrigin) {
    Scene scene;
    std::filesystem::create_directories(scene.target + "/.git");
    scene.runner->answer("config", CommandResult{0, " git@forge.example:team/other.git \nmore\n", "", false});

    EXPECT_EQ(scene.failure(),
              scene.target + " is a checkout of another repository (git@forge.example:team/other.git).");
}

TEST(CheckoutsTest, anOriginIsToldWithoutThePasswordInIt) {
    Scene scene;
    std::filesystem::create_directories(scene.target + "/.git");
    scene.runner->answer("config", CommandResult{0, "https://kai:s3cret@forge.example/team/other.git\n", "", false});

    EXPECT_EQ(scene.failure(),
              scene.target + " is a checkout of another repository (https://***@forge.example/team/other.git).");
}

TEST(CheckoutsTest, aCheckoutWithoutARemoteSaysSo) {
    Scene scene;
    std::filesystem::create_directories(scene.target + "/.git");
    scene.runner->answer("config", CommandResult{1, "", "", false});

    EXPECT_EQ(scene.failure(), scene.target + " is a checkout of another repository (no origin).");
}

TEST(CheckoutsTest, anOriginThatIsNoAddressIsAnotherRepository) {
    Scene scene;
    std::filesystem::create_directories(scene.target + "/.git");
    scene.runner->answer("config", CommandResult{0, "/srv/app.git\n", "", false});

    EXPECT_EQ(scene.failure(), scene.target + " is a checkout of another repository (/srv/app.git).");
}

TEST(CheckoutsTest, theStatusOfTheQuestionForTheOriginDoesNotMatter) {
    Scene scene;
    std::filesystem::create_directories(scene.target + "/.git");
    scene.runner->answer("config", CommandResult{1, remote + "\n", "", false});

    EXPECT_FALSE(scene.prepare().cloned);
}

TEST(CheckoutsTest, aCloneThatTakesTooLongSaysSo) {
    Scene scene;
    scene.runner->answer("clone", CommandResult{15, "", "Cloning into 'app'...\n", true});

    EXPECT_EQ(scene.failure(), "git clone failed: it took too long and was stopped");
}

TEST(CheckoutsTest, aCloneThatFailsIsToldByItsLastThreeLines) {
    Scene scene;
    scene.runner->answer("clone", CommandResult{128, "", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", false});

    EXPECT_EQ(scene.failure(), "git clone failed: 8 9 10");
}

TEST(CheckoutsTest, aCloneThatFailsWithoutAWordIsToldByItsStatus) {
    Scene scene;
    scene.runner->answer("clone", CommandResult{128, "", "", false});

    EXPECT_EQ(scene.failure(), "git clone failed: exit status 128");
}

TEST(CheckoutsTest, aCloneGetsTheTokenByItsEnvironmentAlone) {
    Scene scene;
    CheckoutRequest request = scene.request();
    request.token = "s3cret";
    scene.runner->answer("clone", CommandResult{128, "", "fatal: s3cret isn't welcome\n", false});

    std::string failure = failureOf([&] { scene.service.prepareCheckout(request); });

    Command clone = scene.runner->commands().at(0);
    EXPECT_EQ(clone.arguments, scene.clone().arguments);
    EXPECT_EQ(clone.environment, gitEnvironment(remote, "s3cret"));
    EXPECT_EQ(clone.environment.count("GIT_CONFIG_VALUE_0"), 1U);
    EXPECT_EQ(failure, "git clone failed: fatal: *** isn't welcome");
}

TEST(CheckoutsTest, aCloneBySSHIsShownNoToken) {
    Scene scene;
    CheckoutRequest request = scene.request();
    request.remote = "git@forge.example:team/app.git";
    request.token = "s3cret";

    scene.service.prepareCheckout(request);

    Command clone = scene.runner->commands().at(0);
    EXPECT_EQ(clone.arguments,
              std::vector<std::string>({"clone", "--", "git@forge.example:team/app.git", scene.target}));
    EXPECT_EQ(clone.environment.count("GIT_CONFIG_COUNT"), 0U);
}

TEST(CheckoutsTest, aRootBelowATildeIsInTheHomeFolder) {
    Scene scene;
    CheckoutService service = serviceOver(scene.runner, scene.root.parent_path().string());
    CheckoutRequest request = scene.request();
    request.root = "~/checkouts";

    EXPECT_EQ(service.prepareCheckout(request).path, scene.target);
}

TEST(CheckoutsTest, aMissingGitIsToldBeforeAnythingIsMade) {
    Scene scene;
    scene.service.locator.isExecutable = [](const std::string&) { return false; };

    EXPECT_EQ(scene.failure(), "/tools/git isn't an executable file.");
    EXPECT_FALSE(std::filesystem::exists(scene.root));
}

TEST(CheckoutsTest, aPathThatLeavesTheRootIsRefusedOnceTheRootIsThere) {
    Scene scene;
    CheckoutRequest request = scene.request();
    request.relativePath = {"..", "elsewhere"};

    EXPECT_EQ(failureOf([&] { scene.service.prepareCheckout(request); }),
              (scene.root.parent_path() / "elsewhere").string() + " is outside the root folder.");
    EXPECT_TRUE(std::filesystem::is_directory(scene.root));
    EXPECT_TRUE(scene.runner->commands().empty());
}

TEST(CheckoutsTest, aLinkThatLeavesTheRootIsRefused) {
    Scene scene;
    std::filesystem::path outside = scene.root.parent_path() / "outside";
    std::filesystem::create_directories(scene.root);
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, scene.root / "team");

    EXPECT_EQ(scene.failure(), (outside / "app").string() + " is outside the root folder.");
    EXPECT_TRUE(scene.runner->commands().empty());
}

TEST(CheckoutsTest, aRootThatIsNoPathMakesNoFolder) {
    Scene scene;
    CheckoutRequest request = scene.request();
    request.root += std::string("\0work", 5);

    EXPECT_EQ(failureOf([&] { scene.service.prepareCheckout(request); }),
              "\u201Ccheckouts\uFFFDwork\u201D can't be used as a folder name.");
    EXPECT_FALSE(std::filesystem::exists(scene.root));
}

TEST(CheckoutsTest, aRootThatIsAFileIsReportedAsItComes) {
    Scene scene;
    std::ofstream(scene.root) << "a file";

    EXPECT_THROW(scene.prepare(), std::system_error);
}

TEST(CheckoutsTest, aGitThatCanNotBeRunMakesNoCheckout) {
    Scene scene;
    scene.runner->answer("rev-parse", [](const Command&) -> CommandResult {
        throw std::system_error(std::make_error_code(std::errc::permission_denied));
    });

    EXPECT_EQ(failureOf([&] { scene.inspect(scene.target); }),
              scene.target + " isn't the top folder of a git checkout.");
}

TEST(CheckoutsTest, aGitThatCanNotBeAskedForTheOriginIsReportedAsItComes) {
    Scene scene;
    scene.runner->answer("config", [](const Command&) -> CommandResult {
        throw std::system_error(std::make_error_code(std::errc::permission_denied));
    });

    EXPECT_THROW(scene.inspect(scene.target), std::system_error);
}

TEST(CheckoutsTest, aFolderInsideACheckoutIsNotItsTop) {
    Scene scene;
    std::filesystem::create_directories(scene.target + "/src");

    EXPECT_EQ(failureOf([&] { scene.inspect(scene.target + "/src"); }),
              scene.target + "/src isn't the top folder of a git checkout.");
    EXPECT_EQ(scene.runner->commands().size(), 1U);
}

TEST(CheckoutsTest, aTopThatGitNamesByAnotherWayIsTheSame) {
    Scene scene;
    std::filesystem::create_directories(scene.target);
    std::filesystem::create_directory_symlink(scene.target, scene.root / "link");
    scene.runner->answer("rev-parse", CommandResult{0, (scene.root / "link").string() + "/\n", "", false});

    EXPECT_NO_THROW(scene.inspect((scene.root / "link").string()));
    EXPECT_EQ(scene.runner->commands().at(0), scene.inTarget({"rev-parse", "--show-toplevel"}));
}

TEST(CheckoutsTest, aTopThatGitDoesNotNameInTimeIsNone) {
    Scene scene;
    for (const CommandResult& result :
         {CommandResult{0, scene.target + "\n", "", true}, CommandResult{1, scene.target + "\n", "", false},
          CommandResult{0, "", "", false}, CommandResult{0, "\n", "", false}}) {
        scene.runner->answer("rev-parse", result);
        EXPECT_EQ(failureOf([&] { scene.inspect(scene.target); }),
                  scene.target + " isn't the top folder of a git checkout.");
    }
}

// An empty path would be this folder itself.
TEST(CheckoutsTest, aTopThatIsNotNamedIsNotTheFolderOfTheProcess) {
    Scene scene;
    std::filesystem::create_directories(scene.target);
    scene.runner->answer("rev-parse", CommandResult{0, "\n", "", false});
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(scene.target);

    std::string failure = failureOf([&] { scene.inspect(scene.target); });

    std::filesystem::current_path(before);
    EXPECT_EQ(failure, scene.target + " isn't the top folder of a git checkout.");
}

// Half a clone already looks like a checkout.
void expectToWaitForClone(const Scene& scene, const std::function<void()>& work) {
    std::vector<std::string> linesDuringClone;
    std::string failure;
    std::jthread other;
    scene.runner->answer("clone", [&](const Command&) {
        std::filesystem::create_directories(scene.target + "/.git");
        other = std::jthread([&] { failure = failureOf(work); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (FolderTurn::requestsFor(scene.target) < 2 && scene.runner->commands().size() == 1 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        linesDuringClone = scene.runner->lines();
        return CommandResult{};
    });

    CheckoutResult first = scene.prepare();
    other.join();

    EXPECT_TRUE(first.cloned);
    EXPECT_EQ(linesDuringClone.size(), 1U) << "it looked at half a clone";
    EXPECT_GT(scene.runner->commands().size(), 1U);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(FolderTurn::requestsFor(scene.target), 0U);
}

TEST(CheckoutsTest, aSecondRequestForAFolderWaitsForTheCloneOfTheFirst) {
    Scene scene;
    CheckoutResult second;

    expectToWaitForClone(scene, [&] { second = scene.prepare(); });

    EXPECT_EQ(second, (CheckoutResult{scene.target, false, std::nullopt}));
}

TEST(CheckoutsTest, anInspectionWaitsForTheCloneThatIsUnderWay) {
    Scene scene;

    expectToWaitForClone(scene, [&] { scene.inspect(scene.root.string() + "/team/./app/"); });
}

TEST(CheckoutsTest, aCloneHoldsUpNoOtherFolder) {
    Scene scene;
    CheckoutResult other;
    scene.runner->answer("clone", [&](const Command& command) {
        if (command.arguments.back() == scene.target) {
            CheckoutRequest request = scene.request();
            request.relativePath = {"team", "other"};
            other = scene.service.prepareCheckout(request);
        }
        return CommandResult{};
    });

    EXPECT_EQ(scene.prepare().path, scene.target);

    EXPECT_EQ(other.path, (scene.root / "team/other").string());
}

TEST(CheckoutsTest, aFailedCloneLetsTheNextRequestIn) {
    Scene scene;
    scene.runner->answer("clone", CommandResult{128, "", "no", false});
    EXPECT_EQ(scene.failure(), "git clone failed: no");

    scene.runner->answer("clone", CommandResult{});

    EXPECT_TRUE(scene.prepare().cloned);
}

}  // namespace
}  // namespace marlet
