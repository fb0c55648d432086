/*
 * Checks that sorted output orders keys at each nesting level, while arrays and the plain writer
 * keep the given order.
 */
#include "core/json.h"

#include <gtest/gtest.h>

using namespace tovrenic::core;

TEST(SortedJson, WritesEveryObjectInAscendingKeyOrderAndLeavesArraysInTheirs)
{
    Json value = { { "path", "videos:update" },
        { "args",
            { { "title", "T" }, { "id", "v1" }, { "list", Json::array({ Json { { "b", 1 }, { "a", 2 } }, 3 }) } } },
        { "format", "json" } };
    EXPECT_EQ(to_sorted_compact_json(value),
        R"({"args":{"id":"v1","list":[{"a":2,"b":1},3],"title":"T"},"format":"json","path":"videos:update"})");
    EXPECT_EQ(to_compact_json(value).substr(0, 8), R"({"path":)");
    // The order is by byte value: B is 0x42, _ is 0x5F and a is 0x61.
    EXPECT_EQ(to_sorted_compact_json(Json { { "B", 1 }, { "a", 2 }, { "_", 3 } }), R"({"B":1,"_":3,"a":2})");
}
