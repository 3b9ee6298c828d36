// The parsed JSON value shared by every interface of korvane-core.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace json {

enum class Kind : int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

struct Value;
struct Member;

namespace detail {
class Arena;
// The header of an array's or an object's block; its items follow.
struct Slab;
// Takes documents apart without a destructor call per part.
struct Disposer;
}  // namespace detail

// A byte string in one machine word: up to six bytes live in the word
// itself, longer ones in one heap block that holds the length and the bytes.
// A request line of 64 MiB may hold tens of millions of values, so this and
// the two containers below keep a Value at 40 bytes. Reads like a
// std::string (it converts to one, and to std::string_view).
class String {
public:
    String() noexcept : word_{} {}
    explicit String(std::string_view s) : word_{} { assign(s); }
    explicit String(const char* s) : String(std::string_view(s)) {}
    explicit String(const std::string& s) : String(std::string_view(s)) {}
    String(const String& o) : String(o.view()) {}
    String(String&& o) noexcept : word_(o.word_) { o.word_ = Word{}; }
    ~String() { release(); }
    String& operator=(const String& o) { return this == &o ? *this : assign(o.view()); }
    String& operator=(String&& o) noexcept {
        if (this != &o) {
            release();
            word_ = o.word_;
            o.word_ = Word{};
        }
        return *this;
    }
    String& operator=(std::string_view s) { return assign(s); }
    String& operator=(const std::string& s) { return assign(s); }
    String& operator=(const char* s) { return assign(s); }

    const char* data() const noexcept;
    const char* c_str() const noexcept { return data(); }
    size_t size() const noexcept;
    size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    std::string_view view() const noexcept { return {data(), size()}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char operator[](size_t i) const noexcept { return data()[i]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size() - 1]; }
    std::string substr(size_t pos = 0, size_t n = std::string::npos) const { return std::string(view().substr(pos, n)); }
    size_t find(std::string_view s, size_t pos = 0) const noexcept { return view().find(s, pos); }
    size_t find(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
    int compare(std::string_view s) const noexcept { return view().compare(s); }
    bool starts_with(std::string_view s) const noexcept { return view().substr(0, s.size()) == s; }

    String& assign(std::string_view s);
    void clear() noexcept {
        release();
        word_ = Word{};
    }

    friend bool operator==(const String& a, const String& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const String& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const String& a, const char* b) noexcept { return a.view() == std::string_view(b); }
    friend bool operator==(const String& a, const std::string& b) noexcept { return a.view() == std::string_view(b); }
    friend bool operator<(const String& a, const String& b) noexcept { return a.view() < b.view(); }
    friend bool operator<(const String& a, std::string_view b) noexcept { return a.view() < b; }
    friend bool operator<(std::string_view a, const String& b) noexcept { return a < b.view(); }
    friend std::string operator+(const String& a, const String& b) { return a.str() += b.view(); }
    friend std::string operator+(const String& a, std::string_view b) { return a.str() += b; }
    friend std::string operator+(const String& a, const char* b) { return a.str() += b; }
    friend std::string operator+(const String& a, char b) { return a.str() += b; }
    friend std::string operator+(std::string_view a, const String& b) { return std::string(a) += b.view(); }
    friend std::string operator+(const char* a, const String& b) { return std::string(a) += b.view(); }
    friend std::string operator+(const std::string& a, const String& b) { return std::string(a) += b.view(); }
    friend std::string operator+(std::string&& a, const String& b) { return std::move(a += b.view()); }
    friend std::string operator+(char a, const String& b) { return std::string(1, a) += b.view(); }
    friend std::ostream& operator<<(std::ostream& os, const String& s);

private:
    friend class Parser;
    friend struct detail::Disposer;
    // assign(), with the block, if one is needed, from `arena`.
    void assignPooled(std::string_view s, detail::Arena& arena);

    // The word is either a block pointer (its low bit clear: blocks are at
    // least 8-aligned; bit 1 set when the block comes from a parse's arena)
    // or, with the low bit set, a short string: the length in the tag byte,
    // the bytes and a terminating NUL in the other seven.
    struct alignas(8) Word {
        unsigned char b[8];
    };
    static_assert(sizeof(void*) == 8, "the word holds a 64-bit pointer");
    static constexpr size_t kInline = 6;
    // The byte that holds the pointer's lowest bits, and the first byte of
    // a short string.
    static constexpr size_t kTag = std::endian::native == std::endian::little ? 0 : 7;
    static constexpr size_t kFirst = kTag == 0 ? 1 : 0;
    static constexpr unsigned char kPooled = 2;
    bool isInline() const noexcept { return word_.b[kTag] & 1u; }
    bool isPooled() const noexcept { return (word_.b[kTag] & 3u) == kPooled; }
    const char* heap() const noexcept;
    void release() noexcept;
    // The word of a string of at most kInline bytes. It is built in a
    // register and stored whole: a word stored byte by byte and then read
    // whole stalls the CPU, and a parse does that once for every string.
    static uint64_t inlineWord(std::string_view s) noexcept;
    void setWord(uint64_t w) noexcept { std::memcpy(word_.b, &w, sizeof w); }

    Word word_;
};

// The elements of an array: one heap block holding the count, the capacity
// and the values, or nothing at all while empty. Reads like a std::vector.
class Array {
public:
    using value_type = Value;
    using iterator = Value*;
    using const_iterator = const Value*;
    using size_type = size_t;

