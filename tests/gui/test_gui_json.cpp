// JSON text readers and builders: one table per reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gui_json.h"
#include "i18n.h"

using namespace lumra_gui;

namespace {

// A NaN compares unequal to itself, so rows that expect one are checked through same(), not a
// plain ==.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Two NaNs match whatever their sign or payload, and 0 matches -0. Where those differences matter,
// the tests look at the bits or at std::signbit as well.
bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

TEST(JsonGetString, Table) {
  struct Case {
    const char* json;
    const char* key;
    std::string want;
  } cases[] = {
      {R"({"s":"a\"b\\c\u00e9\n"})", "s", std::string("a\"b\\cu00e9\n")},
      {R"({"s":null})", "s", ""},
      {R"({"s":""})", "s", ""},
      {R"({"t":1})", "s", ""},
      {"{\"n\":12 }", "n", "12"},
      {"{\"n\":12\n}", "n", "12\n"},
      {R"({"o":{"a":1,"b":2}})", "o", "{\"a\":1"},
      {R"({"b": true})", "b", "true"},
      {R"({"b":"false"})", "b", "false"},
      {"{\"b\":\ntrue}", "b", "\ntrue"},
      {R"({"x" :1})", "x", ""},
      {R"({"s":"unclosed)", "s", "unclosed"},
      {"{\"s\":\"tab\\t\\/\"}", "s", "tab\t/"},
      {R"({"e":1.5e-3,"f":2})", "e", "1.5e-3"},
      {R"({"s":"中文"})", "s", "中文"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_get_string(c.json, c.key), c.want) << c.json;
}

// The first "ok" in the text wins at whatever depth, so the inner false beats the outer true. A
// space before the colon hides the key and leaves the default. The quoted "true" row passes false
// as default, which shows that the value was really read.
TEST(JsonGetBool, FirstOccurrenceAndDefaults) {
  struct Case {
    const char* json;
    bool def;
    bool want;
  } cases[] = {
      {R"({"inner":{"ok":false},"ok":true})", true, false},
      {R"({"ok" :false})", true, true},
      {"{\"ok\":\ntrue}", false, false},
      {R"({"ok":"true"})", false, true},
      {R"({"ok":1})", false, false},
      {R"({"ok":null})", true, true},
      {R"({})", true, true},
  };
  for (const Case& c : cases) EXPECT_EQ(json_get_bool(c.json, "ok", c.def), c.want) << c.json;
}

// Bare null and quoted "NaN" or "Infinity" give NaN, while a bare -Infinity keeps its value. Other
// quoted text is converted as a number, so "abc" becomes 0 and holds its place in the array. A
// bare token that is no number ends the array: [1, x, 2] yields just 1. A newline is accepted
// before a bare number but ends the array before a quoted one.
TEST(JsonGetFloatArray, Table) {
  struct Case {
    const char* json;
    std::vector<float> want;
  } cases[] = {
      {R"({"a":[1, null, "NaN", "Infinity", -Infinity, "2.5", "abc", 3]})",
       {1, kNaN, kNaN, kNaN, -kInf, 2.5f, 0, 3}},
      {R"({"a":[1, x, 2]})", {1}},
      {"{\"a\":[1,\n2,\t3]}", {1, 2, 3}},
      {"{\"a\":[1,\n\"2\"]}", {1}},
      {R"({"a":[]})", {}},
      {R"({"b":[1]})", {}},
  };
  for (const Case& c : cases) {
    std::vector<float> got = json_get_float_array(c.json, "a");
    // A size mismatch has to leave the test here, because the loop below indexes want by the size
    // of got.
    ASSERT_EQ(got.size(), c.want.size()) << c.json;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(got[i], c.want[i])) << c.json << " #" << i;
  }
  // A key whose value is no array reads the next array of the reply.
  std::vector<float> next = json_get_float_array(R"({"x":null,"y":[1, 2]})", "x");
  EXPECT_EQ(next, (std::vector<float>{1, 2}));
  // Readers produce the one quiet NaN bit pattern.
  float n = json_get_float_array(R"({"a":[null]})", "a").at(0);
  // The bits are copied out because isnan would accept any sign or payload.
  uint32_t bits;
  std::memcpy(&bits, &n, sizeof bits);
  EXPECT_EQ(bits, 0x7FC00000u);
}

