// Builds WSJT-X network datagrams the way WSJT-X itself writes them: a Qt
// data stream, big-endian, texts as a 32-bit byte count and UTF-8 bytes,
// QDateTime as Julian day, milliseconds of the day and a time spec.
//
// The page's end-to-end peer (page/test/e2e/wsjtx-peer.mjs) writes the same
// bytes from the same defaults; keep the two in step.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::wsjtxtest {

inline constexpr std::uint32_t magic = 0xADBCCBDA;

// One datagram under construction. field() names the next field so that a
// test can cut the datagram inside it.
class datagram {
public:
    datagram(std::uint32_t type, std::string_view id = "WSJT-X", std::uint32_t schema = 3,
             std::uint32_t magicNumber = magic) {
        field("magic").u32(magicNumber);
        field("schema").u32(schema);
        field("type").u32(type);
        field("id").utf8(id);
    }

    datagram& field(std::string name) {
        marks_.emplace_back(std::move(name), bytes_.size());
        return *this;
    }

    datagram& u8(std::uint8_t v) {
        bytes_.push_back(static_cast<char>(v));
        return *this;
    }
    datagram& boolean(bool v) { return u8(v ? 1 : 0); }
    datagram& u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    datagram& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    datagram& u64(std::uint64_t v) {
        for (int s = 56; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    datagram& i64(std::int64_t v) { return u64(static_cast<std::uint64_t>(v)); }
    datagram& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }
    // QDataStream writes a double as its eight IEEE 754 bytes, big-endian.
    datagram& f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return u64(bits);
    }
    // A QColor as QDataStream writes it: spec (0 invalid, 1 RGB), then
    // alpha, red, green, blue and padding as 16-bit values.
    datagram& color(std::uint8_t spec, std::uint16_t alpha, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
        return u8(spec).u16(alpha).u16(r).u16(g).u16(b).u16(0);
    }
    datagram& utf8(std::string_view s) {
        u32(static_cast<std::uint32_t>(s.size()));
        bytes_.append(s);
        return *this;
    }
    datagram& nullText() { return u32(0xFFFFFFFF); }
    // Time spec 0 local, 1 UTC, 2 offset (seconds east follow), 3 zone (id follows).
    datagram& dateTime(std::int64_t julianDay, std::uint32_t msOfDay, std::uint8_t spec, std::int32_t offset = 0,
                       std::string_view zone = {}) {
        i64(julianDay).u32(msOfDay).u8(spec);
        if (spec == 2) i32(offset);
        if (spec == 3) utf8(zone);
        return *this;
    }
    datagram& raw(std::string_view b) {
        bytes_.append(b);
        return *this;
    }

    const std::string& bytes() const { return bytes_; }
    operator const std::string&() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

    // Where a named field starts and ends (the next field's start).
    std::size_t start(std::string_view name) const { return marks_.at(index(name)).second; }
    std::size_t end(std::string_view name) const {
        const std::size_t i = index(name) + 1;
        return i < marks_.size() ? marks_[i].second : bytes_.size();
    }
    const std::vector<std::pair<std::string, std::size_t>>& fields() const { return marks_; }

private:
    std::size_t index(std::string_view name) const {
        for (std::size_t i = 0; i < marks_.size(); ++i)
            if (marks_[i].first == name) return i;
        throw std::out_of_range("no field " + std::string(name));
    }

    std::string bytes_;
    std::vector<std::pair<std::string, std::size_t>> marks_;
};

// A QDateTime as WSJT-X writes it.
struct qtime {
    std::int64_t julianDay = 2461023;  // 2025-12-13
    std::uint32_t ms = 45296789;       // 12:34:56.789
    std::uint8_t spec = 1;             // UTC
    std::int32_t offset = 0;
    std::string zone;
};

struct heartbeatMsg {
    std::string id = "WSJT-X";
    std::uint32_t maxSchema = 3;
    std::string version = "2.7.0";
    std::string revision = "6f3fa0";
};

struct statusMsg {
    std::string id = "WSJT-X";
    std::uint64_t dial = 1296065000;  // 23 cm EME
    std::string mode = "Q65";
    std::string dxcall = "DL7ACA";
    std::string report = "-21";
    std::string txmode = "Q65";
    bool txenabled = true;
    bool transmitting = false;
    bool decoding = true;
    std::uint32_t rxdf = 1000;
    std::uint32_t txdf = 1200;
    std::string decall = "OZ1ABC";
    std::string degrid = "JO55";
    std::string dxgrid = "JO62";
    bool watchdog = false;
    std::string submode = "D";
    // Sent by current senders and not read by the logbook.
    bool fastMode = false;
    std::uint8_t specialOp = 0;
    std::uint32_t freqTolerance = 50;
    std::uint32_t trPeriod = 60;
    std::string configName = "Default";
    std::string txMessage = "DL7ACA OZ1ABC JO55";
};

struct loggedMsg {
    std::string id = "WSJT-X";
    qtime off{2461023, 45296789, 1, 0, {}};
    std::string call = "DL7ACA";
    std::string grid = "JO62";
    std::uint64_t freq = 1296065000;
    std::string mode = "Q65";
    std::string rsts = "-21";
    std::string rstr = "-19";
    std::string power = "500";
    std::string comment = "EME";
    std::string name = "Hans";
    qtime on{2461023, 45000000, 1, 0, {}};
    std::string opcall = "OZ1ABC";
    std::string mycall = "OZ1ABC";
    std::string mygrid = "JO55WM";
    std::string exsent = "";
    std::string exrcvd = "";
    std::string prop = "EME";
};

