/*
 * Runs one polling thread for each enabled configuration of the radio link and hands its last
 * reading to HTTP requests. A POST to /api/rig/config becomes a rigConfig, which configure()
 * stores under the mutex with a raised generation number before it starts poll(). That thread
 * connects, reads through pollOnce() and publishes under the same mutex, and snapshot() copies the
 * state out for both routes. Waits and publications compare the thread's generation with the
 * current one, which is how a replaced thread learns that it must end.
 */
#include "rig/rig.h"

#include "rig/hamlib.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <thread>

namespace qx {

namespace {

using namespace std::chrono_literals;

// The whole string must be a number: from_chars stops early at "144300000 Hz", so the end test
// refuses it. It does parse "NaN", which the negated range test then refuses, since comparisons
// with NaN are false.
std::optional<double> readHz(const std::string& s) {
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    // No radio of this log tunes outside 100 kHz to 300 GHz: such a number
    // (or NaN) is not a reading.
    if (!(v >= rigHzMin && v <= rigHzMax)) return std::nullopt;
    return v;
}

// A daemon's text as a message may quote it: printable ASCII, shortened.
std::string shown(std::string_view s) {
    std::string out = "\"";
    // Each byte of a UTF-8 character becomes its own question mark, whether char is signed or not.
    for (char c : s.substr(0, 40)) out += c >= 0x20 && c < 0x7f ? c : '?';
    if (s.size() > 40) out += "…";
    return out + "\"";
}

std::string seconds(std::chrono::milliseconds d) { return std::to_string(d.count() / 1000) + " s"; }

// One poll: frequency, then mode. Returns the failure's text, or "" on a
// reading taken.
std::string pollOnce(hamlibConn& c, double& hz, std::string& mode, bool& connectionLost) {
    hamlibReply r;
    std::string err;
    connectionLost = false;
    if (!c.command("f", r, err)) {
        // Only a failed exchange counts as a lost connection. An error code or an unusable
        // frequency leaves it open for the next poll.
        connectionLost = true;
        return err;
    }
    if (r.code != 0) return "f: " + hamlibError(r.code);
    auto f = readHz(r.value("Frequency"));
    if (!f) return "f: unusable frequency " + shown(r.value("Frequency"));
    if (!c.command("m", r, err)) {
        connectionLost = true;
        return err;
    }
    if (r.code != 0) return "m: " + hamlibError(r.code);
    // The outputs are set only once both commands have succeeded, so a frequency is never handed
    // out without the mode of the same poll.
    hz = *f;
    mode = r.value("Mode");
    return "";
}

}  // namespace

bool rigLink::pause(uint64_t gen, std::chrono::milliseconds d) {
    // A fixed deadline keeps early wake-ups from lengthening the wait.
    const auto until = std::chrono::steady_clock::now() + d;
    lock lk(m_);
    while (gen_ == gen)
        if (cv_.wait_until(lk, until) == std::cv_status::timeout) return gen_ == gen;
    return false;
}

bool rigLink::report(uint64_t gen, bool connected, const std::string& text) {
    lock lk(m_);
    // Test and write share one hold of the lock, so configure() cannot slip in between and have
    // its fresh state overwritten.
    if (gen_ != gen) return false;
    connected_ = connected;
    text_ = text;
    return true;
}

void rigLink::poll(uint64_t gen, rigConfig cfg) {
    const std::string addr = daemonAddress(cfg.host, cfg.port);
    const auto interval = std::chrono::milliseconds(cfg.intervalMs);
    auto backoff = std::chrono::milliseconds(1000);
    std::string why;  // how the last connection ended
    while (true) {
        std::string err;
        // The look-up's thread is the link's: the service's end joins it.
        auto c = hamlibConn::open(cfg.host, cfg.port, err, &threads_);
        if (!c) {
            if (!report(gen, false,
                        "Ingen forbindelse til rigctld på " + addr + ": " + err + ". Prøver igen om " +
                            seconds(backoff) + "."))
                return;
            if (!pause(gen, backoff)) return;
            // The message above names the wait just served; the doubled one is for the next
            // failure: 1, 2, 4, 8, 16, then 16 s again.
            backoff = std::min(backoff * 2, rigBackoffMax);
            continue;
        }
        // Connected is not answering: the card says so only after a reading.
        if (!report(gen, false, "Venter på svar fra rigctld på " + addr + " …")) return;
        for (;;) {
            const auto start = std::chrono::steady_clock::now();
            double hz = 0;
            std::string mode;
            bool lost = false;
            std::string fail = pollOnce(*c, hz, mode, lost);
            if (lost) {
                why = fail;
                break;
            }
            {
                lock lk(m_);
                if (gen_ != gen) return;
                // After an error answer hz_, mode_ and seq_ keep the last reading; only connected_
                // and the text tell that it is old.
                connected_ = fail.empty();
                if (fail.empty()) {
                    // Only a reading resets the wait, so a daemon that takes connections but never
                    // answers is still retried ever more slowly.
                    backoff = std::chrono::milliseconds(1000);
                    hz_ = hz;
                    mode_ = mode;
                    seq_++;
                    text_ = "Forbundet til rigctld på " + addr + ".";
                } else {
                    text_ = "rigctld på " + addr + " svarer med fejl (" + fail + ").";
                }
            }
            // The next poll starts an interval after this one started, and
            // never before this one was answered.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + interval -
                                                                              std::chrono::steady_clock::now());
            // A poll of 700 ms at an interval of 500 ms leaves -200, taken as 0; pause() then
            // still checks the generation.
            if (!pause(gen, std::max(left, std::chrono::milliseconds(0)))) return;
        }
        c.reset();
        if (!report(gen, false,
                    "Forbindelsen til rigctld på " + addr + " er tabt (" + why + "). Prøver igen om " +
                        seconds(backoff) + "."))
            return;
        if (!pause(gen, backoff)) return;
        backoff = std::min(backoff * 2, rigBackoffMax);
    }
}

