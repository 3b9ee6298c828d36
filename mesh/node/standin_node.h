// The stand-in mesh node, for tests and demos: it registers with a
// coordination server of ours over the protocol of control_wire.h and
// realises the mesh's addresses as loopback addresses handed out by that
// server (127.64.0.0/16), so that connections inside the "mesh" are plain
// TCP connections on this machine. There is no encryption and no data
// plane: any local process can reach the addresses (on Linux all of
// 127.0.0.0/8 is loopback; macOS configures only 127.0.0.1 unless aliases
// are added).
#pragma once

#include <memory>

#include "node.h"

namespace meshnode {

// Built-in coordination server when Config::controlUrl is empty.
constexpr char kDefaultControlUrl[] = "tcp://127.0.0.1:8390";

std::unique_ptr<Node> makeStandinNode(Config config);

}  // namespace meshnode
