/*
 * Tests the platform JSON reader and writer. ParseJson turns text into a JsonValue tree, or into
 * no value. It keeps member order, duplicate names and the source text of numbers, and counts
 * values against a bound before building them. ParseJsonAnswer and BoundedItems turn oversized
 * answers into EConversionError, with the messages the logs show. The Try/Get helpers read members
 * by kind, WriteJson writes a built tree in member order, ParseISO8601 converts dated offsets to
 * UTC, and FreeJsonArrayObjs empties a list of shared objects.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "platform/json_helpers.h"
#include "platform/json_writer.h"

namespace zv {
namespace {

// The list covers blank text, trailing commas, single quotes, a leading zero, numbers missing
// digits, cut-off literals, an unterminated string, a raw tab inside a string, an unknown escape,
// content after the value, a missing colon, and NaN.
TEST(PlatformJson, RejectsWhatIsNotJson) {
  for (const char* text :
       {"",         "   ",     "{",     "[1,]",      "{\"a\":1,}",    "{'a':1}", "01",
        "1.",       ".5",      "-",     "1e",        "tru",           "nul",     "\"abc",
        "\"a\tb\"", "\"\\x\"", "[1] 2", "{\"a\" 1}", "<html></html>", "NaN"}) {
    EXPECT_FALSE(ParseJson(text).has_value()) << text;
  }
  // Nesting depth is bounded somewhere between 500 and 600 levels; the 500-deep text holds 500
  // values, well within the value bound.
  EXPECT_FALSE(ParseJson(std::string(600, '[') + std::string(600, ']')).has_value());
  EXPECT_TRUE(ParseJson(std::string(500, '[') + std::string(500, ']')).has_value());
}

// The bound on what one parse builds: counted before anything is built, told apart from a
// text that is not JSON.
TEST(PlatformJson, AParseBuildsAtMostItsBoundOfValues) {
  // With a bound of 5: an object counts once and each member value once, and names do not count.
  // So {"a":1,"b":[2,"x"]} is 1+1+1+2 = 5 values and parses, while five nested objects plus the 1
  // make 6 and fail.
  struct Case {
    const char* text;
    bool parsed;
    bool too_many;
  };
  const std::vector<Case> cases = {
      {"[1,2,3,4]", true, false},               // the array and four numbers: five
      {R"({"a":1,"b":[2,"x"]})", true, false},  // members count by their values
      {"[1,2,3,4,5]", false, true},
      {R"([{},{},{},{},{}])", false, true},
      {R"({"a":{"b":{"c":{"d":{"e":1}}}}})", false, true},
      {"[1,2", false, false},       // not JSON, and within the bound
      {"[1,2,3,4,5", false, true},  // the count passes the bound first
  };
  for (const Case& c : cases) {
    // The flag starts at the opposite of the expected value, which proves ParseJson writes it in
    // both directions rather than only setting it.
    bool too_many = !c.too_many;
    EXPECT_EQ(ParseJson(c.text, 5, &too_many).has_value(), c.parsed) << c.text;
    EXPECT_EQ(too_many, c.too_many) << c.text;
  }
  // Lists reserved at their final size hold what a grown list would.
  const std::optional<JsonValue> v = ParseJson(R"({"a":[1,[],{"b":"c"}],"d":{}})", 9, nullptr);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Members().size(), 2u);
  EXPECT_EQ(v->Find("a")->Items().size(), 3u);
  EXPECT_EQ(v->Find("a")->Items()[2].Find("b")->Text(), "c");
  EXPECT_EQ(v->Find("d")->Count(), 0u);
}

TEST(PlatformJson, AnAnswerOverTheBoundIsAClearErrorAndAListOverItsLengthToo) {
  // "[0" plus kJsonMaxValues - 2 more zeros gives kJsonMaxValues - 1 numbers and the array:
  // exactly kJsonMaxValues values, the most one parse accepts.
  std::string at_bound = "[0";
  for (size_t i = 2; i < kJsonMaxValues; ++i) at_bound += ",0";
  at_bound += "]";
  const std::optional<JsonValue> full = ParseJsonAnswer(at_bound, "list");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->Items().size(), kJsonMaxValues - 1);
  // One more zero passes the bound; ParseJson only returns no value, while ParseJsonAnswer throws
  // with the caller's label as the message prefix.
  EXPECT_FALSE(ParseJson(at_bound.substr(0, at_bound.size() - 1) + ",0]").has_value());
  try {
    ParseJsonAnswer(at_bound.substr(0, at_bound.size() - 1) + ",0]", "resend request list");
    ADD_FAILURE() << "no error";
  } catch (const EConversionError& e) {
    EXPECT_STREQ(e.what(),
                 "resend request list: more than 1000000 JSON values, far more than any real "
                 "answer holds");
  }
  // Not JSON stays no value.
  EXPECT_FALSE(ParseJsonAnswer("<html>", "list").has_value());

  // BoundedItems returns the items when their count is at most the limit. Three entries against a
  // limit of 2 throw, naming both numbers, and a value that is no array throws too.
  const JsonValue three = *ParseJson("[{},{},{}]");
  EXPECT_EQ(BoundedItems(three, 3, "list").size(), 3u);
  try {
    BoundedItems(three, 2, "resend request list MOVIMIENTOS");
    ADD_FAILURE() << "no error";
  } catch (const EConversionError& e) {
    EXPECT_STREQ(e.what(),
                 "resend request list MOVIMIENTOS: 3 entries, more than the 2 one answer may hold");
  }
  EXPECT_THROW(BoundedItems(*ParseJson("{}"), 2, "list"), EConversionError);
}

TEST(PlatformJson, NumbersKeepTheirText) {
  // -0, the trailing zero of 1.50, the exponent form and a 23-digit integer beyond any 64-bit type
  // all come back as written, so no conversion through double takes place.
  auto v = ParseJson(R"({"a":123,"b":-0,"c":1.50,"d":1E+2,"e":12345678901234567890123,"f":0.1})");
  ASSERT_TRUE(v);
  std::string text;
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"a", "123"}, {"b", "-0"}, {"c", "1.50"}, {"d", "1E+2"}, {"e", "12345678901234567890123"},
      {"f", "0.1"}};
  for (const auto& [name, digits] : expected) {
    ASSERT_TRUE(TryGetText(*v, name, text)) << name;
    EXPECT_EQ(text, digits) << name;
  }
}

TEST(PlatformJson, StringsAreUnescapedToUtf8) {
  auto v = ParseJson(
      "\xEF\xBB\xBF"
      R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e7\u00C3", "\ud83d\ude00",
                     "\udc00x", "caf)"
      "\xC3\xA9"
      R"("])");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->Count(), 5u);
  EXPECT_EQ(v->Items()[0].Text(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(v->Items()[1].Text(), "\xC3\xA7\xC3\x83");
  EXPECT_EQ(v->Items()[2].Text(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(v->Items()[3].Text(), "\xEF\xBF\xBDx");  // a lone surrogate cannot be written
  EXPECT_EQ(v->Items()[4].Text(), "caf\xC3\xA9");
}

// All three members stay in Members, duplicates included, but a lookup by name returns the first,
// so "z" reads 1 and not 3.
TEST(PlatformJson, MembersKeepTheirOrderAndTheFirstOfTwoNamesWins) {
  auto v = ParseJson(R"({"z":1,"a":2,"z":3})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->Members().size(), 3u);
  EXPECT_EQ(v->Members()[0].name, "z");
  EXPECT_EQ(v->Members()[1].name, "a");
  EXPECT_EQ(GetText(*v, "z"), "1");
}

TEST(PlatformJson, TryGetAnswersByKind) {
  auto v = ParseJson(
      R"({"n":17,"s":"x","t":true,"f":false,"z":null,"o":{"k":1},"a":[1],"e":[],"eo":{}})");
  ASSERT_TRUE(v);
  std::string text = "unchanged";
  const JsonValue* found = nullptr;

  struct TextCase {
    const char* name;
    bool found;
    const char* text;
  };
  // Text is read from numbers, strings, booleans and null, with null giving empty text. Objects,
  // arrays, absent names and a name in the wrong case ("N" for "n") fail.
  for (const TextCase& c : std::vector<TextCase>{{"n", true, "17"},
                                                 {"s", true, "x"},
                                                 {"t", true, "true"},
                                                 {"f", true, "false"},
                                                 {"z", true, ""},
                                                 {"o", false, ""},
                                                 {"a", false, ""},
                                                 {"missing", false, ""},
                                                 {"N", false, ""}}) {
    text = "unchanged";
    EXPECT_EQ(TryGetText(*v, c.name, text), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(text, c.text) << c.name;
    }
  }

  // Empty containers still count as found; only the kind matters.
  EXPECT_TRUE(TryGetArray(*v, "a", found));
  EXPECT_EQ(found, v->Find("a"));
  EXPECT_TRUE(TryGetArray(*v, "e", found));
  for (const char* name : {"n", "s", "z", "o", "missing"}) {
    EXPECT_FALSE(TryGetArray(*v, name, found)) << name;
  }
  EXPECT_TRUE(TryGetObject(*v, "o", found));
  EXPECT_EQ(GetText(*found, "k"), "1");
  EXPECT_TRUE(TryGetObject(*v, "eo", found));
  for (const char* name : {"n", "s", "z", "a", "missing"}) {
    EXPECT_FALSE(TryGetObject(*v, name, found)) << name;
  }

  // A lookup on something that is no object finds nothing.
  EXPECT_FALSE(TryGetText(*ParseJson("[1]"), "0", text));
}

// A missing member raises EJSONException "Value '<name>' not found". A wrong kind raises
// EConversionError "Cannot read JSON <kind> as <target>". Month 13 is a conversion error, while an
// absent date member is a lookup error.
TEST(PlatformJson, GetRaisesWithTheMessagesTheLogsShow) {
  auto v = ParseJson(R"({"o":{},"a":[],"n":5,"d":"2024-13-01"})");
  ASSERT_TRUE(v);
  try {
    GetText(*v, "tipo");
    FAIL();
  } catch (const EJSONException& e) {
    EXPECT_STREQ(e.what(), "Value 'tipo' not found");
  }
  try {
    GetText(*v, "o");
    FAIL();
  } catch (const EConversionError& e) {
    EXPECT_STREQ(e.what(), "Cannot read JSON object as text");
  }
  try {
    GetDate(*v, "n");
    FAIL();
  } catch (const EConversionError& e) {
    EXPECT_STREQ(e.what(), "Cannot read JSON number as date");
  }
  EXPECT_THROW(GetDate(*v, "d"), EConversionError);
  EXPECT_THROW(GetDate(*v, "fecha"), EJSONException);
  try {
    AsObject(*v->Find("a"));
    FAIL();
  } catch (const EConversionError& e) {
    EXPECT_STREQ(e.what(), "Cannot read JSON array as object");
  }
}

// The service's own JSON (the -STATUS -JSON report): built a member at a time, written in
// the order built, always valid JSON even from text that is not UTF-8, and read back whole.
TEST(PlatformJson, AValueBuiltByMembersIsWrittenInOrderAndReadsBack) {
  JsonValue j = JsonValue::Object();
  j["next_job"] = JsonValue::Null();
  // Indexing an object by a new name creates the member, so "store" comes into being as an object
  // here.
  j["store"]["path"] = JsonValue::String("C:/Loja/\"dados\".fdb");
  j["store"]["connected"] = JsonValue::Boolean(false);
  j["next_job"] = JsonValue::String("EnviarVendasZentrovia");  // set again: keeps its place
  // errors refers into j, so what it appends lands in the tree's "last_errors".
  JsonValue& errors = j["last_errors"] = JsonValue::Array();
  errors.Append(JsonValue::Integer(-7));
  errors.Append(JsonValue::String("Servi\xe7o\ttravado"));  // a Windows-1252 byte, a tab
  j["empty"] = JsonValue::Object();

  const std::string compact = WriteJson(j);
  // The 0xE7 byte, not valid UTF-8, becomes U+FFFD (EF BF BD); the tab is escaped; "/" and the
  // path's quotes come out as JSON requires, with slashes left unescaped.
  EXPECT_EQ(compact,
            "{\"next_job\":\"EnviarVendasZentrovia\","
            "\"store\":{\"path\":\"C:/Loja/\\\"dados\\\".fdb\",\"connected\":false},"
            "\"last_errors\":[-7,\"Servi\xef\xbf\xbdo\\ttravado\"],\"empty\":{}}");
  // The second argument is the indent width: each member sits on its own line, with ": " between
  // name and value.
  EXPECT_EQ(WriteJson(j["store"], 2),
            "{\n  \"path\": \"C:/Loja/\\\"dados\\\".fdb\",\n  \"connected\": false\n}");

  // The indented form parses back into the same tree, shown by writing it compactly once more.
  const std::optional<JsonValue> back = ParseJson(WriteJson(j, 2));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(WriteJson(*back), compact);
}

TEST(PlatformJson, DatesInIso8601) {
  struct Case {
    const char* text;
    DateTime expected;
  };
  // Seconds keep at most six fractional digits, so .123456789 becomes 123456. Offsets are accepted
  // as Z, ±hh:mm, ±hhmm and ±hh, and the result is UTC: 22:00 at -03:00 is 01:00 the next day.
  const std::vector<Case> cases = {
      {"2024-01-31", DateTime::FromParts(2024, 1, 31)},
      {"2024-01-31T10:20", DateTime::FromParts(2024, 1, 31, 10, 20)},
      {"2024-01-31T10:20:30", DateTime::FromParts(2024, 1, 31, 10, 20, 30)},
      {"2024-01-31T10:20:30.5", DateTime::FromParts(2024, 1, 31, 10, 20, 30, 500000)},
      {"2024-01-31T10:20:30.123456789", DateTime::FromParts(2024, 1, 31, 10, 20, 30, 123456)},
      {"2024-01-31T10:20:30Z", DateTime::FromParts(2024, 1, 31, 10, 20, 30)},
      {"2024-01-31T22:00:00-03:00", DateTime::FromParts(2024, 2, 1, 1, 0, 0)},
      {"2024-01-31T01:00:00+0200", DateTime::FromParts(2024, 1, 30, 23, 0, 0)},
      {"2024-01-31T01:00:00.000+02", DateTime::FromParts(2024, 1, 30, 23, 0, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseISO8601(c.text), c.expected) << c.text;
  }
  // A one-digit month, February 30, hour 25, a dangling T or dot, a one-digit offset and trailing
  // text are all rejected.
  for (const char* bad : {"", "31/01/2024", "2024-1-31", "2024-02-30", "2024-01-31T",
                          "2024-01-31T25:00", "2024-01-31T10:20:30.", "2024-01-31T10:20:30+3",
                          "2024-01-31 x", "2024-01-31T10:20:30Zjunk"}) {
    EXPECT_THROW(ParseISO8601(bad), EConversionError) << bad;
  }
}

TEST(PlatformJson, FreeJsonArrayObjsReleasesInOrderAndEmptiesTheList) {
  // Each object notes, as it is released, which of the list's objects are still alive
  // ('+') and which are gone ('-'): one at a time, first to last, none kept by the list.
  struct Tracked {
    std::vector<std::string>* log;
    const std::vector<std::weak_ptr<Tracked>>* all;
    ~Tracked() {
      std::string alive;
      // A weak pointer expires as soon as its object's last owner lets go, so an object sees
      // itself as '-' in its own destructor.
      for (const auto& w : *all) alive += w.expired() ? '-' : '+';
      log->push_back(alive);
    }
  };
  std::vector<std::string> log;
  std::vector<std::weak_ptr<Tracked>> all;
  std::vector<std::shared_ptr<Tracked>> list;
  for (int i = 0; i < 3; ++i) {
    // all holds only weak pointers, so list alone keeps each object alive.
    list.push_back(std::shared_ptr<Tracked>(new Tracked{&log, &all}));
    all.push_back(list.back());
  }
  ASSERT_TRUE(log.empty());
  FreeJsonArrayObjs(list);
  // "-++" then "--+" shows each object is destroyed before the next is released; the list holds
  // none back to the end.
  EXPECT_EQ(log, (std::vector<std::string>{"-++", "--+", "---"}));
  EXPECT_TRUE(list.empty());

  // A JSON tree in the list is released with it: nothing else holds it afterwards.
  auto tree = std::make_shared<JsonValue>(JsonValue::Object());
  // Once the list is emptied, the weak pointer proves no other owner of the tree is left.
  std::weak_ptr<JsonValue> seen = tree;
  std::vector<std::shared_ptr<JsonValue>> trees{std::move(tree)};
  FreeJsonArrayObjs(trees);
  EXPECT_TRUE(seen.expired());
  EXPECT_TRUE(trees.empty());
}

}  // namespace
}  // namespace zv