// Every number form strtof takes, in an array and at the reader's core: the
// value and the end strtof / strtod give, whichever path converts it.
TEST(ReadNumber, EveryFormAsStrtof) {
  // The tokens cover rounding, range and syntax edges. 16777217 is 2^24 + 1, halfway between two
  // floats, and rounds to the even 16777216; 1e39 is infinite as a float but finite as a double;
  // 7e-46 is just under half the smallest float and becomes 0. Cut-off forms such as "1e" or "0x"
  // are read as far as they make a number, with the end left on the e or the x.
  const char* const tokens[] = {
      "0", "-0", "1", "-1", "12", "3.25", "-3.25", "1.", ".5", "-.5", "00012.5", "1e5", "1E5", "1e+5", "2.5e-3",
      "1e", "1e+", "1e-", "1.5E", "0.1", "0.30000000000000004", "0.12345678901234566", "-1.4142135623730951",
      "16777217", "16777216.000000001", "3.4028235e38", "3.4028236e38", "1e39", "-1e39", "1e309", "1e-38",
      "1.4e-45", "7e-46", "1e-46", "1e-50", "2.2250738585072014e-308", "4.9e-324", "1e-400",
      "123456789012345678901234567890", "0.000000000000000000000000000000000000000000001",
      " 1.5", "\t2", "\n3", "  -4", "+1", "+.5", "+inf", "-+1", "0x10", "0X1p3", "-0x1.8p1", "0x", "0xg",
      "inf", "INF", "-inf", "infinity", "-Infinity", "InFiNiTy", "nan", "NaN", "-nan", "nan(1)", "NAN(abc)",
      "Infinity", "x", "-", ".", "-.", "e5", "", "1x", "1..2", "1.2.3", "--1"};
  for (const char* t : tokens) {
    // A tail can change what is parsed, not just what follows: "0" with "x" becomes a hex prefix
    // without digits, and the empty token with " 7" is the number 7. The expected value is
    // therefore taken from the joined text.
    for (const char* tail : {"", ",", "]", " 7", "x"}) {
      const std::string text = std::string(t) + tail;
      const char* p = text.c_str();
      char* want_end = nullptr;
      const float want = std::strtof(p, &want_end);
      // No token has the value -99, so finding it afterwards proves that read_number left the
      // output alone when there was no number.
      float got = -99;
      const char* end = read_number(p, p + text.size(), got);
      // strtof sets its end to the start when it converts nothing, so read_number must return p in
      // that case.
      EXPECT_EQ(end, want_end) << '"' << text << '"';
      if (want_end != p) EXPECT_TRUE(same(got, want)) << '"' << text << "\" " << got << " vs " << want;
      else EXPECT_EQ(got, -99) << '"' << text << '"';
      char* want_end_d = nullptr;
      const double want_d = std::strtod(p, &want_end_d);
      double got_d = -99;
      EXPECT_EQ(read_number(p, p + text.size(), got_d), want_end_d) << '"' << text << '"';
      // Without a conversion there is no value or sign to compare.
      if (want_end_d == p) continue;
      EXPECT_TRUE((std::isnan(got_d) && std::isnan(want_d)) || got_d == want_d) << '"' << text << '"';
      // The comparison above takes -0 and 0 as equal, so a lost minus sign on "-0" would only show
      // here.
      EXPECT_EQ(std::signbit(got_d), std::signbit(want_d)) << '"' << text << '"';
      EXPECT_EQ(std::signbit(got), std::signbit(want)) << '"' << text << '"';
    }
    // In an array (after a comma: leading blanks there are the reader's, not strtof's).
    const std::string json = std::string("{\"a\":[9,") + t + ", 8]}";
    char* stop = nullptr;
    const float want = std::strtof(t, &stop);
    std::vector<float> got = json_get_float_array(json, "a");
    ASSERT_GE(got.size(), 1u) << json;
    if (stop == t || *t == '\0') continue;  // no number: the array ends there (or the blank is skipped)
    // Element 0 is the leading 9 and element 1 the token. The size is only a lower bound because a
    // token may be read in part: "1..2" gives 1, and the text left over decides whether the 8 is
    // still reached.
    ASSERT_GE(got.size(), 2u) << json;
    EXPECT_TRUE(same(got[1], want)) << json;
  }
}

