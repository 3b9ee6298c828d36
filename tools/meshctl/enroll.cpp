/*
 * Gives a new device its keys, its place in the store and a WireGuard configuration to import. The
 * node it will reach is settled first, then the key pair is made, the public half is stored, and
 * the address that the store returns completes the configuration. The private key lives in a few
 * buffers, each wiped once it has served.
 */
#include "enroll.h"

#include <unistd.h>

#include <ctime>

#include "addr.h"
#include "crypto.h"
#include "io/write_all.h"
#include "node_key.h"
#include "qr.h"
#include "rpc/sha256.h"
#include "wg_config.h"

namespace meshctl {

namespace {

// The QR code and the configuration spell the private key: each goes to
// standard output and is wiped.
void show(std::string& text) {
    // The string is unusable afterwards: it keeps its length but holds zeros. It comes by
    // reference so that no second copy is left behind.
    io::writeAll(STDOUT_FILENO, text);
    rpc::secureZero(text.data(), text.size());
}

}  // namespace

void runEnroll(Store& store, const EnrollOptions& o) {
    // The node first, so that nothing is stored for a device that could not
    // be given a configuration.
    std::vector<Record> all = store.records();
    // An empty publicKey marks that no node was found. The search takes the first unrevoked node
    // in the store's order, whereas a revoked node asked for by name is an error.
    Record pc;
    if (o.pc.empty()) {
        for (const Record& r : all)
            if (r.kind == Kind::Node && !r.revoked) {
                pc = r;
                break;
            }
        if (pc.publicKey.empty()) throw StoreError("no node has registered yet: start korvane-mesh on the PC first");
    } else {
        pc = select(all, Kind::Node, o.pc);
        if (pc.revoked) throw StoreError("node " + pc.name + " (" + pc.address + ") is revoked");
    }
    std::string endpoint = o.endpoint.empty() ? pc.endpoint : o.endpoint;
    if (endpoint.empty())
        throw StoreError("node " + pc.name + " has no UDP endpoint (it runs without a data plane); give the one " +
                         "devices reach it at with --endpoint HOST:PORT");
    // Checked before the device is stored, since the configuration cannot be written without the
    // node's key.
    auto pcKey = meshnode::parsePublicText(pc.publicKey);
    if (!pcKey) throw StoreError("node " + pc.name + " has no WireGuard key");

    DeviceConfig config;
    config.privateKey = wg::generatePrivateKey();
    std::array<uint8_t, 32> publicKey = wg::publicKeyOf(config.privateKey);
    // The store must come before the configuration because it assigns the address.
    Record device = store.enrollDevice(
        {o.name, o.owner, o.tags, meshnode::publicText(publicKey), pc.publicKey, int64_t(std::time(nullptr))});
    config.address = device.address;
    config.peerPublicKey = *pcKey;
    // Only traffic for the mesh's range enters the tunnel; the device's other traffic keeps its
    // usual route.
    config.allowedIps = meshRangeOf(store.settings());
    config.endpoint = endpoint;

    std::string text = wgQuickConfig(config);
    wg::wipe(config.privateKey.data(), config.privateKey.size());
    if (o.qr) {
        std::vector<std::string> lines = terminalQr(text, o.colour);
        // The exact final size, reserved up front. Growing the string would leave old copies of
        // the code in freed memory, out of reach of the wipe. Two lines of 10 bytes need 1 + 11 +
        // 11 = 23.
        size_t size = 1;
        for (const std::string& l : lines) size += l.size() + 1;
        std::string qr;
        qr.reserve(size);
        qr += '\n';
        for (std::string& l : lines) {
            qr += l;
            qr += '\n';
            rpc::secureZero(l.data(), l.size());
        }
        // Has to follow terminalQr, as show wipes the text the code is made from.
        show(text);
        show(qr);
    } else {
        show(text);
    }
    std::string tags;
    // Tags "a" and "b" become "; tags a, b"; without tags nothing is added.
    for (const std::string& t : device.tags) tags += (tags.empty() ? "; tags " : ", ") + t;
    std::string summary = "enrolled device " + device.name + " (" + device.owner + tags + ") as " + device.address +
                          ", through node " + pc.name + " (" + pc.address + ", " + meshnode::shortKey(pc.publicKey) +
                          ") at " + endpoint +
                          ".\nIts private key is in the configuration above and nowhere else: korvane-meshctl "
                          "keeps only the public key.\nImport it now (the WireGuard app: add a tunnel from a QR "
                          "code or a file); to replace a lost one, revoke the device and enroll it again.\n";
    io::writeAll(STDERR_FILENO, summary);
}

}  // namespace meshctl