void rigLink::configure(const std::shared_ptr<rigLink>& link, const rigConfig& cfg) {
    uint64_t gen;
    {
        lock lk(link->m_);
        // Raising the generation in the same hold that clears the reading shuts the old thread out
        // before it can write into the new state.
        gen = ++link->gen_;
        link->cfg_ = cfg;
        link->connected_ = false;
        link->hz_ = 0;
        link->mode_.clear();
        link->seq_ = 0;
        link->text_ =
            cfg.enabled ? "Forbinder til rigctld på " + daemonAddress(cfg.host, cfg.port) + " …" : "Slået fra.";
        if (cfg.enabled && !cfg.bad.empty()) link->text_ = "Værtsfeltet kan ikke bruges: " + cfg.bad + ".";
    }
    link->cv_.notify_all();
    if (!cfg.enabled || !cfg.bad.empty()) return;
    std::string why;
    // The thread holds the link; the link's group holds only the thread's
    // handle, which the next start or the owner's close joins.
    if (!link->threads_.start([link, gen, cfg] { link->poll(gen, cfg); }, &why)) {
        lock lk(link->m_);
        // The lock was released meanwhile, so a newer configuration may already have its own text
        // here.
        if (link->gen_ == gen) link->text_ = std::string("Kunne ikke starte: ") + why;
    }
}

nlohmann::json rigLink::snapshot() {
    lock lk(m_);
    return {{"enabled", cfg_.enabled}, {"connected", connected_},
            {"text", text_},           {"hz", hz_},
            {"mode", mode_},           {"seq", seq_}};
}

void registerRigRoutes(Router& router, const serviceInfo& info, std::shared_ptr<rigLink> link) {
    router.add("/api/rig/config", [info, link](const Request& req, Reply& r) {
        if (!isPost(req) || !guard(info, req, r)) return;
        auto j = nlohmann::json::parse(req.body, nullptr, false);
        if (j.is_discarded() || !j.is_object()) return textError(r, "bad json", 400);
        // Starts from the defaults, not from the running configuration: a body of {} switches the
        // link off.
        rigConfig cfg;
        if (auto it = j.find("enabled"); it != j.end() && it->is_boolean()) cfg.enabled = it->get<bool>();
        if (auto it = j.find("port"); it != j.end() && it->is_number_integer()) {
            // Read as 64 bits so that 70068 is refused instead of wrapping to 4532.
            auto p = it->get<int64_t>();
            if (p >= 1 && p <= 65535) cfg.port = static_cast<unsigned short>(p);
        }
        // A port written in the host field is the one meant.
        if (auto it = j.find("host"); it != j.end() && it->is_string() && !it->get<std::string>().empty())
            if (auto bad = splitHostPort(it->get<std::string>(), cfg.host, cfg.port); !bad.empty())
                cfg.bad = "\"" + it->get<std::string>() + "\": " + bad;
        if (auto it = j.find("interval"); it != j.end() && it->is_number()) {
            double s = it->get<double>();
            // Clamped before rounding: 0.1 gives 500 ms and 60 gives 5000 ms.
            if (std::isfinite(s)) cfg.intervalMs = static_cast<int>(std::lround(std::clamp(s, 0.5, 5.0) * 1000));
        }
        rigLink::configure(link, cfg);
        writeJSON(r, link->snapshot());
    });
    router.add("/api/rig/state", [info, link](const Request& req, Reply& r) {
        if (!guard(info, req, r)) return;
        writeJSON(r, link->snapshot());
    });
}

}  // namespace qx
