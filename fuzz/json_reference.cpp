/*
 * Turns JSON text into a tree of plain values, or hands the top-level members of an object to a
 * callback one at a time. Each call makes its own Builder, whose recursive build pulls tokens from
 * one reader. Nothing is caught here, so the reader's exceptions reach the caller.
 */
#include "json_reference.h"

#include "json/number.h"
#include "json/reader.h"

namespace jsonref {
namespace {

using json::Kind;

class Builder {
public:
    explicit Builder(std::string_view text) : text_(text), r_(text) {}

    Value run() {
        Value v;
        build(v);
        return v;
    }

    // Any other kind of value is still built in full and dropped, so malformed text fails before
    // false is returned. Repeated keys are each passed on, and members before a failure have
    // already been delivered.
    bool runMembers(const MemberSink& member) {
        if (r_.peek() != Kind::Object) {
            Value v;
            build(v);
            return false;
        }
        if (r_.enterObject()) {
            do {
                std::string key(r_.key(scratch_));
                Value v;
                build(v);
                member(std::move(key), std::move(v));
            } while (r_.nextMember());
        }
        return true;
    }

private:
    void build(Value& out) {
        out.kind = r_.peek();
        switch (out.kind) {
            case Kind::Null: r_.null(); break;
            case Kind::Bool: out.boolean = r_.boolean(); break;
            case Kind::Number: {
                // The reader only finds where the number ends; its result is dropped. In "[12]"
                // from is 1 and the offset afterwards is 3, so strtod gets "12".
                size_t from = r_.offset();  // peek() skipped the whitespace
                r_.number();
                out.number = json::toDoubleStrtod(text_.substr(from, r_.offset() - from));
                break;
            }
            case Kind::String: r_.appendString(out.string); break;
            case Kind::Array:
                if (r_.enterArray()) {
                    do build(out.array.emplace_back());
                    while (r_.nextElement());
                }
                break;
            case Kind::Object:
                if (r_.enterObject()) {
                    do {
                        // Copied before the value is built, because nested objects reuse scratch_.
                        std::string key(r_.key(scratch_));
                        Value v;
                        build(v);
                        // The last of repeated keys wins: {"a":1,"a":2} keeps 2.
                        out.object.insert_or_assign(std::move(key), std::move(v));
                    } while (r_.nextMember());
                }
                break;
        }
    }

    std::string_view text_;
    json::Reader r_;
    std::string scratch_;
};

}  // namespace

Value parse(std::string_view text) { return Builder(text).run(); }

bool parseObjectMembers(std::string_view text, const MemberSink& member) { return Builder(text).runMembers(member); }

}  // namespace jsonref
