// The log's journal on disk, spoken to over real HTTP on 127.0.0.1, with the
// file itself looked at and damaged by hand in between.
#include "files/files.h"
#include "files/journal.h"
#include "platform/platform.h"
#include "tests/support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace qxtest;
using nlohmann::json;

namespace {

// The fixture of the tests that speak to the service over HTTP. GoogleTest builds it anew for
// every TEST_F, so each test has a service of its own to talk to. The class under test is written
// qx::Journal in this file, as the plain name means the fixture.
class Journal : public ::testing::Test {
protected:
    Running svc = startService();
    // Has to be the folder that journalFiles builds from saveFolderName. With another name here,
    // the checks on disk would look past the file the service writes.
    std::string folder() const { return svc.dir->path + "/EME files"; }
    std::string file() const { return folder() + "/qx-journal.jsonl"; }
    // The bare reply, for tests that expect a refusal or look at the raw text. `route` may carry a
    // query, and passing `{}` as headers sends the request without what the guard asks for. Unlike
    // ok, it leaves `rev` as it was.
    Response call(const std::string& route, const std::string& body = "", const Headers& h = guarded) {
        return http(svc.port, "POST", "/api/journal/" + route, h, body);
    }
    // The reply, less the journal's state ("rev"), which is kept in `rev`.
    json ok(const std::string& route, const std::string& body = "") {
        // The checks here are EXPECT because GoogleTest's ASSERT macros return without a value,
        // which a function giving back json cannot do. A failed call therefore goes on: parsing
        // with exceptions off turns an error text into a discarded value, which the object test
        // below passes over.
        auto r = call(route, body);
        EXPECT_EQ(r.status, 200) << route << ": " << r.body;
        EXPECT_EQ(r.header("content-type"), "application/json");
        json j = json::parse(r.body, nullptr, false);
        if (j.is_object() && j.contains("rev")) {
            EXPECT_TRUE(j["rev"].is_string()) << r.body;
            rev = j["rev"].get<std::string>();
            // The revision begins with a run name drawn at random, so no test could write it down
            // in an expected reply. Taking it out lets the tests compare the rest as a whole.
            j.erase("rev");
        }
        return j;
    }
    // The revision from the latest ok call that carried one. Requests made through call, http or
    // asRead do not move it on, so after those it can be older than the journal; some tests use it
    // as a stale state on purpose.
    std::string rev;
    // The query a window sends with a rewrite: the journal as it read it.
    std::string asRead(const std::string& base = "/api/journal/") {
        // Reads the whole journal at the moment of the call, so the query fits a rewrite sent
        // right after it and goes stale with the next change. A journal with no file and no
        // changes gives "?rev=<run>.0&size=0".
        auto j = json::parse(http(svc.port, "POST", base + "read", guarded).body);
        return "?rev=" + j["rev"].get<std::string>() + "&size=" + std::to_string(j["size"].get<std::uint64_t>());
    }
    // An operation of about the size the page sends.
    static json op(int n, const std::string& extra = "") {
        // The ø takes two bytes in UTF-8, so sizes and offsets have to be counted in bytes.
        // nlohmann::json sorts the keys when it dumps, so the text sent in a body and the text
        // line() works out have the same key order, which the journal keeps as sent.
        return {{"kind", "add"},
                {"id", "q" + std::to_string(n)},
                {"rev", 1},
                {"contest", "c1"},
                {"qso", {{"call", "OZ" + std::to_string(n) + "ABC"}, {"name", "Søren" + extra}}}};
    }
    // The expected bytes come from the same journalLine that belongs to the code under test. An
    // error in the format would show on neither side; JournalLine.ChecksumIsZlibsCrc32 pins it
    // with a literal text instead.
    static std::string line(const json& o) { return qx::journalLine(o); }
};

TEST(JournalLine, ChecksumIsZlibsCrc32) {
    // The standard check value of CRC-32 for these nine digits. A wrong polynomial, bit order or
    // final inversion would give another number.
    EXPECT_EQ(qx::crc32("123456789"), 0xcbf43926u);
    // With no bytes the register keeps its start value 0xffffffff, and the closing inversion turns
    // that into 0.
    EXPECT_EQ(qx::crc32(""), 0u);
    // The keys are given out of order and the value holds a line feed. The dump sorts the keys and
    // writes the line feed as a backslash and an n, so the one real line feed is the one that ends
    // the line.
    json o = {{"b", 1}, {"a", "x\ny"}};
    std::string text = o.dump();
    char sum[9];
    std::snprintf(sum, sizeof sum, "%08x", qx::crc32(text));
    EXPECT_EQ(qx::journalLine(o), std::string(sum) + " {\"a\":\"x\\ny\",\"b\":1}\n") << "compact, one line";
}

TEST_F(Journal, AppendsAreSyncedLinesReadBackInOrder) {
    // Without a file, Journal::read returns early with the defaults of readResult, a success and
    // not an error. "from" and "head" are missing from the reply because the request had no from.
    auto none = ok("read");
    EXPECT_EQ(none, json({{"ops", json::array()}, {"bad", 0}, {"torn", false}, {"size", 0}}));
    EXPECT_FALSE(exists(file())) << "reading creates nothing";

    // The line feed inside the name must not split the journal line, and the other characters
    // matter for the reply's escaping further down. The indented body has blanks between its
    // tokens; appendCompact drops those and leaves the ones inside strings.
    json first = {op(1), op(2, "\n\u2028<&>")};
    auto r = ok("append", first.dump(2));  // a pretty body is stored compactly
    std::string expected = line(op(1)) + line(op(2, "\n\u2028<&>"));
    EXPECT_EQ(readAll(file()), expected);
    // The size in the reply is the length of the whole file after the append, not the number of
    // bytes added; the second append below shows the difference.
    EXPECT_EQ(r, json({{"size", expected.size()}}));

    r = ok("append", json::array({op(3)}).dump());
    expected += line(op(3));
    EXPECT_EQ(readAll(file()), expected);
    EXPECT_EQ(r["size"], expected.size());

    auto back = ok("read");
    EXPECT_EQ(
        back,
        json({{"ops", {op(1), op(2, "\n\u2028<&>"), op(3)}}, {"bad", 0}, {"torn", false}, {"size", expected.size()}}));
    // Escaped as every JSON reply of the service: safe to embed in a page.
    std::string raw = call("read").body;
    EXPECT_EQ(raw.find_first_of("<>&"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("\u2028"), std::string::npos);
    // The characters are still there in escaped form. Without this check, a reply that simply lost
    // them would pass the two before it.
    EXPECT_NE(raw.find("\\u003c\\u0026\\u003e"), std::string::npos) << raw;
}

TEST_F(Journal, AReadFromAnOffsetGivesTheLinesAfterItWhileTheFirstLineIsTheSame) {
    // Any from, even 0, makes the read a ranged one, and that alone puts "from" and "head" into
    // the reply. With no first line there is nothing to take a checksum of, so the head is empty.
    auto empty = ok("read?from=0");
    EXPECT_EQ(empty,
              json({{"ops", json::array()}, {"bad", 0}, {"torn", false}, {"size", 0}, {"from", 0}, {"head", ""}}));
    ok("append", json({op(1), op(2)}).dump());
    auto whole = ok("read?from=0");
    // The offset just past the second line feed, which is where a page that has read both
    // operations would go on.
    const std::uint64_t seen = whole["size"].get<std::uint64_t>();
    const std::string head = whole["head"].get<std::string>();
    char sum[9];
    const std::string first = line(op(1));
    // The head is taken over the first line as it stands in the file, its own eight digits and the
    // blank included, and without the line feed. It is therefore another number than the checksum
    // the line begins with.
    std::snprintf(sum, sizeof sum, "%08x", qx::crc32(std::string_view(first).substr(0, first.size() - 1)));
    EXPECT_EQ(head, sum) << "the first line's checksum";
    EXPECT_EQ(whole["ops"], json({op(1), op(2)}));
    ok("append", json({op(3)}).dump());
    const std::uint64_t size = seen + line(op(3)).size();
    auto tail = ok("read?from=" + std::to_string(seen) + "&head=" + head);
    EXPECT_EQ(tail,
              json({{"ops", {op(3)}}, {"bad", 0}, {"torn", false}, {"size", size}, {"from", seen}, {"head", head}}));
    // An offset equal to the size is allowed: the byte before it is the last line feed, and
    // nothing is left to read. One byte further is past the end and gives the whole journal, as a
    // case below shows.
    EXPECT_EQ(ok("read?from=" + std::to_string(size) + "&head=" + head)["ops"], json::array()) << "nothing new";

    // Whatever does not fit the journal as it is now: the whole journal.
    struct {
        const char* what;
        std::string query;
    } cases[] = {
        {"another first line", "from=" + std::to_string(seen) + "&head=00000000"},
        {"no head", "from=" + std::to_string(seen)},
        {"inside a line", "from=" + std::to_string(seen - 3) + "&head=" + head},
        {"inside the first line", "from=5&head=" + head},
        {"past the end", "from=" + std::to_string(size + 1) + "&head=" + head},
        {"no number", "from=12x&head=" + head},
    };
    // Each query breaks a condition that Journal::read sets for a range: the head must match, the
    // byte before the offset must be a line feed, the offset must lie between the end of the first
    // line and the size, and it must be all digits. A miss is no error; the read starts at 0.
    for (const auto& c : cases) {
        auto r = ok("read?" + c.query);
        EXPECT_EQ(r["from"], 0) << c.what;
        EXPECT_EQ(r["ops"], json({op(1), op(2), op(3)})) << c.what;
        EXPECT_EQ(r["size"], size) << c.what;
    }

    // A journal written anew (the page's compaction begins with a line of
    // its own): an offset into the old one is no place in it.
    ok("compact" + asRead(), json({op(9), op(1), op(2)}).dump());
    // Lines with one-digit numbers are equally long, so the old offset falls exactly between the
    // second and third line of the new journal and would pass as a line's end. The changed first
    // line, and so another head, is what sends the read back to 0.
    auto after = ok("read?from=" + std::to_string(seen) + "&head=" + head);
    EXPECT_EQ(after["from"], 0);
    EXPECT_EQ(after["ops"], json({op(9), op(1), op(2)}));
}

TEST_F(Journal, WindowsAppendingAtOnceGetWholeLines) {
    // Operation i of writer w has the number w * 1000 + i, so `each` must stay at 1000 or below.
    // Number 3024 is writer 3's operation 24.
    constexpr int writers = 4, each = 25;
    std::vector<std::thread> ts;
    for (int w = 0; w < writers; ++w)
        ts.emplace_back([&, w] {
            // One connection per writer, with each request sent after the reply to the one before.
            // That gives every writer a known order, while the order between writers stays open.
            Conn c(svc.port);
            for (int i = 0; i < each; ++i) {
                auto r = c.request("POST", "/api/journal/append", guarded,
                                   json::array({op(w * 1000 + i, std::string(300, 'x'))}).dump());
                EXPECT_EQ(r.status, 200) << r.body;
            }
        });
    for (auto& t : ts) t.join();
    auto back = ok("read");
    EXPECT_EQ(back["bad"], 0);
    EXPECT_EQ(back["torn"], false);
    // Must stop the test when it fails, since the loop below relies on having one line for each
    // operation sent.
    ASSERT_EQ(back["ops"].size(), static_cast<std::size_t>(writers * each));
    // Each writer's own operations in the order it sent them.
    std::vector<int> next(writers, 0);
    for (const auto& o : back["ops"]) {
        int n = std::stoi(o["id"].get<std::string>().substr(1));
        // next[w] is the operation expected next from writer w. A lost, doubled or swapped line
        // breaks the count, whatever the other writers put in between.
        EXPECT_EQ(n % 1000, next[n / 1000]++) << o["id"];
    }
}

TEST_F(Journal, TornTailIsSkippedAndCutBeforeTheNextAppend) {
    std::string good = line(op(1)) + line(op(2));
    struct Case {
        const char* what;
        // None of these tails holds a line feed, and that is what makes them torn. The second one
        // has a valid checksum and complete JSON and is still dropped, as an append is
        // acknowledged only when its line feed is on disk too.
        std::string tail;
    } cases[] = {
        {"half a line", line(op(3)).substr(0, 30)},
        {"a whole line without its line feed", line(op(3)).substr(0, line(op(3)).size() - 1)},
        {"zeros a crash left in the file's last block", std::string(4096, '\0')},
        {"a few checksum digits", "0a1b"},
    };
    for (const auto& c : cases) {
        // Written behind the service's back. Journal keeps no length of its own between calls and
        // asks the file each time, so it sees the new content at once; its revision does not move.
        writeAll(file(), good + c.tail);
        auto back = ok("read");
        EXPECT_EQ(back["ops"], json({op(1), op(2)})) << c.what;
        EXPECT_EQ(back["bad"], 0) << c.what;
        EXPECT_EQ(back["torn"], true) << c.what;
        // The size counts the torn bytes as well. A rewrite compares its size with the file's real
        // length, so a size less the tail would be refused as changed.
        EXPECT_EQ(back["size"], good.size() + c.tail.size()) << c.what;

        auto r = ok("append", json::array({op(4)}).dump());
        // completeLength finds the last line feed, the file is cut there, and the new line begins
        // where the torn one did.
        EXPECT_EQ(readAll(file()), good + line(op(4))) << c.what;
        EXPECT_EQ(r["size"], good.size() + line(op(4)).size()) << c.what;
        back = ok("read");
        EXPECT_EQ(back["torn"], false) << c.what;
        EXPECT_EQ(back["ops"].size(), 3u) << c.what;
    }
    // Nothing but a torn line: the append starts the file afresh.
    writeAll(file(), std::string(70000, 'z'));
    // 70000 bytes are more than the 65536 that completeLength reads at a time. It looks at bytes
    // 4464 to 70000, then at 0 to 4464, finds no line feed in either and gives 0 as the length to
    // keep.
    ok("append", json::array({op(5)}).dump());
    EXPECT_EQ(readAll(file()), line(op(5)));
}

TEST_F(Journal, DamagedLinesAreCountedAndSkipped) {
    std::string text = op(9).dump();
    char sum[9];
    std::snprintf(sum, sizeof sum, "%08x", qx::crc32(text));
    // Builds a line whose checksum is right for its text, so the JSON checks in lineText have to
    // refuse it and not the checksum.
    auto withSum = [](const std::string& body) {
        char s[9];
        std::snprintf(s, sizeof s, "%08x", qx::crc32(body));
        return std::string(s) + " " + body + "\n";
    };
    std::string flipped = text;
    // The text stays valid JSON, with a call that begins with X in place of O, so nothing but the
    // checksum can tell that it was changed.
    flipped[text.find("OZ9")] = 'X';  // one letter changed after the sum was taken
    struct Case {
        const char* what;
        std::string damaged;  // one line, line feed included
    } cases[] = {
        {"a checksum that does not match", std::string(sum) + " " + flipped + "\n"},
        {"upper-case checksum digits",
         [&] {
             std::string s = withSum(text);
             for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(std::toupper(s[i]));
             // A checksum made of digits alone looks the same in upper case and would leave the
             // line undamaged. In that event digits that are not hexadecimal stand in, so the case
             // is a damaged line for whatever text op gives.
             return s == withSum(text) ? "ZZZZZZZZ " + text + "\n" : s;
         }()},
        {"JSON cut short, right checksum", withSum(R"({"kind":"add","id":"q9")")},
        {"JSON that is no object", withSum("[1,2]")},
        {"no blank after the checksum", std::string(sum) + text + "\n"},
        {"an empty line", "\n"},
    };
    for (const auto& c : cases) {
        // In the middle: counted as bad, the lines around it kept.
        writeAll(file(), line(op(1)) + c.damaged + line(op(2)));
        auto back = ok("read");
        EXPECT_EQ(back["ops"], json({op(1), op(2)})) << c.what;
        // The damaged line ends before the end of the file, so read counts it as bad. The very
        // same bytes placed last, further down, end at the file's size and are reported as torn
        // instead.
        EXPECT_EQ(back["bad"], 1) << c.what;
        EXPECT_EQ(back["torn"], false) << c.what;
        // Last: a torn tail, not a bad line.
        writeAll(file(), line(op(1)) + line(op(2)) + c.damaged);
        back = ok("read");
        EXPECT_EQ(back["ops"], json({op(1), op(2)})) << c.what;
        EXPECT_EQ(back["bad"], 0) << c.what;
        EXPECT_EQ(back["torn"], true) << c.what;
    }
}

TEST_F(Journal, BodiesThatAreNotArraysOfObjectsWriteNothing) {
    ok("append", json::array({op(1)}).dump());
    const std::string before = readAll(file());
    for (const char* body :
         {"", "not json", "{}", "{\"kind\":\"add\"}", "[1]", "[{}, 2]", "[[{}]]", "[{}", "[{}] x", "null"}) {
        for (const char* route : {"append", "compact"}) {
            auto r = call(route, body);
            // The compact route gets no rev and no size here, yet answers 400 and not 428: the
            // body is checked before the revision is looked at. In "[{}, 2]" the first element is
            // fine, but take walks the whole array before a line is handed on, so nothing is
            // written.
            EXPECT_EQ(r.status, 400) << route << " " << body;
            EXPECT_EQ(r.body, "bad json\n") << route << " " << body;
        }
    }
    // Nested as deep as any value may be (64), and one deeper.
    auto nested = [](int depth) {
        // The outer array and the object make two levels, and the brackets add the other depth -
        // 2. For 64 that is 62 pairs of brackets, the innermost one empty.
        std::string inner = std::string(depth - 2, '[') + std::string(depth - 2, ']');
        return "[{\"a\":" + inner + "}]";
    };
    auto r = call("append", nested(65));
    EXPECT_EQ(r.status, 400) << "65 deep";
    EXPECT_EQ(readAll(file()), before);
    r = call("append", nested(64));
    EXPECT_EQ(r.status, 200) << "64 deep: " << r.body;
    EXPECT_EQ(readAll(file()), before + line(json::parse(nested(64))[0]));
    // Takes the deeply nested line out again, so the file equals `before` for the checks that
    // follow.
    ok("compact" + asRead(), json::array({op(1)}).dump());

    r = call("append", "[]");
    EXPECT_EQ(r.status, 400) << "an append of nothing";
    EXPECT_EQ(readAll(file()), before);
    EXPECT_EQ(listDir(folder()), std::vector<std::string>{"qx-journal.jsonl"});
}

TEST_F(Journal, RoutesAreGuardedPostsOnly) {
    for (const char* route : {"append", "read", "compact", "aside"}) {
        auto r = http(svc.port, "GET", std::string("/api/journal/") + route, guarded);
        // For a GET the handler returns before the guard and before any work is queued, which
        // leaves the reply as it began: status 200 and no body.
        EXPECT_EQ(r.status, 200) << route;
        EXPECT_EQ(r.body, "") << route;
        // The body is one that append would take, so the 403 comes from the guard alone. The
        // second request has the header but names a foreign origin, and that is refused as well.
        r = call(route, "[{}]", {});
        EXPECT_EQ(r.status, 403) << route;
        r = call(route, "[{}]", {{"X-Varovo", "1"}, {"Origin", "http://example.invalid"}});
        EXPECT_EQ(r.status, 403) << route;
    }
    // The save folder is made inside Journal, after the guard. If it existed, a refused request
    // would have reached the disk.
    EXPECT_FALSE(exists(folder()));
}

TEST_F(Journal, CompactionReplacesTheWholeJournalAtomically) {
    ok("append", json({op(1), op(2), op(3)}).dump());
    writeAll(file(), readAll(file()) + "torn");
    // asRead gives the file's length with the four torn bytes in it, and that is the length
    // compact compares. The rewrite then replaces the whole file, torn end included.
    auto r = ok("compact" + asRead(), json({op(2), op(7)}).dump());
    std::string expected = line(op(2)) + line(op(7));
    EXPECT_EQ(readAll(file()), expected);
    EXPECT_EQ(r, json({{"size", expected.size()}}));
    EXPECT_EQ(ok("read"), json({{"ops", {op(2), op(7)}}, {"bad", 0}, {"torn", false}, {"size", expected.size()}}));
    EXPECT_EQ(listDir(folder()), std::vector<std::string>{"qx-journal.jsonl"}) << "no temporary file left";

    // A rewrite may be empty where an append may not. The result is a file of no bytes, not a
    // missing one.
    EXPECT_EQ(ok("compact" + asRead(), "[]"), json({{"size", 0}}));
    EXPECT_EQ(readAll(file()), "");
    ok("append", json({op(1)}).dump());
    expected = line(op(1));

    // The limit holds for the process that sets it, so this part works only when the service runs
    // inside the test's own process.
    if (!external()) {
        // A compaction that fails half-way (the process may write at most
        // 4 KiB into any file) leaves the old journal whole.
        rlimit saved;
        getrlimit(RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ ends the process at the first write past the limit. Ignored, it lets
        // the write fail with an error, which the service can answer.
        signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Only the soft limit is lowered. A process without privileges can raise that one again up
        // to the hard limit, which is needed to restore it below.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        json many = json::array();
        // A line is about 100 bytes long, so a hundred of them come to some 10 KB, well past the
        // 4096 allowed.
        for (int i = 0; i < 100; ++i) many.push_back(op(i));
        // The state named is the current one, so the rewrite gets past the revision check and
        // fails at the writing. A stale one would give 409 and prove nothing about the disk.
        const std::string at = asRead();
        auto failed = call("compact" + at, many.dump());
        // Restored before the checks, as the limit would also hold for files the test itself
        // writes.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(failed.status, 500);
        EXPECT_EQ(failed.body.rfind("write " + file() + ": ", 0), 0u) << failed.body;
        EXPECT_EQ(readAll(file()), expected);
        EXPECT_EQ(listDir(folder()), std::vector<std::string>{"qx-journal.jsonl"}) << "no temporary file left";
    }
}

// Two windows compacting at once: each names the journal's state it
// compacted from, and the one whose journal changed since is refused.
TEST_F(Journal, ACompactionFromAJournalThatChangedSinceIsRefused) {
    ok("append", json({op(1)}).dump());
    const std::string seenByA = rev;
    const auto sizeA = ok("read")["size"].get<std::uint64_t>();
    EXPECT_EQ(rev, seenByA) << "a read changes nothing";
    ok("append", json({op(2)}).dump());  // window B's QSO, after A read
    const std::string withB = readAll(file());
    auto compactFrom = [&](const std::string& r, std::uint64_t size, const json& ops) {
        return call("compact?rev=" + r + "&size=" + std::to_string(size), ops.dump());
    };
    // The last two cases each have one half right, which shows that revision and size must both
    // fit. The size is needed because a file changed by hand does not move the revision.
    struct Case {
        const char* what;
        std::string rev;
        std::uint64_t size;
    } stale[] = {
        {"an append since", seenByA, sizeA},
        {"the state now, another size", rev, sizeA},
        {"the size now, an older state", seenByA, withB.size()},
    };
    for (const auto& c : stale) {
        auto r = compactFrom(c.rev, c.size, json({op(1)}));
        EXPECT_EQ(r.status, 409) << c.what;
        auto j = json::parse(r.body, nullptr, false);
        EXPECT_EQ(j["changed"], true) << c.what;
        EXPECT_EQ(j["size"], withB.size()) << c.what;
        // The refusal names the state the journal has now, and that state is the one from before
        // the attempt: being refused does not count as a change.
        EXPECT_EQ(j["rev"], rev) << c.what;
        EXPECT_EQ(readAll(file()), withB) << c.what << ": not a line lost";
    }
    // From the state now it goes through; the other window's next try, from
    // what it saw before this compaction, is refused.
    const std::string before = rev;
    auto r = compactFrom(rev, withB.size(), json({op(1), op(2)}));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_NE(json::parse(r.body)["rev"], before);
    // The rewrite just made put back the same two lines, so the size named here is still right.
    // The revision alone shows that the journal was written in between.
    EXPECT_EQ(compactFrom(before, withB.size(), json({op(1)})).status, 409);
    EXPECT_EQ(readAll(file()), line(op(1)) + line(op(2)));

    // Both at the same moment, from the same state: one wins, the other is
    // refused, and the journal is the winner's, whole.
    ok("append", json({op(3)}).dump());
    // Taken after the append through ok, which brought `rev` up to date again; compactFrom goes
    // through call and had left it behind.
    const std::string now = rev;
    const auto size = std::filesystem::file_size(file());
    Response ra, rb;
    // Both bodies hold the same three lines in another order, so the file's size is the same
    // whoever wins. The loser is found out by the revision, which the winner's rewrite has moved
    // on.
    std::thread ta([&] { ra = compactFrom(now, size, json({op(1), op(2), op(3)})); });
    std::thread tb([&] { rb = compactFrom(now, size, json({op(3), op(2), op(1)})); });
    ta.join();
    tb.join();
    EXPECT_EQ((ra.status == 200) + (rb.status == 200), 1) << ra.status << " " << rb.status;
    EXPECT_EQ((ra.status == 409) + (rb.status == 409), 1) << ra.status << " " << rb.status;
    EXPECT_EQ(readAll(file()),
              ra.status == 200 ? line(op(1)) + line(op(2)) + line(op(3)) : line(op(3)) + line(op(2)) + line(op(1)));
}

// The archive's journal: the same routes under /api/archive/, a file of its
// own, and a state of its own (a change of one never refuses a compaction of
// the other).
TEST_F(Journal, TheArchiveHasAJournalOfItsOwn) {
    auto archive = [&](const std::string& route, const std::string& body = "") {
        return http(svc.port, "POST", "/api/archive/" + route, guarded, body);
    };
    ok("append", json({op(1)}).dump());
    // Kept before the archive is written to. The log's rewrite below must still be accepted with
    // it, since each Journal object counts its own changes and has its own run name.
    const std::string logRev = rev;
    auto r = archive("append", json({op(2), op(3)}).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string archFile = folder() + "/qx-archive.jsonl";
    EXPECT_EQ(readAll(archFile), line(op(2)) + line(op(3)));
    EXPECT_EQ(readAll(file()), line(op(1)));
    auto back = json::parse(archive("read").body);
    EXPECT_EQ(back["ops"], json({op(2), op(3)}));
    const std::string archRev = back["rev"];
    EXPECT_EQ(
        call("compact?rev=" + logRev + "&size=" + std::to_string(line(op(1)).size()), json({op(1)}).dump()).status, 200)
        << "the archive's append is no change of the log's journal";
    EXPECT_EQ(
        archive("compact?rev=" + archRev + "&size=" + std::to_string(readAll(archFile).size()), json({op(3)}).dump())
            .status,
        200);
    EXPECT_EQ(readAll(archFile), line(op(3)));
    std::string name = json::parse(archive("aside").body)["name"];
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(qx-archive-\d{8}-\d{6}\.aside\.jsonl)"))) << name;
    EXPECT_EQ(readAll(folder() + "/" + name), line(op(3)));
    EXPECT_EQ(readAll(file()), line(op(1))) << "the log's journal stays";
}

// Worked out with the C library and not with the chrono code in journal.cpp, so an error there is
// not repeated here. The form is like 20260101-120000, in UTC.
std::string utcStamp(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

TEST_F(Journal, AsideTakesAFreeNameAndOverwritesNothing) {
    EXPECT_EQ(ok("aside"), json({{"name", ""}})) << "no journal";
    // Setting aside does not make the save folder, unlike an append or a rewrite.
    EXPECT_FALSE(exists(folder()));

    // The names of this second and the next are taken already (the request
    // may fall on either side of a second's turn).
    std::time_t now = std::time(nullptr);
    std::vector<std::string> taken;
    // Four files: for each of the two seconds the plain name and the one with "-2". aside tries
    // the plain name first and then counts from 2, so "-3" is the first free one in either second.
    for (std::time_t t : {now, now + 1})
        for (const char* suffix : {"", "-2"}) taken.push_back("qx-journal-" + utcStamp(t) + suffix + ".aside.jsonl");
    for (const auto& n : taken) writeAll(folder() + "/" + n, "older " + n);

    ok("append", json({op(1)}).dump());
    auto r = ok("aside");
    std::string name = r["name"];
    std::regex form(R"(qx-journal-(\d{8}-\d{6})-3\.aside\.jsonl)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, form)) << name;
    EXPECT_TRUE(m[1] == utcStamp(now) || m[1] == utcStamp(now + 1)) << name;
    EXPECT_EQ(readAll(folder() + "/" + name), line(op(1)));
    EXPECT_FALSE(exists(file()));
    // Each file holds its own name, so the check would notice if one had been replaced or moved to
    // the place of another.
    for (const auto& n : taken) EXPECT_EQ(readAll(folder() + "/" + n), "older " + n);
    EXPECT_EQ(ok("read")["size"], 0) << "a fresh start";

    // A second aside right after finds the next free number.
    ok("append", json({op(2)}).dump());
    std::string second = ok("aside")["name"];
    // The suffix depends on the clock. In the same second as the first aside it is "-4", in the
    // other prepared second "-3", and in a later one, where no names are taken, there is none.
    ASSERT_TRUE(std::regex_match(second, m, std::regex(R"(qx-journal-\d{8}-\d{6}(-[2-4])?\.aside\.jsonl)"))) << second;
    EXPECT_NE(second, name);
    EXPECT_EQ(readAll(folder() + "/" + second), line(op(2)));
    EXPECT_EQ(readAll(folder() + "/" + name), line(op(1)));
}

TEST_F(Journal, AJournalThatCannotBeReadIsAnErrorNeverAnEmptyLog) {
    // The target of the link in one of the cases. Its content is checked after every case, so a
    // journal written through the link would be noticed.
    writeAll(svc.dir->path + "/elsewhere.jsonl", line(op(1)));
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string reason;  // the reply's text after the path (this system's)
        // Also picks the verb expected in the error: "open" where the journal cannot be opened at
        // all, "read" where it opens and is then refused for its size. Where it is false, no
        // append is tried on the file as it stands.
        bool appendFails;
        bool everywhere;  // also for the Windows executable (FIFOs and links are Linux's here)
    } cases[] = {
        {"a folder in its place", [&] { std::filesystem::create_directories(file()); }, ": not a regular file", true,
         true},
        {"a FIFO (nobody writes it)", [&] { ASSERT_EQ(mkfifo(file().c_str(), 0644), 0); }, ": not a regular file", true,
         false},
        {"a symbolic link to a journal elsewhere",
         [&] { std::filesystem::create_symlink(svc.dir->path + "/elsewhere.jsonl", file()); }, ": a symbolic link",
         true, false},
        {"a link to a device", [&] { std::filesystem::create_symlink("/dev/zero", file()); }, ": a symbolic link", true,
         false},
        {"larger than 512 MiB (sparse)",
         [&] {
             writeAll(file(), line(op(1)));
             // One byte over journalReadLimit. The file grows by a hole, so it takes hardly any
             // room on disk, and read refuses it by its size before the lines are gone through.
             ASSERT_EQ(truncate(file().c_str(), (512ll << 20) + 1), 0);
         },
         ": larger than 512 MiB", false, true},
    };
    const std::string served = svc.served("EME files/qx-journal.jsonl");
    for (const auto& c : cases) {
        if (external() && !c.everywhere) continue;
        // Clears away what the case before left under the journal's name and the file it set
        // aside.
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        c.make();
        auto r = call("read");
        EXPECT_EQ(r.status, 500) << c.what;
        std::string verb = c.appendFails ? "open " : "read ";
        if (external())
            EXPECT_EQ(r.body.rfind(verb + served + ": ", 0), 0u) << c.what << ": " << r.body;
        else
            EXPECT_EQ(r.body, verb + served + c.reason + "\n") << c.what;
        if (c.appendFails) {
            r = call("append", json({op(2)}).dump());
            EXPECT_EQ(r.status, 500) << c.what;
            EXPECT_EQ(r.body.rfind("open " + served + ": ", 0), 0u) << c.what << ": " << r.body;
        }
        // Set aside, whatever it is, the name is free for a fresh journal.
        std::string name = ok("aside")["name"];
        EXPECT_NE(name, "") << c.what;
        // symlink_status looks at the link itself. A status that follows links would judge the
        // target, not the entry that was renamed.
        EXPECT_TRUE(std::filesystem::symlink_status(folder() + "/" + name).type() !=
                    std::filesystem::file_type::not_found)
            << c.what;
        ok("append", json({op(3)}).dump());
        EXPECT_EQ(readAll(file()), line(op(3))) << c.what;
        EXPECT_EQ(readAll(svc.dir->path + "/elsewhere.jsonl"), line(op(1))) << c.what;
    }
    if (external()) return;
    // A dangling link is set aside too (it names nothing that exists).
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    std::filesystem::create_symlink(svc.dir->path + "/nothing.jsonl", file());
    // A link to nothing must not pass for a missing journal, which would be answered as an empty
    // log.
    EXPECT_EQ(call("read").status, 500);
    EXPECT_NE(ok("aside")["name"], "");
    EXPECT_EQ(ok("read")["size"], 0);
    // Root may read a file whatever its permission bits say, so the check means something only for
    // another user.
    if (geteuid() != 0) {
        std::filesystem::remove_all(folder());
        writeAll(file(), line(op(1)));
        chmod(file().c_str(), 0);
        auto r = call("read");
        EXPECT_EQ(r.status, 500);
        EXPECT_NE(r.body.find("Permission denied"), std::string::npos) << r.body;
    }
}

// A rewrite made from no named state could drop lines another window
// appended since: refused, whatever the body, and the journal left alone.
TEST_F(Journal, ARewriteThatNamesNoRevisionIsRefused) {
    ok("append", json({op(1), op(2)}).dump());
    const std::string before = readAll(file());
    const std::string size = std::to_string(before.size());
    auto state = json::parse(call("read").body);
    const std::string r = state["rev"];
    for (const char* base : {"/api/journal/", "/api/archive/"}) {
        for (const std::string& query :
             {std::string(""), "?rev=" + r, "?size=" + size, "?rev=&size=" + size, "?rev=" + r + "&size="}) {
            auto got = http(svc.port, "POST", base + std::string("compact") + query, guarded, json({op(1)}).dump());
            // An empty rev or size counts like none at all. compact decides this before it takes
            // the lock or looks at the file, so the archive, which has no file yet, gives the same
            // answer and gets none made.
            EXPECT_EQ(got.status, 428) << base << query;
            EXPECT_EQ(got.body, "no revision\n") << base << query;
        }
    }
    EXPECT_EQ(readAll(file()), before);
    EXPECT_FALSE(exists(folder() + "/qx-archive.jsonl"));
}

// The journals' files are written by the journal alone: the save route
// refuses their names (in any case, as Windows takes them).
TEST_F(Journal, TheSaveRouteLeavesTheJournalsFilesAlone) {
    ok("append", json({op(1)}).dump());
    const std::string before = readAll(file());
    // isJournalFileName lowers the ASCII letters first, then compares with the two journal names
    // and with the ending ".aside.jsonl". That ending is enough by itself, as "old.ASIDE.jsonl"
    // shows.
    for (const char* name : {"qx-journal.jsonl", "qx-archive.jsonl", "QX-Journal.JSONL",
                             "qx-journal-20260101-120000.aside.jsonl", "old.ASIDE.jsonl"}) {
        auto r = http(svc.port, "POST", std::string("/api/save-file?name=") + name, guarded, "overwritten");
        EXPECT_EQ(r.status, 400) << name;
        EXPECT_EQ(r.body, "bad name\n") << name;
    }
    EXPECT_EQ(readAll(file()), before);
    EXPECT_EQ(listDir(folder()), std::vector<std::string>{"qx-journal.jsonl"});
    EXPECT_EQ(http(svc.port, "POST", "/api/save-file?name=qx-journal.json", guarded, "x").status, 200)
        << "a name of another form is any file's";
}

// While one journal's sync waits on a slow disk, the service answers
// everything else: the presence probe, the keyer, a UDP long poll and the
// other journal. A second append to the same journal waits its turn and
// both end whole, in order.
TEST(JournalSync, ASlowSyncHoldsNoOtherRequest) {
    if (external()) GTEST_SKIP() << "the sync hook is in this process";
    qx::serviceOptions opt;
    opt.udpPollWait = std::chrono::milliseconds(100);
    Running svc = startService(opt);
    const std::string file = svc.dir->path + "/EME files/qx-journal.jsonl";
    auto op = [](int n) { return json{{"k", "add"}, {"id", "q" + std::to_string(n)}}; };
    // A hung request fails the test rather than hanging it.
    auto bounded = [&](const std::string& target, const std::string& body) {
        // A connection for each request, so none of them has to wait behind the held one on a
        // shared connection.
        Conn c(svc.port);
        timeval tv{20, 0};
        setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return c.request("POST", target, guarded, body);
    };
    // Sent before the hook is set. It creates the file, so the later appends have no new name to
    // sync and reach the hook with the journal's own path, which keeps `held` a plain count of
    // appends.
    ASSERT_EQ(bounded("/api/journal/append", json({op(1)}).dump()).status, 200);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int held = 0;
    // Runs inside append, on the journal's worker thread and with the journal's lock held. It
    // reports that the sync was reached and then blocks there, playing the slow disk; other paths
    // pass at once. Returning true lets the sync go on.
    qx::platform::setSyncHook([&](const std::string& path) {
        if (path != file) return true;
        std::unique_lock lk(m);
        ++held;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
        return true;
    });
    Response first, second;
    std::thread a([&] { first = bounded("/api/journal/append", json({op(2)}).dump()); });
    {
        std::unique_lock lk(m);
        // Waits until the append of op(2) is inside its sync. The append of op(3) is sent after
        // this point, which fixes their order in the file.
        cv.wait(lk, [&] { return held == 1; });
    }
    std::thread b([&] { second = bounded("/api/journal/append", json({op(3)}).dump()); });
    struct {
        const char* target;
        std::string body;
    } others[] = {
        {"/api/ping", ""},
        {"/api/cw-status", ""},
        {"/api/udp/events?since=0", ""},
        {"/api/archive/append", json({op(4)}).dump()},
        {"/api/archive/read", ""},
    };
    for (const auto& o : others) {
        auto r = bounded(o.target, o.body);
        EXPECT_EQ(r.status, 200) << o.target << " while a sync is held: " << r.body;
    }
    {
        std::lock_guard lk(m);
        // The second append would raise this to 2 if it had come as far as its own sync while the
        // first was held.
        EXPECT_EQ(held, 1) << "the second append waits for the first";
        // Stays true from here on, so the second append passes the hook without waiting.
        release = true;
    }
    cv.notify_all();
    a.join();
    b.join();
    // Must come after the joins and before the end of the test: the appends still use the hook
    // until then, and it refers to the mutex, condition and counters on this stack.
    qx::platform::setSyncHook(nullptr);
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(readAll(file), qx::journalLine(op(1)) + qx::journalLine(op(2)) + qx::journalLine(op(3)));
}

// A set-aside whose rename is done but whose folder sync fails has set the
// journal aside: it says so, and names the file and the new state.
TEST_F(Journal, ASetAsideSaysWhatHappenedOnDisk) {
    if (external()) GTEST_SKIP() << "the sync hook is in this process";
    ok("append", json({op(1)}).dump());
    // Returning false makes a sync fail. It does so for the folder alone, and aside reaches that
    // sync after the rename is done.
    qx::platform::setSyncHook([&](const std::string& path) { return path != folder(); });
    auto r = call("aside");
    qx::platform::setSyncHook(nullptr);
    // A success although a sync failed. An error here would tell the page that the journal is
    // still in place, while its name is already free.
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = json::parse(r.body);
    EXPECT_EQ(j["synced"], false);
    EXPECT_EQ(j["error"].get<std::string>().rfind("sync " + folder() + ": ", 0), 0u) << r.body;
    const std::string name = j["name"];
    EXPECT_EQ(readAll(folder() + "/" + name), line(op(1)));
    EXPECT_FALSE(exists(file()));
    // The set-aside counts as a change, and a read gives the current revision even when there is
    // no file.
    EXPECT_EQ(json::parse(call("read").body)["rev"], j["rev"]) << "the state after the aside";

    ok("append", json({op(2)}).dump());
    auto fine = ok("aside");
    EXPECT_EQ(fine["synced"], true);
    // The key is present only when the sync failed, so its absence goes with "synced" being true.
    EXPECT_FALSE(fine.contains("error"));
}

// The class itself, without the service: its rules hold for any caller.
TEST(JournalClass, AppendReadRewriteAndSetAside) {
    auto line = [](const json& o) { return qx::journalLine(o); };
    TempDir dir;
    const std::string folder = dir.path + "/EME files";
    qx::Journal j(folder, "qx-journal.jsonl");
    // append takes finished lines with their checksums, so the operations go through journalBody
    // first. That object keeps a view of the body, which must live until all() has made its copy.
    auto lines = [](std::initializer_list<json> ops) {
        qx::journalBody b;
        std::string body = json(ops).dump(1);
        EXPECT_TRUE(b.take(body, true));
        return b.all();
    };
    qx::Journal::mark m;
    ASSERT_TRUE(j.append(lines({json{{"k", "add"}, {"n", 1}}}), m));
    const std::string one = line(json{{"k", "add"}, {"n", 1}});
    EXPECT_EQ(m.size, one.size());
    const std::string afterOne = m.rev;
    ASSERT_TRUE(j.append(lines({json{{"k", "add"}, {"n", 2}}}), m));
    EXPECT_NE(m.rev, afterOne);

    qx::Journal::readResult got;
    auto read = [&](const std::string& from, const std::string& head) {
        std::shared_ptr<qx::journalLines> lines;
        EXPECT_TRUE(j.read(true, from, head, got, lines));
        std::string ops;
        // The piece has to be cleared each time round: next reads on only while it is empty, and
        // would otherwise return true without end.
        for (std::string piece; lines->next(piece); piece.clear()) ops += piece;
        // The reply announces its length from size() before the lines are sent, so the pieces must
        // add up to exactly that, commas included.
        EXPECT_EQ(ops.size(), lines->size());
        return ops;
    };
    std::string ops = read(std::to_string(one.size()), "");
    EXPECT_EQ(got.from, 0u) << "no head given: the whole journal";
    EXPECT_EQ(json::parse("[" + ops + "]"), json({{{"k", "add"}, {"n", 1}}, {{"k", "add"}, {"n", 2}}}));
    ops = read(std::to_string(one.size()), got.head);
    EXPECT_EQ(got.from, one.size());
    EXPECT_EQ(json::parse("[" + ops + "]"), json({{{"k", "add"}, {"n", 2}}}));
    EXPECT_EQ(got.at.rev, m.rev);

    // Rewrites: refused without a revision or from an older one.
    std::string body = json({{{"k", "new"}}}).dump();
    struct {
        const char* what;
        std::string rev, size;
        qx::Journal::rewriteOutcome outcome;
    } cases[] = {
        {"no revision", "", std::to_string(got.at.size), qx::Journal::rewriteOutcome::unnamed},
        {"no size", m.rev, "", qx::Journal::rewriteOutcome::unnamed},
        {"an older revision", afterOne, std::to_string(got.at.size), qx::Journal::rewriteOutcome::changed},
        {"another size", m.rev, "1", qx::Journal::rewriteOutcome::changed},
        {"the journal as it is", m.rev, std::to_string(got.at.size), qx::Journal::rewriteOutcome::written},
    };
    // The order counts. The refused cases leave revision and size as they are, so the last one
    // still names the journal correctly; a written case put earlier would make it stale.
    for (const auto& c : cases) {
        // A new one for each case, as a rewrite uses the lines up.
        qx::journalBody b;
        ASSERT_TRUE(b.take(body, true));
        qx::Journal::rewriteOutcome outcome{};
        qx::Journal::mark after;
        // A refusal is a successful call whose `outcome` says no. A failed status is kept for
        // errors of the disk, so callers have to look at both.
        ASSERT_TRUE(j.compact(c.rev, c.size, b, outcome, after)) << c.what;
        EXPECT_EQ(outcome, c.outcome) << c.what;
        if (c.outcome != qx::Journal::rewriteOutcome::written) {
            EXPECT_EQ(readAll(folder + "/qx-journal.jsonl"), one + line(json{{"k", "add"}, {"n", 2}})) << c.what;
        }
    }
    EXPECT_EQ(readAll(folder + "/qx-journal.jsonl"), line(json{{"k", "new"}}));

    qx::Journal::asideResult aside;
    ASSERT_TRUE(j.aside(aside));
    EXPECT_EQ(readAll(folder + "/" + aside.name), line(json{{"k", "new"}}));
    EXPECT_EQ(aside.syncError, "");
    ASSERT_TRUE(j.aside(aside));
    // The result is reset at the start of the call, so the name from the first set-aside does not
    // linger.
    EXPECT_EQ(aside.name, "") << "nothing left to set aside";
}

// The body's lines: each object's text less the blanks between tokens,
// strings as sent; anything but an array of objects is no body.
TEST(JournalBody, LinesAreTheObjectsCompacted) {
    struct {
        const char* body;
        bool allowEmpty;
        bool taken;
        // The compact text expected for each object, left empty where the body is refused. In the
        // first case the string keeps its blanks, the escaped quote and a bracket, none of which
        // may end the string or the array early.
        std::vector<std::string> texts;
    } cases[] = {
        {" [ { \"a\" : [ 1 , 2 ] , \"b\":\" x \\\" ] \" } ,\n{}\n] ",
         false,
         true,
         {R"({"a":[1,2],"b":" x \" ] "})", "{}"}},
        {"[]", true, true, {}},
        {"[]", false, false, {}},
        {"[{}, 1]", false, false, {}},
        {"[{}", true, false, {}},
        {"[{}] []", true, false, {}},
        {"[{\"a\":\"\xff\"}]", true, false, {}},
    };
    for (const auto& c : cases) {
        qx::journalBody b;
        // The view taken here stays valid because the bodies are literals. A temporary string
        // would be gone before all() reads it.
        EXPECT_EQ(b.take(c.body, c.allowEmpty), c.taken) << c.body;
        if (!c.taken) continue;
        std::string want;
        for (const auto& t : c.texts) {
            char sum[9];
            std::snprintf(sum, sizeof sum, "%08x", qx::crc32(t));
            want += std::string(sum) + " " + t + "\n";
        }
        EXPECT_EQ(b.all(), want) << c.body;
    }
}

}  // namespace
