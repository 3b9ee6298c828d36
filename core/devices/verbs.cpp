/*
 * Passes one dispatcher to each group's registration function in turn; the call sequence sets the
 * order.
 */
#include "devices/verbs.h"

#include "devices/browser_verbs.h"
#include "devices/client_verbs.h"
#include "devices/media_verbs.h"

namespace devices {

void registerVerbs(rpc::Dispatcher& d) {
    registerClientVerbs(d);
    registerBrowserVerbs(d);
    registerDlnaVerbs(d);
    registerChannelMetaVerb(d);
}

}  // namespace devices
