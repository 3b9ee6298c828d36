#include "serve.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "epg/store.h"
#include "gating/verbs.h"
#include "io/write_all.h"
#include "line_reader.h"
#include "mux/registry.h"
#include "rpc/dispatcher.h"
#include "verbs.h"

namespace core {
namespace {

constexpr size_t kReadChunk = 0x10000;

// Writes all of `text` to standard output. Errors are not checked: a closed
// output ends the process through SIGPIPE's default action.
void writeOut(const std::string& text) { (void)io::writeAll(STDOUT_FILENO, text); }

int64_t systemSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string tooLongReply() {
    return "{\"id\":0,\"ok\":false,\"error\":{\"code\":\"E_LINE_TOO_LONG\",\"message\":\"request line over " +
           std::to_string(kLineLimit) + " bytes\"}}\n";
}

}  // namespace

int serve() {
    // Construction order is teardown order reversed: the verb table, whose
    // handlers refer to the stores, goes first; then every multiplex
    // session is stopped and joined; the guide store goes last.
    epg::Store guide(systemSeconds);
    mux::Registry registry(mux::Limits{10000, 0x800000, 0x47, 32});
    rpc::Dispatcher dispatcher;
    registerVerbs(dispatcher, guide);
    registerMuxVerbs(dispatcher, registry);
    registerDeviceVerbs(dispatcher);
    registerDvbSubVerbs(dispatcher);
    registerTeletextVerbs(dispatcher);
    registerScanVerbs(dispatcher);
    gating::registerGatingVerbs(dispatcher);

    LineReader reader(
        kLineLimit,
        [&](std::string_view line) {
            if (line.empty()) return;
            std::string out = dispatcher.handle(line);
            out += '\n';
            writeOut(out);
        },
        [] { writeOut(tooLongReply()); });

    static char buffer[kReadChunk];
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reader.feed(buffer, static_cast<size_t>(n));
    }

    // Handlers first (they hold references into the registry), then every
    // session is stopped and joined.
    dispatcher.clearVerbs();
    registry.stopAll();
    return 0;
}

}  // namespace core
