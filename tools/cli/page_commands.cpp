/*
 * Runs the two page subcommands as a conversation of JSON requests. The arguments are parsed into
 * a PageJob before the conversation starts; then a session is opened, the input is fed to it in
 * base64 chunks, and the outcome is drawn by the functions of page_render.h. Subtitle pages are
 * picked out of the feed results as they arrive, while a teletext page is asked for once all input
 * is in. Steps return an exit status, and the `if (int rc = ...)` tests rely on kOk being zero.
 */
#include "page_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "json/value.h"
#include "page_render.h"
#include "subtitles/base64.h"

namespace cli {
namespace {

// Raw bytes per feed request (about 1.4 MB of base64 text).
constexpr size_t kFeedChunk = 1 << 20;

const char kPageUsage[] =
    "usage: korvane-cli [options] subs PID [INPUT] [--page ID] [--show N] [--ppm FILE | --pam FILE] [--columns N]\n"
    "       korvane-cli [options] teletext PID PAGE [INPUT] [--subpage N] [--reveal]\n"
    "\n"
    "subs: decodes the DVB subtitles on PID of a transport stream (a file, or - /\n"
    "nothing for standard input) with dvbsubOpen and dvbsubFeed, lists the pages on\n"
    "standard error and shows the N-th page that has something on it (default 1):\n"
    "as a preview in the terminal (half blocks, 24-bit colour, at most --columns\n"
    "wide, default 132), or written whole as a PPM (on black) or PAM (with alpha).\n"
    "--page gives the composition page id (default: the first one in the stream).\n"
    "\n"
    "teletext: decodes the teletext on PID with ttxOpen and ttxFeed and shows PAGE\n"
    "(hexadecimal as on screen: 100, 888) with ANSI colours; --subpage picks a\n"
    "subcode (default the latest), --reveal shows concealed text.\n"
    "\n"
    "examples:\n"
    "  korvane-cli subs 0x105 tools/sample/sample.ts\n"
    "  korvane-cli subs 0x105 tools/sample/sample.ts --show 2 --pam subtitle.pam\n"
    "  korvane-cli teletext 0x106 100 tools/sample/sample.ts\n";

int usageError(const std::string& what) {
    std::fprintf(stderr, "korvane-cli: %s\n(see korvane-cli subs --help)\n", what.c_str());
    return kUsage;
}

// Accepts a whole string as a number from 0 to max and leaves `out` alone otherwise. With base 10
// a 0x prefix switches to hexadecimal, so "0x105" gives 261, while "010" stays 10 because strtol
// is never left to guess the base. errno is cleared first since strtol reports overflow only
// through it.
bool parseNumber(const char* text, int base, long max, long& out) {
    bool hex = base == 10 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(hex ? text + 2 : text, &end, hex ? 16 : base);
    if (!*text || *end || errno || v < 0 || v > max) return false;
    out = v;
    return true;
}

// Defaults of -1 mean "not given": such a member is left out of the request, so the choice falls
// to the other side.
struct PageJob {
    bool teletext = false;
    long pid = -1;
    long page = -1;     // subs: composition page; teletext: page number
    long show = 1;      // subs: which page with regions
    long subpage = -1;  // teletext
    long columns = 132;
    bool reveal = false;
    std::string input = "-";
    std::string ppm, pam;
};

// Fills `job` from the positional arguments first, then the options and the input in either order.
// An option of the other subcommand matches no branch and ends as an unexpected argument, as does
// a second input name.
int parse(int argc, char** argv, PageJob& job) {
    job.teletext = std::strcmp(argv[0], "teletext") == 0;
    int i = 1;
    if (i >= argc || !parseNumber(argv[i], 10, 0x1FFF, job.pid)) return usageError("a PID (0-8191) is needed");
    ++i;
    if (job.teletext) {
        // Page numbers are written as on screen, in hexadecimal.
        if (i >= argc || !parseNumber(argv[i], 16, 0x8FF, job.page) || job.page < 0x100)
            return usageError("a teletext page (100-8FF) is needed");
        ++i;
    }
    bool haveInput = false;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        // Steps `i` on to the option's value, so the loop resumes after it. Lower limits are
        // tested by the callers, once `out` has been set.
        auto number = [&](long max, long& out) {
            return ++i < argc && parseNumber(argv[i], 10, max, out);
        };
        if (!job.teletext && a == "--page") {
            if (!number(0xFFFF, job.page)) return usageError("--page needs a page id (0-65535)");
        } else if (!job.teletext && a == "--show") {
            if (!number(1000000, job.show) || job.show < 1) return usageError("--show needs a number from 1");
        } else if (!job.teletext && a == "--columns") {
            if (!number(1000, job.columns) || job.columns < 8) return usageError("--columns needs 8 to 1000");
        } else if (!job.teletext && (a == "--ppm" || a == "--pam")) {
            if (++i >= argc) return usageError(a + " needs a file name");
            (a == "--ppm" ? job.ppm : job.pam) = argv[i];
        } else if (job.teletext && a == "--subpage") {
            if (!number(0x3F7F, job.subpage)) return usageError("--subpage needs a subcode");
        } else if (job.teletext && a == "--reveal") {
            job.reveal = true;
        } else if (!haveInput && (a == "-" || a.rfind("-", 0) != 0)) {
            job.input = a;
            haveInput = true;
        } else {
            return usageError("unexpected argument " + a);
        }
    }
    if (!job.ppm.empty() && !job.pam.empty()) return usageError("--ppm and --pam exclude each other");
    return kOk;
}

// One request whose result is parsed; kOk or the status to end with.
int call(Conversation& conv, const std::string& verb, const std::string& params, json::Value& result) {
    // Two kinds of failure are kept apart: a non-zero status from conv.call() is passed on as it
    // is, while an error reply or a result that is not JSON becomes kErrorReply with a message.
    tools::ClientSession::Reply reply;
    if (int rc = conv.call(verb, params, reply)) return rc;
    if (!reply.ok) {
        std::fprintf(stderr, "korvane-cli: %s: %s: %s\n", verb.c_str(), reply.errorCode.c_str(), reply.errorMessage.c_str());
        return kErrorReply;
    }
    try {
        result = json::parse(reply.result);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvane-cli: %s: unreadable result: %s\n", verb.c_str(), e.what());
        return kErrorReply;
    }
    return kOk;
}

// Sends the input in feed requests, the last one with flush; every result
// goes to onResult.
int feedInput(Conversation& conv, const std::string& verb, int session, const std::string& input,
              const std::function<void(const json::Value&)>& onResult) {
    FILE* in = input == "-" ? stdin : std::fopen(input.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "korvane-cli: %s: %s\n", input.c_str(), std::strerror(errno));
        return kUsage;
    }
    std::vector<uint8_t> chunk(kFeedChunk);
    int rc = kOk;
    for (;;) {
        size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
        // A short read marks the end, so an input of exactly 2 MiB takes three requests: two full
        // ones and an empty one that carries the flush. Without that last request the decoder
        // would never be told that the stream is over.
        bool last = n < chunk.size();
        std::string params = "{\"session\":" + std::to_string(session) + ",\"data\":\"" +
                             subtitles::encodeBase64(std::span<const uint8_t>(chunk.data(), n)) + "\"" +
                             (last ? ",\"flush\":true" : "") + "}";
        json::Value result;
        // Leaves by break rather than return, so that the input is closed below.
        if ((rc = call(conv, verb, params, result))) break;
        onResult(result);
        if (last) break;
    }
    // A read error also gives a short count and looks like the end of the input above; only
    // ferror() tells the two apart.
    if (rc == kOk && std::ferror(in)) {
        std::fprintf(stderr, "korvane-cli: reading %s failed\n", input.c_str());
        rc = kUsage;
    }
    // Standard input was not opened here and stays open.
    if (in != stdin) std::fclose(in);
    return rc;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here after
    // fwrite succeeded.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "korvane-cli: writing %s failed: %s\n", path.c_str(), std::strerror(errno));
    return ok;
}

