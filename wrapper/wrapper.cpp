// The Python module lumra_wrapper: class Client over lumra::Client, the
// response dictionaries, and the package and manifest-key functions.
//
// Sections:
//   1. Lock handling and error raising
//   2. Conversions (Python -> records, Response -> dict)
//   3. Client methods
//   4. Module functions and module definition
#include <Python.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/python.hpp>

#include "lumra_client.h"
#include "payload_crypto.h"
#include "runtime_package.h"

namespace bp = boost::python;

namespace {

// ===========================================================================
// 1. Lock handling and error raising
// ===========================================================================

// Releases the interpreter lock for its scope; takes it back on every path.
class GilRelease {
 public:
  // The calling thread must hold the interpreter lock here. Until the destructor runs, the scope
  // may not create, copy or drop a Python object, not even a bp::object, because reference counts
  // are guarded by that lock.
  GilRelease() : state_(PyEval_SaveThread()) {}
  // Also runs during unwinding, so by the time an exception from a core call reaches the
  // translator the lock is held again and Python errors can be set.
  ~GilRelease() { PyEval_RestoreThread(state_); }
  // A copy would hand the same thread state back twice.
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

// Error texts may carry raw bytes of an archive path: decoded with
// replacement so they always arrive as RuntimeError, whole (NULs included).
PyObject* error_text(const std::string& text) {
  // Returns a new reference, or null with a Python error already set, for example when memory runs
  // out.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Needs the interpreter lock, so callers leave their GilRelease scope first. If the message itself
// cannot be built, the Python error already set by error_text is the one that propagates.
[[noreturn]] void raise_runtime(const std::string& text) {
  PyObject* msg = error_text(text);
  if (msg) {
    PyErr_SetObject(PyExc_RuntimeError, msg);
    // PyErr_SetObject takes its own reference, so the one from error_text is dropped here.
    Py_DECREF(msg);
  }
  bp::throw_error_already_set();
  // Not reached, as the call above always throws; it keeps the [[noreturn]] promise for a compiler
  // that cannot see that.
  throw std::logic_error("unreachable");
}

[[noreturn]] void raise_type(const char* text) {
  PyErr_SetString(PyExc_TypeError, text);
  bp::throw_error_already_set();
  throw std::logic_error("unreachable");
}

// Turns a C++ exception that leaves a bound function into a Python RuntimeError. That includes the
// std::invalid_argument thrown by parse_kind or py_to_keys, which Boost.Python would otherwise
// report as ValueError. bp::error_already_set does not derive from std::exception, so TypeErrors
// raised by raise_type pass by unchanged.
void translate_std_exception(const std::exception& e) {
  const char* what = e.what();
  PyObject* msg = error_text(what ? what : "");
  if (msg) {
    PyErr_SetObject(PyExc_RuntimeError, msg);
    Py_DECREF(msg);
  }
}

// ===========================================================================
// 2. Conversions
// ===========================================================================

bp::object py_str(const std::string& s) {
  // Null as the error mode means strict decoding. bp::handle<> adopts the new reference and throws
  // when it is null, so text that is not UTF-8 raises UnicodeDecodeError here, unlike in
  // AnswerTexts.
  return bp::object(bp::handle<>(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()),
                                                      nullptr)));
}

// Copies the content with its explicit length, so zero bytes inside a blob are kept.
bp::object py_bytes(const std::string& s) {
  return bp::object(
      bp::handle<>(PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()))));
}

bp::list py_str_list(const std::vector<std::string>& items) {
  bp::list out;
  for (const std::string& s : items) out.append(py_str(s));
  return out;
}

