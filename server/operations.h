// The answers of the development database server: one Response per Request,
// following the decision table of the README. Nothing here does I/O on
// sockets; writes go to the store, one transaction each.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "lumra_client.h"
#include "runtime_files.h"
#include "store.h"

namespace lumra_server {

class Operations {
 public:
  Operations(Store& store, const RuntimeFiles& runtime, bool read_only);

  // Never throws: a storage failure becomes an INTERNAL answer and the
  // transaction is rolled back. The request's payload texts are moved into the store.
  lumra::Response handle(lumra::Request request);

  // The answer to a frame that does not decode as a Request.
  static lumra::Response undecodable();
  // The answer in place of one that one frame cannot carry.
  static lumra::Response too_large();

 private:
  lumra::Response dispatch(lumra::Request& q);
  lumra::Response put(lumra::Request& q);
  lumra::Response get(lumra::Request& q);
  lumra::Response del(lumra::Request& q);
  lumra::Response list(lumra::Request& q);
  lumra::Response edit(lumra::Request& q);
  lumra::Response get_closure(lumra::Request& q);
  lumra::Response fork(lumra::Request& q);
  lumra::Response rename(lumra::Request& q);
  lumra::Response batch_put(lumra::Request& q, bool force);
  lumra::Response batch_delete(lumra::Request& q);
  lumra::Response access() const;

  // "<kind>-<12 hex digits>", free in the store and not in taken.
  std::string generated_key(lumra::ObjectKind kind, const std::set<std::string>& taken);

  Store& store_;
  const RuntimeFiles& runtime_;
  bool read_only_;
  std::mt19937_64 rng_;
};

}  // namespace lumra_server