    Array() noexcept = default;
    Array(const Array& o);
    Array(Array&& o) noexcept : slab_(std::exchange(o.slab_, 0)) {}
    ~Array() { release(); }
    Array& operator=(const Array& o);
    Array& operator=(Array&& o) noexcept;

    size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    size_t capacity() const noexcept;
    Value* data() noexcept;
    const Value* data() const noexcept;
    Value* begin() noexcept { return data(); }
    Value* end() noexcept;
    const Value* begin() const noexcept { return data(); }
    const Value* end() const noexcept;
    Value& operator[](size_t i) noexcept;
    const Value& operator[](size_t i) const noexcept;
    Value& at(size_t i);
    const Value& at(size_t i) const;
    Value& front() noexcept { return (*this)[0]; }
    Value& back() noexcept { return (*this)[size() - 1]; }
    const Value& front() const noexcept { return (*this)[0]; }
    const Value& back() const noexcept { return (*this)[size() - 1]; }

    void reserve(size_t n);
    void push_back(const Value& v);
    void push_back(Value&& v);
    Value& emplace_back();
    Value& emplace_back(Value&& v);
    Value& emplace_back(const Value& v);
    void pop_back() noexcept;
    void clear() noexcept;

    friend bool operator==(const Array& a, const Array& b);

private:
    friend class Parser;
    friend struct detail::Disposer;
    // Relocates the `n` values at `from` into a block of exactly n from
    // `arena`: their bytes move, and the sources are left as raw storage
    // that must not be destroyed.
    static Array relocate(Value* from, size_t n, detail::Arena& arena);
    void release() noexcept;
    void grow(size_t need);
    detail::Slab* slab() const noexcept { return reinterpret_cast<detail::Slab*>(slab_ & ~uintptr_t(1)); }

    // The block's address, its low bit set when it comes from an arena.
    uintptr_t slab_ = 0;
};

// The members of an object, sorted by key (unsigned bytes, the shorter key
// first on a common prefix), keys unique. One heap block like Array. Reads
// like a std::map<std::string, Value>: iteration in key order yields
// members with `first` (the key) and `second` (the value).
class Object {
public:
    using value_type = Member;
    using iterator = Member*;
    using const_iterator = const Member*;
    using size_type = size_t;

    Object() noexcept = default;
    Object(const Object& o);
    Object(Object&& o) noexcept : slab_(std::exchange(o.slab_, 0)) {}
    ~Object() { release(); }
    Object& operator=(const Object& o);
    Object& operator=(Object&& o) noexcept;

