#include "common/json.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Template {
  std::string name;
  std::string body;
  friend bool operator==(const Template&, const Template&) = default;
};

struct Single {
  std::string only;
};

struct Counts {
  std::uint32_t count = 0;
  std::optional<std::string> note;
};

struct Mixed {
  bool flag = false;
  std::int64_t offset = 0;
  std::uint64_t size = 0;
  double ratio = 0;
  std::vector<std::string> tags;
  std::map<std::string, int> scores;
  kestrova::json::Value extra;
  std::optional<Template> nested;
};

}  // namespace

namespace kestrova::json {

template <>
struct Record<Template> {
  static constexpr std::string_view name = "Template";
  static constexpr auto fields =
      std::make_tuple(field("name", &Template::name), field("body", &Template::body));
};

template <>
struct Record<Single> {
  static constexpr std::string_view name = "Single";
  static constexpr auto fields = std::make_tuple(field("only", &Single::only));
};

template <>
struct Record<Counts> {
  static constexpr std::string_view name = "Counts";
  static constexpr auto fields =
      std::make_tuple(field("count", &Counts::count), field("note", &Counts::note));
};

template <>
struct Record<Mixed> {
  static constexpr std::string_view name = "Mixed";
  static constexpr auto fields = std::make_tuple(
      field("flag", &Mixed::flag), field("offset", &Mixed::offset), field("size", &Mixed::size),
      field("ratio", &Mixed::ratio), field("tags", &Mixed::tags), field("scores", &Mixed::scores),
      field("extra", &Mixed::extra), field("nested", &Mixed::nested));
};

}  // namespace kestrova::json

namespace {

using kestrova::Result;
namespace json = kestrova::json;
using json::Array;
using json::Member;
using json::Object;
using json::Value;

template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("<no error>") : result.error();
}

struct ErrorCase {
  const char* name;
  std::string input;
  std::string message;
};

// Every row's input, read as T, fails with the row's message.
template <class T>
void expect_read_errors(std::span<const ErrorCase> cases) {
  for (const ErrorCase& row : cases) {
    EXPECT_EQ(error_of(json::read<T>(row.input)), row.message) << row.name;
  }
}

