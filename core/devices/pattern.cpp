#include "devices/pattern.h"

#include <regex>

#include "devices/regex_compile.h"

namespace devices {

namespace {

// Instructions a pattern may compile to: room for what each byte of it can
// produce, and for modest counted repetitions, but no more, so that memory
// stays proportional to the text that the client sent.
size_t instructionLimit(size_t patternBytes) { return 256 + 8 * patternBytes; }

}  // namespace

Subject::Subject(std::string_view field) : bytes(field.substr(0, kFieldLimit)), folded(bytes) {
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

std::shared_ptr<const Pattern> Pattern::compile(std::string_view text) {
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
