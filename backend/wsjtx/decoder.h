// Decoding of the datagrams WSJT-X, MSHV and JTDX send (big-endian, Qt data
// stream encoding) into events for the page. Only the header and the six
// message types the logbook uses are understood; everything else is dropped.
// Also writes the two requests the logbook sends back: Reply and Highlight
// Callsign.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx {

// One decoded datagram or listener report: text keys, JSON values.
using Event = nlohmann::json;

inline constexpr std::uint32_t wsjtMagic = 0xADBCCBDA;

// Reads big-endian fields from one datagram. A read that does not fit sets
// `tooShort` and yields zero; from then on every read yields zero, false or
// an empty text, so a decoder reads a whole layout and looks at the flag once.
struct rd {
    std::span<const std::uint8_t> buf;
    std::size_t pos = 0;
    bool tooShort = false;  // sticky: set by the first read that did not fit

    explicit rd(std::span<const std::uint8_t> b) : buf(b) {}

    std::uint8_t u8();
    bool boolean() { return u8() != 0; }
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64();
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    // A double as Qt writes it: eight bytes, IEEE 754, big-endian.
    double f64();
    // A length-prefixed text; the count 0xFFFFFFFF is a null text.
    std::string str();
    // A QDateTime as milliseconds since 1970-01-01 UTC; nothing when the
    // time is null, the field is cut or the instant has no 14-digit form.
    std::optional<std::int64_t> qdatetime();

private:
    bool take(std::size_t w);
};

// The event of one datagram, or nothing for a datagram to drop.
std::optional<Event> parseWsjt(std::span<const std::uint8_t> datagram);
inline std::optional<Event> parseWsjt(std::string_view datagram) {
    return parseWsjt(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()));
}

// The fields of a decoded message as WSJT-X sent them; a Reply hands them
// back unchanged, so that WSJT-X finds the decode it answers.
struct decodeFields {
    std::uint32_t time = 0;  // milliseconds since midnight UTC
    std::int32_t snr = 0;
    double dt = 0;
    std::uint32_t df = 0;
    std::string mode;
    std::string message;
    bool lowConfidence = false;
};

// A Reply (type 4) of program `id` to one of its decodes: what a
// double-click on that decode does, with no modifier key held.
std::string writeReply(std::string_view id, const decodeFields& d);

// An RGB colour for Highlight Callsign; nothing is an invalid colour, which
// clears the mark.
struct rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// A Highlight Callsign (type 13) of `call` in program `id`: background and
// text colours; with both absent, the call's mark is cleared. Every decode
// of the call is marked, not only the last.
std::string writeHighlight(std::string_view id, std::string_view call, std::optional<rgb> bg, std::optional<rgb> fg);

// YYYYMMDDHHMMSS of an instant given in milliseconds since 1970-01-01 UTC;
// milliseconds are dropped. Only for instants within the years 0 to 9999.
std::string stamp14(std::int64_t msUtc);

// This machine's offset from UTC now, in seconds east.
std::int64_t utcOffsetNow();

}  // namespace qx
