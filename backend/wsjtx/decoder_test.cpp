/*
 * Checks the decoder by building byte-exact datagrams, feeding them whole, cut, mutated or
 * mislabelled to parseWsjt, and comparing the resulting JSON event with an expected one. The
 * builders and sample messages come from the shared test header; `parse` and `parsePrefix` below
 * hand their bytes to the decoder, and `cutField` names the field a cut falls in. The cut tests
 * try each shorter length and derive the expectation from where the builder says a field ends, so
 * builder field names must match the event keys. Later tests compare the written requests with
 * builder output and check time conversion, including local time under a TZ variable that a
 * fixture restores.
 */
#include "wsjtx/decoder.h"
#include "wsjtx/tests/datagram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qx {
namespace {

using namespace wsjtxtest;
using nlohmann::json;

// A `datagram` can be passed too, since it converts to a string. The view is only used during the
// call: the returned event holds its own copies of the texts.
std::optional<Event> parse(const std::string& bytes) { return parseWsjt(std::string_view(bytes)); }

// Gives the decoder the first n bytes of d, as if the rest had never arrived. An n past the end
// yields the whole datagram, because `substr` clamps the length.
std::optional<Event> parsePrefix(const datagram& d, std::size_t n) {
    return parseWsjt(std::string_view(d.bytes()).substr(0, n));
}

// The field a datagram cut to n bytes is cut in: the first one not complete.
std::string cutField(const datagram& d, std::size_t n) {
    // Relies on the fields coming in wire order. A field is complete when its end is at most n:
    // with the 4-byte magic first, n = 3 names the magic and n = 4 already names the schema.
    for (const auto& [name, start] : d.fields())
        if (n < d.end(name)) return name;
    // Nothing is cut: n covers every field.
    return "";
}

// ---------------------------------------------------------------- reader

TEST(WsjtReader, ShortReadIsStickyAndDoesNotMove) {
    // One byte fewer than a u32 needs, yet enough for the single-byte reads further down, so those
    // can only fail because of the flag.
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03};
    rd r{std::span<const std::uint8_t>(bytes)};
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_TRUE(r.tooShort);
    // The length is checked before any byte is consumed, so a failed read leaves no half-read
    // number behind.
    EXPECT_EQ(r.pos, 0u);
    // Three bytes are left, but nothing reads after the first short read.
    EXPECT_EQ(r.u8(), 0u);
    EXPECT_FALSE(r.boolean());
    EXPECT_EQ(r.str(), "");
    EXPECT_EQ(r.pos, 0u);
}

TEST(WsjtReader, ReadsBigEndian) {
    // 0x80 stands for true to show that any nonzero byte counts, not only 1. The negative values
    // go through the unsigned reads and are cast back: -2 travels as 0xFFFFFFFE.
    const std::string b = datagram(0).u8(0x80).u32(0x01020304).i32(-2).u64(0x0102030405060708ull).i64(-3).bytes();
    rd r{std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()), b.size())};
    r.pos = datagram(0).size();  // past the header
    EXPECT_TRUE(r.boolean());
    EXPECT_EQ(r.u32(), 0x01020304u);
    EXPECT_EQ(r.i32(), -2);
    EXPECT_EQ(r.u64(), 0x0102030405060708ull);
    EXPECT_EQ(r.i64(), -3);
    EXPECT_FALSE(r.tooShort);
    // The five fields take 1 + 4 + 4 + 8 + 8 = 25 bytes; ending exactly at the end shows that no
    // read took too many or too few.
    EXPECT_EQ(r.pos, b.size());
}

// `pos` in each case shows how far the reader went. A complete count is consumed even when its
// text does not fit, so 4 is expected there; a count that is itself cut leaves the position at 0.
TEST(WsjtReader, TextCounts) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
        bool tooShort;
        std::size_t pos;
    };
    // The explicit length is needed because the literal starts with zero bytes, at which a plain C
    // string would end.
    const std::string four = std::string("\x00\x00\x00\x04", 4);
    const Case cases[] = {
        {"plain", four + "K1JT", "K1JT", false, 8},
        {"empty", std::string(4, '\0'), "", false, 4},
        {"null text", std::string(4, '\xFF') + "K1JT", "", false, 4},
        {"count one past the end", four + "K1J", "", true, 4},
        {"count far past the end", std::string("\x7F\xFF\xFF\xFF", 4) + "K1JT", "", true, 4},
        {"largest count that is not null", std::string("\xFF\xFF\xFF\xFE", 4) + "K1JT", "", true, 4},
        {"cut count", std::string("\x00\x00", 2), "", true, 0},
    };
    // 0xFFFFFFFF and 0xFFFFFFFE differ by one but take separate paths: the first is a null text
    // and leaves the flag clear, the second is an ordinary count that cannot fit and sets it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rd r{std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size())};
        EXPECT_EQ(r.str(), c.text);
        EXPECT_EQ(r.tooShort, c.tooShort);
        EXPECT_EQ(r.pos, c.pos);
    }
}

