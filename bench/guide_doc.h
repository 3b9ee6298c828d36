#pragma once

#include <string>

namespace bench {

// A programme-guide shaped JSON document: `channels` channels with `events`
// events each, realistic titles and descriptions, escapes and non-ASCII.
std::string guideDocument(int channels, int events);

}  // namespace bench
