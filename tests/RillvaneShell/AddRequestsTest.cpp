/*
 * Checks how an "add" command too long for one request is split. Each part must be a complete
 * command: the word, some of the links or files, and all the options again, within the size limit
 * once encoded.
 */
#include "RillvaneShell/AddRequests.h"

#include "RillvaneShell/ControlSocket.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace AddRequests = RillvaneShell::AddRequests;
using Requests = std::vector<std::vector<std::string>>;

namespace {

std::string link(int n) {
    return "https://host.example/files/part-" + std::to_string(n) + ".bin";
}

// Every request under the limit, each starting with the word and ending with the options.
void expectSound(const Requests& requests, std::size_t limit, const std::vector<std::string>& options) {
    for (const auto& request : requests) {
        EXPECT_LT(RillvaneShell::ControlSocket::encodeRequest(request).size(), limit);
        // More than the word and the options, so no request goes out without a link or file.
        ASSERT_GT(request.size(), options.size() + 1);
        EXPECT_EQ(request.front(), "add");
        EXPECT_EQ(std::vector<std::string>(request.end() - static_cast<std::ptrdiff_t>(options.size()), request.end()),
                  options);
    }
}

TEST(AddRequestsTest, AnAddThatFitsIsSentAsItStands) {
    const std::vector<std::string> add{"add", link(1), "/home/a/links.txt", "--to", "/tmp/x", "--sha256", "ab"};
    EXPECT_EQ(AddRequests::split(add, 1'048'576), Requests{add});
}

TEST(AddRequestsTest, ManyArgumentsAreSpreadWholeAndAWordNoRequestCarriesIsRefused) {
    std::vector<std::string> add{"add"};
    for (int i = 0; i < 2000; ++i) {
        add.push_back(i % 2 == 0 ? link(i) : "/home/a/list " + std::to_string(i) + ".txt");
    }
    // Puts the options among the arguments, after the word and the first six, to show that split()
    // gathers them from anywhere.
    add.insert(add.begin() + 7, {"--sha256", "ab", "--to", "/tmp/x"});
    const std::vector<std::string> options{"--sha256", "ab", "--to", "/tmp/x"};
    const auto requests = AddRequests::split(add, 10'000);
    ASSERT_TRUE(requests);
    EXPECT_GT(requests->size(), 5u);
    expectSound(*requests, 10'000, options);
    std::vector<std::string> sent;
    for (const auto& request : *requests) {
        // Strips the word and the repeated options, leaving the links and files in the order sent.
        sent.insert(sent.end(), request.begin() + 1, request.end() - static_cast<std::ptrdiff_t>(options.size()));
    }
    // Takes the four option words out again (7 to 11), so that what remains is exactly what should
    // have been sent, in order and without repeats.
    add.erase(add.begin() + 7, add.begin() + 11);
    EXPECT_EQ(sent, std::vector<std::string>(add.begin() + 1, add.end()));

    EXPECT_FALSE(AddRequests::split({"add", "https://x.example/" + std::string(20'000, 'a')}, 10'000));
}

} // namespace