// The text fields of one answer dictionary. Bytes that are not UTF-8 (another
// server may send them) never raise: they come as str with surrogate escapes
// (PEP 383), so the bytes stay known, and mark() lists the fields that held
// them under "undecodable".
class AnswerTexts {
 public:
  bp::object str(const std::string& s, const char* field) {
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
    if (!o) {
      // Any other error, such as MemoryError, is not about the bytes and goes on to the caller.
      if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) bp::throw_error_already_set();
      // The pending error must be cleared before the next Python call, or it would still be set
      // after a successful second decode.
      PyErr_Clear();
      o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
      if (!o) bp::throw_error_already_set();
      note(field);
    }
    return bp::object(bp::handle<>(o));
  }

  // All items share one field name: if two of three tags are not UTF-8, "tags" is still listed
  // once, and the list does not tell which items they were.
  bp::list strs(const std::vector<std::string>& items, const char* field) {
    bp::list out;
    for (const std::string& s : items) out.append(str(s, field));
    return out;
  }

  // Has to be called after the last str() or strs() of the dictionary, since later notes would be
  // lost. When every text decoded cleanly the "undecodable" key is absent, not an empty list.
  void mark(bp::dict& d) const {
    if (!fields_.empty()) d["undecodable"] = py_str_list(fields_);
  }

 private:
  void note(const char* field) {
    // Keeps each name once, in order of first appearance; the linear search is fine for the
    // handful of fields an answer has.
    if (std::find(fields_.begin(), fields_.end(), field) == fields_.end()) fields_.push_back(field);
  }
  std::vector<std::string> fields_;
};

// NONE serves as the "not recognised" result, so it can never be passed on to a core call as a
// kind.
lumra::ObjectKind parse_kind(const std::string& text) {
  const lumra::ObjectKind kind = lumra::object_kind_from_str(text);
  if (kind == lumra::ObjectKind::NONE) throw std::invalid_argument("invalid kind: " + text);
  return kind;
}

// Returns a copy that no longer depends on the Python object and may be used without the
// interpreter lock. An object that has no string conversion, such as None or an int, raises
// TypeError.
std::string py_text(const bp::object& o) { return bp::extract<std::string>(o)(); }

// The UTF-8 bytes of a str (for most texts its own buffer, else the UTF-8 form the str
// keeps of itself) or of a bytes object, valid while o lives; anything else is a TypeError
// saying what.
std::string_view py_text_view(const bp::object& o, const char* what) {
  if (PyUnicode_Check(o.ptr())) {
    Py_ssize_t size = 0;
    // Fails with UnicodeEncodeError for a str holding lone surrogates. A payload that AnswerTexts
    // had to escape therefore cannot be sent back as that str; the bytes branch below takes its
    // bytes without checking them.
    const char* data = PyUnicode_AsUTF8AndSize(o.ptr(), &size);
    if (!data) bp::throw_error_already_set();
    return {data, static_cast<std::size_t>(size)};
  }
  if (PyBytes_Check(o.ptr()))
    return {PyBytes_AS_STRING(o.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(o.ptr()))};
  raise_type(what);
}

// A list (or subclass) of str, in order; anything else is a TypeError.
std::vector<std::string> py_to_tags(const bp::object& tags) {
  // The check comes before the conversion because bp::list applies Python's list() to its
  // argument: the str "ab" would otherwise pass as the two tags "a" and "b". An empty list is
  // accepted.
  if (!PyList_Check(tags.ptr())) raise_type("tags must be a list of str");
  // This is a fresh copy of the caller's list, so the length read next stays right even if the
  // original is changed during the loop.
  const bp::list list(tags);
  const Py_ssize_t n = bp::len(list);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(py_text(list[i]));
  return out;
}

// Same conversion as py_to_tags, except that an empty list is refused before the client is
// involved.
std::vector<std::string> py_to_keys(const bp::object& keys) {
  if (!PyList_Check(keys.ptr())) raise_type("keys must be a list of str");
  const bp::list list(keys);
  const Py_ssize_t n = bp::len(list);
  if (n == 0) throw std::invalid_argument("batch_delete: empty keys");
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(py_text(list[i]));
  return out;
}

// Batch items whose payload texts are views of the callers' str (or bytes) objects, which
// `held` keeps alive while the interpreter lock is released: another thread may change the
// dictionaries meanwhile.
struct BatchItems {
  // The payload views point into the Python objects, not into this struct, so returning or moving
  // a BatchItems leaves them valid.
  std::vector<lumra::BatchPutItemView> items;
  // Must be destroyed with the interpreter lock held, which is why the batch functions keep the
  // struct in their own frame, outside exchange().
  std::vector<bp::object> held;
};

