/*
 * Carries out decoded requests on the store and builds their answers. handle passes a request to
 * dispatch, which refuses writes on a read-only database and picks the method for the operation;
 * an exception on the way becomes an INTERNAL answer. Writing methods check payloads and keys
 * first, then open a transaction, do their lookups and changes inside it, and commit just before
 * answering. Reading methods collect objects without payloads and leave it to with_objects to load
 * them once the answer is known to fit in a frame.
 */
#include "operations.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace lumra_server {

using lumra::ErrorCode;
using lumra::ObjectInfo;
using lumra::ObjectKind;
using lumra::Op;
using lumra::Request;
using lumra::Response;

namespace {

// Sets no ok flag: the answer counts as failed because a Response starts out not ok.
Response fail(ErrorCode code, std::string message) {
  Response r;
  r.error_code = code;
  r.message = std::move(message);
  return r;
}

Response not_found(const std::string& key) { return fail(ErrorCode::NOT_FOUND, "no object: " + key); }

Response exists_already(const std::string& key) {
  return fail(ErrorCode::ALREADY_EXISTS, "key exists: " + key);
}

// restricted_keys names the object that could not be touched, referrer_keys the objects that hold
// it in place.
Response restricted(const std::string& key, std::vector<std::string> referrers) {
  Response r = fail(ErrorCode::RESTRICTED, "key is referred to by other objects: " + key);
  r.restricted_keys.push_back(key);
  r.referrer_keys = std::move(referrers);
  return r;
}

Response not_an_object() {
  return fail(ErrorCode::INVALID_ARGUMENT, "payload_json must be a JSON object");
}

// Whether `s` is well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool utf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned c = *p++;
    if (c < 0x80) continue;
    int more;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII characters, so they fall through to
    // the refusal, as does a stray continuation byte.
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      // The narrowed second byte does the finer checks. E0 80 80 fails because 80 is below A0
      // (overlong), ED A0 80 because A0 is above 9F (the surrogate U+D800), F4 90 80 80 because 90
      // is above 8F (U+110000).
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The length is tested first, so a sequence cut off at the end is refused before its missing
    // bytes are read.
    if (end - p < more || *p < low || *p > high) return false;
    for (++p, --more; more > 0; ++p, --more)
      if ((*p & 0xC0) != 0x80) return false;
  }
  return true;
}

// Why a key is no text that a client can read back and name again: "is not
// valid UTF-8" (a lone surrogate escape among it), "holds a NUL character", or
// "" when it is text.
std::string key_fault(const std::string& key) {
  if (!utf8(key)) return "is not valid UTF-8";
  if (key.find('\0') != std::string::npos) return "holds a NUL character";
  return "";
}

Response bad_key(const std::string& what, const std::string& fault) {
  return fail(ErrorCode::INVALID_ARGUMENT, what + " " + fault);
}

// A range test: it relies on the storable kinds standing together between these two enumerators.
bool storable_kind(ObjectKind kind) {
  return kind >= ObjectKind::MATERIAL && kind <= ObjectKind::SOLUTION;
}

std::string kind_number(ObjectKind kind) { return std::to_string(static_cast<int>(kind)); }

// The list behind the read-only check in dispatch. A new operation that changes the store must be
// added here, or a read-only server would run it.
bool writes(Op op) {
  switch (op) {
    case Op::PUT:
    case Op::DELETE:
    case Op::EDIT:
    case Op::FORK:
    case Op::RENAME:
    case Op::BATCH_PUT:
    case Op::BATCH_FORCE_PUT:
    case Op::BATCH_DELETE:
      return true;
    default:
      return false;
  }
}

// With nothing wanted the loop does not run and the answer is true, so LIST without tags filters
// nothing out.
bool carries_all(const std::vector<std::string>& tags, const std::vector<std::string>& wanted) {
  for (const auto& w : wanted)
    if (std::find(tags.begin(), tags.end(), w) == tags.end()) return false;
  return true;
}

// Tags and comment of EDIT and RENAME, each only when its presence bit is set.
void apply_header(const Request& q, ObjectInfo& object) {
  // The bit, not the content, decides: empty tags with kTagsGiven set clear the stored ones, while
  // without the bit they stay.
  if (q.u32_param & lumra::kTagsGiven) object.tags = q.tags;
  if (q.u32_param & lumra::kCommentGiven) object.comment = q.comment;
}