// ---------------------------------------------------------------- whole messages

TEST(WsjtDecoder, HeartbeatStatusLoggedCloseAdif) {
    // An optional compared with a JSON value is unequal when it is empty, so a dropped datagram
    // fails here as well. The whole object is compared: an extra key fails just like a missing
    // one.
    EXPECT_EQ(parse(build(heartbeatMsg{})), json({{"type", "heartbeat"}, {"id", "WSJT-X"}, {"version", "2.7.0"}}));

    // The Tx watchdog flag sits between `dxgrid` and `submode` on the wire and is read over, so it
    // has no key here. A wrong skip would show up as a wrong `submode`.
    EXPECT_EQ(parse(build(statusMsg{})), json({{"type", "status"},
                                               {"id", "WSJT-X"},
                                               {"dial", 1296065000},
                                               {"mode", "Q65"},
                                               {"dxcall", "DL7ACA"},
                                               {"report", "-21"},
                                               {"txmode", "Q65"},
                                               {"txenabled", true},
                                               {"transmitting", false},
                                               {"decoding", true},
                                               {"rxdf", 1000},
                                               {"txdf", 1200},
                                               {"decall", "OZ1ABC"},
                                               {"degrid", "JO55"},
                                               {"dxgrid", "JO62"},
                                               {"submode", "D"}}));

    // The two exchange texts are empty but still present as keys. Only the times `off` and `on`
    // are left out when they have no value.
    EXPECT_EQ(parse(build(loggedMsg{})), json({{"type", "logged"},
                                               {"id", "WSJT-X"},
                                               {"off", "20251213123456"},
                                               {"call", "DL7ACA"},
                                               {"grid", "JO62"},
                                               {"freq", 1296065000},
                                               {"mode", "Q65"},
                                               {"rsts", "-21"},
                                               {"rstr", "-19"},
                                               {"power", "500"},
                                               {"comment", "EME"},
                                               {"name", "Hans"},
                                               {"on", "20251213123000"},
                                               {"opcall", "OZ1ABC"},
                                               {"mycall", "OZ1ABC"},
                                               {"mygrid", "JO55WM"},
                                               {"exsent", ""},
                                               {"exrcvd", ""},
                                               {"prop", "EME"}}));

    EXPECT_EQ(parse(closeMsg("JTDX")), json({{"type", "close"}, {"id", "JTDX"}}));
    // Bytes behind a Close are not read.
    EXPECT_EQ(parse(closeMsg("MSHV").raw("\x01\x02\x03")), json({{"type", "close"}, {"id", "MSHV"}}));

    EXPECT_EQ(parse(adifMsg(sampleAdif)), json({{"type", "adif"}, {"id", "WSJT-X"}, {"adif", sampleAdif}}));

    // The time stays a number of milliseconds since midnight: 45240000 is 12:34:00. It is not
    // turned into a 14-digit stamp as the logged times are.
    EXPECT_EQ(parse(build(decodeMsg{})), json({{"type", "decode"},
                                               {"id", "WSJT-X"},
                                               {"time", 45240000},
                                               {"snr", -21},
                                               {"dt", 2.4},
                                               {"df", 1012},
                                               {"mode", ":"},
                                               {"message", "CQ K2UYH FN20"},
                                               {"lowconf", false},
                                               {"offair", false}}));
}

