/*
 * Scans TypeScript text by hand. A Reader holds a view and a position, skips white space and
 * comments before each token, and steps over whole strings, template strings and bracketed groups
 * as single units, so a search for a delimiter at the current depth is never fooled by one nested
 * inside. Each public function finds its declaration by plain text search for a head such as
 * "export const NAME" or "export interface NAME ", starts a Reader just after it, and reads an
 * object literal, an object type or a table of methods. ts_backend_methods reuses ts_backend_calls
 * on each method body, and ts_type_shapes follows named types through union_shapes.
 */
#include "support/ts_source.hpp"

#include <cctype>
#include <stdexcept>

namespace quarn::test {

namespace {

// A cursor over a view that must outlive it; positions are byte offsets into that view.
class Reader {
public:
    explicit Reader(std::string_view src, std::size_t pos = 0) : s_(src), i_(pos) {}

    [[noreturn]] void fault(std::string_view what) const {
        throw std::runtime_error("TypeScript reader, line " + std::to_string(line()) + ": " + std::string(what));
    }

    // Counts the newlines before the cursor on every call; e.g. with the cursor on "b" in "a\nb"
    // the answer is 2.
    std::size_t line() const {
        std::size_t n = 1;
        for (std::size_t k = 0; k < i_ && k < s_.size(); ++k) n += s_[k] == '\n';
        return n;
    }
    std::size_t pos() const { return i_; }
    bool done() const { return i_ >= s_.size(); }
    char peek() const { return done() ? '\0' : s_[i_]; }

    // A line comment stops at its newline, which the next round takes as space; an unclosed block
    // comment is a fault.
    void skip_space() {
        while (!done()) {
            if (std::isspace(static_cast<unsigned char>(s_[i_]))) {
                ++i_;
            } else if (s_.substr(i_, 2) == "//") {
                while (!done() && s_[i_] != '\n') ++i_;
            } else if (s_.substr(i_, 2) == "/*") {
                const auto end = s_.find("*/", i_ + 2);
                if (end == std::string_view::npos) fault("unterminated comment");
                i_ = end + 2;
            } else {
                return;
            }
        }
    }

