/*
 * Checks the tally of connections for each server: links without a host share one entry, and a
 * server whose count falls to zero leaves the map.
 */
#include "RillvaneEngine/ServerConnections.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using RillvaneEngine::ServerConnections;
using Counts = ServerConnections::Counts;

TEST(ServerConnections, CountsEachServerAndForgetsThoseWithNone) {
    ServerConnections servers;
    servers.add("a.example");
    servers.add("a.example");
    servers.add(std::nullopt);
    EXPECT_EQ(servers.count("a.example"), 2);
    EXPECT_EQ(servers.count(std::nullopt), 1) << "links without a host share one server";
    EXPECT_EQ(servers.count("b.example"), 0);

    servers.remove("a.example");
    servers.remove(std::nullopt);
    EXPECT_EQ(servers.counts(), (Counts{{"a.example", 1}}));
    // One server was never counted and the other is already back at zero; neither may go below
    // zero or leave an entry.
    servers.remove("b.example");
    servers.remove(std::nullopt);
    EXPECT_EQ(servers.counts(), (Counts{{"a.example", 1}})) << "nothing counted, nothing removed";
}

TEST(ServerConnections, MovesADownloadsTransfersToItsNewHost) {
    ServerConnections servers;
    for (int i = 0; i < 3; ++i) {
        servers.add("old.example");
    }
    servers.add("new.example");
    // Two of three move: the old host keeps 3 - 2 = 1, the new one has 1 + 2 = 3.
    servers.move("old.example", "new.example", 2);
    EXPECT_EQ(servers.counts(), (Counts{{"new.example", 3}, {"old.example", 1}}));
    servers.move("old.example", std::nullopt, 1);
    EXPECT_EQ(servers.counts(), (Counts{{std::nullopt, 1}, {"new.example", 3}}));
    // A move onto the same host must not change its count, and a move of zero must not create an
    // entry.
    servers.move("new.example", "new.example", 3);
    servers.move("new.example", "other.example", 0);
    EXPECT_EQ(servers.counts(), (Counts{{std::nullopt, 1}, {"new.example", 3}})) << "nothing to move";
}

} // namespace
