// The protocol's records as the reference protobuf's generated ones
// (bench/lumra_wire.proto), for comparing the two codecs' bytes.
#pragma once

#include "lumra_client.h"
#include "lumra_wire.pb.h"

namespace lumra_test {

// Copies the client's request and response records field by field into generated protobuf
// messages, whose encoding can then be held against the client's own. No value is checked or
// skipped: each setter runs even for an empty text or a zero. Repeated fields are added in the
// order of the source containers, since that order shows in the encoded bytes. A field added to a
// record needs its line here too, or the comparison no longer covers it.
inline lumra_bench::Request to_pb(const lumra::Request& r) {
  lumra_bench::Request m;
  m.set_op(static_cast<int>(r.op));
  m.set_kind(static_cast<int>(r.kind));
  m.set_key(r.key);
  for (const auto& t : r.tags) m.add_tags(t);
  m.set_comment(r.comment);
  m.set_provenance_json(r.provenance_json);
  m.set_payload_json(r.payload_json);
  m.set_u32_param(r.u32_param);
  for (const auto& i : r.items) {
    auto* p = m.add_items();
    p->set_kind(static_cast<int>(i.kind));
    for (const auto& t : i.tags) p->add_tags(t);
    p->set_comment(i.comment);
    p->set_provenance_json(i.provenance_json);
    p->set_payload_json(i.payload_json);
  }
  for (const auto& k : r.keys) m.add_keys(k);
  return m;
}

inline lumra_bench::Response to_pb(const lumra::Response& r) {
  lumra_bench::Response m;
  m.set_ok(r.ok);
  m.set_error_code(static_cast<int>(r.error_code));
  m.set_message(r.message);
  m.set_key(r.key);
  m.set_payload_json(r.payload_json);
  for (const auto& o : r.objects) {
    // m owns the message that add_objects returns, so p is filled in place.
    auto* p = m.add_objects();
    p->set_key(o.key);
    p->set_kind(static_cast<int>(o.kind));
    for (const auto& t : o.tags) p->add_tags(t);
    p->set_comment(o.comment);
    p->set_provenance_json(o.provenance_json);
    p->set_payload_json(o.payload_json);
    p->set_created_at(o.created_at);
    p->set_edit_time(o.edit_time);
  }
  m.set_comment(r.comment);
  m.set_provenance_json(r.provenance_json);
  m.set_edit_time(r.edit_time);
  m.set_access(r.access);
  m.set_blob(r.blob);
  for (const auto& k : r.restricted_keys) m.add_restricted_keys(k);
  for (const auto& k : r.referrer_keys) m.add_referrer_keys(k);
  return m;
}

}  // namespace lumra_test