// Returning the key tells the client which one was generated when it named none.
Response written(const ObjectInfo& object) {
  Response r;
  r.ok = true;
  r.key = object.key;
  r.edit_time = object.edit_time;
  return r;
}

// An empty text is not encoded at all, so it costs neither tag nor length.
std::size_t text_bytes(std::int32_t field, std::size_t size) {
  return size ? lumra::tag_bytes_size(field, size) : 0;
}

// The encoded size of an object's entry, its payload as long as stored: the codec's
// rules (a field only when not empty or zero, every tag).
std::size_t entry_bytes(const StoredObject& stored) {
  // This must stay in step with the encoder: a field added there but not here makes the size too
  // small. The payload is measured by payload_bytes because payload_json is not loaded yet.
  const ObjectInfo& o = stored.object;
  std::size_t size = text_bytes(1, o.key.size()) + text_bytes(4, o.comment.size()) +
                     text_bytes(5, o.provenance_json.size()) +
                     text_bytes(6, stored.payload_bytes) + text_bytes(7, o.created_at.size()) +
                     text_bytes(8, o.edit_time.size());
  // Widened with its sign, so that a negative number would count as the long varint that its
  // 64-bit form takes.
  const auto kind = static_cast<std::int64_t>(static_cast<std::int32_t>(o.kind));
  if (kind != 0) size += lumra::tag_varint_size(2, static_cast<std::uint64_t>(kind));
  for (const auto& tag : o.tags) size += lumra::tag_bytes_size(3, tag.size());
  // The entry is itself a length-prefixed field of the response, so its own tag and length are
  // added last.
  return lumra::tag_bytes_size(6, size);
}

// r with the objects as its entries, their payloads read; too_large() when the answer
// would be over one frame, found from the stored lengths before any payload is read.
Response with_objects(Store& store, Response r, std::vector<StoredObject> objects) {
  // r must have its other fields filled and no objects yet: its encoded size is the base to which
  // the entries are added.
  std::size_t size = lumra::encode_response(r).size();
  for (const auto& stored : objects) size += entry_bytes(stored);
  if (size > lumra::kMaxFrameBytes) return Operations::too_large();
  r.objects.reserve(objects.size());
  for (auto& stored : objects) {
    store.read_payload(stored);
    r.objects.push_back(std::move(stored.object));
  }
  return r;
}

}  // namespace

Response Operations::too_large() {
  return fail(ErrorCode::INTERNAL, "response too large for one frame");
}

Operations::Operations(Store& store, const RuntimeFiles& runtime, bool read_only)
    : store_(store), runtime_(runtime), read_only_(read_only), rng_(std::random_device{}()) {}

Response Operations::undecodable() {
  return fail(ErrorCode::INVALID_ARGUMENT, "request does not decode");
}

// Takes the request by value, so the methods below may move the payload out of it instead of
// copying a large text.
Response Operations::handle(Request request) {
  try {
    return dispatch(request);
  } catch (const std::exception& e) {
    return fail(ErrorCode::INTERNAL, std::string("storage error: ") + e.what());
  }
}

Response Operations::dispatch(Request& q) {
  // Tested before the switch, so the writing methods need no check of their own.
  if (read_only_ && writes(q.op))
    return fail(ErrorCode::PERMISSION_DENIED, "the database is read-only");
  switch (q.op) {
    case Op::PUT: return put(q);
    case Op::GET: return get(q);
    case Op::DELETE: return del(q);
    case Op::LIST: return list(q);
    case Op::EDIT: return edit(q);
    case Op::GET_CLOSURE: return get_closure(q);
    case Op::FORK: return fork(q);
    case Op::RENAME: return rename(q);
    case Op::BATCH_PUT: return batch_put(q, false);
    case Op::BATCH_FORCE_PUT: return batch_put(q, true);
    case Op::BATCH_DELETE: return batch_delete(q);
    case Op::ACCESS: return access();
    case Op::RUNTIME_MANIFEST: return runtime_.manifest(q.key);
    case Op::RUNTIME_CHUNK: return runtime_.chunk(q.key, q.u32_param);
    default:
      return fail(ErrorCode::INVALID_ARGUMENT,
                  "unknown operation " + std::to_string(static_cast<int>(q.op)));
  }
}

// Draws 48 random bits, written as 12 hex digits after the kind's name, until the key is free.
// taken holds keys that a batch has chosen but not yet written, which the store cannot know about.
std::string Operations::generated_key(ObjectKind kind, const std::set<std::string>& taken) {
  for (;;) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%012llx",
                  static_cast<unsigned long long>(rng_() & 0xffffffffffffULL));
    std::string key = std::string(lumra::object_kind_str(kind)) + "-" + hex;
    if (!taken.count(key) && !store_.exists(key)) return key;
  }
}

