/*
 * Streams the document through one json::Writer in a single pass, picking every value from the
 * channel and event indexes alone, so equal arguments give identical text.
 */
#include "guide_doc.h"

#include "json/writer.h"

namespace bench {

std::string guideDocument(int channels, int events) {
    // The first literal is split after \xBC because a hex escape takes in all hex digits that
    // follow, here the "be" of "ber".
    static const char* titles[] = {"Evening News", "Der Tatort: Schatten \xC3\xBC" "ber der Stadt",
                                   "Nature \"Live\": The Coral Reef", "Football Tonight \xE2\x80\x93 Highlights"};
    static const char* descs[] = {
        "The day's main stories from home and abroad, with reports from our correspondents, the weather "
        "forecast for the week ahead and a look at the sport.",
        "Kommissarin Lindholm ermittelt in einem Fall, der sie weit in die Vergangenheit f\xC3\xBChrt. "
        "Ein alter Freund bittet um Hilfe \xE2\x80\x93 doch er verschweigt etwas.\nMit Untertiteln.",
        "A year on the reef: cameras follow the turtles, rays and parrotfish through the seasons.\tHD."};
    json::Writer w;
    w.beginObject();
    for (int c = 0; c < channels; ++c) {
        w.key("dvb-t:8916:" + std::to_string(1000 + c));
        w.beginArray();
        for (int e = 0; e < events; ++e) {
            // Half-hour slots back to back: event 1 starts at 1765801800, exactly where event 0
            // stops.
            double start = 1765800000.0 + e * 1800.0;
            w.beginObject();
            w.key("start");
            w.number(start);
            w.key("stop");
            w.number(start + 1800);
            w.key("title");
            w.string(titles[(c + e) % 4]);
            w.key("desc");
            // Cycles by 3 against the titles' 4, so a title and description pair recurs only every
            // 12 events.
            w.string(descs[(c * 7 + e) % 3]);
            w.key("lang");
            w.string(e % 5 ? "eng" : "deu");
            if (e % 3 == 0) {
                w.key("genre");
                w.number(16 + e % 8);
            }
            if (e % 4 == 0) {
                w.key("episode");
                // Distinct across channels only up to 1000 events: channel 0's event 1000 would
                // repeat channel 1's event 0.
                w.string("crid://broadcaster.example/ep/" + std::to_string(c * 1000 + e));
            }
            w.endObject();
        }
        w.endArray();
    }
    w.endObject();
    return w.take();
}

}  // namespace bench
