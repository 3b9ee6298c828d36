/*
 * Adds a sequence number or a MAC to the text of a JSON object, and takes the MAC off again for
 * checking. The body splitMac rebuilds is byte for byte what seal authenticated. addSeq has to run
 * before seal, since a line that ends in a number is not taken for a sealed one.
 */
#include "rpc/seal.h"

#include "rpc/base64url.h"

namespace rpc {
namespace {

bool macChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

}  // namespace

std::string macOf(const HmacKey& key, std::string_view tag, std::string_view body) {
    Digest d = key.tag(tag, body);
    return base64urlEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// The object needs at least one member, as the added text starts with a comma.
void addSeq(std::string& object, uint64_t seq) {
    object.pop_back();
    object += ",\"seq\":";
    object += std::to_string(seq);
    object += '}';
}

void seal(const HmacKey& key, std::string_view tag, std::string& object) {
    std::string mac = macOf(key, tag, object);
    object.pop_back();
    object += kMacMember;
    object += mac;
    object += "\"}";
}

MacSplit splitMac(std::string_view line) {
    MacSplit m;
    // 11 is the 8 bytes of kMacMember, one MAC character, and the closing quote and brace.
    if (line.size() < 11 || line.back() != '}' || line[line.size() - 2] != '"') return m;
    size_t p = line.rfind(kMacMember);
    if (p == std::string_view::npos) return m;
    size_t begin = p + kMacMember.size();
    size_t end = line.size() - 2;  // the closing double quote
    if (begin >= end) return m;
    for (size_t i = begin; i < end; ++i)
        if (!macChar(line[i])) return m;
    m.present = true;
    m.mac = line.substr(begin, end - begin);
    m.body.reserve(p + 1);
    m.body.assign(line.substr(0, p));
    m.body += '}';
    return m;
}

bool verifies(const HmacKey& key, std::string_view tag, const MacSplit& split) {
    return split.present && equalConstantTime(macOf(key, tag, split.body), split.mac);
}

}  // namespace rpc
