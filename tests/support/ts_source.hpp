#pragma once
// A small reader of the page's TypeScript sources, enough for the tests that check the page and
// the backend agree: object literals (keys, string values, nested objects), the calls of
// `callBackend`, exported constant objects and the members of interfaces. It understands
// strings, template strings, comments and bracket nesting; it throws std::runtime_error on
// what it cannot read, so a change of style fails loudly instead of checking nothing.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::test {

struct TsObject;

struct TsEntry {
    std::string key;
    std::optional<std::string> text;          // the value when it is a string literal
    std::shared_ptr<const TsObject> object;   // the value when it is an object literal
    std::string name;                         // the value when it is a name alone (`key` or `key: name`)
};

struct TsObject {
    std::vector<TsEntry> entries;
    std::vector<std::string> keys() const;
    const TsEntry* find(std::string_view key) const;
};

struct TsBackendCall {
    std::string command;
    TsObject args;
    std::string result_type;  // the type argument as written ("FileEntry[]"), or empty
    std::size_t line = 0;
};

// Every `callBackend<…>('command', { … })` of a source, in order.
std::vector<TsBackendCall> ts_backend_calls(std::string_view source);

// The object literal of `export const NAME = { … }`.
TsObject ts_const_object(std::string_view source, std::string_view name);

// The member names of `export interface NAME { … }`, in order.
std::vector<std::string> ts_interface_members(std::string_view source, std::string_view name);

struct TsMember {
    std::string name;
    bool optional = false;  // declared `name?: …`
    std::string type;       // the type as written, white space collapsed
};
using TsShape = std::vector<TsMember>;

// The members of `export interface NAME { … }` or of an object type written out, with their types.
TsShape ts_object_type(std::string_view source, std::string_view name_or_type);

struct TsParam {
    std::string name;
    std::string type;       // as written, white space collapsed
    bool optional = false;  // `name?: …` (a parameter with a default value is always given)
};

// A method of an exported constant object that calls the backend: `name: (params) => callBackend…`.
struct TsBackendMethod {
    std::string name;
    std::vector<TsParam> params;
    TsBackendCall call;
    const TsParam* param(std::string_view name) const;
};

// Every method of `export const NAME = { … }`; a method that is not one arrow function making
// one `callBackend` call is a fault.
std::vector<TsBackendMethod> ts_backend_methods(std::string_view source, std::string_view name);

// The object shapes a type stands for: one for an interface, an object type or a list of
// either ("FileEntry[]"), one per alternative of a union ("A | B", or a `type` alias of one);
// named types are looked up as `export interface NAME { … }` or `export type NAME = …` in
// `source`. Any other type (string, null) is a fault.
std::vector<TsShape> ts_type_shapes(std::string_view source, std::string_view type);

}  // namespace quarn::test