    // The cursor moves past `c` only when it matches; spaces and comments are skipped either way.
    bool eat(char c) {
        skip_space();
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    void expect(char c) {
        if (!eat(c)) fault(std::string("expected '") + c + "'");
    }

    // A string literal ('…' or "…"); the reader stands on its quote.
    std::string string_literal() {
        // The opening quote also closes, so a ' inside "…" is kept. A backslash makes the next
        // character plain text, with the escape letter kept as is: '\n' yields "n".
        const char q = s_[i_++];
        std::string out;
        while (!done() && s_[i_] != q) {
            if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
            if (s_[i_] == '\n') fault("line break in a string");
            out += s_[i_++];
        }
        if (done()) fault("unterminated string");
        ++i_;
        return out;
    }

    // An escape skips two characters, and "${…}" is skipped as a bracketed group, so a backtick
    // inside it does not end the string.
    void skip_template() {
        ++i_;  // the backtick
        while (!done() && s_[i_] != '`') {
            if (s_[i_] == '\\') {
                i_ += 2;
            } else if (s_.substr(i_, 2) == "${") {
                i_ += 2;
                skip_until_close('}');
            } else {
                ++i_;
            }
        }
        if (done()) fault("unterminated template string");
        ++i_;
    }

    // Skips to just past the bracket that closes the one already opened.
    void skip_until_close(char close) {
        // Nested groups are consumed whole by skip_one, so only a close at this depth returns. A
        // close of another kind faults, e.g. "(a]".
        while (true) {
            skip_space();
            if (done()) fault("unbalanced brackets");
            const char c = s_[i_];
            if (c == close) {
                ++i_;
                return;
            }
            skip_one();
        }
    }

    // One token or one bracketed group.
    void skip_one() {
        // Any other character, a letter or an operator, moves the cursor by one only.
        const char c = s_[i_];
        if (c == '\'' || c == '"') (void)string_literal();
        else if (c == '`') skip_template();
        else if (c == '(') ++i_, skip_until_close(')');
        else if (c == '[') ++i_, skip_until_close(']');
        else if (c == '{') ++i_, skip_until_close('}');
        else if (c == ')' || c == ']' || c == '}') fault(std::string("unexpected '") + c + "'");
        else ++i_;
    }

    // Empty when the cursor is not on a name character. Digits count anywhere, so "5" reads as a
    // name.
    std::string identifier() {
        skip_space();
        std::string out;
        while (!done() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' || s_[i_] == '$'))
            out += s_[i_++];
        return out;
    }

    // An object literal; the reader stands on its "{".
    TsObject object() {
        // Each entry is a key, quoted or not, then either ": value" or nothing, the shorthand `{
        // root }`.
        expect('{');
        TsObject obj;
        while (true) {
            skip_space();
            if (eat('}')) return obj;
            if (s_.substr(i_, 3) == "...") fault("a spread in an object literal: its keys cannot be read");
            TsEntry entry;
            if (peek() == '\'' || peek() == '"') entry.key = string_literal();
            else entry.key = identifier();
            if (entry.key.empty()) fault("an object key was expected");
            if (eat(':')) {
                skip_space();
                const std::size_t start = i_;
                if (peek() == '{') {
                    entry.object = std::make_shared<TsObject>(object());
                } else if (peek() == '\'' || peek() == '"') {
                    entry.text = string_literal();
                } else {
                    entry.name = identifier();
                }
                // Whatever else the value holds (a call, a cast, an operator) up to the entry's end.
                skip_space();
                // More follows the first piece of the value, e.g. `a: b.c` or `a: 'x' + y`. The
                // entry keeps its key but records no value, and the rest is skipped.
                if (peek() != ',' && peek() != '}') {
                    entry.text.reset();
                    entry.object.reset();
                    entry.name.clear();
                    if (i_ == start) skip_one();
                    while (skip_space(), !done() && peek() != ',' && peek() != '}') skip_one();
                }
            } else if (peek() == '(') {
                fault("a method in an object literal");
            } else {
                entry.name = entry.key;  // `{ root }`
            }
            obj.entries.push_back(std::move(entry));
            // After a comma the loop tries "}" first again, so a trailing comma is allowed.
            if (!eat(',')) {
                expect('}');
                return obj;
            }
        }
    }

    // The source from `from` to here, white space collapsed to single blanks.
    std::string text_since(std::size_t from) const {
        // Comments inside the span are kept as text. E.g. "Foo |\n  null" becomes "Foo | null".
        std::string out;
        for (char c : s_.substr(from, i_ - from)) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (!out.empty() && out.back() != ' ') out += ' ';
            } else {
                out += c;
            }
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }

private:
    std::string_view s_;
    std::size_t i_;
};

}  // namespace

std::vector<std::string> TsObject::keys() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.key);
    return out;
}

// The first entry with the key wins; later duplicates are not seen.
const TsEntry* TsObject::find(std::string_view key) const {
    for (const auto& e : entries)
        if (e.key == key) return &e;
    return nullptr;
}

