// The administration commands of korvane-meshctl, run against the state
// directory's database while the server runs or not:
//
//   node list [--json]              node revoke NODE
//   device list [--json]            device revoke DEVICE
//   device enroll NAME --owner LOGIN [--tags TAG,...] [--pc NODE]
//                 [--endpoint HOST:PORT] [--no-qr]
//   key create [--reusable] [--expires DURATION] [--note TEXT]
//   key list [--json]               key revoke KEY
//
// docs/MESH.md shows each with its output.
#pragma once

#include <string>
#include <vector>

namespace meshctl {

constexpr char kAdminUsage[] =
    "  korvane-meshctl --state DIR node list [--json]\n"
    "  korvane-meshctl --state DIR node revoke NODE\n"
    "  korvane-meshctl --state DIR device list [--json]\n"
    "  korvane-meshctl --state DIR device enroll NAME --owner LOGIN [--tags TAG,...] [--pc NODE]\n"
    "                  [--endpoint HOST:PORT] [--no-qr]\n"
    "  korvane-meshctl --state DIR device revoke DEVICE\n"
    "  korvane-meshctl --state DIR key create [--reusable] [--expires DURATION] [--note TEXT]\n"
    "  korvane-meshctl --state DIR key list [--json]\n"
    "  korvane-meshctl --state DIR key revoke KEY\n"
    "NODE and DEVICE: a name, a mesh address or a key (nodepub: and at least 8 hex digits);\n"
    "KEY: the number or prefix that key list shows. DURATION: 30m, 24h, 720h.\n";

// True for the words that start an administration command.
bool isAdminCommand(const std::string& word);

// Runs the command (its words from the command word on) against the
// database in `stateDir`; the exit status: 0 done, 1 failed, 2 bad usage.
int runAdmin(const std::string& stateDir, const std::vector<std::string>& words);

}  // namespace meshctl
