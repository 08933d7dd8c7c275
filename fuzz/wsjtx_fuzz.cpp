// libFuzzer target for the WSJT-X datagram decoder. Besides the sanitizers'
// own findings it traps on events the page could not use.
//
// Built and run by fuzz/run.sh. With -DWSJTX_FUZZ_SEEDS it is instead a small
// program that writes a seed corpus of real datagrams into the folder given.
#include "wsjtx/decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool digits14(const nlohmann::json& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() != 14) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

void check(const qx::Event& ev) {
    const auto& type = ev.at("type").get_ref<const std::string&>();
    if (type != "heartbeat" && type != "status" && type != "logged" && type != "close" && type != "adif" &&
        type != "decode")
        __builtin_trap();
    // A delta time that is no number would reach the page as null.
    if (type == "decode" && !ev.at("dt").is_number_float()) __builtin_trap();
    if (!ev.at("id").is_string()) __builtin_trap();
    for (const char* key : {"off", "on"})
        if (ev.contains(key) && !digits14(ev[key])) __builtin_trap();
    // What the reply writer does with it: invalid UTF-8 must not throw.
    (void)ev.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

#ifndef WSJTX_FUZZ_SEEDS

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto ev = qx::parseWsjt(std::span<const std::uint8_t>(data, size))) check(*ev);
    return 0;
}

#else

#include "wsjtx/tests/datagram.h"

#include <fstream>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    namespace wt = qx::wsjtxtest;
    const std::string dir = argv[1];
    int n = 0;
    const auto write = [&](const std::string& bytes) {
        std::ofstream(dir + "/seed" + std::to_string(n++), std::ios::binary) << bytes;
    };
    write(wt::build(wt::heartbeatMsg{}));
    write(wt::build(wt::statusMsg{}));
    write(wt::build(wt::loggedMsg{}));
    wt::loggedMsg zoned;
    zoned.off = {2461023, 45296789, 3, 0, "Europe/Copenhagen"};
    zoned.on = {2461023, 45000000, 2, -18000, {}};
    write(wt::build(zoned));
    wt::loggedMsg local;
    local.off.spec = 0;
    local.on.ms = 0xFFFFFFFF;
    write(wt::build(local));
    write(wt::closeMsg());
    write(wt::adifMsg(wt::sampleAdif));
    write(wt::build(wt::decodeMsg{}));
    const auto decode = wt::build(wt::decodeMsg{});
    write(decode.bytes().substr(0, decode.end("message")));  // a sender that ends after the message
    return 0;
}

#endif
