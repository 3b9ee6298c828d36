// Enrolling a device that runs the standard WireGuard app: a new key pair,
// a mesh address, and the configuration shown once (as a file's text and
// as a QR code). Only the public key is stored; the private key exists in
// the printed configuration and nowhere else.
#pragma once

#include <string>
#include <vector>

#include "store.h"

namespace meshctl {

struct EnrollOptions {
    std::string name, owner;
    std::vector<std::string> tags;
    std::string pc;        // the node the device reaches; empty: the first registered
    std::string endpoint;  // host:port to put in the configuration; empty: the node's registered endpoint
    bool qr = true;
    bool colour = false;   // the QR code in explicit colours (a terminal)
};

// Prints the configuration (and QR code) on standard output and a summary
// on standard error; throws StoreError when the device cannot be enrolled.
void runEnroll(Store& store, const EnrollOptions& o);

}  // namespace meshctl