// Every textual occurrence of "callBackend" is tried. It counts as a call only when an optional
// "<…>" and then "(" follow it, after spaces and comments.
std::vector<TsBackendCall> ts_backend_calls(std::string_view source) {
    std::vector<TsBackendCall> calls;
    for (std::size_t at = source.find("callBackend"); at != std::string_view::npos;
         at = source.find("callBackend", at + 1)) {
        Reader r(source, at + std::string_view("callBackend").size());
        r.skip_space();
        std::string result_type;
        if (r.peek() == '<') {
            // The type argument, which may hold object types and unions but no arrows.
            const std::size_t from = r.pos() + 1;
            int depth = 0;
            // Depth counts the angle brackets; e.g. `<Array<X>>` goes 1, 2, 1, 0 and stops after
            // the last ">".
            do {
                r.skip_space();
                const char c = r.peek();
                if (c == '<') depth++, r.expect('<');
                else if (c == '>') depth--, r.expect('>');
                else r.skip_one();
            } while (depth > 0 && !r.done());
            // pos()-1 is the closing ">", so the text kept lies strictly between the outer
            // brackets: "Array<X>".
            result_type = std::string(source.substr(from, r.pos() - 1 - from));
        }
        if (!r.eat('(')) continue;  // the import, or a mention in a comment
        r.skip_space();
        if (r.peek() != '\'' && r.peek() != '"') r.fault("the command name is not a string literal");
        TsBackendCall call;
        call.result_type = std::move(result_type);
        // The line of the command string, counted from the start of `source`.
        call.line = r.line();
        call.command = r.string_literal();
        r.expect(',');
        r.skip_space();
        // The second argument must be an object literal. A call with only a command, or with a
        // variable for its arguments, faults.
        call.args = r.object();
        calls.push_back(std::move(call));
    }
    return calls;
}

TsObject ts_const_object(std::string_view source, std::string_view name) {
    const std::string head = "export const " + std::string(name);
    const auto at = source.find(head);
    if (at == std::string_view::npos) throw std::runtime_error("no " + head);
    Reader r(source, at + head.size());
    r.expect('=');
    r.skip_space();
    return r.object();
}

namespace {

// The members of an object type `{ a: T; b?: U }`; the reader stands before its "{".
TsShape object_type(Reader& r) {
    // Members end at ";", which may be left out before "}". A member's type runs to that ";" or
    // "}" at this depth, so a nested object type stays whole.
    r.expect('{');
    TsShape members;
    while (!r.eat('}')) {
        std::string member = r.identifier();
        if (member.empty()) r.fault("a member name was expected");
        const bool optional = r.eat('?');
        r.expect(':');
        // The type, up to the ";" at this depth.
        r.skip_space();
        const std::size_t from = r.pos();
        while (r.skip_space(), !r.done() && r.peek() != ';' && r.peek() != '}') r.skip_one();
        std::string type = r.text_since(from);
        (void)r.eat(';');
        members.push_back({std::move(member), optional, std::move(type)});
    }
    return members;
}

// The alternatives of a union type up to where it ends (";", a line that starts the next
// declaration, or the end of the text), each an object type or a named one looked up in `source`.
void union_shapes(std::string_view source, Reader& r, std::vector<TsShape>& out, int depth) {
    // Aliases that name each other, such as `type A = B` and `type B = A`, would recurse without
    // end. After eight nested aliases the next one faults.
    if (depth > 8) r.fault("type aliases nest too deep");
    (void)r.eat('|');  // a union written one alternative a line starts with "|"
    // An alias's own union is read in place, so its alternatives are flattened into `out`; e.g. "A
    // | B" with `type B = C | D` gives the shapes of A, C and D.
    do {
        r.skip_space();
        if (r.peek() == '{') {
            out.push_back(object_type(r));
        } else {
            const std::string name = r.identifier();
            if (name.empty()) r.fault("a type was expected");
            const std::string interface = "export interface " + name + " ";
            const std::string alias = "export type " + name + " =";
            // The interface is looked up before the alias; each is the first match of its head in
            // `source`.
            if (const auto at = source.find(interface); at != std::string_view::npos) {
                Reader inner(source, at + interface.size());
                out.push_back(object_type(inner));
            } else if (const auto at = source.find(alias); at != std::string_view::npos) {
                Reader inner(source, at + alias.size());
                union_shapes(source, inner, out, depth + 1);
            } else {
                r.fault("no interface or type " + name);
            }
        }
        if (r.eat('[')) r.expect(']');  // a list of the shape
    } while (r.eat('|'));
}

}  // namespace