// Each case names only what differs from the default decode, so the comparison also proves that
// changing one field leaves the others alone.
TEST(WsjtDecoder, DecodeFields) {
    struct Case {
        const char* what;
        decodeMsg m;
        json want;  // the fields that differ from the default decode's
    };
    decodeMsg replayed;
    // The flag is read to move past it but never reaches the event, which is why this case expects
    // no difference at all.
    replayed.isNew = false;
    decodeMsg flags;
    flags.lowConfidence = true;
    flags.offAir = true;
    flags.message = "K2UYH OZ1ABC/P R-19";
    flags.mode = "#";
    decodeMsg edges;
    // The last millisecond of a day; one more would be midnight.
    edges.time = 86399999;
    edges.snr = std::numeric_limits<std::int32_t>::min();
    edges.dt = -0.1;
    edges.df = 0xFFFFFFFF;
    decodeMsg noNumber;
    // A double that is not finite is replaced by 0.0 before it is stored. The datagram is kept,
    // because its other fields are still good.
    noNumber.dt = std::numeric_limits<double>::quiet_NaN();
    decodeMsg endless;
    endless.dt = -std::numeric_limits<double>::infinity();
    decodeMsg text;
    text.message = "OZ1ABC <PJ4/K1ABC> \xC3\xA6";
    text.id = "JTDX";
    const Case cases[] = {
        {"replayed decodes are heard as new ones", replayed, json::object()},
        {"low confidence and off air",
         flags,
         {{"lowconf", true}, {"offair", true}, {"message", "K2UYH OZ1ABC/P R-19"}, {"mode", "#"}}},
        {"widest values", edges, {{"time", 86399999}, {"snr", -2147483648LL}, {"dt", -0.1}, {"df", 4294967295LL}}},
        {"delta time that is no number", noNumber, {{"dt", 0.0}}},
        {"infinite delta time", endless, {{"dt", 0.0}}},
        {"texts as they came", text, {{"message", text.message}, {"id", "JTDX"}}},
    };
    // `value()` throws if the default decode is dropped, so the cases never run against an empty
    // base.
    const Event base = parse(build(decodeMsg{})).value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Event want = base;
        // `update` overwrites the keys given in the case and keeps the rest of the base.
        want.update(c.want);
        EXPECT_EQ(parse(build(c.m)), want);
    }
}

