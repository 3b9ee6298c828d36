// Values built from the pull reader, which holds all the syntax.
#include "json/reader.h"
#include "json/value.h"

namespace json {
namespace {

class Builder {
public:
    explicit Builder(std::string_view text) : r_(text) {}

    Value run() {
        Value v;
        build(v);
        return v;
    }

    // Like run(), but the members of a top-level object go to `member`
    // instead of into a map.
    bool runMembers(const MemberSink& member) {
        if (r_.peek() != Kind::Object) {
            Value v;
            build(v);  // the same failures as parse()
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
            case Kind::Number: out.number = r_.number(); break;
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
                        // Copied before the value is read, which reuses the scratch.
                        std::string key(r_.key(scratch_));
                        Value v;
                        build(v);
                        // A repeated key keeps the later value.
                        out.object.insert_or_assign(std::move(key), std::move(v));
                    } while (r_.nextMember());
                }
                break;
        }
    }

    Reader r_;
    std::string scratch_;
};

}  // namespace

Value parse(std::string_view text) { return Builder(text).run(); }

bool parseObjectMembers(std::string_view text, const MemberSink& member) { return Builder(text).runMembers(member); }

}  // namespace json
