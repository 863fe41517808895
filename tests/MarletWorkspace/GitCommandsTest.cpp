#include "MarletWorkspace/GitCommandsInternal.h"

#include <gtest/gtest.h>

#include "CheckoutFixture.h"
#include "MarletBase/Base64.h"
#include "MarletBase/Text.h"
#include "MarletWorkspace/CheckoutError.h"
#include "TestSupport/ScriptedRunner.h"

namespace marlet {
namespace {

using Environment = std::map<std::string, std::string>;

const Environment asksNobody{{"GIT_SSH_COMMAND", "ssh -o BatchMode=yes"}, {"GIT_TERMINAL_PROMPT", "0"}};

Environment showing(const std::string& token, const std::string& authority) {
    Environment environment = asksNobody;
    environment["GIT_CONFIG_COUNT"] = "1";
    environment["GIT_CONFIG_KEY_0"] = "http.https://" + authority + "/.extraHeader";
    environment["GIT_CONFIG_VALUE_0"] = "Authorization: Basic " + base64("x-access-token:" + token);
    return environment;
}

std::string failureOfCheck(const CommandResult& result, const std::optional<std::string>& token = {}) {
    return failureOf([&] { check(result, "git clone", token); });
}

CommandResult failed(const std::string& errors, int32_t status = 128) {
    return {status, "", errors, false};
}

TEST(CheckoutErrorTest, eachCaseHasItsText) {
    EXPECT_EQ(CheckoutError::folderNotEmpty("/w/app").errorDescription(),
              "/w/app already exists and isn't a checkout of this repository.");
    EXPECT_EQ(CheckoutError::otherRepository("/w/app", "git@forge.example:team/other").errorDescription(),
              "/w/app is a checkout of another repository (git@forge.example:team/other).");
    EXPECT_EQ(CheckoutError::notACheckout("/w/app").errorDescription(),
              "/w/app isn't the top folder of a git checkout.");
    EXPECT_EQ(CheckoutError::notAWorktree("/w/app").errorDescription(),
              "/w/app isn't a worktree of the repository's checkout.");
    EXPECT_EQ(CheckoutError::invalidWorktreeName("A b").errorDescription(),
              "\xE2\x80\x9C"
              "A b"
              "\xE2\x80\x9D can't be used as a worktree name.");
    EXPECT_EQ(CheckoutError::commandFailed("git clone", "no").errorDescription(), "git clone failed: no");
}

TEST(CheckoutErrorTest, eachCaseIsTold) {
    EXPECT_EQ(CheckoutError::folderNotEmpty("").kind(), CheckoutError::Case::folderNotEmpty);
    EXPECT_EQ(CheckoutError::otherRepository("", "").kind(), CheckoutError::Case::otherRepository);
    EXPECT_EQ(CheckoutError::notACheckout("").kind(), CheckoutError::Case::notACheckout);
    EXPECT_EQ(CheckoutError::notAWorktree("").kind(), CheckoutError::Case::notAWorktree);
    EXPECT_EQ(CheckoutError::invalidWorktreeName("").kind(), CheckoutError::Case::invalidWorktreeName);
    EXPECT_EQ(CheckoutError::commandFailed("", "").kind(), CheckoutError::Case::commandFailed);
}

TEST(GitEnvironmentTest, withoutATokenGitOnlyAsksNobody) {
    EXPECT_EQ(gitEnvironment("https://forge.example/team/app.git", std::nullopt), asksNobody);
}

TEST(GitEnvironmentTest, anHTTPSHostIsShownTheToken) {
    Environment environment = gitEnvironment("https://forge.example/team/app.git", "s3cret");

    EXPECT_EQ(environment, showing("s3cret", "forge.example"));
    EXPECT_EQ(environment.at("GIT_CONFIG_VALUE_0"), "Authorization: Basic eC1hY2Nlc3MtdG9rZW46czNjcmV0");
}

TEST(GitEnvironmentTest, aHostWithAPortHasAKeyWithThePort) {
    EXPECT_EQ(gitEnvironment("https://forge.example:8443/team/app.git", "t").at("GIT_CONFIG_KEY_0"),
              "http.https://forge.example:8443/.extraHeader");
}

TEST(GitEnvironmentTest, theKeyHasNoneOfTheAddressButItsHost) {
    EXPECT_EQ(gitEnvironment("https://kai:word@forge.example/team/app.git?a=b#c", "t"), showing("t", "forge.example"));
    EXPECT_EQ(gitEnvironment("https://[::1]:8443/team/app.git", "t"), showing("t", "[::1]:8443"));
    EXPECT_EQ(gitEnvironment("https://b%C3%BCcher.example/team/app", "t"), showing("t", "b%C3%BCcher.example"));
    EXPECT_EQ(gitEnvironment("https://b\xC3\xBC"
                             "cher.example/team/app",
                             "t"),
              showing("t", "b%C3%BCcher.example"));
}

TEST(GitEnvironmentTest, aTokenOfAnyBytesIsEncoded) {
    EXPECT_EQ(gitEnvironment("https://forge.example/a/b", "gr\xC3\xBC\xC3\x9F\n"),
              showing("gr\xC3\xBC\xC3\x9F\n", "forge.example"));
}

TEST(GitEnvironmentTest, anythingButHTTPSIsShownNoToken) {
    for (const char* remote :
         {"git@forge.example:team/app.git", "ssh://git@forge.example/team/app.git", "http://forge.example/team/app.git",
          "file:///srv/team/app.git", "/srv/team/app.git", "forge.example/team/app.git", "//forge.example/team/app.git",
          "https:///team/app.git", "https:team/app.git", "", "://", "https://"}) {
        EXPECT_EQ(gitEnvironment(remote, "s3cret"), asksNobody) << remote;
    }
}

TEST(GitCheckTest, aCommandThatEndedWellPasses) {
    EXPECT_EQ(failureOfCheck({0, "", "warning: all is well", false}), "");
}

TEST(GitCheckTest, aCommandThatTookTooLongSaysSoWhateverItsStatus) {
    EXPECT_EQ(failureOfCheck({0, "", "Cloning into 'app'...", true}),
              "git clone failed: it took too long and was stopped");
    EXPECT_EQ(failureOfCheck({15, "", "", true}), "git clone failed: it took too long and was stopped");
}

TEST(GitCheckTest, theLastThreeLinesAreTheMessage) {
    EXPECT_EQ(failureOfCheck(failed("1\n2\n3\n4\n5\n6\n7\n\neight is  here \n9\n10\n")),
              "git clone failed: eight is  here  9 10");
    EXPECT_EQ(failureOfCheck(failed("one\ntwo")), "git clone failed: one two");
}

// As ssh does.
TEST(GitCheckTest, aLineMayEndLikeThoseOfATerminal) {
    EXPECT_EQ(failureOfCheck(failed("git@forge.example: Permission denied (publickey).\r\nfatal: Could not read from "
                                    "remote repository.\n\nPlease make sure.\n")),
              "git clone failed: git@forge.example: Permission denied (publickey). fatal: Could not read from remote "
              "repository. Please make sure.");
    EXPECT_EQ(failureOfCheck(failed("1\r2\r3\r4, done.\r\n")), "git clone failed: 2 3 4, done.");
    EXPECT_EQ(failureOfCheck(failed("\r\n\r\n")), "git clone failed: exit status 128");
}

TEST(GitCheckTest, aCommandThatSaysNothingIsToldByItsStatus) {
    EXPECT_EQ(failureOfCheck(failed("")), "git clone failed: exit status 128");
    EXPECT_EQ(failureOfCheck(failed("\n\n", -9)), "git clone failed: exit status -9");
    EXPECT_EQ(failureOfCheck({1, "it says so elsewhere", "", false}), "git clone failed: exit status 1");
}

TEST(GitCheckTest, theMessageKeepsTheCommandsSecretToItself) {
    std::string errors =
        "Authorization: Basic " + base64("x-access-token:s3cret") + "\nbad token 's3cret'\ns3crets3cret";

    EXPECT_EQ(failureOfCheck(failed(errors), "s3cret"),
              "git clone failed: Authorization: Basic *** bad token '***' ******");
}

TEST(GitCheckTest, anEmptySecretIsNowhere) {
    EXPECT_EQ(failureOfCheck(failed("no"), ""), "git clone failed: no");
}

TEST(GitCheckTest, addressesAreToldWithoutTheirPasswords) {
    EXPECT_EQ(failureOfCheck(failed("fatal: unable to access 'https://kai:word@forge.example/team/app.git/': 403")),
              "git clone failed: fatal: unable to access 'https://***@forge.example/team/app.git/': 403");
}

TEST(WithoutUserInfoTest, whatIdentifiesSomeoneGoesAndTheRestStays) {
    struct Row {
        const char* text;
        const char* expected;
    };
    for (const Row& row : std::initializer_list<Row>{
             {"https://forge.example/a@b", "https://forge.example/a@b"},
             {"https://ghp_x@forge.example/a", "https://***@forge.example/a"},
             {"http://kai:w@rd@forge.example", "http://***@forge.example"},
             {"ssh://git@forge.example/a/b", "ssh://git@forge.example/a/b"},
             {"ssh://git:word@forge.example/a/b", "ssh://***@forge.example/a/b"},
             {"git@forge.example:a/b", "git@forge.example:a/b"},
             {"git+ssh://git@forge.example/a/b", "git+ssh://git@forge.example/a/b"},
             {"HTTPS://ghp_x@forge.example/a", "HTTPS://***@forge.example/a"},
             {"ftps://ghp_x@forge.example/a", "ftps://***@forge.example/a"},
             {"'https://k:a'b\"c@forge.example/a'", "'https://***@forge.example/a'"},
             {"'https://forge.example' kai@forge.example", "'https://forge.example' kai@forge.example"},
             {"https://k:1@a.example and https://k:2@b.example", "https://***@a.example and https://***@b.example"},
             {"https://forge.example?x@y", "https://forge.example?x@y"},
             {"https://@forge.example", "https://***@forge.example"},
             {"https://", "https://"},
             {"no address", "no address"},
             {"", ""},
         }) {
        EXPECT_EQ(withoutUserInfo(row.text), row.expected);
    }
}

// If each of them moved the rest of the text, this would take minutes. Servers write to where git tells its errors.
TEST(WithoutUserInfoTest, megabytesAreDoneInAMoment) {
    std::string said;
    std::string expected;
    for (int count = 0; count < 300'000; ++count) {
        said += "https://k:1@a.example t0k ";
        expected += "https://***@a.example t0k ";
    }
    EXPECT_TRUE(withoutUserInfo(said) == expected);
    EXPECT_TRUE(failureOfCheck(failed(said), "t0k") == "git clone failed: " + replacingAll(expected, "t0k", "***"));
}

TEST(GitTest, aCommandRunsInItsFolderWithWhatItIsGiven) {
    ScriptedRunner runner;
    runner.answer("git", CommandResult{3, "out", "err", false});

    CommandResult result = Git{runner, "/tools/git", "/w/app"}.run({"status", "--short"}, 60, {{"A", "b"}});

    EXPECT_EQ(result, (CommandResult{3, "out", "err", false}));
    EXPECT_EQ(
        runner.commands(),
        std::vector<Command>({{"/tools/git", {"-C", "/w/app", "status", "--short"}, std::nullopt, {{"A", "b"}}, 60}}));
}

TEST(GitTest, onlyAStatusOfZeroInTimeIsSuccess) {
    EXPECT_TRUE(succeeded({0, "", "warning", false}));
    EXPECT_FALSE(succeeded({1, "", "", false}));
    EXPECT_FALSE(succeeded({0, "", "", true}));
}

}  // namespace
}  // namespace marlet
