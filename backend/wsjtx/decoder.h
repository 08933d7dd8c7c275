// Decoding of the datagrams WSJT-X, MSHV and JTDX send (big-endian, Qt data
// stream encoding) into events for the page. Only the header and the five
// message types the logbook uses are understood; everything else is dropped.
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
    return parseWsjt(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()));
}

// YYYYMMDDHHMMSS of an instant given in milliseconds since 1970-01-01 UTC;
// milliseconds are dropped. Only for instants within the years 0 to 9999.
std::string stamp14(std::int64_t msUtc);

// This machine's offset from UTC now, in seconds east.
std::int64_t utcOffsetNow();

}  // namespace qx
