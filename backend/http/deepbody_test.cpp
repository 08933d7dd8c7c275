// Bodies nested far deeper than any request needs, to every route that reads
// a JSON body: each is refused, and the service lives on.
#include "tests/support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace qxtest;

namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(DeepBody, EveryJsonRouteRefusesItAndTheServiceLivesOn) {
    Running svc = startService();
    struct {
        const char* route;
        std::size_t depth;  // as deep as the route's body limit allows, past where a walk would overflow
    } cases[] = {
        {"/api/journal/append", 200000}, {"/api/journal/compact?rev=x&size=0", 200000},
        {"/api/archive/append", 200000}, {"/api/archive/compact?rev=x&size=0", 200000},
        {"/api/cw-play", 200000},        {"/api/udp/config", 200000},
        {"/api/udp/send", 30000},        {"/api/rig/config", 200000},
    };
    for (const auto& c : cases) {
        for (const std::string& body : {nested(c.depth), std::string(c.depth, '['), nested(65)}) {
            auto r = http(svc.port, "POST", c.route, guarded, body);
            EXPECT_EQ(r.status, 400) << c.route << ", " << body.size() << " bytes";
        }
        ASSERT_EQ(http(svc.port, "GET", "/api/ping").status, 200) << "after " << c.route;
    }
    auto read = nlohmann::json::parse(http(svc.port, "POST", "/api/journal/read", guarded).body);
    EXPECT_EQ(read["size"], 0) << "nothing written";
}

}  // namespace
