/*
 * Chooses the node implementation named in the environment and keeps the process-wide log upload
 * switch, an atomic shared by all threads.
 */
#include <atomic>
#include <cstdlib>

#include "node.h"
#include "standin_node.h"

namespace meshnode {

namespace {

std::atomic<bool>& uploadOff() {
    static std::atomic<bool> off{false};
    return off;
}

}  // namespace

void disableLogUpload() { uploadOff().store(true); }
bool logUploadDisabled() { return uploadOff().load(); }

std::vector<std::string> nodeKinds() { return {"standin"}; }

std::unique_ptr<Node> createNode(Config config, std::string& error) {
    const char* env = std::getenv(kNodeKindEnv);
    // Set but empty counts as unset. A further kind needs an entry in nodeKinds() and a branch
    // here; the first entry is the default.
    std::string kind = env && *env ? env : nodeKinds().front();
    if (kind == "standin") return makeStandinNode(std::move(config));
    std::string known;
    for (const std::string& k : nodeKinds()) known += (known.empty() ? "" : ", ") + k;
    error = std::string(kNodeKindEnv) + "=" + kind + ": no such node in this build (built in: " + known + ")";
    return nullptr;
}

}  // namespace meshnode