// Converts the whole list before anything is sent: one bad item raises and the entire batch is
// dropped. op only prefixes the error texts.
BatchItems py_to_items(const bp::object& items, const std::string& op) {
  if (!PyList_Check(items.ptr())) raise_type("items must be a list of dict");
  const bp::list list(items);
  const Py_ssize_t n = bp::len(list);
  if (n == 0) throw std::invalid_argument(op + ": empty items");
  BatchItems out;
  out.items.reserve(static_cast<std::size_t>(n));
  out.held.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    const bp::object element = list[i];
    if (!PyDict_Check(element.ptr())) raise_type("batch item must be a dict");
    // A shallow copy, like the list above, so the key checks and the lookups below see the same
    // contents.
    const bp::dict item(element);
    if (!item.has_key("kind") || !item.has_key("tags") || !item.has_key("payload_json"))
      throw std::invalid_argument(op + " item requires kind, tags, payload_json");
    const lumra::ObjectKind kind = parse_kind(py_text(item["kind"]));
    std::vector<std::string> tags = py_to_tags(item["tags"]);
    // Fetched once, so that the object the view is taken from is the very one stored in held. A
    // second lookup could give a different object if it were made on a changed dictionary.
    const bp::object payload = item["payload_json"];
    lumra::BatchPutItemView rec(kind, py_text_view(payload, "payload_json must be str"));
    rec.tags = std::move(tags);
    // A missing comment leaves the record's default. A comment that is present but None raises
    // TypeError, unlike in edit and rename, where None means "not given".
    if (item.has_key("comment")) rec.comment = py_text(item["comment"]);
    if (item.has_key("provenance_json")) rec.provenance_json = py_text(item["provenance_json"]);
    out.items.push_back(std::move(rec));
    out.held.push_back(payload);
  }
  return out;
}

// Uses its own AnswerTexts, so "undecodable" is reported inside the object it concerns and not in
// the enclosing response.
bp::dict object_to_dict(const lumra::ObjectInfo& o) {
  AnswerTexts texts;
  bp::dict d;
  d["key"] = texts.str(o.key, "key");
  d["kind"] = py_str(lumra::object_kind_str(o.kind));
  d["tags"] = texts.strs(o.tags, "tags");
  d["comment"] = texts.str(o.comment, "comment");
  d["provenance_json"] = texts.str(o.provenance_json, "provenance_json");
  d["payload_json"] = texts.str(o.payload_json, "payload_json");
  d["created_at"] = texts.str(o.created_at, "created_at");
  d["edit_time"] = texts.str(o.edit_time, "edit_time");
  texts.mark(d);
  return d;
}

// Needs the interpreter lock. A failed operation is not raised: it comes back as a dictionary with
// "ok" False, the code in "error_code" and the text in "message". "blob" and "undecodable" are the
// only keys that may be absent.
bp::dict response_to_dict(const lumra::Response& r) {
  bp::dict d;
  d["ok"] = bp::object(r.ok);
  d["error_code"] = py_str(lumra::error_code_str(r.error_code));
  AnswerTexts texts;
  d["message"] = texts.str(r.message, "message");
  d["key"] = texts.str(r.key, "key");
  d["payload_json"] = texts.str(r.payload_json, "payload_json");
  d["comment"] = texts.str(r.comment, "comment");
  d["provenance_json"] = texts.str(r.provenance_json, "provenance_json");
  d["edit_time"] = texts.str(r.edit_time, "edit_time");
  d["access"] = texts.str(r.access, "access");
  // Binary content, so it is passed as bytes without decoding. An empty blob and no blob look the
  // same to the caller: the key is missing.
  if (!r.blob.empty()) d["blob"] = py_bytes(r.blob);
  d["restricted_keys"] = texts.strs(r.restricted_keys, "restricted_keys");
  d["referrer_keys"] = texts.strs(r.referrer_keys, "referrer_keys");
  bp::list objects;
  for (const lumra::ObjectInfo& o : r.objects) objects.append(object_to_dict(o));
  d["objects"] = objects;
  // Covers the top-level texts only; each entry of "objects" was marked by object_to_dict.
  texts.mark(d);
  return d;
}

