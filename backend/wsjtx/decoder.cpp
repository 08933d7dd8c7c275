#include "wsjtx/decoder.h"

#include "platform/platform.h"

#include <bit>
#include <cmath>
#include <ctime>

namespace qx {

namespace {

constexpr std::uint32_t nullCount = 0xFFFFFFFF;
constexpr std::int64_t msPerDay = 86'400'000;
constexpr std::int64_t unixEpochJulianDay = 2440588;  // 1970-01-01

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The instants that have a 14-digit form: years 0000 to 9999.
constexpr std::int64_t firstMs = daysFromCivil(0, 1, 1) * msPerDay;
constexpr std::int64_t endMs = daysFromCivil(10000, 1, 1) * msPerDay;

// Julian days this far from 1970 are out of range whatever offset follows;
// the bound keeps the millisecond arithmetic far from overflow.
constexpr std::int64_t julianDaySpan = 100'000'000;

}  // namespace

bool rd::take(std::size_t w) {
    if (tooShort || buf.size() - pos < w) {
        tooShort = true;
        return false;
    }
    return true;
}

std::uint8_t rd::u8() {
    if (!take(1)) return 0;
    return buf[pos++];
}

std::uint32_t rd::u32() {
    if (!take(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | buf[pos++];
    return v;
}

std::uint64_t rd::u64() {
    if (!take(8)) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | buf[pos++];
    return v;
}

double rd::f64() { return std::bit_cast<double>(u64()); }

std::string rd::str() {
    const std::uint32_t n = u32();
    if (n == nullCount) return {};
    // The count is checked against what is left before anything is copied.
    if (!take(n)) return {};
    std::string s(reinterpret_cast<const char*>(buf.data() + pos), n);
    pos += n;
    return s;
}

std::optional<std::int64_t> rd::qdatetime() {
    const std::int64_t julianDay = i64();
    const std::uint32_t ms = u32();
    const std::uint8_t spec = u8();
    std::int64_t offsetSeconds = 0;
    if (spec == 2) {
        offsetSeconds = i32();
    } else if (spec == 3) {
        str();  // the zone id is read over and not applied
    }
    if (tooShort || ms == nullCount) return std::nullopt;
    // Checked before subtracting: a Julian day near the 64-bit limits would
    // overflow.
    if (julianDay < unixEpochJulianDay - julianDaySpan || julianDay > unixEpochJulianDay + julianDaySpan)
        return std::nullopt;
    const std::int64_t days = julianDay - unixEpochJulianDay;

    std::int64_t t = days * msPerDay + ms;
    if (spec == 0) {
        t -= utcOffsetNow() * 1000;
    } else if (spec == 2) {
        t -= offsetSeconds * 1000;
    }
    if (t < firstMs || t >= endMs) return std::nullopt;
    return t;
}

std::string stamp14(std::int64_t msUtc) {
    std::int64_t secs = msUtc / 1000;
    if (msUtc % 1000 < 0) --secs;  // milliseconds are dropped, also before 1970
    std::int64_t z = secs / 86400;
    std::int64_t sod = secs % 86400;
    if (sod < 0) {
        sod += 86400;
        --z;
    }
    // Civil date of day z (days since 1970-01-01).
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);

    char out[15];
    const auto put = [&out](int at, int width, std::int64_t v) {
        for (int i = width - 1; i >= 0; --i) {
            out[at + i] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
    };
    put(0, 4, y);
    put(4, 2, m);
    put(6, 2, d);
    put(8, 2, sod / 3600);
    put(10, 2, sod / 60 % 60);
    put(12, 2, sod % 60);
    return std::string(out, 14);
}

std::int64_t utcOffsetNow() {
    const std::time_t now = std::time(nullptr);
    const std::tm lt = platform::localTime(now);
    const std::int64_t local =
        daysFromCivil(lt.tm_year + 1900, static_cast<unsigned>(lt.tm_mon + 1), static_cast<unsigned>(lt.tm_mday)) *
            86400 +
        lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
    return local - static_cast<std::int64_t>(now);
}

std::optional<Event> parseWsjt(std::span<const std::uint8_t> datagram) {
    rd r(datagram);
    if (r.u32() != wsjtMagic) return std::nullopt;
    r.u32();  // schema number: every schema shares the fields read here
    const std::uint32_t type = r.u32();
    std::string id = r.str();
    if (r.tooShort) return std::nullopt;
    if (type != 0 && type != 1 && type != 2 && type != 5 && type != 6 && type != 12) return std::nullopt;

    Event ev = Event::object();
    ev["id"] = std::move(id);
    switch (type) {
        case 0:  // Heartbeat
            ev["type"] = "heartbeat";
            r.u32();  // maximum schema number
            ev["version"] = r.str();
            break;
        case 1:  // Status: a cut one still tells the page what is known
            ev["type"] = "status";
            ev["dial"] = r.u64();
            ev["mode"] = r.str();
            ev["dxcall"] = r.str();
            ev["report"] = r.str();
            ev["txmode"] = r.str();
            ev["txenabled"] = r.boolean();
            ev["transmitting"] = r.boolean();
            ev["decoding"] = r.boolean();
            ev["rxdf"] = r.u32();
            ev["txdf"] = r.u32();
            ev["decall"] = r.str();
            ev["degrid"] = r.str();
            ev["dxgrid"] = r.str();
            r.boolean();  // Tx watchdog
            ev["submode"] = r.str();
            r.tooShort = false;
            break;
        case 2: {  // Decode: up to the message, or nothing
            ev["type"] = "decode";
            r.boolean();  // new, or replayed from the band activity: both are heard
            ev["time"] = r.u32();
            ev["snr"] = r.i32();
            // A delta time that is no number (NaN, infinite) would reach the
            // page as null: it is taken as 0 here, and echoed as 0 in a Reply.
            const double dt = r.f64();
            ev["dt"] = std::isfinite(dt) ? dt : 0.0;
            ev["df"] = r.u32();
            ev["mode"] = r.str();
            ev["message"] = r.str();
            if (r.tooShort) return std::nullopt;
            // Older senders end here.
            ev["lowconf"] = r.boolean();
            ev["offair"] = r.boolean();
            r.tooShort = false;
            break;
        }
        case 5: {  // QSO Logged
            ev["type"] = "logged";
            if (auto off = r.qdatetime()) ev["off"] = stamp14(*off);
            ev["call"] = r.str();
            ev["grid"] = r.str();
            ev["freq"] = r.u64();
            ev["mode"] = r.str();
            ev["rsts"] = r.str();
            ev["rstr"] = r.str();
            ev["power"] = r.str();
            ev["comment"] = r.str();
            ev["name"] = r.str();
            if (auto on = r.qdatetime()) ev["on"] = stamp14(*on);
            if (r.tooShort) return std::nullopt;
            // Older senders end here; the page treats the rest as optional.
            ev["opcall"] = r.str();
            ev["mycall"] = r.str();
            ev["mygrid"] = r.str();
            ev["exsent"] = r.str();
            ev["exrcvd"] = r.str();
            ev["prop"] = r.str();
            r.tooShort = false;
            break;
        }
        case 6:  // Close
            ev["type"] = "close";
            break;
        case 12:  // Logged ADIF
            ev["type"] = "adif";
            ev["adif"] = r.str();
            break;
        default:
            return std::nullopt;
    }
    if (r.tooShort) return std::nullopt;
    return ev;
}

namespace {

// A datagram's bytes as Qt's data stream writes them, big-endian.
class wr {
public:
    wr(std::uint32_t type, std::string_view id) { u32(wsjtMagic).u32(3).u32(type).str(id); }
    wr& u8(std::uint8_t v) {
        out_.push_back(static_cast<char>(v));
        return *this;
    }
    wr& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }
    wr& u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    wr& u64(std::uint64_t v) {
        for (int s = 56; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    wr& f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
    wr& str(std::string_view s) {
        u32(static_cast<std::uint32_t>(s.size()));
        out_.append(s);
        return *this;
    }
    // A QColor: spec (1 RGB, 0 invalid), alpha, red, green, blue, padding;
    // each 8-bit channel widened to 16 bits as QColor holds it.
    wr& color(std::optional<rgb> c) {
        if (!c) return u8(0).u16(0xFFFF).u16(0).u16(0).u16(0).u16(0);
        return u8(1).u16(0xFFFF).u16(c->r * 0x101).u16(c->g * 0x101).u16(c->b * 0x101).u16(0);
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

}  // namespace

std::string writeReply(std::string_view id, const decodeFields& d) {
    wr w(4, id);
    w.u32(d.time).u32(static_cast<std::uint32_t>(d.snr)).f64(d.dt).u32(d.df).str(d.mode).str(d.message);
    w.u8(d.lowConfidence ? 1 : 0).u8(0);  // no modifier key
    return w.take();
}

std::string writeHighlight(std::string_view id, std::string_view call, std::optional<rgb> bg, std::optional<rgb> fg) {
    wr w(13, id);
    w.str(call).color(bg).color(fg).u8(0);  // every decode of the call, not only the last
    return w.take();
}

}  // namespace qx
