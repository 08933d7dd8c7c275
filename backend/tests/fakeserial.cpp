/*
 * Provides two fake serial ports behind one opener type, one recording in memory and one appending
 * to a text log. The in-memory ports share a recorder whose mutex guards its lists, counters and
 * refusal texts as well as each port's closed flag. The logging ports share no object, only a
 * path: they look for control files beside the log at each open and each change, so another
 * process can steer them.
 */
#include "tests/fakeserial.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

namespace qx {

namespace {

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

class fakePort final : public platform::serialLines {
public:
    fakePort(std::shared_ptr<fakeSerial> rec, int no, std::string name)
        : rec_(std::move(rec)), no_(no), name_(std::move(name)) {}

    status Set(bool dtr, bool rts) override {
        // Read before the lock, so waiting for the mutex does not shift the recorded time and a
        // test's own clock may call the recorder without deadlock. Concurrent changes can
        // therefore be stored slightly out of time order.
        int64_t t = rec_->now();
        std::lock_guard lk(rec_->mu_);
        // Checked before the refusal, so a late change is counted even while refusals are on.
        if (closed_) {
            ++rec_->afterClose_;
            return status::fail("port closed");
        }
        if (!rec_->refuseSet_.empty()) return status::fail(rec_->refuseSet_);
        rec_->writes_.push_back({t, dtr, rts, no_, name_});
        return {};
    }

    void Close() override {
        std::lock_guard lk(rec_->mu_);
        // The destructor closes again, so the flag keeps closes_ at one per port.
        if (!closed_) ++rec_->closes_;
        closed_ = true;
    }

    ~fakePort() override { Close(); }

private:
    std::shared_ptr<fakeSerial> rec_;
    int no_;
    std::string name_;
    bool closed_ = false;
};

fakeSerial::fakeSerial() : now(steadyNs) {}

void fakeSerial::refuseOpen(std::string text) {
    std::lock_guard lk(mu_);
    refuseOpen_ = std::move(text);
}

void fakeSerial::refuseSet(std::string text) {
    std::lock_guard lk(mu_);
    refuseSet_ = std::move(text);
}

std::vector<fakeSerialWrite> fakeSerial::writes() const {
    std::lock_guard lk(mu_);
    return writes_;
}

std::vector<std::string> fakeSerial::opened() const {
    std::lock_guard lk(mu_);
    return opened_;
}

int fakeSerial::closes() const {
    std::lock_guard lk(mu_);
    return closes_;
}

int fakeSerial::writesAfterClose() const {
    std::lock_guard lk(mu_);
    return afterClose_;
}

void fakeSerial::clearWrites() {
    std::lock_guard lk(mu_);
    writes_.clear();
}

serialOpener fakeSerial::opener() {
    // Throws std::bad_weak_ptr unless a shared_ptr already owns the recorder.
    std::shared_ptr<fakeSerial> self = shared_from_this();
    return [self](const std::string& name, std::string& err) -> std::unique_ptr<platform::serialLines> {
        std::lock_guard lk(self->mu_);
        if (!self->refuseOpen_.empty()) {
            err = self->refuseOpen_;
            return nullptr;
        }
        self->opened_.push_back(name);
        // The size after the push numbers the port: after two successful opens this one is 3. A
        // refused open takes no number.
        return std::make_unique<fakePort>(self, static_cast<int>(self->opened_.size()), name);
    };
}

namespace {

// The content of a control file, trimmed; nullopt when there is none.
std::optional<std::string> control(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    auto b = s.find_first_not_of(" \t\r\n");
    // An empty or blank file still means failure, so it gets a fixed text.
    if (b == std::string::npos) return std::string("refused");
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

class loggedPort final : public platform::serialLines {
public:
    explicit loggedPort(std::string logPath) : log_(std::move(logPath)), opened_(steadyNs()) {}

    status Set(bool dtr, bool rts) override {
        int64_t t = steadyNs();
        if (closed_) return status::fail("port closed");
        if (auto e = control(log_ + ".set-error")) return status::fail(*e);
        // Opened and closed for each change, so a reader sees the line once Set returns. A change
        // 1,500,000 ns after opening is logged as 1.500.
        if (FILE* f = std::fopen(log_.c_str(), "a")) {
            std::fprintf(f, "%.3f %d %d\n", static_cast<double>(t - opened_) / 1e6, dtr ? 1 : 0, rts ? 1 : 0);
            std::fclose(f);
        }
        return {};
    }

    void Close() override { closed_ = true; }

private:
    std::string log_;
    int64_t opened_;
    bool closed_ = false;
};

}  // namespace

serialOpener fakeSerialOpener(std::string logPath) {
    return [logPath](const std::string&, std::string& err) -> std::unique_ptr<platform::serialLines> {
        if (auto e = control(logPath + ".open-error")) {
            err = *e;
            return nullptr;
        }
        return std::make_unique<loggedPort>(logPath);
    };
}

}  // namespace qx