// Opens a session, feeds it the whole input and keeps the one page asked for. Every page is listed
// on standard error, which leaves standard output to the preview. Reading goes on after the page
// is found, so that the list and the total cover the entire stream.
int runSubs(Conversation& conv, const PageJob& job) {
    json::Value opened;
    // Without --page the member is omitted rather than sent as -1.
    std::string params = "{\"pid\":" + std::to_string(job.pid) + (job.page >= 0 ? ",\"page\":" + std::to_string(job.page) : "") + "}";
    if (int rc = call(conv, "dvbsubOpen", params, opened)) return rc;
    int session = int(opened.get("session").number);
    long shown = 0, total = 0;
    json::Value chosen;
    int rc = feedInput(conv, "dvbsubFeed", session, job.input, [&](const json::Value& result) {
        for (const json::Value& page : result.get("pages").array) {
            ++total;
            size_t regions = page.get("regions").array.size();
            // PTS values count a 90 kHz clock: 450000 is printed as 5.000 s.
            std::fprintf(stderr, "page %ld: pts %.3f s, %zu region%s%s\n", total, page.get("pts").number / 90000.0, regions,
                         regions == 1 ? "" : "s", regions ? "" : " (clears the screen)");
            // Pages without regions do not advance `shown`. If the stream holds a page with
            // regions, a clearing page and another page with regions, --show 2 picks the third.
            // `shown` passes job.show only once, so a later page cannot replace the choice.
            if (regions && ++shown == job.show) chosen = page;
        }
    });
    if (rc) return rc;
    // Still null when fewer than job.show pages had regions; the message gives both counts so that
    // the user can pick a valid number.
    if (chosen.isNull()) {
        std::fprintf(stderr, "korvane-cli: %ld page%s, %ld with something to show: no page %ld to show\n", total,
                     total == 1 ? "" : "s", shown, job.show);
        return kErrorReply;
    }
    Picture picture = composeSubtitlePage(chosen);
    if (!job.ppm.empty()) return writeFile(job.ppm, ppmImage(picture)) ? kOk : kUsage;
    if (!job.pam.empty()) return writeFile(job.pam, pamImage(picture)) ? kOk : kUsage;
    std::printf("subtitle page %ld of %ld (display %dx%d):\n", job.show, total, picture.width, picture.height);
    std::fputs(terminalPreview(picture, int(job.columns)).c_str(), stdout);
    return kOk;
}