// Elements that are not strings are skipped, so 1 and null leave no gap. An escape merely loses
// its backslash here: \n gives the letter n, where json_get_string gives a newline. A line break
// between elements ends the array.
TEST(JsonGetStringArray, Table) {
  struct Case {
    const char* json;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"a":["a", "b"]})", {"a", "b"}},
      {"{\"a\":[\"a\",\r\n\"b\"]}", {"a"}},
      {R"({"a":[1, "a", null, "b"]})", {"a", "b"}},
      {R"({"a":["x\"y", "b\\c", "n\n"]})", {"x\"y", "b\\c", "nn"}},
      {R"({"a":["", "e"]})", {"", "e"}},
      {R"({"a":null})", {}},
  };
  for (const Case& c : cases) {
    // The old entry must disappear in each row, even when the value is null: the reader replaces
    // the contents and does not append.
    std::vector<std::string> out{"stale"};
    json_get_string_array(c.json, "a", out);
    EXPECT_EQ(out, c.want) << c.json;
  }
  EXPECT_EQ(json_tags_csv(R"({"t":["x", "y"]})", "t"), "x,y");
  EXPECT_EQ(json_tags_csv(R"({"t":[]})", "t"), "");
}

// Each element is the raw text of one object, found by matching braces. Braces inside a string do
// not count, and an escaped quote does not close the string. CR and LF may separate objects, but a
// tab ends the list, and an object left open at the end of the text is dropped.
TEST(JsonGetObjectArray, BracesInsideStringsAndStops) {
  struct Case {
    const char* json;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"o":[{"s":"}{"}, {"n":{"m":1}}]})", {R"({"s":"}{"})", R"({"n":{"m":1}})"}},
      {"{\"o\":[{\"a\":1},\r\n{\"b\":2}]}", {R"({"a":1})", R"({"b":2})"}},
      {"{\"o\":[{\"a\":1},\t{\"b\":2}]}", {R"({"a":1})"}},
      {R"({"o":[{"a":"\"}"}]})", {R"({"a":"\"}"})"}},
      {R"({"o":[{"a":1}, {"b":2)", {R"({"a":1})"}},
      {R"({"o":[]})", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out{"stale"};
    json_get_object_array(c.json, "o", out);
    EXPECT_EQ(out, c.want) << c.json;
  }
}

// Components that are missing become 1, so [0.5, 0.25] turns into 0.5, 0.25, 1, 1 and an empty
// entry into four ones. A fifth component is ignored.
TEST(JsonGetRgbaArray, DefaultsAndExtraComponents) {
  std::vector<std::array<float, 4>> out;
  json_get_rgba_array(R"({"c":[[0.5, 0.25], [], [1, 2, 3, 4, 5]]})", "c", out);
  std::vector<std::array<float, 4>> want{{0.5f, 0.25f, 1, 1}, {1, 1, 1, 1}, {1, 2, 3, 4}};
  EXPECT_EQ(out, want);
}

// A segment needs three points, so the second one, with two, is left out whole. The indexes are
// segment, point, coordinate.
TEST(JsonGetBezier, IncompleteSegmentDropped) {
  std::vector<std::array<std::array<float, 2>, 3>> out;
  json_get_bezier_control_points(R"({"p":[[[0, 1], [2, 3], [4, 5]], [[6, 7], [8, 9]]]})", "p", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0][0][0], 0);
  EXPECT_EQ(out[0][2][1], 5);
}

