// Loading a JSON data set into an empty store.
//
// File format: {"objects": [{"key": "...", "kind": "material", "tags": [...],
// "comment": "...", "provenance": {...}, "payload": {...}}, ...]}; key, kind
// and payload are required, the others default to empty ({} for provenance).
#pragma once

#include <string>

#include "store.h"

namespace lumra_server {

// Loads the file when the store holds no object, all in one transaction, and
// returns the number of objects loaded (0 when the store was not empty).
// Throws std::runtime_error naming the file and the faulty entry.
std::size_t load_seed(Store& store, const std::string& path);

}  // namespace lumra_server