// ---------------------------------------------------------------- single objects

Response Operations::put(Request& q) {
  if (!storable_kind(q.kind)) return fail(ErrorCode::INVALID_ARGUMENT, "invalid kind " + kind_number(q.kind));
  const PayloadInfo info = scan_payload(q.payload_json);
  if (!info.is_object) return not_an_object();
  if (const std::string f = key_fault(info.key); !f.empty())
    return bad_key("key of payload_json", f);
  // The transaction opens before the key is chosen and looked up, so that the lookup and the write
  // belong together.
  Transaction tx = store_.begin();
  ObjectInfo object;
  object.key = info.key.empty() ? generated_key(q.kind, {}) : info.key;
  if (store_.exists(object.key)) return exists_already(object.key);
  object.kind = q.kind;
  object.tags = q.tags;
  object.comment = q.comment;
  object.provenance_json = q.provenance_json;
  object.payload_json = std::move(q.payload_json);
  // One call gives both times, so a new object has them exactly equal.
  object.created_at = object.edit_time = utc_now();
  store_.write(object, info.links);
  tx.commit();
  return written(object);
}

Response Operations::get(Request& q) {
  StoredObject object;
  // Reads everything but the payload; with_objects loads that later.
  if (!store_.head(q.key, object)) return not_found(q.key);
  Response r;
  r.ok = true;
  r.key = object.object.key;
  // The payload comes once, in the object's entry: twice, an object over half a frame
  // could not be read at all.
  r.comment = object.object.comment;
  r.provenance_json = object.object.provenance_json;
  r.edit_time = object.object.edit_time;
  std::vector<StoredObject> objects;
  objects.push_back(std::move(object));
  return with_objects(store_, std::move(r), std::move(objects));
}

Response Operations::del(Request& q) {
  Transaction tx = store_.begin();
  if (!store_.exists(q.key)) return not_found(q.key);
  // An object that others refer to is not deleted, since their links would then point at nothing.
  // BATCH_DELETE can remove such a group together.
  std::vector<std::string> referrers = store_.referrers(q.key);
  if (!referrers.empty()) return restricted(q.key, std::move(referrers));
  store_.remove(q.key);
  tx.commit();
  Response r;
  r.ok = true;
  r.key = q.key;
  return r;
}

Response Operations::list(Request& q) {
  // NONE is no storable kind but is let through here, as a LIST may come without one.
  if (q.kind != ObjectKind::NONE && !storable_kind(q.kind))
    return fail(ErrorCode::INVALID_ARGUMENT, "invalid kind " + kind_number(q.kind));
  Response r;
  r.ok = true;
  std::vector<StoredObject> objects;
  for (auto& stored : store_.list_heads(q.kind))
    if (carries_all(stored.object.tags, q.tags)) objects.push_back(std::move(stored));
  return with_objects(store_, std::move(r), std::move(objects));
}

Response Operations::edit(Request& q) {
  // An empty payload_json means that the stored payload is kept, not that it is cleared.
  const bool new_payload = !q.payload_json.empty();
  PayloadInfo info;
  if (new_payload) {
    info = scan_payload(q.payload_json);
    if (!info.is_object) return not_an_object();
  }
  Transaction tx = store_.begin();
  // The stored payload is read only when it is kept.
  StoredObject stored;
  if (!store_.head(q.key, stored)) return not_found(q.key);
  if (new_payload) {
    stored.object.payload_json = std::move(q.payload_json);
  } else {
    store_.read_payload(stored);
    // write takes the links along with the object, so a kept payload needs its stored links handed
    // back; an empty list would lose them.
    info.links = store_.links(q.key);
  }
  ObjectInfo& object = stored.object;
  apply_header(q, object);
  object.edit_time = utc_now();
  store_.write(object, info.links);
  tx.commit();
  return written(object);
}

