// Translations: bundle parsing, lookup and placeholders.
#include <gtest/gtest.h>

#include <string>

#include "i18n.h"

using namespace lumra_gui;

// The loaded bundle is state shared by the whole process, so each test that looks up text loads
// its own first. A missing key returns itself, but a key stored with an empty value returns that
// empty value. Keys must match in full.
TEST(I18n, LookupBeforeAndAfterLoad) {
  i18n_load_bundle("");
  EXPECT_EQ(tr("menu.file"), "menu.file");
  EXPECT_EQ(tr(nullptr), "");
  i18n_load_bundle(R"({"menu.file":"文件","empty":""})");
  EXPECT_EQ(tr("menu.file"), "文件");
  EXPECT_EQ(tr("empty"), "");
  EXPECT_EQ(tr("menu.fil"), "menu.fil");
}

TEST(I18n, BundleParsing) {
  struct Case {
    const char* bundle;
    const char* key;
    std::string want;  // the key itself when the pair was not read
  } cases[] = {
      {R"({"a":"first","a":"second"})", "a", "first"},
      {R"({"a":"1","n":5,"b":"2"})", "a", "1"},
      {R"({"a":"1","n":5,"b":"2"})", "b", "b"},
      {R"(["a","b"])", "a", "a"},
      {"x{\"a\":\"1\"}", "a", "a"},
      {" \n\t{ , ,\"a\":\"1\",,\"b\":\"2\", }", "b", "2"},
      {R"({"a":"1","b":"2")", "b", "2"},
      {R"({"a":"\u00e9"})", "a", "\xC3\xA9"},
      {R"({"a":"\u4E2D"})", "a", "\xE4\xB8\xAD"},
      {R"({"a":"\u0041"})", "a", "A"},
      {R"({"a":"\uD83D\uDE00"})", "a", "\xF0\x9F\x98\x80"},  // one 4-byte sequence
      {R"({"a":"\uD83D!"})", "a", "\xED\xA0\xBD!"},          // a lone surrogate stays as it is
      {R"({"a":"\b\/\"\\"})", "a", "b/\"\\"},
      {R"({"a":"\u12"})", "a", "a"},  // four bytes follow the u: they must be hex
      {R"({"a":"1","b":"\u00zz","c":"3"})", "a", "1"},
      {R"({"a":"1","b":"\u00zz","c":"3"})", "c", "c"},
      {R"({"a" : "spaced"})", "a", "spaced"},
      {R"({"a":"unclosed)", "a", "a"},
  };
  for (const Case& c : cases) {
    i18n_load_bundle(c.bundle);
    EXPECT_EQ(tr(c.key), c.want) << c.bundle;
  }
}

// Loading does not merge: "a" is gone after the second bundle.
TEST(I18n, ReloadReplacesWholeBundle) {
  i18n_load_bundle(R"({"a":"1"})");
  i18n_load_bundle(R"({"b":"2"})");
  EXPECT_EQ(tr("a"), "a");
  EXPECT_EQ(tr("b"), "2");
}

TEST(I18n, Placeholders) {
  i18n_load_bundle(R"({"two":"{remote} and {remote}","ab":"{a}-{b}","plain":"no vars","brace":"{x} {"})");
  // The rows call tr() while the table is built, so the bundle must be loaded before it. Arguments
  // are applied one after another: "{a}-{b}" first becomes "{b}-{b}", then "y-y". Text put in for
  // a name is not searched again for that same name.
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {tr("two", "remote", "x"), "x and x"},
      {tr("two", "remote", "{remote}"), "{remote} and {remote}"},
      {tr("ab", "a", "{b}", "b", "y"), "y-y"},
      {tr("plain", "remote", "x"), "no vars"},
      {tr("brace", "x", ""), " {"},
      {tr("missing.key", "k", "v"), "missing.key"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Only exact codes are taken; case or a trailing space matters, and a rejected code leaves the
// current language in place.
TEST(I18n, LanguageCodes) {
  i18n_set_language("en");
  EXPECT_EQ(i18n_language(), "en");
  for (const char* bad : {"fr", "EN", "zh ", ""}) {
    i18n_set_language(bad);
    EXPECT_EQ(i18n_language(), "en") << bad;
  }
  i18n_set_language("zh");
  EXPECT_EQ(i18n_language(), "zh");
}