std::vector<std::string> ts_interface_members(std::string_view source, std::string_view name) {
    // The blank after NAME keeps it from matching a longer name that begins with it.
    const std::string head = "export interface " + std::string(name) + " ";
    const auto at = source.find(head);
    if (at == std::string_view::npos) throw std::runtime_error("no interface " + std::string(name));
    Reader r(source, at + head.size());
    std::vector<std::string> members;
    // Only the names are kept; optional marks and types are dropped.
    for (auto& member : object_type(r)) members.push_back(std::move(member.name));
    return members;
}

TsShape ts_object_type(std::string_view source, std::string_view name_or_type) {
    // A type written out is read from the argument itself, and `source` is not consulted.
    if (name_or_type.starts_with('{')) {
        Reader r(name_or_type);
        return object_type(r);
    }
    const std::string head = "export interface " + std::string(name_or_type) + " ";
    const auto at = source.find(head);
    if (at == std::string_view::npos) throw std::runtime_error("no interface " + std::string(name_or_type));
    Reader r(source, at + head.size());
    return object_type(r);
}

const TsParam* TsBackendMethod::param(std::string_view wanted) const {
    for (const auto& p : params)
        if (p.name == wanted) return &p;
    return nullptr;
}

// Each entry must be `name: (params) => body`. The body runs to the entry's "," at this depth, so
// the call's own commas stay inside its bracketed group.
std::vector<TsBackendMethod> ts_backend_methods(std::string_view source, std::string_view name) {
    const std::string head = "export const " + std::string(name);
    const auto at = source.find(head);
    if (at == std::string_view::npos) throw std::runtime_error("no " + head);
    Reader r(source, at + head.size());
    r.expect('=');
    r.expect('{');
    std::vector<TsBackendMethod> out;
    while (!r.eat('}')) {
        TsBackendMethod method;
        method.name = r.identifier();
        if (method.name.empty()) r.fault("a method name was expected");
        r.expect(':');
        r.expect('(');
        while (!r.eat(')')) {
            TsParam param;
            param.name = r.identifier();
            if (param.name.empty()) r.fault("a parameter name was expected");
            param.optional = r.eat('?');
            r.expect(':');
            r.skip_space();
            // The type stops at "," or ")" or at "=", so `x: number = 3` records "number" and the
            // default is skipped next.
            const std::size_t from = r.pos();
            while (r.skip_space(), !r.done() && r.peek() != ',' && r.peek() != ')' && r.peek() != '=') r.skip_one();
            param.type = r.text_since(from);
            if (r.eat('=')) {
                while (r.skip_space(), !r.done() && r.peek() != ',' && r.peek() != ')') r.skip_one();
            }
            method.params.push_back(std::move(param));
            (void)r.eat(',');
        }
        r.expect('=');
        r.expect('>');
        // The body: up to the "," that ends the entry, or the object's "}".
        r.skip_space();
        const std::size_t from = r.pos();
        while (r.skip_space(), !r.done() && r.peek() != ',' && r.peek() != '}') r.skip_one();
        // The body is scanned alone, so the call's line counts from the body's start, not from the
        // source's.
        auto calls = ts_backend_calls(source.substr(from, r.pos() - from));
        if (calls.size() != 1) r.fault("the method " + method.name + " does not make one callBackend call");
        method.call = std::move(calls.front());
        out.push_back(std::move(method));
        (void)r.eat(',');
    }
    return out;
}

std::vector<TsShape> ts_type_shapes(std::string_view source, std::string_view type) {
    // The reader runs over `type` alone, so a fault's line is counted within that text.
    Reader r(type);
    std::vector<TsShape> out;
    union_shapes(source, r, out, 0);
    // Whatever follows the union, e.g. "& B" in "A & B", faults.
    if (r.skip_space(), !r.done()) r.fault("the type " + std::string(type) + " was not read to its end");
    return out;
}

}  // namespace quarn::test