// The input is the array itself, with no key to look up. An empty string counts as an entry, an
// unclosed one is dropped, and the second call replaces what the first left in out.
TEST(ParseRefKeys, RunsIncludingEmpty) {
  std::vector<std::string> out;
  parse_ref_keys_array(R"(["k1", "k2", ""])", out);
  EXPECT_EQ(out, (std::vector<std::string>{"k1", "k2", ""}));
  parse_ref_keys_array(R"(["k1", "open)", out);
  EXPECT_EQ(out, (std::vector<std::string>{"k1"}));
}

// Values after the fourth are ignored; with fewer than four the result is empty, not partly
// filled.
TEST(JsonGetRoi, NeedsFourValues) {
  EXPECT_EQ(json_get_roi(R"({"roi_um":[0, 1, 2, 3, 4]})"), (std::vector<float>{0, 1, 2, 3}));
  EXPECT_TRUE(json_get_roi(R"({"roi_um":[0, 1, 2]})").empty());
}

TEST(JsonEscapeStr, Table) {
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {nullptr, "\"\""},
      {"a\"b\t", "\"a\\\"b\\t\""},
      {"back\\slash\nline\r", "\"back\\\\slash\\nline\\r\""},
      {"\x01\x1f", "\"\\u0001\\u001f\""},
      {"中µ", "\"中µ\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_escape_str(c.in), c.want);
}

// Nine significant digits are enough to restore any float, hence 0.550000012 for 0.55f. JSON has
// no literal for NaN or infinity, so these are written as quoted strings.
TEST(JsonNumOrNan, Table) {
  struct Case {
    float in;
    const char* want;
  } cases[] = {
      {kNaN, "\"NaN\""},        {-kNaN, "\"NaN\""},     {0.55f, "0.550000012"},
      {0.1f, "0.100000001"},    {20.0f, "20"},          {1e10f, "1e+10"},
      {-0.0f, "-0"},            {kInf, "\"Infinity\""}, {-kInf, "\"-Infinity\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_num_or_nan(c.in), c.want);
  // What the builder writes, the float reader reads back.
  std::string arr = "{\"a\":[" + json_num_or_nan(kInf) + ", " + json_num_or_nan(0.1f) + "]}";
  // Only the count is compared: the float reader turns a quoted "Infinity" into NaN.
  EXPECT_EQ(json_get_float_array(arr, "a").size(), 2u);
}

// A known kind is looked up under "kind." plus its name, so geometry, absent from this bundle,
// comes back as the full key. An unknown kind, including one in different case, is returned
// without the prefix.
TEST(KindZh, OnlyExactKinds) {
  i18n_load_bundle(R"({"kind.material":"材料","kind.films":"膜系"})");
  EXPECT_EQ(kind_zh("material"), "材料");
  EXPECT_EQ(kind_zh("films"), "膜系");
  EXPECT_EQ(kind_zh("geometry"), "kind.geometry");
  EXPECT_EQ(kind_zh("Material"), "Material");
  EXPECT_EQ(kind_zh("other"), "other");
}

// The capacity includes the terminating NUL: "abcdef" with 4 keeps three bytes. A character that
// does not fit whole is left out, so "ab😀", six bytes long, needs a capacity of 7.
TEST(Utf8Cut, NeverSplitsACharacter) {
  struct Case {
    std::string src;
    size_t cap;
    std::string want;
  } cases[] = {
      {"abc", 8, "abc"},
      {"abcdef", 4, "abc"},
      {"a中", 3, "a"},       // 中 is three bytes: it does not fit in two
      {"a中", 5, "a中"},
      {"ab😀", 5, "ab"},     // four-byte character
      {"ab😀", 7, "ab😀"},
      {"", 1, ""},
  };
  for (const Case& c : cases) {
    // With the buffer full of 'x', the NUL that ends the string read below can only come from
    // copy_utf8_cut.
    std::vector<char> buf(c.cap, 'x');
    copy_utf8_cut(buf.data(), c.cap, c.src);
    EXPECT_EQ(std::string(buf.data()), c.want) << c.src << " cap " << c.cap;
  }
}
