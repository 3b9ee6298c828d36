/*
 * Turns host, port and IP address text into values and back. parseAddrPort cuts at the last colon
 * and gives the halves to parseIp and parsePort; isLoopbackHost tries names first and falls back
 * on parseIp and isLoopback. Bad input is reported by value: an empty optional from the parsers,
 * but in splitHostPort a returned text, where an empty optional means success. An Ip holds its
 * bytes in network order, as inet_pton writes them.
 */
#include "addr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace meshnet {

namespace {

std::string addrError(std::string_view addr, std::string_view why) {
    return "address " + std::string(addr) + ": " + std::string(why);
}

constexpr char kMissingPort[] = "missing port in address";
constexpr char kTooManyColons[] = "too many colons in address";

}  // namespace

// Cuts at the last colon, then checks that the host part explains all the other colons. For
// "[::1]:80" the last colon is at 5 and the bracket ends at 4, so the host is the three characters
// from 1, "::1", and the port is "80". The port is not checked as a number, and `out` is written
// only on success.
std::optional<std::string> splitHostPort(std::string_view hp, HostPort& out) {
    size_t i = hp.rfind(':');
    if (i == std::string_view::npos) return addrError(hp, kMissingPort);
    size_t j = 0, k = 0;
    std::string_view host;
    if (!hp.empty() && hp[0] == '[') {
        size_t end = hp.find(']');
        if (end == std::string_view::npos) return addrError(hp, "missing ']' in address");
        if (end + 1 == hp.size()) return addrError(hp, kMissingPort);
        // The last colon must come right after the bracket. "[::1]:80:90" has a colon there but a
        // later one too, so it has too many; "[::1]80" has none there, so its port is missing.
        if (end + 1 != i) return addrError(hp, hp[end + 1] == ':' ? kTooManyColons : kMissingPort);
        host = hp.substr(1, end - 1);
        j = 1;
        k = end + 1;
    } else {
        host = hp.substr(0, i);
        if (host.find(':') != std::string_view::npos) return addrError(hp, kTooManyColons);
    }
    // j and k step past the brackets already accepted; without brackets both are 0 and the whole
    // text is searched, port included.
    if (hp.find('[', j) != std::string_view::npos) return addrError(hp, "unexpected '[' in address");
    if (hp.find(']', k) != std::string_view::npos) return addrError(hp, "unexpected ']' in address");
    out.host = std::string(host);
    out.port = std::string(hp.substr(i + 1));
    return std::nullopt;
}

std::optional<Ip> parseIp(std::string_view text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    Ip ip;
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string s(text);
    if (s.find(':') == std::string::npos) {
        if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
        ip.family = 4;
        return ip;
    }
    size_t zone = s.find('%');
    if (zone != std::string::npos) {
        if (zone + 1 == s.size()) return std::nullopt;  // an empty zone
        s.resize(zone);
    }
    if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
    ip.family = 6;
    return ip;
}

Ip unmap(const Ip& ip) {
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (ip.family != 6 || !std::equal(kMapped, kMapped + 12, ip.bytes.begin())) return ip;
    Ip v4;
    v4.family = 4;
    std::copy(ip.bytes.begin() + 12, ip.bytes.end(), v4.bytes.begin());
    return v4;
}

bool isLoopback(const Ip& raw) {
    Ip ip = unmap(raw);
    if (ip.family == 4) return ip.bytes[0] == 127;
    if (ip.family != 6) return false;
    for (int i = 0; i < 15; ++i)
        if (ip.bytes[i] != 0) return false;
    return ip.bytes[15] == 1;
}

std::string ipText(const Ip& ip) {
    char buf[INET6_ADDRSTRLEN];
    if (ip.family == 4) return inet_ntop(AF_INET, ip.bytes.data(), buf, sizeof buf) ? buf : "";
    if (ip.family == 6) return inet_ntop(AF_INET6, ip.bytes.data(), buf, sizeof buf) ? buf : "";
    return "invalid IP";
}

std::optional<uint16_t> parsePort(std::string_view text) {
    // Five digits keep v at 99999 or less, so the sum cannot overflow and one range check at the
    // end is enough. Leading zeros pass: "00080" is 80.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > 65535) return std::nullopt;
    return uint16_t(v);
}

// Needs a literal address: ":80" fails because parseIp refuses empty text, and "::1:80" fails
// because its host parses as IPv6 without brackets.
std::optional<AddrPort> parseAddrPort(std::string_view text) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    auto ip = parseIp(host);
    auto port = parsePort(text.substr(colon + 1));
    if (!ip || !port) return std::nullopt;
    // IPv6 needs its brackets and IPv4 may not have them.
    if ((ip->family == 6) != bracketed) return std::nullopt;
    return AddrPort{*ip, *port};
}

std::string addrPortText(const AddrPort& a) {
    std::string ip = ipText(a.ip);
    if (a.ip.family == 6) ip = "[" + ip + "]";
    return ip + ":" + std::to_string(a.port);
}

bool isLoopbackHost(std::string_view host) {
    std::string h(host);
    if (!h.empty() && h.back() == '.') h.pop_back();
    std::string lower = h;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    constexpr std::string_view kSuffix = ".localhost";
    if (lower == "localhost") return true;
    // The suffix includes its dot, so "a.localhost" matches and "notlocalhost" does not.
    if (lower.size() >= kSuffix.size() && lower.compare(lower.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
        return true;
    // Starts again from the text as given, so a trailing dot is forgiven for names but not for IP
    // addresses.
    std::string_view bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    auto ip = parseIp(bare);
    return ip && isLoopback(*ip);
}

std::string quote(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    // As unsigned values, UTF-8 bytes are 0x80 and up; a signed char would make them negative and
    // send them to the \x branch.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += char(c);  // UTF-8 passes through as it stands
                }
        }
    }
    return out + "\"";
}

}  // namespace meshnet