// ===========================================================================
// 3. Client methods
// ===========================================================================

// One lumra::Client per Python object. The mutex, taken after the interpreter
// lock is released, serialises threads sharing the object: without it close()
// on one thread could free the connection another thread's call is using.
struct PyClient {
  lumra::Client client;
  // Makes PyClient noncopyable, which the class registration below has to state.
  std::mutex mutex;
};

// Runs one core call without the interpreter lock, one caller at a time.
template <typename F>
lumra::Response exchange(PyClient& self, F&& call) {
  // Declared outside the block so that it outlives the unlocked scope; the caller builds Python
  // objects from it once the interpreter lock is back.
  lumra::Response response;
  {
    // Must stay before the lock_guard. Destruction runs in reverse, so the mutex is freed before
    // the interpreter lock is awaited. The other way round, this thread would hold the mutex while
    // waiting for the interpreter, and a thread holding the interpreter could be waiting for the
    // mutex: a deadlock.
    GilRelease unlocked;
    std::lock_guard<std::mutex> lock(self.mutex);
    std::string err;  // not read: a failed Response carries the text in message
    // The callable may use only C++ values and views captured beforehand, since no Python call is
    // allowed here.
    response = call(self.client, err);
  }
  return response;
}

void client_connect(PyClient& self, const std::string& host, int port) {
  // Low 16 bits of 70000 would silently reach port 4464.
  if (port < 0 || port > 65535) raise_runtime("port out of range: " + std::to_string(port));
  bool ok;
  std::string err;
  {
    GilRelease unlocked;
    std::lock_guard<std::mutex> lock(self.mutex);
    // The range check above makes this cast lossless; port 0 passes it.
    ok = self.client.connect(host, static_cast<unsigned short>(port), err);
  }
  // Raised only after the block, because building the exception needs the interpreter lock. Unlike
  // the methods that return a response dictionary, a failed connect raises.
  if (!ok) raise_runtime(err);
}

// Waits for a call already running on another thread to finish; it does not interrupt it.
void client_close(PyClient& self) {
  GilRelease unlocked;
  std::lock_guard<std::mutex> lock(self.mutex);
  self.client.close();
}

// put and edit send the caller's payload text from the str itself, which the call's
// argument keeps alive while the interpreter lock is released.
bp::dict client_put(PyClient& self, const std::string& kind, const bp::object& tags,
                    const bp::object& payload_json, const std::string& comment,
                    const std::string& provenance_json) {
  // All arguments are converted before exchange() releases the interpreter lock, so a bad kind,
  // tag list or payload raises with nothing sent.
  const lumra::ObjectKind k = parse_kind(kind);
  const std::vector<std::string> t = py_to_tags(tags);
  const std::string_view payload = py_text_view(payload_json, "payload_json must be str");
  return response_to_dict(exchange(self, [&](lumra::Client& c, std::string& err) {
    return c.put(k, t, payload, comment, provenance_json, err);
  }));
}

// The batches send each payload text from its str, as put does.
bp::dict client_batch_put(PyClient& self, const bp::object& items) {
  const BatchItems v = py_to_items(items, "batch_put");
  return response_to_dict(exchange(
      self, [&](lumra::Client& c, std::string& err) { return c.batch_put(v.items, err); }));
}

bp::dict client_batch_force_put(PyClient& self, const bp::object& items) {
  const BatchItems v = py_to_items(items, "batch_force_put");
  return response_to_dict(exchange(
      self, [&](lumra::Client& c, std::string& err) { return c.batch_force_put(v.items, err); }));
}

bp::dict client_get(PyClient& self, const std::string& key) {
  return response_to_dict(
      exchange(self, [&](lumra::Client& c, std::string& err) { return c.get(key, err); }));
}

bp::dict client_delete(PyClient& self, const std::string& key) {
  return response_to_dict(
      exchange(self, [&](lumra::Client& c, std::string& err) { return c.del(key, err); }));
}