// Unlike runSubs(), this takes no page from the feed results, only a count of updates for the
// failure message. The page is requested after the flush, when the session has seen all of the
// input.
int runTeletext(Conversation& conv, const PageJob& job) {
    json::Value opened;
    if (int rc = call(conv, "ttxOpen", "{\"pid\":" + std::to_string(job.pid) + "}", opened)) return rc;
    int session = int(opened.get("session").number);
    long updates = 0;
    if (int rc = feedInput(conv, "ttxFeed", session, job.input,
                           [&](const json::Value& result) { updates += long(result.get("updates").array.size()); }))
        return rc;
    json::Value shown;
    // The page number goes out in decimal although it was typed in hexadecimal: page 100 was
    // parsed as 0x100 and is sent as 256. The message below turns it back with %lX.
    std::string params = "{\"session\":" + std::to_string(session) + ",\"page\":" + std::to_string(job.page) +
                         (job.subpage >= 0 ? ",\"subcode\":" + std::to_string(job.subpage) : "") + "}";
    if (int rc = call(conv, "ttxPage", params, shown)) return rc;
    const json::Value& page = shown.get("page");
    // A successful reply without a page object means that the page did not turn up in the input,
    // which call() cannot tell.
    if (!page.isObject()) {
        std::fprintf(stderr, "korvane-cli: page %lX not received (%ld PES packets of teletext)\n", job.page, updates);
        return kErrorReply;
    }
    std::string subpages;
    for (const json::Value& s : page.get("subpages").array) subpages += (subpages.empty() ? "" : " ") + std::to_string(int(s.number));
    std::printf("teletext page %s, subpage %d (stored: %s)%s\n", page.stringOr("page", "?").c_str(),
                int(page.get("subpage").number), subpages.c_str(), page.get("subtitle").boolean ? ", subtitles" : "");
    std::fputs(teletextAnsi(page, job.reveal).c_str(), stdout);
    std::string links;
    for (const auto& [colour, target] : page.get("links").object) links += " " + colour + " " + target.string;
    if (!links.empty()) std::printf("links:%s\n", links.c_str());
    return kOk;
}

}  // namespace

bool isPageCommand(const char* name) { return std::strcmp(name, "subs") == 0 || std::strcmp(name, "teletext") == 0; }

int runPageCommand(const Options& options, int argc, char** argv) {
    // Help is looked for in all arguments before parsing, so it also works when the PID is missing
    // or another argument is wrong.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kPageUsage, stdout);
            return kOk;
        }
    PageJob job;
    // A wrong command line ends here, before a conversation is started for it.
    if (int rc = parse(argc, argv, job)) return rc;
    Conversation conv(options);
    if (int rc = conv.start()) return rc;
    int rc = job.teletext ? runTeletext(conv, job) : runSubs(conv, job);
    std::fflush(stdout);
    return rc;
}

}  // namespace cli
