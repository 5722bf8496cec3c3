#pragma once
// Template definitions behind json.hpp (include json.hpp, not this file).
//
// Reading streams: each type's codec asks the reader for exactly the tokens it expects, so the
// first fault met is the one reported and no document tree is built on the way. The reader keeps
// the first error only; later calls made while unwinding (closing brackets) change nothing but the
// position where a record error is finally placed, which is where the data files' users expect it.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrova::json::detail {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Values. Each returns false once an error has been recorded.
  [[nodiscard]] bool read_any(Value& out);
  [[nodiscard]] bool read_string(std::string& out);
  [[nodiscard]] bool read_bool(bool& out);
  [[nodiscard]] bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type);
  [[nodiscard]] bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                                 std::string_view type);
  [[nodiscard]] bool read_double(double& out);
  // Consumes a null if one comes next (was_null true); otherwise consumes nothing.
  [[nodiscard]] bool read_null(bool& was_null);
  // Checks one value of any kind for syntax and drops it.
  [[nodiscard]] bool ignore_value();

  // Containers: open() takes the bracket (either kind allowed by the flags) or records the type
  // error "expected <what><name>"; after the contents, close_array()/close_object() and then
  // finish() (also when the contents failed).
  enum class Open { none, array, object };
  [[nodiscard]] Open open(bool array, bool object, std::string_view what,
                          std::string_view name = {});
  [[nodiscard]] bool next_element(bool& first, bool& present);
  [[nodiscard]] bool next_key(bool& first, std::string& key, bool& present);
  [[nodiscard]] bool colon();
  void close_array();
  void close_object();
  [[nodiscard]] bool finish();

  // Record faults; placed by the finish() that follows.
  void invalid_length(std::size_t found, std::string_view record, std::size_t fields);
  void missing_field(std::string_view key);
  void duplicate_field(std::string_view key);

  // Only white space may follow the value.
  [[nodiscard]] bool end();

  bool failed() const { return failed_; }
  // The recorded error with " at line L column C".
  std::string message() const;

 private:
  struct Number {
    enum class Kind { unsigned_integer, negative_integer, floating } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  int peek() const;
  int next();
  void eat() { ++index_; }
  int skip_white_space();
  bool error_at(std::size_t at, std::string_view message);
  bool error(std::string_view message);       // placed after the last consumed byte
  bool peek_error(std::string_view message);  // placed at the next byte
  void custom(std::string message);           // placed later by fix_position()
  void fix_position();
  bool enter();
  bool ident(std::string_view rest);
  bool literal(int first);  // null, true or false, whose first byte was peeked
  bool parse_number(bool positive, std::size_t start, Number& out);
  bool signed_number(int first, Number& out);
  bool parse_string(std::string& out);
  bool ignore_string();
  bool parse_escape(std::string& out);
  bool hex_escape(std::uint16_t& out);
  bool ignore_number();
  bool read_number(Number& out, std::string_view expected);
  bool not_an_integer_of(const Number& number, std::string_view type);
  void invalid_type(std::string_view what, std::string_view name = {});
  static std::string describe(const Number& number);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
  bool failed_ = false;
  bool positioned_ = false;
  std::size_t error_index_ = 0;
  std::string error_;
};

class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  void null() { out_ += "null"; }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void signed_integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void floating(double value);  // not finite: null
  void string(std::string_view text);
  void value(const Value& value);
  void object(const Object& members);

  void begin_array();
  void element(bool first);
  void end_array(bool empty);
  void begin_object();
  void key(bool first, std::string_view key);
  void end_object(bool empty);

  std::string take() { return std::move(out_); }

 private:
  void new_line();

  bool pretty_;
  int indent_ = 0;
  std::string out_;
};

template <class T>
struct Codec;

