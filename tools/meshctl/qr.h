// A QR code for the terminal, for a phone's camera: two module rows per
// text line drawn with the half blocks, inside a quiet zone of 4 modules.
// Light modules are drawn (the foreground colour), dark ones left blank,
// which reads right on a terminal with light text on a dark background;
// with `colour`, each line sets bright white on black first, so that a
// light terminal shows the code the right way round as well.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace meshctl {

constexpr int kQuietZone = 4;

// The lines of the code (without line feeds); empty when the text is too
// long for a QR code.
std::vector<std::string> terminalQr(std::string_view text, bool colour);

}  // namespace meshctl