Response Operations::get_closure(Request& q) {
  StoredObject root;
  if (!store_.head(q.key, root)) return not_found(q.key);
  Response r;
  r.ok = true;
  r.key = root.object.key;
  // The keys first, breadth first over the stored links; the payloads only once the
  // answer is known to fit in one frame.
  std::set<std::string> seen{root.object.key};
  std::vector<StoredObject> objects;
  objects.push_back(std::move(root));
  // objects serves as both queue and result. If a refers to b and c, and b to c, the order is a,
  // b, c, with c added once. Indexing matters because push_back may move the elements.
  for (std::size_t next = 0; next < objects.size(); ++next) {
    for (auto& target : store_.links(objects[next].object.key)) {
      if (seen.count(target)) continue;
      StoredObject object;
      // Marked before the lookup, so a cycle ends and a missing key is looked up only once.
      seen.insert(target);
      if (store_.head(target, object)) objects.push_back(std::move(object));
      // a link to a missing key is skipped
    }
  }
  return with_objects(store_, std::move(r), std::move(objects));
}

// Copies an object under another key. Only the kind is always taken from the source; the payload
// and its links are when the request brings none. Tags, comment and provenance come from the
// request, even when empty.
Response Operations::fork(Request& q) {
  PayloadInfo info;
  if (!q.payload_json.empty()) {
    info = scan_payload(q.payload_json);
    if (!info.is_object) return not_an_object();
  }
  if (const std::string f = key_fault(q.key); !f.empty()) return bad_key("key", f);
  if (const std::string f = key_fault(info.key); !f.empty())
    return bad_key("key of payload_json", f);
  Transaction tx = store_.begin();
  ObjectInfo source;
  if (!store_.get(q.key, source)) return not_found(q.key);
  ObjectInfo object;
  object.kind = source.kind;
  // A copied payload names the source in its "key" member; the copy gets a
  // generated key instead of colliding with its own source.
  object.key = info.key.empty() ? generated_key(source.kind, {}) : info.key;
  if (store_.exists(object.key)) return exists_already(object.key);
  object.tags = q.tags;
  object.comment = q.comment;
  object.provenance_json = q.provenance_json;
  if (q.payload_json.empty()) {
    object.payload_json = std::move(source.payload_json);
    // The copied payload was not scanned, so its links come from the store.
    info.links = store_.links(q.key);
  } else {
    object.payload_json = std::move(q.payload_json);
  }
  object.created_at = object.edit_time = utc_now();
  store_.write(object, info.links);
  tx.commit();
  return written(object);
}

Response Operations::rename(Request& q) {
  // The new name travels inside the new payload, so the payload is required and replaces the
  // stored one.
  const PayloadInfo info = scan_payload(q.payload_json);
  if (!info.is_object || info.key.empty())
    return fail(ErrorCode::INVALID_ARGUMENT,
                "RENAME needs a payload_json object with a \"key\" member naming the new key");
  if (const std::string f = key_fault(q.key); !f.empty()) return bad_key("key", f);
  if (const std::string f = key_fault(info.key); !f.empty())
    return bad_key("key of payload_json", f);
  Transaction tx = store_.begin();
  ObjectInfo object;
  if (!store_.get(q.key, object)) return not_found(q.key);
  // When the name does not change, this is a plain update of payload and header, and referrers do
  // not stand in the way.
  if (info.key != q.key) {
    if (store_.exists(info.key)) return exists_already(info.key);
    std::vector<std::string> referrers = store_.referrers(q.key);
    if (!referrers.empty()) return restricted(q.key, std::move(referrers));
    // The whole object is already in memory, so removing the old entry loses nothing: the write
    // below puts it back under the new key with its old created_at.
    store_.remove(q.key);
    object.key = info.key;
  }
  object.payload_json = std::move(q.payload_json);
  apply_header(q, object);
  object.edit_time = utc_now();
  store_.write(object, info.links);
  tx.commit();
  return written(object);
}

// ---------------------------------------------------------------- batches