// A fault met by one reading or another, worked out where the row is written.
struct FaultCase {
  const char* name;
  std::string error;
  std::string message;
};

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonParse, SyntaxErrorsCarryTheReadersMessageAndPosition) {
  const ErrorCase cases[] = {
      {"empty input", "", "EOF while parsing a value at line 1 column 0"},
      {"only white space", " \t", "EOF while parsing a value at line 1 column 2"},
      {"open brace then line feed", "{\n", "EOF while parsing an object at line 2 column 0"},
      {"open bracket", "[", "EOF while parsing a list at line 1 column 1"},
      {"comma then end", "[1,", "EOF while parsing a value at line 1 column 3"},
      {"object comma then end", "{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"key then end", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"open string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"backslash then end", "\"\\", "EOF while parsing a string at line 1 column 2"},
      {"short hex escape", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"leading surrogate then end", "\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"missing object comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"missing list comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"closing bracket alone", "]", "expected value at line 1 column 1"},
      {"object without value", "{\"a\":}", "expected value at line 1 column 6"},
      {"list starting with comma", "[,1]", "expected value at line 1 column 2"},
      {"word cut short", "nul", "EOF while parsing a value at line 1 column 3"},
      {"misspelt null", "nulx", "expected ident at line 1 column 4"},
      {"misspelt true", "tx", "expected ident at line 1 column 2"},
      {"number as key", "{1:2}", "key must be a string at line 1 column 2"},
      {"comma as first key", "{,}", "key must be a string at line 1 column 2"},
      {"trailing comma in list", "[1,]", "trailing comma at line 1 column 4"},
      {"trailing comma in object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"second value", "1 2", "trailing characters at line 1 column 3"},
      {"word after true", "truex", "trailing characters at line 1 column 5"},
      {"comment", "[1] // note", "trailing characters at line 1 column 5"},
      {"tab inside string", "\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"line feed inside string", "\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"unknown escape", "\"\\x\"", "invalid escape at line 1 column 3"},
      {"bad hex digit", "\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"point without digits", "1.x", "invalid number at line 1 column 3"},
      {"point then end", "1.", "EOF while parsing a value at line 1 column 2"},
      {"exponent then end", "1e", "EOF while parsing a value at line 1 column 2"},
      {"exponent sign then end", "1e+", "EOF while parsing a value at line 1 column 3"},
      {"exponent without digits", "1ex", "invalid number at line 1 column 3"},
      {"minus then end", "-", "EOF while parsing a value at line 1 column 1"},
      {"minus then letter", "-x", "invalid number at line 1 column 2"},
      {"huge number", "1e400", "number out of range at line 1 column 5"},
      {"huge mantissa", "[17976931348623159" + std::string(292, '0') + "]",
       "number out of range at line 1 column 310"},
      {"exponent beyond 32 bits", "1e99999999999", "number out of range at line 1 column 12"},
      {"trailing surrogate first", "\"\\uDC00\"",
       "lone leading surrogate in hex escape at line 1 column 7"},
      {"leading surrogate then letter escape", "\"\\uD800\\u0041\"",
       "lone leading surrogate in hex escape at line 1 column 13"},
      {"leading surrogate then text", "\"\\uD800x\"",
       "unexpected end of hex escape at line 1 column 8"},
      {"leading surrogate then other escape", "\"\\uD800\\n\"",
       "unexpected end of hex escape at line 1 column 9"},
      {"invalid UTF-8 in string", "\"a\xff\"", "invalid unicode code point at line 1 column 4"},
      {"invalid UTF-8 outside string", "\xff", "expected value at line 1 column 1"},
      {"128 nested brackets", std::string(128, '['),
       "recursion limit exceeded at line 1 column 128"},
      {"deep nesting in objects", std::string(200, '[') + "{\"a\":1}",
       "recursion limit exceeded at line 1 column 128"},
      {"error on third line", "[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"carriage return is an ordinary byte", "[1,\r\n]", "trailing comma at line 2 column 1"},
      {"carriage return only", "[1,\r]", "trailing comma at line 1 column 5"},
  };
  for (const ErrorCase& row : cases) {
    EXPECT_EQ(error_of(json::parse(row.input)), row.message) << row.name;
  }
}

TEST(JsonParse, AcceptsDepthUpToTheLimit) {
  const Result<Value> deep = json::parse(nested(127));
  ASSERT_TRUE(deep) << deep.error();
  const Value* level = &*deep;
  int depth = 0;
  while (level->as_array() && !level->as_array()->empty()) {
    level = &level->as_array()->front();
    ++depth;
  }
  EXPECT_EQ(depth, 126);
}

TEST(JsonParse, BuildsValues) {
  struct Case {
    const char* name;
    std::string input;
    Value expected;
  };
  const Case cases[] = {
      {"null", "null", Value()},
      {"true", " true ", Value(true)},
      {"false", "\n\tfalse\r\n", Value(false)},
      {"small integer", "5", Value(5)},
      {"negative integer", "-5", Value(-5)},
      {"lowest 64-bit integer", "-9223372036854775808",
       Value(std::numeric_limits<std::int64_t>::min())},
      {"largest unsigned integer", "18446744073709551615",
       Value(std::numeric_limits<std::uint64_t>::max())},
      {"integer beyond 64 bits is floating", "18446744073709551616", Value(1.8446744073709552e19)},
      {"minus zero is floating", "-0", Value(-0.0)},
      {"decimal", "1.5", Value(1.5)},
      {"exponent", "1E2", Value(100.0)},
      {"negative exponent", "25e-1", Value(2.5)},
      {"tiny number is zero", "1e-400", Value(0.0)},
      {"zero with huge exponent", "0e99999999999", Value(0.0)},
      {"escapes", R"("\"\\\/\b\f\n\r\t")", Value("\"\\/\b\f\n\r\t")},
      {"unicode escapes", R"("\u00e9\u20AC\ud83d\ude00")", Value("é€😀")},
      {"raw UTF-8", "\"né ∑ 😀\"", Value("né ∑ 😀")},
      {"empty array", "[ ]", Value(Array{})},
      {"empty object", "{ }", Value(Object{})},
      {"nested", R"({"a":[1,{"b":null}],"c":"d"})",
       Value(Object{{"a", Value(Array{Value(1), Value(Object{{"b", Value()}})})},
                    {"c", Value("d")}})},
      {"repeated keys kept in order", R"({"k":1,"k":2})",
       Value(Object{{"k", Value(1)}, {"k", Value(2)}})},
  };
  for (const Case& row : cases) {
    const Result<Value> value = json::parse(row.input);
    ASSERT_TRUE(value) << row.name << ": " << value.error();
    EXPECT_EQ(*value, row.expected) << row.name;
  }
  const Result<Value> minus_zero = json::parse("-0");
  ASSERT_TRUE(minus_zero);
  EXPECT_TRUE(std::signbit(*minus_zero->as_double()));
}

TEST(JsonValue, AccessorsAnswerOnlyForTheirKind) {
  const Result<Value> value =
      json::parse(R"({"n":-3,"big":18446744073709551615,"f":2.5,"s":"x","n":7})");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->find("n")->as_int64(), -3) << "find gives the first member";
  EXPECT_EQ(value->find("n")->as_uint64(), std::nullopt) << "negative has no unsigned form";
  EXPECT_EQ(value->find("big")->as_int64(), std::nullopt) << "too big for int64";
  EXPECT_EQ(value->find("big")->as_uint64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(value->find("f")->as_int64(), std::nullopt) << "floating has no integer form";
  EXPECT_EQ(value->find("f")->as_double(), 2.5);
  EXPECT_EQ(value->find("s")->as_double(), std::nullopt);
  EXPECT_TRUE(value->find("s")->is_string());
  EXPECT_FALSE(value->find("s")->is_number());
  EXPECT_TRUE(value->find("f")->is_number());
  EXPECT_EQ(value->find("missing"), nullptr);
  EXPECT_EQ(Value("text").find("s"), nullptr) << "not an object";
  EXPECT_EQ(Value(std::uint64_t{7}), Value(7)) << "small unsigned equals signed";
}

// The examples measured on the reader whose messages the data files' users expect.
TEST(JsonRead, MeasuredExamples) {
  const ErrorCase cases[] = {
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"empty object as a template", "{}", "missing field `name` at line 1 column 2"},
      {"name twice", R"({"name":"a","name":"b","body":"c"})",
       "duplicate field `name` at line 1 column 18"},
      {"array form too short", R"(["abcde"])",
       "invalid length 1, expected struct Template with 2 elements at line 1 column 9"},
      {"null name", R"({"name":null})",
       "invalid type: null, expected a string at line 1 column 12"},
      {"trailing comma", R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {"text after the record", R"({"name":"a","body":"b"}x)",
       "trailing characters at line 1 column 24"},
  };
  expect_read_errors<Template>(cases);
  EXPECT_EQ(error_of(json::read<std::vector<Template>>("")),
            "EOF while parsing a value at line 1 column 0");
}

TEST(JsonRead, RecordsInBothForms) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<Template> expected;
  };
  const Case cases[] = {
      {"empty list", "[]", {}},
      {"object form", R"([{"name":"a","body":"b"}])", {{"a", "b"}}},
      {"keys in any order", R"([{"body":"b","name":"a"}])", {{"a", "b"}}},
      {"array form", R"([["a","b"]])", {{"a", "b"}}},
      {"both forms mixed",
       "[\n  [\"a\", \"b\"],\n  {\"name\": \"c\", \"body\": \"d\"}\n]",
       {{"a", "b"}, {"c", "d"}}},
      {"unknown keys of any value, repeated",
       R"([{"x":[1,{"y":null}],"name":"a","x":2e5,)"
       R"("body":"b","z":{"q":[true,false,"s"]}}])",
       {{"a", "b"}}},
      {"unknown key nested beyond the limit",
       R"([{"x":)" + nested(300) + R"(,"name":"a","body":"b"}])",
       {{"a", "b"}}},
      {"unknown value escapes checked for form only",
       R"([{"x":"\udc00 \ud800\n \/","name":"a","body":"b"}])",
       {{"a", "b"}}},
      {"escaped key names match", R"([{"n\u0061me":"a","body":"b"}])", {{"a", "b"}}},
  };
  for (const Case& row : cases) {
    const Result<std::vector<Template>> list = json::read<std::vector<Template>>(row.input);
    ASSERT_TRUE(list) << row.name << ": " << list.error();
    EXPECT_EQ(*list, row.expected) << row.name;
  }
}

