// A stand-in for `korvane-core serve` whose replies the test scripts: each
// argument answers one request line in turn, either as a literal reply line
// or, for "@", as the real dispatcher (with the handshake verbs) answers it.
// Requests beyond the script are answered by the dispatcher too. Used to
// show korvane-cli replies that the real service never sends.
#include <iostream>
#include <string>

#include "rpc/dispatcher.h"
#include "rpc/handshake_verbs.h"

int main(int argc, char** argv) {
    rpc::Dispatcher dispatcher;
    rpc::registerHandshakeVerbs(dispatcher);
    std::string line;
    for (int next = 2; std::getline(std::cin, line); ++next) {
        std::string scripted = next < argc ? argv[next] : "@";
        std::cout << (scripted == "@" ? dispatcher.handle(line) : scripted) << std::endl;
    }
    return 0;
}