Response Operations::batch_put(Request& q, bool force) {
  // All items are checked before the transaction begins, so one bad item refuses the whole batch.
  // infos, and keys below, run parallel to q.items: the same index means the same item.
  std::vector<PayloadInfo> infos;
  infos.reserve(q.items.size());
  for (std::size_t i = 0; i < q.items.size(); ++i) {
    const auto& item = q.items[i];
    const std::string where = "item " + std::to_string(i) + ": ";
    if (!storable_kind(item.kind))
      return fail(ErrorCode::INVALID_ARGUMENT, where + "invalid kind " + kind_number(item.kind));
    infos.push_back(scan_payload(item.payload_json));
    if (!infos.back().is_object)
      return fail(ErrorCode::INVALID_ARGUMENT, where + "payload_json must be a JSON object");
    if (const std::string f = key_fault(infos.back().key); !f.empty())
      return bad_key(where + "key of payload_json", f);
  }
  Transaction tx = store_.begin();
  std::vector<std::string> keys;
  std::set<std::string> chosen;
  std::vector<std::string> conflicts;
  for (std::size_t i = 0; i < q.items.size(); ++i) {
    std::string key =
        infos[i].key.empty() ? generated_key(q.items[i].kind, chosen) : infos[i].key;
    // A key repeated inside the batch conflicts like an existing one: the
    // earlier item would otherwise be lost without a word.
    const bool repeated = !chosen.insert(key).second;
    // Conflicts are gathered instead of stopping at the first, and each key is listed once: three
    // items named "x" give one conflict. With force none are recorded and a later item overwrites
    // an earlier one.
    if (!force && (repeated || store_.exists(key)) &&
        std::find(conflicts.begin(), conflicts.end(), key) == conflicts.end())
      conflicts.push_back(key);
    keys.push_back(std::move(key));
  }
  if (!conflicts.empty()) {
    Response r = fail(ErrorCode::ALREADY_EXISTS, "keys exist: " + std::to_string(conflicts.size()));
    r.restricted_keys = std::move(conflicts);
    return r;
  }
  // The whole batch shares one time.
  const std::string now = utc_now();
  Response r;
  for (std::size_t i = 0; i < q.items.size(); ++i) {
    auto& item = q.items[i];
    ObjectInfo object;
    StoredObject old;
    // A forced overwrite keeps the creation time of the object it replaces; a new key gets the
    // time of the batch.
    object.created_at = force && store_.head(keys[i], old) ? old.object.created_at : now;
    object.key = keys[i];
    object.kind = item.kind;
    object.tags = item.tags;
    object.comment = item.comment;
    object.provenance_json = item.provenance_json;
    object.payload_json = std::move(item.payload_json);
    object.edit_time = now;
    store_.write(object, infos[i].links);
    // The answer names key and kind only, in the order of the items, so generated keys can be
    // matched to them.
    ObjectInfo stored;
    stored.key = object.key;
    stored.kind = object.kind;
    r.objects.push_back(std::move(stored));
  }
  tx.commit();
  r.ok = true;
  return r;
}

Response Operations::batch_delete(Request& q) {
  Transaction tx = store_.begin();
  // Keeps the order of the request without repeated or missing keys; the answer follows it, while
  // doomed is sorted for fast lookup.
  std::vector<std::string> listed;
  for (const auto& key : q.keys)
    if (std::find(listed.begin(), listed.end(), key) == listed.end() && store_.exists(key))
      listed.push_back(key);
  // An object stays when anything that stays refers to it; repeat until no
  // more are kept, so no deletion leaves a dangling "$ref" behind.
  std::set<std::string> doomed(listed.begin(), listed.end());
  // Example: a and b are to go, b refers to a, and c, which stays, refers to b. The first pass
  // keeps b because of c, the second keeps a because of b, and the third changes nothing. The set
  // only shrinks, so the loop ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = doomed.begin(); it != doomed.end();) {
      bool kept = false;
      for (const auto& referrer : store_.referrers(*it))
        if (!doomed.count(referrer)) kept = true;
      if (kept) {
        it = doomed.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
  }
  Response r;
  std::set<std::string> referrers;
  for (const auto& key : listed) {
    if (doomed.count(key)) continue;
    r.restricted_keys.push_back(key);
    // Only referrers that stay are reported; in the example these are b and c.
    for (auto& referrer : store_.referrers(key))
      if (!doomed.count(referrer)) referrers.insert(std::move(referrer));
  }
  // The reply names what this delete removed: a client deleting the same keys at the
  // same time removed the rest.
  for (const auto& key : listed) {
    // This has to come before the removal, since the kind is read from the stored object.
    if (!doomed.count(key)) continue;
    ObjectInfo gone;
    if (store_.get(key, gone)) {
      ObjectInfo named;
      named.key = gone.key;
      named.kind = gone.kind;
      r.objects.push_back(std::move(named));
    }
  }
  for (const auto& key : doomed) store_.remove(key);
  tx.commit();
  r.referrer_keys.assign(referrers.begin(), referrers.end());
  r.ok = true;
  return r;
}

// Reports the same flag that dispatch tests, so the answer matches what a write would meet.
Response Operations::access() const {
  Response r;
  r.ok = true;
  r.access = read_only_ ? "read-only" : "read-write";
  return r;
}

}  // namespace lumra_server