TEST(JsonRead, RecordFaults) {
  const ErrorCase cases[] = {
      {"array form one too many", R"(["a","b","c"])", "trailing characters at line 1 column 10"},
      {"array form trailing comma", R"(["a","b",])", "trailing comma at line 1 column 10"},
      {"array form empty", "[]",
       "invalid length 0, expected struct Template with 2 elements at line 1 column 2"},
      {"array form wrong type", R"(["a",2])",
       "invalid type: integer `2`, expected a string at line 1 column 6"},
      {"missing body", R"({"name":"a"})", "missing field `body` at line 1 column 12"},
      {"first missing in declaration order", R"({"body":"b"})",
       "missing field `name` at line 1 column 12"},
      {"missing field placed after the brace", "{\n  \"body\": \"b\"\n}",
       "missing field `name` at line 3 column 1"},
      {"body twice", R"({"name":"a","body":"b","body":"c"})",
       "duplicate field `body` at line 1 column 29"},
      {"duplicate placed after white space", R"({"name":"a","name"  :"b"})",
       "duplicate field `name` at line 1 column 20"},
      {"duplicate found before its bad value", R"({"name":"a","name":)",
       "duplicate field `name` at line 1 column 18"},
      {"integer name", R"({"name":12,"body":"b"})",
       "invalid type: integer `12`, expected a string at line 1 column 10"},
      {"negative name", R"({"name":-3})",
       "invalid type: integer `-3`, expected a string at line 1 column 10"},
      {"floating name", R"({"name":1.5})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 11"},
      {"floating name written as integer", R"({"name":1e3})",
       "invalid type: floating point `1000.0`, expected a string at line 1 column 11"},
      {"boolean name", R"({"name":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {"list as name", R"({"name":[1]})",
       "invalid type: sequence, expected a string at line 1 column 8"},
      {"object as name", R"({"name":{}})",
       "invalid type: map, expected a string at line 1 column 8"},
      {"string as record", R"("text")",
       "invalid type: string \"text\", expected struct Template at line 1 column 6"},
      {"string escaped as a debug print", R"("a\"b\\c\nd\te\r\u0000\u0001\u00e9")",
       R"(invalid type: string "a\"b\\c\nd\te\r\0\u{1}é", expected struct Template at line 1 column 35)"},
      {"number as record", "7",
       "invalid type: integer `7`, expected struct Template at line 1 column 1"},
      {"bad word as record", "nope", "expected ident at line 1 column 2"},
      {"bad byte as record", "?", "expected value at line 1 column 1"},
      {"unknown value with syntax error", R"({"x":[1,],"name":"a","body":"b"})",
       "expected value at line 1 column 9"},
      {"unknown value with trailing comma in object", R"({"x":{"a":1,},"name":"a"})",
       "key must be a string at line 1 column 13"},
      {"unknown value with control character", "{\"x\":\"a\tb\",\"name\":\"a\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"unknown value cut short", R"({"x":[1)", "EOF while parsing a list at line 1 column 7"},
      {"unknown value minus then end", R"({"x":-)", "invalid number at line 1 column 6"},
      {"unknown value bad escape", R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {"unknown value bad hex digit", R"({"x":"\u00g0"})", "invalid escape at line 1 column 11"},
      {"unknown value short hex escape", R"({"x":"\u00)",
       "EOF while parsing a string at line 1 column 10"},
      {"key not a string", R"({"name":"a",7:1})", "key must be a string at line 1 column 13"},
  };
  expect_read_errors<Template>(cases);
  const FaultCase others[] = {
      {"one field: the singular", error_of(json::read<Single>("[]")),
       "invalid length 0, expected struct Single with 1 element at line 1 column 2"},
      {"second record of a list",
       error_of(json::read<std::vector<Template>>(R"([{"name":"a","body":"b"},{}])")),
       "missing field `name` at line 1 column 27"},
      {"list given a record",
       error_of(json::read<std::vector<Template>>(R"({"name":"a","body":"b"})")),
       "invalid type: map, expected a sequence at line 1 column 0"},
      {"list with a trailing comma",
       error_of(json::read<std::vector<Template>>(R"([{"name":"a","body":"b"},])")),
       "trailing comma at line 1 column 26"},
  };
  for (const FaultCase& row : others) EXPECT_EQ(row.error, row.message) << row.name;
}

TEST(JsonRead, IntegersAreRangeChecked) {
  const ErrorCase cases[] = {
      {"minus one", R"({"count":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {"one past the top", R"({"count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {"floating", R"({"count":1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
      {"minus zero is floating", R"({"count":-0})",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 11"},
      {"string", R"({"count":"5"})",
       "invalid type: string \"5\", expected u32 at line 1 column 12"},
      {"null", R"({"count":null})", "invalid type: null, expected u32 at line 1 column 13"},
      {"optional given a number", R"({"count":1,"note":5})",
       "invalid type: integer `5`, expected a string at line 1 column 19"},
      {"array form needs the optional too", "[1]",
       "invalid length 1, expected struct Counts with 2 elements at line 1 column 3"},
  };
  expect_read_errors<Counts>(cases);

  const ErrorCase others[] = {
      {"below int64", "-9223372036854775809",
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20"},
      {"above int64", "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
  };
  expect_read_errors<std::int64_t>(others);

  const FaultCase typed[] = {
      {"u64 beyond 64 bits", error_of(json::read<std::uint64_t>("18446744073709551616")),
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"u64 below zero", error_of(json::read<std::uint64_t>("-1")),
       "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"i8 one past the top", error_of(json::read<std::int8_t>("128")),
       "invalid value: integer `128`, expected i8 at line 1 column 3"},
      {"i16 one below the bottom", error_of(json::read<std::int16_t>("-32769")),
       "invalid value: integer `-32769`, expected i16 at line 1 column 6"},
      {"i32 given a boolean", error_of(json::read<int>("true")),
       "invalid type: boolean `true`, expected i32 at line 1 column 4"},
      {"f64 given a string", error_of(json::read<double>("\"x\"")),
       "invalid type: string \"x\", expected f64 at line 1 column 3"},
      {"boolean given a number", error_of(json::read<bool>("1")),
       "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {"map given a list", error_of(json::read<std::map<std::string, int>>("[1]")),
       "invalid type: sequence, expected a map at line 1 column 0"},
      {"list given an object", error_of(json::read<std::vector<int>>("{\"a\":1}")),
       "invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const FaultCase& row : typed) EXPECT_EQ(row.error, row.message) << row.name;

  EXPECT_EQ(json::read<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(json::read<std::int64_t>("-9223372036854775808"),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(json::read<std::uint64_t>("18446744073709551615"),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(json::read<double>("3"), 3.0);
}

TEST(JsonRead, OptionalFields) {
  struct Case {
    const char* name;
    std::string input;
    std::uint32_t count;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {"absent", R"({"count":4})", 4, std::nullopt},
      {"null", R"({"note":null,"count":4})", 4, std::nullopt},
      {"given", R"({"count":4,"note":"n"})", 4, "n"},
      {"array form with null", "[4,null]", 4, std::nullopt},
      {"array form with text", "[4, \"n\"]", 4, "n"},
  };
  for (const Case& row : cases) {
    const Result<Counts> counts = json::read<Counts>(row.input);
    ASSERT_TRUE(counts) << row.name << ": " << counts.error();
    EXPECT_EQ(counts->count, row.count) << row.name;
    EXPECT_EQ(counts->note, row.note) << row.name;
  }
  EXPECT_EQ(error_of(json::read<Counts>(R"({"count":1,"note":null,"note":"x"})")),
            "duplicate field `note` at line 1 column 29")
      << "a null optional still counts as given";
}

TEST(JsonRead, EveryKindOfField) {
  const std::string text = R"({
    "flag": true, "offset": -12, "size": 18446744073709551615, "ratio": 0.25,
    "tags": ["a", "b"], "scores": {"z": 1, "a": 2, "z": 3},
    "extra": {"anything": [null, 1.5, "x"]},
    "nested": {"name": "n", "body": "b"}
  })";
  const Result<Mixed> mixed = json::read<Mixed>(text);
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_TRUE(mixed->flag);
  EXPECT_EQ(mixed->offset, -12);
  EXPECT_EQ(mixed->size, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(mixed->ratio, 0.25);
  EXPECT_EQ(mixed->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(mixed->scores, (std::map<std::string, int>{{"a", 2}, {"z", 3}}))
      << "a repeated map key: the last wins";
  EXPECT_EQ(mixed->extra,
            Value(Object{{"anything", Value(Array{Value(), Value(1.5), Value("x")})}}));
  EXPECT_EQ(mixed->nested, (Template{"n", "b"}));

  EXPECT_EQ(error_of(json::read<Mixed>(R"({"flag":"yes"})")),
            "invalid type: string \"yes\", expected a boolean at line 1 column 13");
  EXPECT_EQ(error_of(json::read<Mixed>(
                R"({"flag":true,"offset":1,"size":1,"ratio":1,"tags":[],"scores":{},)"
                R"("nested":null})")),
            "missing field `extra` at line 1 column 79")
      << "a json::Value field is required";
  EXPECT_EQ(error_of(json::read<Mixed>(R"({"nested":{"name":"n"}})")),
            "missing field `body` at line 1 column 22")
      << "a nested record's fault is placed after its own brace";
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "abc", "\"abc\""},
      {"double quote", "a\"b", R"("a\"b")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"tab", "a\tb", R"("a\tb")"},
      {"named controls", "\b\f\n\r", R"("\b\f\n\r")"},
      {"control 0x01", "\x01", R"("\u0001")"},
      {"control 0x1f", "\x1f", R"("\u001f")"},
      {"nul", std::string(1, '\0'), R"("\u0000")"},
      {"delete is not escaped", "\x7f", "\"\x7f\""},
      {"slash is not escaped", "a/b", "\"a/b\""},
      {"non-ASCII letter", "é", "\"é\""},
      {"emoji", "😀", "\"😀\""},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(json::quote(row.text), row.written) << row.name;
    EXPECT_EQ(json::to_compact(row.text), row.written) << row.name;
    EXPECT_EQ(json::read<std::string>(row.written), row.text) << row.name << " reads back";
  }
}

TEST(JsonWrite, Numbers) {
  struct Case {
    const char* name;
    Value value;
    std::string written;
  };
  const Case cases[] = {
      {"zero", Value(0.0), "0.0"},
      {"minus zero", Value(-0.0), "-0.0"},
      {"one and a half", Value(1.5), "1.5"},
      {"whole float", Value(100.0), "100.0"},
      {"tenth", Value(0.1), "0.1"},
      {"thousandth", Value(0.001), "0.001"},
      {"small with exponent", Value(1e-7), "1e-7"},
      {"large with exponent", Value(1e300), "1e300"},
      {"digits with exponent", Value(1.5e300), "1.5e300"},
      {"sixteen digits before the point", Value(1e15), "1000000000000000.0"},
      {"seventeen digits take an exponent", Value(1e16), "1e16"},
      {"negative", Value(-2.75), "-2.75"},
      {"smallest subnormal", Value(5e-324), "5e-324"},
      {"not a number", Value(std::nan("")), "null"},
      {"infinity", Value(std::numeric_limits<double>::infinity()), "null"},
      {"integer", Value(42), "42"},
      {"negative integer", Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"unsigned integer", Value(std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(json::to_compact(row.value), row.written) << row.name;
  }
}

TEST(JsonWrite, Layout) {
  const std::vector<Template> two = {{"a", "b"}, {"c", "d\ne"}};
  struct Case {
    const char* name;
    std::string written;
    std::string expected;
  };
  const Case cases[] = {
      {"empty list pretty", json::to_pretty(std::vector<Template>{}), "[]"},
      {"empty list compact", json::to_compact(std::vector<Template>{}), "[]"},
      {"empty object pretty", json::to_pretty(Value(Object{})), "{}"},
      {"empty map pretty", json::to_pretty(std::map<std::string, std::string>{}), "{}"},
      {"empty inside list", json::to_pretty(Value(Array{Value(Array{}), Value(Object{})})),
       "[\n  [],\n  {}\n]"},
      {"records pretty", json::to_pretty(two),
       "[\n  {\n    \"name\": \"a\",\n    \"body\": \"b\"\n  },\n  {\n    \"name\": \"c\",\n"
       "    \"body\": \"d\\ne\"\n  }\n]"},
      {"records compact", json::to_compact(two),
       R"([{"name":"a","body":"b"},{"name":"c","body":"d\ne"}])"},
      {"sorted map in byte order",
       json::to_pretty(std::map<std::string, std::string>{
           {"b", "1"}, {"a", "2"}, {"B", "3"}, {"é", "4"}, {"z", "5"}}),
       "{\n  \"B\": \"3\",\n  \"a\": \"2\",\n  \"b\": \"1\",\n  \"z\": \"5\",\n  \"é\": \"4\"\n}"},
      {"value members in their order",
       json::to_compact(Value(Object{{"z", Value(1)}, {"a", Value(Array{Value(true)})}})),
       R"({"z":1,"a":[true]})"},
      {"deep value pretty",
       json::to_pretty(Value(Object{{"k", Value(Array{Value(Object{{"x", Value()}})})}})),
       "{\n  \"k\": [\n    {\n      \"x\": null\n    }\n  ]\n}"},
      {"optional none is null", json::to_compact(Counts{3, std::nullopt}),
       R"({"count":3,"note":null})"},
      {"optional given", json::to_compact(Counts{3, "n"}), R"({"count":3,"note":"n"})"},
      {"every kind of field",
       json::to_compact(Mixed{true,
                              -1,
                              2,
                              0.5,
                              {"t"},
                              {{"b", 1}, {"a", 2}},
                              Value(Array{Value(), Value("v")}),
                              Template{"n", "b"}}),
       R"({"flag":true,"offset":-1,"size":2,"ratio":0.5,"tags":["t"],"scores":{"a":2,"b":1},)"
       R"("extra":[null,"v"],"nested":{"name":"n","body":"b"}})"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(row.written, row.expected) << row.name;
  }
}

TEST(JsonRoundTrip, WrittenValuesReadBackEqual) {
  const Value values[] = {
      Value(),
      Value(Array{}),
      Value(Object{{"", Value("")}}),
      Value(Object{{"name", Value("tab\there \"quoted\" \\ é 😀 \x01")},
                   {"list", Value(Array{Value(1), Value(-2), Value(0.1), Value(1e-300),
                                        Value(2.5e200), Value(-0.0), Value(false)})},
                   {"same", Value(1)},
                   {"same", Value(Object{{"deep", Value(Array{Value(Array{Value()})})}})}}),
      Value(std::numeric_limits<std::uint64_t>::max()),
      Value(123456789.123456789),
      Value(std::numeric_limits<double>::max()),
      Value(std::numeric_limits<double>::denorm_min()),
  };
  for (const Value& value : values) {
    for (const std::string& text : {json::to_pretty(value), json::to_compact(value)}) {
      const Result<Value> again = json::parse(text);
      ASSERT_TRUE(again) << text << ": " << again.error();
      EXPECT_EQ(*again, value) << text;
      EXPECT_EQ(json::to_compact(*again), json::to_compact(value)) << text;
    }
  }

  const std::vector<Template> list = {{"Letter", "Dear {name},\n\nThanks.\t\"Me\""}, {"é", ""}};
  for (const std::string& text : {json::to_pretty(list), json::to_compact(list)}) {
    EXPECT_EQ(json::read<std::vector<Template>>(text), list) << text;
  }
}

}  // namespace