    size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    Member* begin() noexcept;
    Member* end() noexcept;
    const Member* begin() const noexcept;
    const Member* end() const noexcept;

    Member* find(std::string_view key) noexcept;
    const Member* find(std::string_view key) const noexcept;
    size_t count(std::string_view key) const noexcept { return find(key) != end() ? 1 : 0; }
    bool contains(std::string_view key) const noexcept { return find(key) != end(); }
    Value& at(std::string_view key);
    const Value& at(std::string_view key) const;
    // The member named `key`, inserted as null when missing.
    Value& operator[](std::string_view key);
    std::pair<Member*, bool> insert_or_assign(std::string_view key, const Value& v);
    std::pair<Member*, bool> insert_or_assign(std::string_view key, Value&& v);
    std::pair<Member*, bool> emplace(std::string_view key, Value&& v);
    size_t erase(std::string_view key);
    void clear() noexcept;

    friend bool operator==(const Object& a, const Object& b);

private:
    friend class Parser;
    friend struct detail::Disposer;
    // Relocates the members from[order[0]], from[order[1]]... (sorted, keys
    // unique) into a block of exactly n from `arena`, as Array::relocate.
    static Object relocate(Member* from, const uint32_t* order, size_t n, detail::Arena& arena);
    void release() noexcept;
    // Where `key` is or would go.
    size_t lowerBound(std::string_view key) const noexcept;
    Member* insertAt(size_t i, std::string_view key);
    detail::Slab* slab() const noexcept { return reinterpret_cast<detail::Slab*>(slab_ & ~uintptr_t(1)); }
    Member* members() const noexcept;

    uintptr_t slab_ = 0;
};

// Holds every member at once rather than a union: only the member that
// matches `kind` is meaningful, the others stay empty or zero.
struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    String string;
    Array array;
    Object object;

    Value() = default;
    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    ~Value() = default;
    // Safe when the source is a part of this value (v = v.array[0]).
    Value& operator=(const Value& o);
    Value& operator=(Value&& o) noexcept;

    bool isNull() const { return kind == Kind::Null; }
    bool isBool() const { return kind == Kind::Bool; }
    bool isNumber() const { return kind == Kind::Number; }
    bool isString() const { return kind == Kind::String; }
    bool isArray() const { return kind == Kind::Array; }
    bool isObject() const { return kind == Kind::Object; }

    // Member lookup that never fails: anything missing is the shared null.
    const Value& get(std::string_view key) const;
    bool has(std::string_view key) const;
    std::string stringOr(std::string_view key, std::string_view fallback) const;

    // Every member equal, kind included (the others are empty or zero).
    friend bool operator==(const Value& a, const Value& b);
};

struct Member {
    String first;
    Value second;
};

// The process-wide immutable null returned for missing members.
const Value& null();

// Parses the first JSON value in `text`; trailing bytes are ignored.
// The blocks of the result come from chunks shared by the whole parse: a
// part moved out of it (not copied) keeps its chunk, at most 2.5 times the
// text, until the part goes too.
// Throws std::runtime_error("json: <reason> at <offset>") on malformed input,
// and std::invalid_argument / std::out_of_range when a number token cannot be
// converted. Nesting is limited to 64 containers.
Value parse(std::string_view text);

// For documents too large to hold as one Value: parses the first JSON value
// in `text` by the same rules as parse(), but when it is an object hands
// each member to `member` in document order instead of keeping it (a
// repeated key comes again; parse() would keep the later value). Returns
// false, without calling `member`, when the value is not an object. Throws
// what parse() throws; members handed over before a failure stay handed over.
using MemberSink = std::function<void(std::string&& key, Value&& value)>;
bool parseObjectMembers(std::string_view text, const MemberSink& member);

inline Value* Array::end() noexcept { return data() + size(); }
inline const Value* Array::end() const noexcept { return data() + size(); }

}  // namespace json
