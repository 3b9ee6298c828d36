#include "node_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "crypto.h"
#include "files.h"
#include "rpc/sha256.h"
#include "socket.h"

namespace meshnode {

namespace {

constexpr char kFileTag[] = "kvmesh-node-key ";
constexpr char kHex[] = "0123456789abcdef";

std::string hex(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 0xF];
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool parseKeyFile(std::string_view text, NodeKey& key) {
    std::string_view tag = kFileTag;
    if (text.substr(0, tag.size()) != tag) return false;
    text.remove_prefix(tag.size());
    if (text.size() < 64 || (text.size() > 64 && text.substr(64) != "\n")) return false;
    for (size_t i = 0; i < 32; ++i) {
        int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        key.privateKey[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

}  // namespace

NodeKey::~NodeKey() { rpc::secureZero(privateKey.data(), privateKey.size()); }

std::array<uint8_t, 32> NodeKey::publicKey() const { return wg::publicKeyOf(privateKey); }

std::string NodeKey::publicText() const { return meshnode::publicText(publicKey()); }

std::string publicText(const std::array<uint8_t, 32>& publicKey) {
    return kPublicKeyPrefix + hex(publicKey.data(), publicKey.size());
}

std::optional<std::array<uint8_t, 32>> parsePublicText(std::string_view text) {
    std::string_view prefix = kPublicKeyPrefix;
    if (text.size() != prefix.size() + 64 || text.substr(0, prefix.size()) != prefix) return std::nullopt;
    text.remove_prefix(prefix.size());
    std::array<uint8_t, 32> key;
    for (size_t i = 0; i < 32; ++i) {
        int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key[i] = uint8_t(hi << 4 | lo);
    }
    return key;
}

Result<NodeKey> loadOrCreateNodeKey(const std::string& stateDir, const LogFn& warn) {
    if (std::string e = meshnet::makeDirectories(stateDir); !e.empty())
        return Result<NodeKey>::fail("state directory: " + e);
    std::string path = stateDir + "/" + kNodeKeyFile;
    NodeKey key;
    std::string text;
    int err = meshnet::readSmallFile(path, 128, text);
    if (err != ENOENT) {
        if (auto w = meshnet::exposureWarning(path, "node key file"); w && warn) warn(*w);
        bool ok = err == 0 && parseKeyFile(text, key);
        rpc::secureZero(text.data(), text.size());
        if (err && err != EFBIG) return Result<NodeKey>::fail("open " + path + ": " + meshnet::errnoText(err));
        if (!ok) return Result<NodeKey>::fail("node key file " + path + ": not a node key (move it away to start afresh)");
        return Result<NodeKey>::ok(key);
    }
    if (!meshnet::randomBytes(key.privateKey.data(), key.privateKey.size()))
        return Result<NodeKey>::fail("no random bytes for a node key");
    text = kFileTag + hex(key.privateKey.data(), key.privateKey.size()) + "\n";
    std::string written = meshnet::writePrivateFile(path, text);
    rpc::secureZero(text.data(), text.size());
    if (!written.empty()) return Result<NodeKey>::fail(written);
    return Result<NodeKey>::ok(key);
}

std::string shortKey(std::string_view text) {
    std::string_view prefix = kPublicKeyPrefix;
    if (text.size() >= prefix.size() + 8 && text.substr(0, prefix.size()) == prefix)
        return std::string(text.substr(0, prefix.size() + 8));
    return std::string(text);
}

}  // namespace meshnode
