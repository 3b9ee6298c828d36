#include "devices/pattern.h"

#include <climits>
#include <regex>

#include "devices/regex_compile.h"

namespace devices {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// False when a repetition count or a back-reference number in the pattern
// is too large for an int, by libc++'s rule: it refuses a count once the
// value read so far reaches INT_MAX / 10 before another digit. libstdc++
// reads such numbers into a long without a check, which is undefined on
// overflow, so they must not reach it; refusing them gives both libraries
// libc++'s answer.
bool numbersFit(std::string_view p) {
    auto fits = [&](size_t& i) {
        int value = 0;
        for (bool first = true; i < p.size() && isDigit(p[i]); ++i, first = false) {
            if (!first && value >= INT_MAX / 10) return false;
            value = value * 10 + (p[i] - '0');
        }
        return true;
    };
    size_t i = 0;
    while (i < p.size()) {
        char c = p[i++];
        if (c == '\\') {
            if (i < p.size() && p[i] >= '1' && p[i] <= '9') {
                if (!fits(i)) return false;
            } else if (i < p.size()) {
                ++i;  // the escaped byte
            }
        } else if (c == '{') {
            if (!fits(i)) return false;
            if (i < p.size() && p[i] == ',' && !fits(++i)) return false;
        } else if (c == '[') {
            // A class ends at the first ']' after its first member (or at
            // once, for []); escapes and [:name:] hide theirs.
            if (i < p.size() && p[i] == '^') ++i;
            if (i < p.size() && p[i] == ']') {
                ++i;
                continue;
            }
            while (i < p.size() && p[i] != ']') {
                if (p[i] == '\\') {
                    i += 2;
                } else if (p[i] == '[' && i + 1 < p.size() && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
                    size_t close = p.find(std::string{p[i + 1], ']'}, i + 2);
                    i = close == std::string_view::npos ? p.size() : close + 2;
                } else {
                    ++i;
                }
            }
            ++i;
        }
    }
    return true;
}

}  // namespace

Subject::Subject(std::string_view field) : bytes(field.substr(0, kFieldLimit)), folded(bytes) {
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

std::shared_ptr<const Pattern> Pattern::compile(std::string_view text) {
    if (!numbersFit(text)) return nullptr;
    try {
        std::regex validated(text.begin(), text.end(), std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error&) {
        return nullptr;
    }
    auto p = std::make_shared<Pattern>();
    // A pattern that std::regex took but we cannot run keeps an empty program.
    rx::compileProgram(text, kFieldLimit, instructionLimit(text.size()), p->program_);
    return p;
}

rx::Outcome Pattern::search(const Subject& subject, rx::Scratch& scratch) const {
    if (!runnable()) return rx::Outcome::Failed;
    for (const auto& group : program_.required) {
        bool present = false;
        for (const std::string& t : group)
            if (subject.folded.find(t) != std::string::npos) {
                present = true;
                break;
            }
        if (!present) return rx::Outcome::NoMatch;
    }
    return rx::search(program_, subject.bytes, scratch, kSearchBudget);
}

}  // namespace devices