bp::dict client_batch_delete(PyClient& self, const bp::object& keys) {
  const std::vector<std::string> v = py_to_keys(keys);
  return response_to_dict(
      exchange(self, [&](lumra::Client& c, std::string& err) { return c.batch_delete(v, err); }));
}

bp::dict client_list(PyClient& self, const std::string& kind, const bp::object& tags) {
  const lumra::ObjectKind k = parse_kind(kind);
  // None, the default, and an empty list both become an empty tag vector here; edit and rename do
  // tell the two apart.
  const std::vector<std::string> t = tags.is_none() ? std::vector<std::string>() : py_to_tags(tags);
  return response_to_dict(
      exchange(self, [&](lumra::Client& c, std::string& err) { return c.list(k, t, err); }));
}

// Tags and comment of edit and rename: None means "not given".
struct OptionalFields {
  std::vector<std::string> tags;
  std::string comment;
  // Separates an empty value from no value: tags=[] gives an empty vector with set_tags true,
  // tags=None an empty vector with set_tags false. The comment flag does the same for "" and None.
  bool set_tags = false;
  bool set_comment = false;
};

OptionalFields optional_fields(const bp::object& tags, const bp::object& comment) {
  OptionalFields f;
  if (!tags.is_none()) {
    f.tags = py_to_tags(tags);
    f.set_tags = true;
  }
  if (!comment.is_none()) {
    if (!PyUnicode_Check(comment.ptr())) raise_type("comment must be str or None");
    f.comment = py_text(comment);
    f.set_comment = true;
  }
  return f;
}

bp::dict client_edit(PyClient& self, const std::string& key, const bp::object& payload_json,
                     const bp::object& tags, const bp::object& comment) {
  const OptionalFields f = optional_fields(tags, comment);
  const std::string_view payload = py_text_view(payload_json, "payload_json must be str");
  return response_to_dict(exchange(self, [&](lumra::Client& c, std::string& err) {
    return c.edit(key, payload, f.tags, f.comment, f.set_tags, f.set_comment, err);
  }));
}

bp::dict client_get_closure(PyClient& self, const std::string& key) {
  return response_to_dict(
      exchange(self, [&](lumra::Client& c, std::string& err) { return c.get_closure(key, err); }));
}

// The payload arrives as a std::string, already copied from the Python argument, so no view has to
// be kept alive. tags is required, and None raises TypeError.
bp::dict client_fork(PyClient& self, const std::string& from_key, const bp::object& tags,
                     const std::string& payload_json, const std::string& comment,
                     const std::string& provenance_json) {
  const std::vector<std::string> t = py_to_tags(tags);
  return response_to_dict(exchange(self, [&](lumra::Client& c, std::string& err) {
    return c.fork(from_key, t, payload_json, comment, provenance_json, err);
  }));
}

bp::dict client_rename(PyClient& self, const std::string& from_key,
                       const std::string& payload_json, const bp::object& tags,
                       const bp::object& comment) {
  const OptionalFields f = optional_fields(tags, comment);
  return response_to_dict(exchange(self, [&](lumra::Client& c, std::string& err) {
    return c.rename(from_key, payload_json, f.tags, f.comment, f.set_tags, f.set_comment, err);
  }));
}

bp::dict client_access(PyClient& self) {
  return response_to_dict(
      exchange(self, [&](lumra::Client& c, std::string& err) { return c.access(err); }));
}

// Holds the client's mutex for the whole fetch and unpacking, so other calls on the same object,
// close() included, wait until it ends, while other Python threads keep running.
bp::dict client_ensure_runtime(PyClient& self, const std::string& product, const std::string& ref,
                               const std::string& platform) {
  lumra::EnsureRuntimeResult result;
  std::string err;
  bool ok;
  {
    GilRelease unlocked;
    std::lock_guard<std::mutex> lock(self.mutex);
    ok = lumra::ensure_runtime(self.client, product, ref, platform, result, err);
  }
  if (!ok) raise_runtime(err);
  bp::dict d;
  // Decoded strictly: a cache path that is not valid UTF-8 raises UnicodeDecodeError although the
  // runtime is already in place.
  d["cache_dir"] = py_str(result.cache_dir.string());
  d["sha256"] = py_str(result.sha256);
  d["version"] = py_str(result.version);
  return d;
}

