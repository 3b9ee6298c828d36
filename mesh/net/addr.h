// Host, port and IP address text as the sidecar and the node layer read and
// write it. The parsers are strict (no leading zeros in IPv4, ports in
// decimal only) because their input comes from flags and from the
// coordination server.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace meshnet {

struct HostPort {
    std::string host;
    std::string port;
};

// Splits "host:port", "[v6]:port" or ":port". Returns the error text
// ("address X: missing port in address" and the like) or nothing.
std::optional<std::string> splitHostPort(std::string_view hostport, HostPort& out);

struct Ip {
    int family = 0;  // 4 or 6; 0 for none
    std::array<uint8_t, 16> bytes{};  // IPv4 in the first 4

    bool valid() const { return family != 0; }
    bool operator==(const Ip&) const = default;
};

// An IPv4 dotted quad or an IPv6 address (a "%zone" suffix is dropped).
std::optional<Ip> parseIp(std::string_view text);
// An IPv4-mapped IPv6 address as the IPv4 address it carries.
Ip unmap(const Ip& ip);
bool isLoopback(const Ip& ip);  // 127.0.0.0/8, ::1 and mapped 127/8
std::string ipText(const Ip& ip);

struct AddrPort {
    Ip ip;
    uint16_t port = 0;
};
// "1.2.3.4:80" or "[::1]:80".
std::optional<AddrPort> parseAddrPort(std::string_view text);
std::string addrPortText(const AddrPort& a);
// A decimal port 0-65535.
std::optional<uint16_t> parsePort(std::string_view text);

// "localhost", "*.localhost" (one trailing dot allowed, any case), or a
// loopback IP address with or without square brackets.
bool isLoopbackHost(std::string_view host);

// Double-quoted with backslash escapes (\n, \t, \xNN), for messages that show
// user input.
std::string quote(std::string_view s);

}  // namespace meshnet