// These values have the top bit set, so a signed step anywhere would turn them negative:
// 0x80000000 would become -2147483648.
TEST(WsjtDecoder, NumbersKeepTheirFullWidth) {
    statusMsg s;
    s.dial = std::numeric_limits<std::uint64_t>::max();
    s.rxdf = 0xFFFFFFFF;
    s.txdf = 0x80000000;
    const auto ev = parse(build(s));
    ASSERT_TRUE(ev);
    EXPECT_EQ((*ev)["dial"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ((*ev)["rxdf"].get<std::uint64_t>(), 0xFFFFFFFFu);
    EXPECT_EQ((*ev)["txdf"].get<std::uint64_t>(), 0x80000000u);
    // Checks the stored JSON type as well, since a value converted on reading could hide a signed
    // number in the event.
    for (const char* key : {"dial", "rxdf", "txdf"}) EXPECT_TRUE((*ev)[key].is_number_unsigned()) << key;
}

// The schema is not part of the event, so results for any two schema numbers can be compared
// directly. 0 and 0xFFFFFFFF are included to show that no range is enforced.
TEST(WsjtDecoder, AnySchemaNumberDecodesTheSame) {
    for (std::uint32_t schema : {0u, 1u, 2u, 3u, 99u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(schema);
        EXPECT_EQ(parse(build(heartbeatMsg{}, schema)), parse(build(heartbeatMsg{})));
        EXPECT_EQ(parse(build(statusMsg{}, schema)), parse(build(statusMsg{})));
        EXPECT_EQ(parse(build(loggedMsg{}, schema)), parse(build(loggedMsg{})));
        EXPECT_EQ(parse(closeMsg("WSJT-X", schema)), parse(closeMsg()));
        EXPECT_EQ(parse(adifMsg(sampleAdif, "WSJT-X", schema)), parse(adifMsg(sampleAdif)));
        EXPECT_EQ(parse(build(decodeMsg{}, schema)), parse(build(decodeMsg{})));
    }
}

TEST(WsjtDecoder, DropsWrongMagicAndTinyDatagrams) {
    EXPECT_FALSE(parse(""));
    // Three of the four magic bytes: the short read yields 0, which is not the magic, so the first
    // comparison already drops it.
    EXPECT_FALSE(parse(std::string("\xAD\xBC\xCB", 3)));
    EXPECT_FALSE(parse(datagram(6, "WSJT-X", 3, 0xDACBBCAD)));  // little-endian magic
    EXPECT_FALSE(parse(datagram(6, "WSJT-X", 3, 0)));
    std::string flipped = closeMsg();
    // Index 3 is the last magic byte in big-endian order; flipping its lowest bit turns 0xDA into
    // 0xDB.
    flipped[3] ^= 1;
    EXPECT_FALSE(parse(flipped));
}

TEST(WsjtDecoder, IgnoresOtherMessageTypes) {
    // Clear (3), Reply (4), and the rest up to types not yet defined.
    for (std::uint32_t type : {3u, 4u, 7u, 8u, 9u, 10u, 11u, 13u, 14u, 15u, 100u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        datagram d(type);
        // The body is filled generously so that the datagram is not dropped for being short; the
        // type number must be the reason.
        d.boolean(true)
            .u32(45296789)
            .i32(-12)
            .raw(std::string(8, '\0'))
            .utf8("CQ DL7ACA JO62")
            .raw(std::string(64, '\x01'));
        EXPECT_FALSE(parse(d));
    }
}

TEST(WsjtDecoder, NullTextsReadAsEmptyAndDecodingGoesOn) {
    datagram status(1, "WSJT-X");
    // Ends after the Tx mode on purpose. A null text consumes only its four count bytes, so the
    // texts after it must still land under their own keys.
    status.u64(144174000).nullText().utf8("DL7ACA").nullText().utf8("Q65");
    const auto ev = parse(status);
    ASSERT_TRUE(ev);
    EXPECT_EQ((*ev)["dial"], 144174000);
    EXPECT_EQ((*ev)["mode"], "");
    EXPECT_EQ((*ev)["dxcall"], "DL7ACA");
    EXPECT_EQ((*ev)["report"], "");
    EXPECT_EQ((*ev)["txmode"], "Q65");

    std::string bytes = datagram(6, "").bytes();
    // Magic, schema and type take 4 bytes each, so the id's count starts at offset 12. The id was
    // built empty, so replacing the count leaves no stray text behind it.
    bytes.replace(12, 4, std::string(4, '\xFF'));  // the id's count
    EXPECT_EQ(parse(bytes), json({{"type", "close"}, {"id", ""}}));

    datagram adif(12);
    adif.nullText();
    EXPECT_EQ(parse(adif), json({{"type", "adif"}, {"id", "WSJT-X"}, {"adif", ""}}));
}

TEST(WsjtDecoder, TextsArePassedOnAsTheyCame) {
    // Not checked here: the JSON writer turns invalid UTF-8 into U+FFFD.
    const std::string odd = "\xC3\xA6\xC3\xB8\xC3\xA5 \xFF\xFE";
    // Reads the stored text directly. Serialising the event with the default settings would throw
    // on the bytes 0xFF 0xFE, which are never valid UTF-8.
    EXPECT_EQ(parse(closeMsg(odd)).value()["id"].get<std::string>(), odd);
}

// ---------------------------------------------------------------- cut datagrams

// Every length a datagram can be cut to, against the table of what a cut
// datagram yields.
TEST(WsjtDecoder, CutHeaderHeartbeatCloseAndAdif) {
    // A cut in any of these drops the datagram whatever its type, because the decoder checks the
    // flag before it looks at the type.
    const std::vector<std::string> header = {"magic", "schema", "type", "id"};
    const auto inHeader = [&](const std::string& f) {
        return std::find(header.begin(), header.end(), f) != header.end();
    };

    const datagram hb = build(heartbeatMsg{});
    for (std::size_t n = 0; n < hb.size(); ++n) {
        const std::string f = cutField(hb, n);
        SCOPED_TRACE("heartbeat cut to " + std::to_string(n) + " in " + f);
        // The version is the last field the decoder reads, so a cut up to there leaves the flag
        // set and the event is dropped.
        if (inHeader(f) || f == "maxSchema" || f == "version")
            EXPECT_FALSE(parsePrefix(hb, n));
        else  // in the revision, which is not read
            EXPECT_EQ(parsePrefix(hb, n), parse(hb));
    }

    // A Close carries nothing behind the header, so every shorter length cuts the header itself.
    const datagram close = closeMsg("WSJT-X - Second");
    for (std::size_t n = 0; n < close.size(); ++n) {
        SCOPED_TRACE("close cut to " + std::to_string(n));
        EXPECT_FALSE(parsePrefix(close, n));
    }
    EXPECT_TRUE(parse(close));

    // The ADIF text is the last field and its count covers all of it, so losing even one byte
    // makes the count reach past the end.
    const datagram adif = adifMsg(sampleAdif);
    for (std::size_t n = 0; n < adif.size(); ++n) {
        SCOPED_TRACE("adif cut to " + std::to_string(n));
        EXPECT_FALSE(parsePrefix(adif, n));
    }
}

TEST(WsjtDecoder, CutStatusKeepsWhatArrived) {
    const datagram d = build(statusMsg{});
    const Event full = parse(d).value();
    // What each key holds when its field did not arrive whole: the reader's zero, false or empty
    // text. The keys themselves stay in the event.
    const json zero = {{"dial", 0},    {"mode", ""},         {"dxcall", ""},          {"report", ""},
                       {"txmode", ""}, {"txenabled", false}, {"transmitting", false}, {"decoding", false},
                       {"rxdf", 0},    {"txdf", 0},          {"decall", ""},          {"degrid", ""},
                       {"dxgrid", ""}, {"submode", ""}};
    for (std::size_t n = 0; n < d.size(); ++n) {
        const std::string f = cutField(d, n);
        SCOPED_TRACE("status cut to " + std::to_string(n) + " in " + f);
        const auto ev = parsePrefix(d, n);
        // Without a complete id there is no event, not even a partial status.
        if (n < d.end("id")) {
            EXPECT_FALSE(ev);
            continue;
        }
        ASSERT_TRUE(ev);
        Event want = {{"type", "status"}, {"id", "WSJT-X"}};
        // A field counts only when all its bytes arrived. The header with the id WSJT-X takes 12 +
        // 4 + 6 = 22 bytes and the dial 8 more: at n = 29 the dial is 0, at n = 30 it is the full
        // value and the mode is still empty.
        for (const auto& [key, z] : zero.items()) want[key] = d.end(key) <= n ? full[key] : z;
        EXPECT_EQ(*ev, want);
    }
}

TEST(WsjtDecoder, CutQsoLogged) {
    const datagram d = build(loggedMsg{});
    const Event full = parse(d).value();
    for (std::size_t n = 0; n < d.size(); ++n) {
        const std::string f = cutField(d, n);
        SCOPED_TRACE("logged cut to " + std::to_string(n) + " in " + f);
        const auto ev = parsePrefix(d, n);
        // Exactly `end("on")` bytes is the shortest accepted form: all required fields are there
        // and the whole optional tail is missing.
        if (n < d.end("on")) {  // in the header or anywhere up to and including time on
            EXPECT_FALSE(ev);
            continue;
        }
        ASSERT_TRUE(ev);
        Event want = full;
        // Optional fields that are cut or absent read as empty text but keep their keys. One cut
        // in the middle yields nothing of its partial text.
        for (const char* key : {"opcall", "mycall", "mygrid", "exsent", "exrcvd", "prop"})
            if (d.end(key) > n) want[key] = "";
        EXPECT_EQ(*ev, want);
    }
}

TEST(WsjtDecoder, CutDecode) {
    const datagram d = build(decodeMsg{});
    const Event full = parse(d).value();
    for (std::size_t n = 0; n < d.size(); ++n) {
        const std::string f = cutField(d, n);
        SCOPED_TRACE("decode cut to " + std::to_string(n) + " in " + f);
        const auto ev = parsePrefix(d, n);
        // Ending exactly after the message is accepted, since the flag is checked before the two
        // trailing booleans are read.
        if (n < d.end("message")) {  // a decode without its whole message is no decode
            EXPECT_FALSE(ev);
            continue;
        }
        ASSERT_TRUE(ev);
        Event want = full;
        // Older senders end after the message: the flags read as false.
        for (const char* key : {"lowconf", "offair"})
            if (d.end(key) > n) want[key] = false;
        EXPECT_EQ(*ev, want);
    }
    // A message whose count reaches past the end is cut too.
    datagram longer(2);
    // The count says 200 while only 13 bytes follow, so the text read fails as a whole instead of
    // returning the 13 bytes.
    longer.boolean(true).u32(45240000).i32(-21).f64(2.4).u32(1012).utf8(":").u32(200).raw("CQ K2UYH FN20");
    EXPECT_FALSE(parse(longer));
}

TEST(WsjtDecoder, StringCountPastTheEndIsCaught) {
    datagram status(1);
    // Close to the null count but not equal to it, so it is treated as a real length. Once it
    // fails, the three bytes left over are not taken for later fields; a Status still yields an
    // event.
    status.u64(144174000).u32(0xFFFFFFF0).raw("Q65");
    const auto ev = parse(status);
    ASSERT_TRUE(ev);
    EXPECT_EQ((*ev)["dial"], 144174000);
    EXPECT_EQ((*ev)["mode"], "");
    EXPECT_EQ((*ev)["submode"], "");

    datagram adif(12);
    // A count of 1000 with 14 bytes behind it. An ADIF record is dropped when incomplete, unlike a
    // Status.
    adif.u32(1000).raw("<call:6>DL7ACA");
    EXPECT_FALSE(parse(adif));

    datagram hb(0);
    // A complete maximum schema number, then a version count with no text at all behind it.
    hb.u32(3).u32(0x7FFFFFFF);
    EXPECT_FALSE(parse(hb));
}

// Mutated real datagrams. Whatever comes out is an event the page can use;
// the sanitizer build of these tests also watches every read.
TEST(WsjtDecoder, SurvivesMutatedDatagrams) {
    // Adds the two longer time layouts to the samples: a zone name behind the one time and a
    // 4-byte offset behind the other, so mutations reach those reads too.
    loggedMsg zoned;
    zoned.off = {2461023, 45296789, 3, 0, "Europe/Copenhagen"};
    zoned.on = {2461023, 45000000, 2, -18000, {}};
    const std::vector<std::string> samples = {
        build(heartbeatMsg{}), build(statusMsg{}), build(loggedMsg{}), build(zoned), closeMsg(),
        adifMsg(sampleAdif),   build(decodeMsg{}),
    };
    // The null count, the largest real count, both sides of the sign bit, and a plausible length
    // that is still too long for most texts.
    const std::uint32_t counts[] = {0xFFFFFFFF, 0xFFFFFFFE, 0x7FFFFFFF, 0x80000000, 1000};
    // The fixed seed starts the generator from the same state in each run, so a failure can be
    // repeated.
    std::mt19937 rng(20251213);
    int events = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string d = samples[rng() % samples.size()];
        // One to four edits, each applied to the result of the one before, so that a datagram can
        // be both cut and altered.
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
            switch (rng() % 4) {
                case 0:
                    // The guard matters because an earlier edit may have emptied the string, and a
                    // remainder by zero is undefined.
                    if (!d.empty()) d[rng() % d.size()] = static_cast<char>(rng());
                    break;
                case 1:
                    // The + 1 allows the full length as well as zero, and keeps the divisor
                    // nonzero for an empty string.
                    d.resize(rng() % (d.size() + 1));
                    break;
                case 2:  // a text count or time that reaches far
                    // With fewer than four bytes, `size() - 3` would be zero or wrap around as an
                    // unsigned number. From four bytes on, the last start is size - 4, so the four
                    // writes stay inside.
                    if (d.size() >= 4) {
                        const std::uint32_t c = counts[rng() % std::size(counts)];
                        const std::size_t at = rng() % (d.size() - 3);
                        // Most significant byte first, as the reader expects; otherwise 1000 would
                        // arrive as a different count.
                        for (int b = 0; b < 4; ++b) d[at + b] = static_cast<char>(c >> (24 - 8 * b));
                    }
                    break;
                default:
                    // Inserts up to eight copies of one byte, possibly none, at any position
                    // including the end, which shifts all the fields behind it.
                    d.insert(rng() % (d.size() + 1), std::string(rng() % 9, static_cast<char>(rng())));
            }
        }
        const auto ev = parse(d);
        // Dropping a damaged datagram is a valid outcome; only events that come out are checked.
        if (!ev) continue;
        ++events;
        const std::string type = ev->at("type");
        EXPECT_TRUE(type == "heartbeat" || type == "status" || type == "logged" || type == "close" || type == "adif" ||
                    type == "decode");
        if (type == "decode") {
            EXPECT_TRUE(ev->at("dt").is_number_float()) << ev->dump();
        }
        // A mutated time may be missing, but one that is present must be 14 digits: the range
        // check before `stamp14` keeps out years that need a sign or a fifth digit.
        for (const char* key : {"off", "on"})
            if (ev->contains(key)) {
                const std::string t = (*ev)[key];
                EXPECT_EQ(t.size(), 14u);
                EXPECT_EQ(t.find_first_not_of("0123456789"), std::string::npos) << t;
            }
        // Mutated texts may hold invalid UTF-8, on which the default error handler throws;
        // `replace` substitutes the bad bytes instead.
        EXPECT_NO_THROW((void)ev->dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // Without this floor the loop would also pass if the decoder dropped everything.
    EXPECT_GT(events, 1000);  // the mutations left many datagrams decodable
}

// ---------------------------------------------------------------- requests the logbook sends

// Byte for byte what a Qt data stream writes for the same fields.
TEST(WsjtWriter, ReplyAndHighlight) {
    decodeMsg m;
    m.id = "WSJT-X - 2m";
    m.message = "OZ1ABC K2UYH/P FN20";
    m.lowConfidence = true;
    m.snr = -27;
    m.dt = -0.3;
    // The initialisers follow the member order of `decodeFields`. -0.3 has no exact binary form,
    // but equal doubles have equal bytes here, so the comparison needs no tolerance.
    const std::string got = writeReply(m.id, {m.time, m.snr, m.dt, m.df, m.mode, m.message, m.lowConfidence});
    EXPECT_EQ(got, reply(m).bytes());

    // Each 8-bit channel is multiplied by 0x101 on writing: 0xC0 becomes 0xC0C0 and 0xFF becomes
    // 0xFFFF, so full brightness stays full.
    EXPECT_EQ(writeHighlight("WSJT-X", "K2UYH", rgb{0xC0, 0x20, 0x20}, rgb{0xFF, 0xFF, 0xFF}),
              highlight("WSJT-X", "K2UYH", colour{0xC0, 0x20, 0x20}, colour{0xFF, 0xFF, 0xFF}).bytes());
    // Absent colours are still written at full length, with spec 0, so the byte that follows them
    // keeps its place.
    EXPECT_EQ(writeHighlight("JTDX", "DL/K2UYH", std::nullopt, std::nullopt),
              highlight("JTDX", "DL/K2UYH", std::nullopt, std::nullopt).bytes());
    // The decoder drops its own requests: they are for WSJT-X, not for the page.
    EXPECT_FALSE(parse(got));
    EXPECT_FALSE(parse(writeHighlight("WSJT-X", "K2UYH", std::nullopt, std::nullopt)));
}

// ---------------------------------------------------------------- times

TEST(WsjtDecoder, TimeSpecs) {
    struct Case {
        const char* what;
        qtime off;
        const char* want;  // nullptr: no "off"
    };
    // Day 2461023 less 2440588 is 20435 days after 1970, which is 2025-12-13, and 45296789 ms is
    // 12:34:56.789. An offset is subtracted to reach UTC: 3600 gives 11:34:56 and -18000 gives
    // 17:34:56. With 1000 ms and 7200 s the result is negative within the day and falls on the day
    // before, at 22:00:01.
    const Case cases[] = {
        {"UTC", {2461023, 45296789, 1, 0, {}}, "20251213123456"},
        {"offset an hour east", {2461023, 45296789, 2, 3600, {}}, "20251213113456"},
        {"offset five hours west", {2461023, 45296789, 2, -18000, {}}, "20251213173456"},
        {"named zone is read over, time taken as UTC",
         {2461023, 45296789, 3, 0, "Europe/Copenhagen"},
         "20251213123456"},
        {"unknown spec has nothing behind it", {2461023, 45296789, 7, 0, {}}, "20251213123456"},
        {"milliseconds dropped, not rounded", {2461023, 45296999, 1, 0, {}}, "20251213123456"},
        {"Unix epoch", {2440588, 0, 1, 0, {}}, "19700101000000"},
        {"last millisecond of a day", {2451604, 86399999, 1, 0, {}}, "20000229235959"},
        {"offset crosses midnight back", {2461023, 1000, 2, 7200, {}}, "20251212220001"},
        {"before 1970", {2299161, 0, 1, 0, {}}, "15821015000000"},
        {"null time", {2461023, 0xFFFFFFFF, 1, 0, {}}, nullptr},
        {"null time with offset", {2461023, 0xFFFFFFFF, 2, 3600, {}}, nullptr},
        // Instants that 14 digits cannot hold are treated like a null time.
        {"after year 9999", {5373485, 0, 1, 0, {}}, nullptr},
        {"before year 0", {1721059, 0, 1, 0, {}}, nullptr},
        {"huge Julian day", {std::numeric_limits<std::int64_t>::max(), 0xFFFFFFFE, 2, -2147483647 - 1, {}}, nullptr},
        {"huge negative Julian day", {std::numeric_limits<std::int64_t>::min(), 0, 1, 0, {}}, nullptr},
        {"first instant of year 0", {1721060, 0, 1, 0, {}}, "00000101000000"},
        {"last second of year 9999", {5373484, 86399999, 1, 0, {}}, "99991231235959"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        loggedMsg m;
        m.off = c.off;
        const auto ev = parse(build(m));
        // A time without a value only leaves its key out; the logged QSO itself must still come
        // through.
        ASSERT_TRUE(ev);
        if (c.want)
            EXPECT_EQ(ev->value("off", ""), c.want);
        else
            EXPECT_FALSE(ev->contains("off"));
        // The fields behind a time with an offset or zone are still in place.
        EXPECT_EQ((*ev)["call"], "DL7ACA");
        EXPECT_EQ((*ev)["on"], "20251213123000");
        EXPECT_EQ((*ev)["prop"], "EME");
    }

    // The same for the second time, which comes after the texts: the event survives and the
    // optional fields behind it are still read.
    loggedMsg nullOn;
    nullOn.on.ms = 0xFFFFFFFF;
    const auto ev = parse(build(nullOn));
    ASSERT_TRUE(ev);
    EXPECT_FALSE(ev->contains("on"));
    EXPECT_EQ((*ev)["off"], "20251213123456");
    EXPECT_EQ((*ev)["opcall"], "OZ1ABC");
}

// Local time (spec 0) is taken at this machine's offset at the moment of
// decoding, so the test fixes the machine's zone.
class LocalZone : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string because the pointer from `getenv` may no longer be valid once TZ is
        // changed.
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // POSIX zone strings count hours west as positive, so "CET-1" is one hour east of UTC. `tzset`
    // makes the C library take up the changed variable.
    static void zone(const char* posixTz) {
        setenv("TZ", posixTz, 1);
        tzset();
    }
    // Empty when TZ was not set. Teardown then removes the variable, since an empty TZ is not the
    // same as none.
    std::optional<std::string> saved_;
};

TEST_F(LocalZone, LocalTimeUsesTheOffsetNow) {
    struct Case {
        const char* tz;
        const char* want;
    };
    // None of these zones has a summer time rule, so the results do not depend on the date the
    // test runs. For "IST-5:30", 12:34:56 less 5:30 gives 07:04:56.
    const Case cases[] = {
        {"CET-1", "20251213113456"},  // UTC+1
        {"UTC0", "20251213123456"},
        {"EST5", "20251213173456"},  // UTC-5
        {"IST-5:30", "20251213070456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        zone(c.tz);
        loggedMsg m;
        // Spec 0 carries no offset on the wire; the decoder asks the machine for it. Both times
        // are set so that each of the two reads is checked.
        m.off = {2461023, 45296789, 0, 0, {}};
        m.on = {2461023, 45296789, 0, 0, {}};
        const auto ev = parse(build(m));
        ASSERT_TRUE(ev);
        EXPECT_EQ((*ev)["off"], c.want);
        EXPECT_EQ((*ev)["on"], c.want);
    }
}

TEST_F(LocalZone, OffsetIsTodaysNotTheQsoDates) {
    // A zone with summer time: the offset is +2 in July and +1 in December.
    // Whichever is in force today applies to QSOs of either season.
    zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::int64_t now = utcOffsetNow();
    // The choice between the two expected columns below only works for these two offsets, so
    // anything else stops the test here.
    ASSERT_TRUE(now == 3600 || now == 7200) << now;
    struct Case {
        std::int64_t julianDay;
        const char* winter;  // today at +1
        const char* summer;  // today at +2
    };
    // 150 days before 13 December is 16 July. With +2 in force, 12:34:56 becomes 10:34:56 for the
    // December date too, although +1 applied on that day.
    const Case cases[] = {
        {2461023 - 150, "20250716113456", "20250716103456"},
        {2461023, "20251213113456", "20251213103456"},
    };
    for (const auto& c : cases) {
        loggedMsg m;
        m.off = {c.julianDay, 45296789, 0, 0, {}};
        const auto ev = parse(build(m));
        ASSERT_TRUE(ev);
        EXPECT_EQ((*ev)["off"], now == 3600 ? c.winter : c.summer);
    }
}

}  // namespace
}  // namespace qx