struct decodeMsg {
    std::string id = "WSJT-X";
    bool isNew = true;
    std::uint32_t time = 45240000;  // 12:34:00 UTC
    std::int32_t snr = -21;
    double dt = 2.4;  // the echo's delay on the Moon path
    std::uint32_t df = 1012;
    std::string mode = ":";  // Q65
    std::string message = "CQ K2UYH FN20";
    bool lowConfidence = false;
    bool offAir = false;
};

inline datagram build(const heartbeatMsg& m, std::uint32_t schema = 3) {
    datagram d(0, m.id, schema);
    d.field("maxSchema").u32(m.maxSchema);
    d.field("version").utf8(m.version);
    d.field("revision").utf8(m.revision);
    return d;
}

inline datagram build(const statusMsg& m, std::uint32_t schema = 3) {
    datagram d(1, m.id, schema);
    d.field("dial").u64(m.dial);
    d.field("mode").utf8(m.mode);
    d.field("dxcall").utf8(m.dxcall);
    d.field("report").utf8(m.report);
    d.field("txmode").utf8(m.txmode);
    d.field("txenabled").boolean(m.txenabled);
    d.field("transmitting").boolean(m.transmitting);
    d.field("decoding").boolean(m.decoding);
    d.field("rxdf").u32(m.rxdf);
    d.field("txdf").u32(m.txdf);
    d.field("decall").utf8(m.decall);
    d.field("degrid").utf8(m.degrid);
    d.field("dxgrid").utf8(m.dxgrid);
    d.field("watchdog").boolean(m.watchdog);
    d.field("submode").utf8(m.submode);
    d.field("fastMode").boolean(m.fastMode);
    d.field("specialOp").u8(m.specialOp);
    d.field("freqTolerance").u32(m.freqTolerance);
    d.field("trPeriod").u32(m.trPeriod);
    d.field("configName").utf8(m.configName);
    d.field("txMessage").utf8(m.txMessage);
    return d;
}

inline datagram build(const decodeMsg& m, std::uint32_t schema = 3) {
    datagram d(2, m.id, schema);
    d.field("new").boolean(m.isNew);
    d.field("time").u32(m.time);
    d.field("snr").i32(m.snr);
    d.field("dt").f64(m.dt);
    d.field("df").u32(m.df);
    d.field("mode").utf8(m.mode);
    d.field("message").utf8(m.message);
    d.field("lowconf").boolean(m.lowConfidence);
    d.field("offair").boolean(m.offAir);
    return d;
}

// What WSJT-X expects of a Reply: the decode's own fields and the
// modifier keys of the double-click.
inline datagram reply(const decodeMsg& m, std::uint8_t modifiers = 0) {
    datagram d(4, m.id, 3);
    d.u32(m.time).i32(m.snr).f64(m.dt).u32(m.df).utf8(m.mode).utf8(m.message).boolean(m.lowConfidence).u8(modifiers);
    return d;
}

// Highlight Callsign with RGB colours (8 bits a channel, as QColor::fromRgb
// widens them), or with invalid colours to clear the mark.
struct colour {
    std::uint8_t r, g, b;
};
inline datagram highlight(std::string_view id, std::string_view call, std::optional<colour> bg,
                          std::optional<colour> fg, bool last = false) {
    datagram d(13, id, 3);
    d.utf8(call);
    for (const auto& c : {bg, fg}) {
        if (c)
            d.color(1, 0xFFFF, c->r * 0x101, c->g * 0x101, c->b * 0x101);
        else
            d.color(0, 0xFFFF, 0, 0, 0);
    }
    return d.boolean(last);
}

inline datagram& put(datagram& d, const qtime& t) { return d.dateTime(t.julianDay, t.ms, t.spec, t.offset, t.zone); }

inline datagram build(const loggedMsg& m, std::uint32_t schema = 3) {
    datagram d(5, m.id, schema);
    put(d.field("off"), m.off);
    d.field("call").utf8(m.call);
    d.field("grid").utf8(m.grid);
    d.field("freq").u64(m.freq);
    d.field("mode").utf8(m.mode);
    d.field("rsts").utf8(m.rsts);
    d.field("rstr").utf8(m.rstr);
    d.field("power").utf8(m.power);
    d.field("comment").utf8(m.comment);
    d.field("name").utf8(m.name);
    put(d.field("on"), m.on);
    d.field("opcall").utf8(m.opcall);
    d.field("mycall").utf8(m.mycall);
    d.field("mygrid").utf8(m.mygrid);
    d.field("exsent").utf8(m.exsent);
    d.field("exrcvd").utf8(m.exrcvd);
    d.field("prop").utf8(m.prop);
    return d;
}

inline datagram closeMsg(std::string_view id = "WSJT-X", std::uint32_t schema = 3) { return datagram(6, id, schema); }

inline datagram adifMsg(std::string_view adif, std::string_view id = "WSJT-X", std::uint32_t schema = 3) {
    datagram d(12, id, schema);
    d.field("adif").utf8(adif);
    return d;
}

inline const char* sampleAdif =
    "\n<adif_ver:5>3.1.0\n<programid:6>WSJT-X\n<EOH>\n"
    "<call:6>DL7ACA <gridsquare:4>JO62 <mode:3>Q65 <rst_sent:3>-21 <rst_rcvd:3>-19 "
    "<qso_date:8>20251213 <time_on:6>123000 <qso_date_off:8>20251213 <time_off:6>123456 "
    "<band:4>23cm <freq:11>1296.065000 <station_callsign:6>OZ1ABC <my_gridsquare:6>JO55WM "
    "<tx_pwr:3>500 <comment:3>EME <name:4>Hans <prop_mode:3>EME <EOR>";

}  // namespace qx::wsjtxtest
