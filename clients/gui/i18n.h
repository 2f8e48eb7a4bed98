// Translations: the current UI language and the session's flat bundle.
#pragma once

#include <string>

namespace lumra_gui {

// "zh" and "en" become current; anything else is ignored.
void i18n_set_language(const std::string& code);
std::string i18n_language();
// Replaces the bundle with the pairs of a flat JSON object of strings; a
// malformed text keeps the pairs read before the fault.
void i18n_load_bundle(const std::string& json);

// The key's text, or the key itself when the bundle lacks it; "" for null.
std::string tr(const char* key);
// Every "{name}" replaced by value (values are not scanned again for their own name).
std::string tr(const char* key, const std::string& name, const std::string& value);
std::string tr(const char* key, const std::string& name1, const std::string& value1,
               const std::string& name2, const std::string& value2);

}  // namespace lumra_gui
