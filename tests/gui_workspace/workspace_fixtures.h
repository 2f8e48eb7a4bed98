// Small builders of workspace replies and readers of the call log, shared by
// the workspace, recomputation and editor window tests.
#pragma once

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "app.h"
#include "canned_session.h"

namespace ws {

// One editor element: pinned "" leaves the key out.
inline std::string editor(const std::string& id, const std::string& doc, const std::string& pinned = "") {
  std::string s = R"({"editor_id":")" + id + R"(","doc_id":")" + doc + "\"";
  if (!pinned.empty()) s += R"(,"pinned":)" + pinned;
  return s + "}";
}

inline std::string doc(const std::string& doc_id, const std::string& key, const std::string& extra = "") {
  return R"({"doc_id":")" + doc_id + R"(","opened_key":")" + key + "\"" + extra + "}";
}

inline std::string join(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
  return s;
}

// A workspace_json (kind) reply.
inline std::string reply(const std::vector<std::string>& docs, const std::vector<std::string>& eds) {
  return R"({"ok":true,"documents":[)" + join(docs) + R"(],"editors":[)" + join(eds) + "]}";
}

// Replies of one reconciliation: the argument-less call, then the three kinds.
inline void workspace(canned::Canned& s, const std::string& material, const std::string& geometry = reply({}, {}),
                      const std::string& films = reply({}, {})) {
  s.reply("workspace_json", {"", material, geometry, films});
}

// The calls of the log whose method is one of `methods`, blank-separated.
inline std::string only(const std::string& calls, std::initializer_list<const char*> methods) {
  std::istringstream in(calls);
  std::string call, out;
  while (in >> call) {
    for (const char* m : methods) {
      const std::string head = std::string(m) + "(";
      if (call.compare(0, head.size(), head) == 0) {
        out += (out.empty() ? "" : " ") + call;
        break;
      }
    }
  }
  return out;
}

// The editors as "id:doc:kind[:preview][:closed][:stale]", blank-separated.
inline std::string editors(const lumra_gui::App& app) {
  std::string s;
  for (const lumra_gui::VisEditor& e : app.editors) {
    if (!s.empty()) s += ' ';
    s += e.id + ":" + e.doc_id + ":" + e.kind;
    if (!e.pinned) s += ":preview";
    if (!e.open) s += ":closed";
    if (e.stale) s += ":stale";
  }
  return s;
}

inline std::string list(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// An editor as the reconciliation would have made it, results not stale.
inline lumra_gui::VisEditor make(const std::string& id, const std::string& doc, const std::string& kind,
                                 bool open = true) {
  lumra_gui::VisEditor e;
  e.id = id;
  e.doc_id = doc;
  e.kind = kind;
  e.open = open;
  e.stale = false;
  return e;
}

}  // namespace ws