// ===========================================================================
// 4. Module functions and module definition
// ===========================================================================

bp::object pack_package_bytes_py(const std::string& stage_dir) {
  // Works without a Client, so there is no mutex to take; the path is a C++ copy and can be used
  // with the interpreter lock released.
  std::string blob;
  std::string err;
  bool ok;
  {
    GilRelease unlocked;
    ok = lumra::pack_package_bytes(std::filesystem::path(stage_dir), blob, err);
  }
  if (!ok) raise_runtime(err);
  return py_bytes(blob);
}

void unpack_package_bytes_py(const bp::object& blob, const std::string& dest_dir) {
  if (!PyBytes_Check(blob.ptr()))
    throw std::invalid_argument("unpack_package_bytes: blob must be bytes");
  // Copied because the core function takes a std::string, so during unpacking the blob is in
  // memory twice, once here and once in the caller's bytes object.
  const std::string content(PyBytes_AS_STRING(blob.ptr()),
                            static_cast<std::size_t>(PyBytes_GET_SIZE(blob.ptr())));
  std::string err;
  bool ok;
  {
    GilRelease unlocked;
    ok = lumra::unpack_package_bytes(content, std::filesystem::path(dest_dir), err);
  }
  if (!ok) raise_runtime(err);
}

// Runs with the interpreter lock held, as it only builds a short text.
std::string build_runtime_manifest_key_py(const std::string& product, const std::string& platform,
                                          const std::string& ref) {
  std::string key;
  std::string err;
  if (!lumra::build_runtime_manifest_key(product, platform, ref, key, err)) raise_runtime(err);
  return key;
}

}  // namespace

BOOST_PYTHON_MODULE(lumra_wrapper) {
  using bp::arg;
  // Registered before the class and functions are defined, and applies to every std::exception
  // that leaves them.
  bp::register_exception_translator<std::exception>(&translate_std_exception);
  bp::scope().attr("__doc__") = "Python wrapper for lumra client API";

  // The constructor takes no arguments and does not connect; connect() is a separate call. A
  // default of bp::object() below is Python's None.
  bp::class_<PyClient, boost::noncopyable>("Client", bp::init<>())
      .def("connect", &client_connect)
      .def("close", &client_close)
      .def("put", &client_put,
           (arg("self"), arg("kind"), arg("tags"), arg("payload_json"), arg("comment") = "",
            arg("provenance_json") = ""))
      .def("batch_put", &client_batch_put)
      .def("batch_force_put", &client_batch_force_put)
      .def("get", &client_get)
      .def("delete", &client_delete)
      .def("batch_delete", &client_batch_delete)
      .def("list", &client_list, (arg("self"), arg("kind"), arg("tags") = bp::object()))
      .def("edit", &client_edit,
           (arg("self"), arg("key"), arg("payload_json"), arg("tags") = bp::object(),
            arg("comment") = bp::object()))
      .def("get_closure", &client_get_closure)
      .def("fork", &client_fork,
           (arg("self"), arg("from_key"), arg("tags"), arg("payload_json"), arg("comment") = "",
            arg("provenance_json") = ""))
      .def("rename", &client_rename,
           (arg("self"), arg("from_key"), arg("payload_json"), arg("tags") = bp::object(),
            arg("comment") = bp::object()))
      .def("access", &client_access)
      .def("ensure_runtime", &client_ensure_runtime,
           (arg("self"), arg("product"), arg("ref"), arg("platform")));

  bp::def("pack_package_bytes", &pack_package_bytes_py, (arg("stage_dir")));
  bp::def("unpack_package_bytes", &unpack_package_bytes_py, (arg("blob"), arg("dest_dir")));
  // The order here is product, platform, ref, whereas Client.ensure_runtime takes product, ref,
  // platform. All are strings, so swapped positional arguments raise no TypeError; keywords avoid
  // the mix-up.
  bp::def("build_runtime_manifest_key", &build_runtime_manifest_key_py,
          (arg("product"), arg("platform"), arg("ref")));
}
