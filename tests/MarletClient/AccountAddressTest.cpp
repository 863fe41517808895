#include "MarletClient/AccountAddress.h"

#include <gtest/gtest.h>

#include "MarletClient/CommandLine.h"

namespace marlet {
namespace {

std::string address(BackendKind kind, const std::optional<std::string>& typed) {
    try {
        return accountAddress(kind, typed).text();
    } catch (const UsageError& error) {
        return error.errorDescription();
    }
}

TEST(AccountAddressTest, anAddressIsKeptInOneForm) {
    const std::vector<std::pair<std::string, std::string>> table{
        {"git.example.org", "https://git.example.org"},
        {" https://git.example.org/ \n", "https://git.example.org"},
        {"HTTPS://Git.Example.ORG:443/", "https://git.example.org"},
        {"http://git.example.org:80/forge//", "http://git.example.org/forge"},
        {"git.example.org:3000", "https://git.example.org:3000"},
        {"git.example.org:65535", "https://git.example.org:65535"},
        {"git.example.org:", "https://git.example.org"},
        {"http://127.0.0.1:3000", "http://127.0.0.1:3000"},
        {"http://[::1]:3000/", "http://[::1]:3000"},
        {"https://git.example.org/api/v1/", "https://git.example.org"},
        {"https://git.example.org/forge/api/v1", "https://git.example.org/forge"},
        {"https://github.example.org/api/v3", "https://github.example.org"},
        {"https://gitlab.example.org/api/v4/", "https://gitlab.example.org"},
        {"https://jira.example.org/tools/rest/api/2", "https://jira.example.org/tools"},
        {"https://jira.example.org/rest/api/3/", "https://jira.example.org"},
        {"https://jira.example.org/rest/api/latest", "https://jira.example.org"},
        {"https://git.example.org/Forge", "https://git.example.org/Forge"},
    };
    for (const auto& [typed, kept] : table) {
        EXPECT_EQ(address(BackendKind::forgejo, typed), kept) << typed;
        EXPECT_EQ(address(BackendKind::forgejo, kept), kept);
    }
}

TEST(AccountAddressTest, aServiceWithItsOwnServerNeedsNoAddress) {
    EXPECT_EQ(address(BackendKind::github, std::nullopt), defaultBaseURL(BackendKind::github)->text());
    EXPECT_EQ(address(BackendKind::github, "github.example.org"), "https://github.example.org");
    EXPECT_EQ(address(BackendKind::forgejo, std::nullopt),
              "Where is the Forgejo server? Give its address with --url, such as --url https://git.example.org.");
    EXPECT_EQ(address(BackendKind::github, " "),
              "Where is the GitHub server? Give its address with --url, such as --url https://git.example.org.");
}

TEST(AccountAddressTest, whatCannotBeAnAddressIsRefusedWithoutRepeatingIt) {
    const std::string userInfo =
        "The server's address must not hold a user or a password. Leave them out; the token is asked for, or read by "
        "--token-stdin.";
    const std::string unreadable = "The server's address can't be understood. Give it such as https://git.example.org.";
    const std::string extra = "Give the address of the server's start page, without anything behind a \"?\" or \"#\".";
    const std::string hostless = "The server's address names no host that could be reached.";
    const std::string port = "The port in the server's address must be a number from 1 to 65535.";
    const std::vector<std::pair<std::string, std::string>> table{
        {"https://secret@git.example.org", userInfo},
        {"https://me:secret@git.example.org", userInfo},
        {"me:secret@git.example.org", userInfo},
        {"https://git.example.org/?token=secret", extra},
        {"https://git.example.org/#secret", extra},
        {"ftp://git.example.org", "The server's address must begin with https:// or http://."},
        {"file:///secret", "The server's address must begin with https:// or http://."},
        {"https://", hostless},
        {"https:///secret", hostless},
        {"git example", hostless},
        {"https://git.example.org:65536", port},
        {"https://git.example.org:0", port},
        {"git.example.org:99999999999999999999/forge", port},
        {"https://git.example.org:secret", unreadable},
        {"https://[::1", unreadable},
    };
    for (const auto& [typed, text] : table) {
        EXPECT_EQ(address(BackendKind::forgejo, typed), text) << typed;
    }
}

TEST(AccountAddressTest, onlyAnotherComputerReachedWithoutEncryptionIsWorthAWarning) {
    const std::vector<std::tuple<BackendKind, std::string, bool>> table{
        {BackendKind::forgejo, "https://git.example.org", false},
        {BackendKind::forgejo, "http://git.example.org", true},
        {BackendKind::forgejo, "http://localhost:3000", false},
        {BackendKind::forgejo, "http://127.0.0.1:3000", false},
        {BackendKind::forgejo, "http://[::1]:3000", false},
        {BackendKind::forgejo, "http://127.example.org", true},
        {BackendKind::github, "http://github.example.org", true},
        {BackendKind::github, "http://github.com", false},
    };
    for (const auto& [kind, text, expected] : table) {
        EXPECT_EQ(sendsTokenInTheClear(Account{UUID(), kind, "Work", *URL::parse(text)}), expected) << text;
    }
    EXPECT_EQ(hostAndPort(*URL::parse("https://git.example.org:3000/forge")), "git.example.org:3000");
    EXPECT_EQ(hostAndPort(*URL::parse("https://git.example.org")), "git.example.org");
}

}  // namespace
}  // namespace marlet
