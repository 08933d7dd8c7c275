// The logging fake port that the test server puts behind /api/cw-open: the
// page's end-to-end tests read its log and switch its failures by files.
#include "tests/fakeserial.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct logLine {
    double ms;
    int dtr, rts;
};

// Parses the log up to the first entry that lacks one of its three numbers; an incomplete last
// entry is dropped, not returned half filled.
std::vector<logLine> readLog(const std::string& path) {
    std::istringstream in(qxtest::readAll(path));
    std::vector<logLine> out;
    logLine l{};
    while (in >> l.ms >> l.dtr >> l.rts) out.push_back(l);
    return out;
}

TEST(fakeSerialLog, oneLinePerChangeAndFailuresSwitchedByFiles) {
    qxtest::TempDir dir;
    const std::string log = dir.path + "/serial.log";
    auto open = qx::fakeSerialOpener(log);

    std::string err;
    auto port = open("COM3", err);
    ASSERT_TRUE(port);
    EXPECT_TRUE(port->Set(true, false).ok());
    EXPECT_TRUE(port->Set(false, true).ok());

    // The newline at the end is there to be trimmed: the error text below is expected without it.
    qxtest::writeAll(log + ".set-error", "Input/output error\n");
    qx::status s = port->Set(true, true);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "Input/output error");
    // The control file is looked up again on each change, so the same open port works as soon as
    // it is gone.
    std::remove((log + ".set-error").c_str());
    EXPECT_TRUE(port->Set(false, false).ok());

    auto lines = readLog(log);
    // Four changes were asked for, but the refused one left no line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(std::vector<int>({lines[0].dtr, lines[0].rts, lines[1].dtr, lines[1].rts, lines[2].dtr, lines[2].rts}),
              std::vector<int>({1, 0, 0, 1, 0, 0}));
    EXPECT_GE(lines[0].ms, 0.0);
    EXPECT_LE(lines[0].ms, lines[1].ms);
    EXPECT_LE(lines[1].ms, lines[2].ms);
    EXPECT_NE(qxtest::readAll(log).find('.'), std::string::npos);  // milliseconds with decimals

    port->Close();
    // The closed port fails before it reaches the log, so the count stays at three.
    EXPECT_FALSE(port->Set(true, true).ok());
    EXPECT_EQ(readLog(log).size(), 3u);

    qxtest::writeAll(log + ".open-error", "Permission denied");
    err.clear();
    // The name differs from the first open, yet the same control file applies, since the opener
    // ignores names.
    EXPECT_FALSE(open("COM4", err));
    EXPECT_EQ(err, "Permission denied");
}

}  // namespace
