#include "qr.h"

#include <qrencode.h>

#include "rpc/sha256.h"

namespace meshctl {

std::vector<std::string> terminalQr(std::string_view text, bool colour) {
    std::string copy(text);  // NUL-terminated for the encoder
    // Level L: the code is read off a screen, not a worn label, and the
    // lowest level keeps a configuration file small enough for one
    // terminal width.
    QRcode* qr = QRcode_encodeString8bit(copy.c_str(), 0, QR_ECLEVEL_L);
    rpc::secureZero(copy.data(), copy.size());
    if (!qr) return {};
    const int n = qr->width, size = n + 2 * kQuietZone;
    auto light = [&](int x, int y) {
        x -= kQuietZone, y -= kQuietZone;
        return x < 0 || y < 0 || x >= n || y >= n || !(qr->data[y * n + x] & 1);
    };
    static constexpr const char* kCell[4] = {" ", "\u2584", "\u2580", "\u2588"};  // by top << 1 | bottom
    std::vector<std::string> lines;
    for (int y = 0; y < size; y += 2) {
        std::string line = colour ? "\x1b[97;40m" : "";
        for (int x = 0; x < size; ++x) line += kCell[int(light(x, y)) << 1 | int(light(x, y + 1))];
        if (colour) line += "\x1b[0m";
        lines.push_back(std::move(line));
    }
    // The modules spell out the private key.
    rpc::secureZero(qr->data, size_t(n) * size_t(n));
    QRcode_free(qr);
    return lines;
}

}  // namespace meshctl
