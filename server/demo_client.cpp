// lumra_democlient HOST PORT: a short tour of the development database server
// through lumra::Client, one readable line per step.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lumra_client.h"

namespace {

// Joins with ", ", adding the separator only once out holds text: {"a", "b"} gives "a, b", an
// empty list gives "", and empty texts at the front leave no separator behind.
std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : ", ") + t;
  return out;
}

// The limit counts bytes of the text alone, so a cut result is three bytes longer: with 160 it has
// 163.
std::string shorten(const std::string& text, std::size_t limit) {
  return text.size() <= limit ? text : text.substr(0, limit) + "...";
}

// Prints the error of a failed answer and returns false, on which main stops with exit code 1.
bool check(const lumra::Response& r, const char* what) {
  if (r.ok) return true;
  std::printf("%s failed: %s %s\n", what, lumra::error_code_str(r.error_code), r.message.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lumra_democlient HOST PORT\n");
    return 2;
  }
  const std::string host = argv[1];
  const unsigned short port = static_cast<unsigned short>(std::strtoul(argv[2], nullptr, 10));

  lumra::Client client;
  std::string err;
  if (!client.connect(host, port, err)) {
    std::printf("connect %s:%u failed: %s\n", host.c_str(), port, err.c_str());
    return 1;
  }
  std::printf("connected to %s:%u\n", host.c_str(), port);

  lumra::Response r = client.access(err);
  if (!check(r, "ACCESS")) return 1;
  std::printf("ACCESS: %s\n", r.access.c_str());

  // Both stay empty when their list is empty, which skips the later steps. A material with
  // "wavelength_um" in its payload replaces the earlier choice, so the last such one wins; without
  // any, the first listed stays.
  std::string material, film;
  for (auto kind : {lumra::ObjectKind::MATERIAL, lumra::ObjectKind::GEOMETRY,
                    lumra::ObjectKind::FILMS}) {
    // The empty tag list sets no filter: the server then returns objects whatever their tags.
    r = client.list(kind, {}, err);
    if (!check(r, "LIST")) return 1;
    std::printf("LIST %s: %zu objects\n", lumra::object_kind_str(kind), r.objects.size());
    for (const auto& o : r.objects) std::printf("  %-28s [%s]\n", o.key.c_str(), join(o.tags).c_str());
    // The material shown in full: a sampled n/k curve when there is one.
    for (const auto& o : r.objects)
      if (kind == lumra::ObjectKind::MATERIAL &&
          (material.empty() || o.payload_json.find("\"wavelength_um\"") != std::string::npos))
        material = o.key;
    if (!r.objects.empty() && kind == lumra::ObjectKind::FILMS) film = r.objects.back().key;
  }

  if (!material.empty()) {
    r = client.get(material, err);
    if (!check(r, "GET")) return 1;
    std::printf("GET %s: comment \"%s\", edited %s\n", material.c_str(), r.comment.c_str(),
                r.edit_time.c_str());
    // The server sends the payload only in the object's entry, not beside the comment and edit
    // time.
    if (!r.objects.empty()) std::printf("  payload %s\n", shorten(r.objects[0].payload_json, 160).c_str());
  }

  if (!film.empty()) {
    r = client.get_closure(film, err);
    if (!check(r, "GET_CLOSURE")) return 1;
    // The root comes first, then what it refers to, in the server's breadth-first order.
    std::vector<std::string> keys;
    for (const auto& o : r.objects) keys.push_back(o.key);
    std::printf("GET_CLOSURE %s: %zu objects: %s\n", film.c_str(), r.objects.size(),
                join(keys).c_str());
  }
  client.close();
  return 0;
}
