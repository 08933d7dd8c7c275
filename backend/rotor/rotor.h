// Antenna rotor: the route /api/rotor and the senders of its two protocols,
// PstRotator's UDP datagrams and hamlib rotctld's "P az el" over TCP (with
// /api/rotor/pos reading the position back with "p"). Stateless: every
// command opens, uses and closes its own socket.
#pragma once

#include "http/http.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

// How long resolving the rotor's host name may take.
inline constexpr std::chrono::milliseconds rotorLookupLimit{2000};

// A query value read as a decimal floating-point number (an optional leading
// "+", an exponent, "inf" and "nan" as std::from_chars reads them); nothing
// when the whole text is not one number.
std::optional<double> readNumber(std::string_view s);

// Fixed point with exactly one decimal, rounding the exact binary value
// (123.45 is stored a little above itself and gives 123.5); never "-0.0".
std::string oneDecimal(double v);

// "<PST><AZIMUTH>az</AZIMUTH>[<ELEVATION>el</ELEVATION>]</PST>"; an empty
// elevation leaves its element out.
std::string pstDatagram(std::string_view az, std::string_view el);

// "host:port", or "[host]:port" for an IPv6 literal.
std::string rotorAddress(std::string_view host, uint16_t port);

// Sends one datagram to host:port over a connected UDP socket. Returns the
// error's text, or nothing when the datagram was handed to the network.
std::optional<std::string> rotor(const std::string& az, const std::string& el, const std::string& host, uint16_t port,
                                 std::chrono::milliseconds lookupLimit = rotorLookupLimit);

// Turns a rotor through rotctld at host:port to az, el (degrees). Returns the
// error's text, or nothing when rotctld took the command.
std::optional<std::string> rotctldTurn(double az, double el, const std::string& host, uint16_t port);

// Reads the rotor's position through rotctld; the error's text on failure.
std::optional<std::string> rotctldPosition(const std::string& host, uint16_t port, double& az, double& el);

void registerRotorRoutes(Router& router, const serviceInfo& info);

}  // namespace qx