template <class T>
concept Described = requires {
  Record<T>::name;
  Record<T>::fields;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// The integer type's name in messages ("u32", "i64").
template <Integer I>
constexpr std::string_view integer_name() {
  constexpr bool is_signed = std::is_signed_v<I>;
  if constexpr (sizeof(I) == 1) return is_signed ? "i8" : "u8";
  if constexpr (sizeof(I) == 2) return is_signed ? "i16" : "u16";
  if constexpr (sizeof(I) == 4) return is_signed ? "i32" : "u32";
  if constexpr (sizeof(I) == 8) return is_signed ? "i64" : "u64";
}

template <>
struct Codec<bool> {
  static bool read(Reader& reader, bool& out) { return reader.read_bool(out); }
  static void write(Writer& writer, bool value) { writer.boolean(value); }
};

template <>
struct Codec<std::string> {
  static bool read(Reader& reader, std::string& out) { return reader.read_string(out); }
  static void write(Writer& writer, const std::string& value) { writer.string(value); }
};

template <Integer I>
struct Codec<I> {
  static bool read(Reader& reader, I& out) {
    if constexpr (std::is_signed_v<I>) {
      std::int64_t value = 0;
      if (!reader.read_signed(value, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                              integer_name<I>()))
        return false;
      out = static_cast<I>(value);
    } else {
      std::uint64_t value = 0;
      if (!reader.read_unsigned(value, std::numeric_limits<I>::max(), integer_name<I>()))
        return false;
      out = static_cast<I>(value);
    }
    return true;
  }
  static void write(Writer& writer, I value) {
    if constexpr (std::is_signed_v<I>)
      writer.signed_integer(static_cast<std::int64_t>(value));
    else
      writer.unsigned_integer(static_cast<std::uint64_t>(value));
  }
};

template <>
struct Codec<double> {
  static bool read(Reader& reader, double& out) { return reader.read_double(out); }
  static void write(Writer& writer, double value) { writer.floating(value); }
};

template <>
struct Codec<Value> {
  static bool read(Reader& reader, Value& out) { return reader.read_any(out); }
  static void write(Writer& writer, const Value& value) { writer.value(value); }
};

// The members of a map, each key handed to read_member(key), which reads the value after it.
template <class ReadMember>
bool read_map(Reader& reader, ReadMember read_member) {
  if (reader.open(false, true, "a map") == Reader::Open::none) return false;
  bool first = true;
  while (true) {
    bool present = false;
    std::string key;
    if (!reader.next_key(first, key, present) || !present || !reader.colon()) break;
    if (!read_member(std::move(key))) break;
  }
  reader.close_object();
  return reader.finish();
}

template <>
struct Codec<Object> {
  static bool read(Reader& reader, Object& out) {
    out.clear();
    return read_map(reader, [&](std::string key) {
      Value value;
      if (!reader.read_any(value)) return false;
      out.push_back(Member{std::move(key), std::move(value)});
      return true;
    });
  }
  static void write(Writer& writer, const Object& value) { writer.object(value); }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& reader, std::optional<T>& out) {
    bool was_null = false;
    if (!reader.read_null(was_null)) return false;
    if (was_null) {
      out.reset();
      return true;
    }
    T value{};
    if (!Codec<T>::read(reader, value)) return false;
    out = std::move(value);
    return true;
  }
  static void write(Writer& writer, const std::optional<T>& value) {
    if (value)
      Codec<T>::write(writer, *value);
    else
      writer.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& reader, std::vector<T>& out) {
    out.clear();
    if (reader.open(true, false, "a sequence") == Reader::Open::none) return false;
    bool first = true;
    while (true) {
      bool present = false;
      if (!reader.next_element(first, present) || !present) break;
      T item{};
      if (!Codec<T>::read(reader, item)) break;
      out.push_back(std::move(item));
    }
    reader.close_array();
    return reader.finish();
  }
  static void write(Writer& writer, const std::vector<T>& value) {
    writer.begin_array();
    bool first = true;
    for (const T& item : value) {
      writer.element(first);
      first = false;
      Codec<T>::write(writer, item);
    }
    writer.end_array(value.empty());
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static bool read(Reader& reader, std::map<std::string, T>& out) {
    out.clear();
    return read_map(reader, [&](std::string key) {
      T value{};
      if (!Codec<T>::read(reader, value)) return false;
      out.insert_or_assign(std::move(key), std::move(value));  // a repeated key: the last wins
      return true;
    });
  }
  static void write(Writer& writer, const std::map<std::string, T>& value) {
    writer.begin_object();
    bool first = true;
    for (const auto& [key, item] : value) {
      writer.key(first, key);
      first = false;
      Codec<T>::write(writer, item);
    }
    writer.end_object(value.empty());
  }
};

template <class F>
struct FieldType;
template <class T, class M>
struct FieldType<Field<T, M>> {
  using type = M;
};

template <Described T>
struct Codec<T> {
  using Fields = std::remove_cvref_t<decltype(Record<T>::fields)>;
  static constexpr std::size_t count = std::tuple_size_v<Fields>;

  template <std::size_t I>
  using Member = typename FieldType<std::tuple_element_t<I, Fields>>::type;

  template <std::size_t I>
  static constexpr const auto& field_at() {
    return std::get<I>(Record<T>::fields);
  }

  static bool read(Reader& reader, T& out) {
    const Reader::Open open = reader.open(true, true, "struct ", Record<T>::name);
    if (open == Reader::Open::none) return false;
    if (open == Reader::Open::array) {
      read_array(reader, out, std::make_index_sequence<count>{});
      reader.close_array();
    } else {
      read_object(reader, out, std::make_index_sequence<count>{});
      reader.close_object();
    }
    return reader.finish();
  }

  static void write(Writer& writer, const T& value) {
    writer.begin_object();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((writer.key(I == 0, field_at<I>().key),
        Codec<Member<I>>::write(writer, value.*(field_at<I>().member))),
       ...);
    }
    (std::make_index_sequence<count>{});
    writer.end_object(count == 0);
  }

 private:
  // The array form: exactly the fields, in order.
  template <std::size_t... I>
  static void read_array(Reader& reader, T& out, std::index_sequence<I...>) {
    bool first = true;
    auto element = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
      bool present = false;
      if (!reader.next_element(first, present)) return false;
      if (!present) {
        reader.invalid_length(N, Record<T>::name, count);
        return false;
      }
      return Codec<Member<N>>::read(reader, out.*(field_at<N>().member));
    };
    (void)(element(std::integral_constant<std::size_t, I>{}) && ...);
  }

  // The object form: keys in any order, unknown keys skipped, every required field once.
  template <std::size_t... I>
  static void read_object(Reader& reader, T& out, std::index_sequence<I...>) {
    static constexpr std::array<std::string_view, count> keys = {field_at<I>().key...};
    std::array<bool, count> seen{};
    bool first = true;
    std::string key;
    while (true) {
      bool present = false;
      if (!reader.next_key(first, key, present)) return;
      if (!present) break;
      std::size_t index = 0;
      while (index < count && keys[index] != key) ++index;
      if (index == count) {
        if (!reader.colon() || !reader.ignore_value()) return;
        continue;
      }
      if (seen[index]) {
        reader.duplicate_field(keys[index]);
        return;
      }
      seen[index] = true;
      if (!reader.colon()) return;
      bool ok = true;
      ((I == index ? void(ok = Codec<Member<I>>::read(reader, out.*(field_at<I>().member)))
                   : void()),
       ...);
      if (!ok) return;
    }
    // The first absent field in declaration order; an absent optional field is none.
    (void)(([&] {
             if (seen[I]) return true;
             if constexpr (IsOptional<Member<I>>::value) {
               (out.*(field_at<I>().member)).reset();
               return true;
             } else {
               reader.missing_field(keys[I]);
               return false;
             }
           }()) &&
           ...);
  }
};

}  // namespace kestrova::json::detail

namespace kestrova::json {

template <class T>
Result<T> read(std::string_view text) {
  detail::Reader reader(text);
  T value{};
  if (detail::Codec<T>::read(reader, value) && reader.end()) return value;
  return fail(reader.message());
}

template <class T>
std::string to_pretty(const T& value) {
  detail::Writer writer(true);
  detail::Codec<T>::write(writer, value);
  return writer.take();
}

template <class T>
std::string to_compact(const T& value) {
  detail::Writer writer(false);
  detail::Codec<T>::write(writer, value);
  return writer.take();
}

}  // namespace kestrova::json
