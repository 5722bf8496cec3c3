#pragma once
// The project's JSON reader and writer.
//
// Reading is strict (one value, white space around it only, no comments, no trailing commas) and
// its messages end in " at line L column C", worded and placed as the data files' users expect.
// Typed reading streams through the text the way a record reader would, so that the first fault
// met is the one reported:
//
//   struct Template { std::string name; std::string body; };
//   template <> struct json::Record<Template> {
//     static constexpr std::string_view name = "Template";
//     static constexpr auto fields = std::make_tuple(json::field("name", &Template::name),
//                                                    json::field("body", &Template::body));
//   };
//   Result<std::vector<Template>> list = json::read<std::vector<Template>>(text);
//   std::string file = json::to_pretty(*list);    // two-space indent, no final newline
//   std::string reply = json::to_compact(*list);  // [{"name":"a","body":"b"}]
//
// A record is accepted as an object (every field required except std::optional ones, key order
// free, unknown keys ignored, a known key twice refused) or as an array of exactly its fields in
// order. Supported types: bool, std::string, the integer types (range-checked: "u32" refuses -1),
// double, std::optional<T> (null or T), std::vector<T>, std::map<std::string, T> (sorted keys),
// records, json::Value for any JSON and json::Object for any object (members in document order).

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace kestrova::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // members in document order

// Any JSON value. Numbers keep whether they were written as integers.
class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                               std::string, Array, Object>;

  // Defined below, once Member is complete.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(int i);
  Value(std::int64_t i);
  // Held as std::int64_t when it fits, so that equal numbers compare equal however they were made.
  Value(std::uint64_t u);
  Value(double d);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(Array a);
  Value(Object o);

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(storage_); }
  bool is_bool() const { return std::holds_alternative<bool>(storage_); }
  bool is_number() const;
  bool is_string() const { return std::holds_alternative<std::string>(storage_); }
  bool is_array() const { return std::holds_alternative<Array>(storage_); }
  bool is_object() const { return std::holds_alternative<Object>(storage_); }

  // Accessors return null when the value is of another kind.
  const bool* as_bool() const { return std::get_if<bool>(&storage_); }
  const std::string* as_string() const { return std::get_if<std::string>(&storage_); }
  const Array* as_array() const { return std::get_if<Array>(&storage_); }
  const Object* as_object() const { return std::get_if<Object>(&storage_); }
  Array* as_array() { return std::get_if<Array>(&storage_); }
  Object* as_object() { return std::get_if<Object>(&storage_); }
  std::optional<double> as_double() const;
  std::optional<std::int64_t> as_int64() const;
  std::optional<std::uint64_t> as_uint64() const;

  // The first member with this key of an object; null when absent or not an object.
  const Value* find(std::string_view key) const;

  const Storage& storage() const { return storage_; }
  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage storage_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() : storage_(nullptr) {}
inline Value::Value(std::nullptr_t) : storage_(nullptr) {}
inline Value::Value(bool b) : storage_(b) {}
inline Value::Value(int i) : storage_(static_cast<std::int64_t>(i)) {}
inline Value::Value(std::int64_t i) : storage_(i) {}
inline Value::Value(std::uint64_t u) : storage_(nullptr) {
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    storage_ = static_cast<std::int64_t>(u);
  else
    storage_ = u;
}
inline Value::Value(double d) : storage_(d) {}
inline Value::Value(const char* s) : storage_(std::string(s)) {}
inline Value::Value(std::string s) : storage_(std::move(s)) {}
inline Value::Value(std::string_view s) : storage_(std::string(s)) {}
inline Value::Value(Array a) : storage_(std::move(a)) {}
inline Value::Value(Object o) : storage_(std::move(o)) {}

// Record descriptions: specialise json::Record<T> with `name` and `fields` (see the top).
template <class T>
struct Record;

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member};
}

// Parses any JSON document.
[[nodiscard]] Result<Value> parse(std::string_view text);

// Reads a document as T (see the top). The error is the reader's message with its position.
template <class T>
[[nodiscard]] Result<T> read(std::string_view text);

// Writes T (or a Value) in the pretty form (two-space indent, ": " after keys, "[]" and "{}" for
// empty containers, no final newline) or the compact form (no white space at all). Strings escape
// only the double quote, the backslash and the control characters; everything else is UTF-8 as is.
template <class T>
std::string to_pretty(const T& value);
template <class T>
std::string to_compact(const T& value);

// A JSON string literal, quotes included, for building small documents by hand.
std::string quote(std::string_view text);

}  // namespace kestrova::json

#include "common/json_impl.hpp"  // template definitions
