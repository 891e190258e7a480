// Our own declarations of the part of ONNX Runtime's C interface that Quorla uses: the library's
// one export OrtGetApiBase gives a table of function pointers for a requested interface version;
// each entry is taken by its index in that table and given its C signature here. The runtime keeps
// the table's order stable across versions, so the indices below hold for every version at or
// above the one requested. `check_declared_entries` calls each one, so a wrong index shows at once.
#include "image/onnx/ort.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <optional>

#include <fmt/format.h>

namespace quorla::ort {

// Opaque runtime objects.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtTensorTypeAndShapeInfo;

namespace {

// The interface version asked for: every entry used below exists from it on.
constexpr std::uint32_t kApiVersion = 20;

// The library returns a pointer to this structure, so the two members must keep this order and
// these signatures.
struct OrtApiBase {
  const void* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

// The table entries, by index.
struct Api {
  // The members need not sit at their table positions, because load() fills each one separately.
  // The number after each repeats the index given to take() there, and the two must change
  // together. A null status means success; any other is owned by the caller, who must release it.
  OrtStatus* (*CreateStatus)(int code, const char* message);                                  // 0
  const char* (*GetErrorMessage)(const OrtStatus* status);                                    // 2
  OrtStatus* (*CreateEnv)(int log_level, const char* name, OrtEnv** out);                     // 3
  OrtStatus* (*DisableTelemetryEvents)(const OrtEnv* env);                                    // 6
  OrtStatus* (*CreateSession)(const OrtEnv*, const char* path, const OrtSessionOptions*, OrtSession** out);  // 7
  OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const* input_names, const OrtValue* const* inputs,
                    std::size_t input_count, const char* const* output_names, std::size_t output_count,
                    OrtValue** outputs);                                                       // 9
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);                                // 10
  OrtStatus* (*DisableMemPattern)(OrtSessionOptions*);                                        // 17
  OrtStatus* (*DisableCpuMemArena)(OrtSessionOptions*);                                       // 19
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions*, int level);              // 23
  OrtStatus* (*SessionGetInputCount)(const OrtSession*, std::size_t* out);                    // 30
  OrtStatus* (*SessionGetOutputCount)(const OrtSession*, std::size_t* out);                   // 31
  OrtStatus* (*SessionGetInputName)(const OrtSession*, std::size_t index, OrtAllocator*, char** out);   // 36
  OrtStatus* (*SessionGetOutputName)(const OrtSession*, std::size_t index, OrtAllocator*, char** out);  // 37
  OrtStatus* (*CreateRunOptions)(OrtRunOptions** out);                                        // 39
  OrtStatus* (*RunOptionsSetTerminate)(OrtRunOptions*);                                       // 46
  // The tensor borrows the caller's buffer instead of copying it, so the buffer must outlive the
  // tensor.
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, std::size_t bytes,
                                               const std::int64_t* shape, std::size_t shape_length, int type,
                                               OrtValue** out);                                // 49
  OrtStatus* (*GetTensorMutableData)(OrtValue*, void** out);                                  // 51
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, int* out);             // 60
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo*, std::size_t* out);       // 61
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo*, std::int64_t* out, std::size_t length);  // 62
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo*, std::size_t* out);          // 64
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo** out);                 // 65
  OrtStatus* (*CreateCpuMemoryInfo)(int allocator_type, int memory_type, OrtMemoryInfo** out);          // 69
  OrtStatus* (*AllocatorFree)(OrtAllocator*, void* p);                                        // 76
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);                           // 78
  void (*ReleaseStatus)(OrtStatus*);                                                          // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);                                                  // 94
  void (*ReleaseSession)(OrtSession*);                                                        // 95
  void (*ReleaseValue)(OrtValue*);                                                            // 96
  void (*ReleaseRunOptions)(OrtRunOptions*);                                                  // 97
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);                          // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions*);                                          // 100
  // Exported by the library itself, not in the table.
  OrtStatus* (*AppendCpuProvider)(OrtSessionOptions*, int use_arena);
};

// The field's type decides the signature, and nothing checks it against the table: a wrong index
// or declaration still compiles and goes wrong only when the entry is called.
template <class F>
void take(F& field, const void* const* table, std::size_t index) {
  field = reinterpret_cast<F>(const_cast<void*>(table[index]));
}

// The one state shared by everything below. load() fills it once, and afterwards it is only read.
struct Runtime {
  Api api{};
  OrtEnv* env = nullptr;
  OrtMemoryInfo* cpu_memory = nullptr;
  std::string version;
};

std::once_flag g_once;
// Set at most once, inside the call_once of load_runtime, and never cleared, so a failed load
// stays failed.
std::optional<std::string> g_failure;
Runtime g_runtime;

// Before a load every entry is null, so the functions that create objects test g_failure and the
// environment first.
const Api& api() { return g_runtime.api; }

// The status's text, the status released; nothing for success.
std::optional<std::string> error_of(OrtStatus* status) {
  if (!status) return std::nullopt;
  // The message belongs to the status, so it is copied before the status is released.
  std::string text = api().GetErrorMessage(status);
  api().ReleaseStatus(status);
  return text;
}

// Returns from the enclosing function on failure, so it fits only functions that return a Status
// or a Result. Whatever was acquired earlier must sit in an owner whose destructor releases it, or
// the early return would leak it.
#define ORT_TRY(call)                                     \
  do {                                                    \
    if (auto error_ = error_of(call)) return fail(*error_); \
  } while (0)

// Reads a little-endian number starting from its last byte: 34 12 gives 0x12 first, then 0x1234.
// The caller must make sure that the range lies inside the span.
std::uint64_t little(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

Status check_library_file(const std::filesystem::path& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return fail(fmt::format("{} cannot be read", path.string()));
  std::vector<std::uint8_t> head(kElfHeadBytes);
  // A file shorter than the buffer leaves the vector at the length really read, and
  // check_elf_complete then judges that length.
  head.resize(std::fread(head.data(), 1, head.size(), file));
  std::fclose(file);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail(ec.message());
  return check_elf_complete(head, size);
}

Status load(const std::filesystem::path& path, const char* name) {
  // This must come before dlopen: the loader maps the file, and touching a mapped page past the
  // end of a shortened file kills the process with a signal instead of returning an error.
  if (auto complete = check_library_file(path); !complete) return complete;
  // RTLD_NOW resolves all functions here, so an unresolved one is an error now instead of a crash
  // at its first call. RTLD_LOCAL keeps the library's symbols out of the lookup for libraries
  // loaded later.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* why = ::dlerror();
    return fail(why ? why : "the library could not be loaded");
  }
  // The library stays loaded for the life of the process.
  auto get_base = reinterpret_cast<const OrtApiBase* (*)()>(::dlsym(library, "OrtGetApiBase"));
  if (!get_base) return fail(fmt::format("{} has no OrtGetApiBase", path.string()));
  const OrtApiBase* base = get_base();
  // GetApi gives null for a version the library does not know, which ends in the same failure as a
  // missing base.
  const void* const* table = base ? static_cast<const void* const*>(base->GetApi(kApiVersion)) : nullptr;
  if (!table) {
    return fail(fmt::format("the runtime {} does not offer interface version {}",
                            base && base->GetVersionString ? base->GetVersionString() : "?", kApiVersion));
  }
  Api& a = g_runtime.api;
  // The whole table has to be filled before the first ORT_TRY below, because a failure there is
  // read and released through these entries.
  take(a.CreateStatus, table, 0);
  take(a.GetErrorMessage, table, 2);
  take(a.CreateEnv, table, 3);
  take(a.DisableTelemetryEvents, table, 6);
  take(a.CreateSession, table, 7);
  take(a.Run, table, 9);
  take(a.CreateSessionOptions, table, 10);
  take(a.DisableMemPattern, table, 17);
  take(a.DisableCpuMemArena, table, 19);
  take(a.SetSessionGraphOptimizationLevel, table, 23);
  take(a.SessionGetInputCount, table, 30);
  take(a.SessionGetOutputCount, table, 31);
  take(a.SessionGetInputName, table, 36);
  take(a.SessionGetOutputName, table, 37);
  take(a.CreateRunOptions, table, 39);
  take(a.RunOptionsSetTerminate, table, 46);
  take(a.CreateTensorWithDataAsOrtValue, table, 49);
  take(a.GetTensorMutableData, table, 51);
  take(a.GetTensorElementType, table, 60);
  take(a.GetDimensionsCount, table, 61);
  take(a.GetDimensions, table, 62);
  take(a.GetTensorShapeElementCount, table, 64);
  take(a.GetTensorTypeAndShape, table, 65);
  take(a.CreateCpuMemoryInfo, table, 69);
  take(a.AllocatorFree, table, 76);
  take(a.GetAllocatorWithDefaultOptions, table, 78);
  take(a.ReleaseStatus, table, 93);
  take(a.ReleaseMemoryInfo, table, 94);
  take(a.ReleaseSession, table, 95);
  take(a.ReleaseValue, table, 96);
  take(a.ReleaseRunOptions, table, 97);
  take(a.ReleaseTensorTypeAndShapeInfo, table, 99);
  take(a.ReleaseSessionOptions, table, 100);
  // This export may be missing. The pointer is then null, and create_session skips the call.
  a.AppendCpuProvider =
      reinterpret_cast<OrtStatus* (*)(OrtSessionOptions*, int)>(::dlsym(library, "OrtSessionOptionsAppendExecutionProvider_CPU"));
  g_runtime.version = base->GetVersionString ? base->GetVersionString() : "";

  constexpr int kLogErrorsOnly = 3;
  // If a later step fails, the environment already exists. A non-null environment alone therefore
  // does not prove a complete load, and callers test g_failure as well.
  ORT_TRY(a.CreateEnv(kLogErrorsOnly, name, &g_runtime.env));
  ORT_TRY(a.DisableTelemetryEvents(g_runtime.env));
  constexpr int kArenaAllocator = 1, kDefaultMemory = 0;
  // This description of plain CPU memory is kept for the process and used by run() for every input
  // tensor.
  ORT_TRY(a.CreateCpuMemoryInfo(kArenaAllocator, kDefaultMemory, &g_runtime.cpu_memory));
  return {};
}

}  // namespace

// Held through a shared pointer, so the runtime's session is released with the last owner. The
// null test covers a creation that failed before there was a session.
struct SessionData {
  OrtSession* session = nullptr;
  std::vector<std::string> inputs, outputs;
  ~SessionData() {
    if (session) api().ReleaseSession(session);
  }
};

struct RunOptionsData {
  OrtRunOptions* options = nullptr;
  ~RunOptionsData() {
    if (options) api().ReleaseRunOptions(options);
  }
};

struct ValueData {
  OrtValue* value = nullptr;
  ~ValueData() {
    if (value) api().ReleaseValue(value);
  }
};

// Only the first call loads anything; later calls return its outcome even when they name another
// path. Concurrent callers wait in call_once, so reading g_failure afterwards needs no lock.
Status load_runtime(const std::filesystem::path& path, const char* name) {
  std::call_once(g_once, [&] {
    if (auto loaded = load(path, name); !loaded) g_failure = loaded.error();
  });
  if (g_failure) return fail(*g_failure);
  return {};
}

// Empty until a library has been loaded far enough to report its version.
std::string runtime_version() { return g_runtime.version; }

const std::vector<std::string>& Session::input_names() const { return data_->inputs; }
const std::vector<std::string>& Session::output_names() const { return data_->outputs; }

namespace {

// Gives the names in the runtime's own index order, inputs or outputs depending on the flag.
Result<std::vector<std::string>> names_of(OrtSession* session, bool inputs) {
  std::size_t count = 0;
  ORT_TRY(inputs ? api().SessionGetInputCount(session, &count) : api().SessionGetOutputCount(session, &count));
  OrtAllocator* allocator = nullptr;
  // The default allocator belongs to the runtime and is not released here; it only has to free the
  // names it handed out.
  ORT_TRY(api().GetAllocatorWithDefaultOptions(&allocator));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    ORT_TRY(inputs ? api().SessionGetInputName(session, i, allocator, &name)
                   : api().SessionGetOutputName(session, i, allocator, &name));
    // The name is copied first because the next line frees the runtime's string.
    names.emplace_back(name);
    // A failure to free is ignored, but going through error_of still releases the status it came
    // with.
    error_of(api().AllocatorFree(allocator, name));
  }
  return names;
}

// Releases the options on every way out of create_session, including the early returns of ORT_TRY.
// The session does not need them after it is created.
struct OptionsOwner {
  OrtSessionOptions* options = nullptr;
  ~OptionsOwner() {
    if (options) api().ReleaseSessionOptions(options);
  }
};

}  // namespace

Result<Session> create_session(const std::filesystem::path& model, const SessionSettings& settings) {
  if (g_failure || !g_runtime.env) return fail("the AI engine is not loaded");
  OptionsOwner options;
  ORT_TRY(api().CreateSessionOptions(&options.options));
  // The settings must all be made before CreateSession, which takes them over; changing the
  // options later has no effect on the session.
  ORT_TRY(api().SetSessionGraphOptimizationLevel(options.options, settings.optimization_level));
  ORT_TRY(api().DisableMemPattern(options.options));
  ORT_TRY(api().DisableCpuMemArena(options.options));
  // The result is dropped on purpose: the runtime falls back to its CPU provider anyway. The 0
  // asks for no arena, in line with the call above.
  if (api().AppendCpuProvider) error_of(api().AppendCpuProvider(options.options, 0));
  // The owner exists before the session does, so a failure while reading the names below still
  // releases the session.
  auto data = std::make_shared<SessionData>();
  ORT_TRY(api().CreateSession(g_runtime.env, model.c_str(), options.options, &data->session));
  auto inputs = names_of(data->session, true);
  if (!inputs) return inputs.take_error();
  auto outputs = names_of(data->session, false);
  if (!outputs) return outputs.take_error();
  data->inputs = std::move(*inputs);
  data->outputs = std::move(*outputs);
  return Session(std::move(data));
}

Result<RunOptions> RunOptions::create() {
  if (g_failure || !g_runtime.env) return fail("the AI engine is not loaded");
  RunOptions options;
  options.data_ = std::make_shared<RunOptionsData>();
  ORT_TRY(api().CreateRunOptions(&options.data_->options));
  return options;
}

// Makes a run in progress with these options stop with an error. The request stays set, so later
// runs with the same options fail too, and a new attempt needs new options. Does nothing on an
// object without runtime options.
void RunOptions::terminate() const {
  if (data_ && data_->options) error_of(api().RunOptionsSetTerminate(data_->options));
}

namespace {

// Each query below gets its own shape object from the runtime, and this owner releases it on
// success and on failure.
struct ShapeInfo {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  ~ShapeInfo() {
    if (info) api().ReleaseTensorTypeAndShapeInfo(info);
  }
};

}  // namespace

// The number is the runtime's own code for the element type; 1 is a 32-bit float.
Result<int> Value::element_type() const {
  ShapeInfo shape;
  ORT_TRY(api().GetTensorTypeAndShape(data_->value, &shape.info));
  int type = 0;
  ORT_TRY(api().GetTensorElementType(shape.info, &type));
  return type;
}

Result<std::vector<std::int64_t>> Value::dims() const {
  ShapeInfo shape;
  ORT_TRY(api().GetTensorTypeAndShape(data_->value, &shape.info));
  // The count comes first because the runtime writes into a buffer of the caller's size. A scalar
  // has no dimensions and gives an empty list.
  std::size_t count = 0;
  ORT_TRY(api().GetDimensionsCount(shape.info, &count));
  std::vector<std::int64_t> dims(count);
  ORT_TRY(api().GetDimensions(shape.info, dims.data(), count));
  return dims;
}

// Counts elements, not bytes: a shape of [2, 3] gives 6, whatever the element type.
Result<std::size_t> Value::element_count() const {
  ShapeInfo shape;
  ORT_TRY(api().GetTensorTypeAndShape(data_->value, &shape.info));
  std::size_t count = 0;
  ORT_TRY(api().GetTensorShapeElementCount(shape.info, &count));
  return count;
}

// The pointer leads into memory owned by the runtime's value and is valid only while that value is
// alive.
Result<const void*> Value::raw_data() const {
  void* data = nullptr;
  ORT_TRY(api().GetTensorMutableData(data_->value, &data));
  return static_cast<const void*>(data);
}

// Blocks until the model has finished or was terminated. The input buffers, shapes and names are
// used in place, so they must stay valid and unchanged for the whole call. The results come in the
// order of the session's output names.
Result<std::vector<Value>> run(const Session& session, std::span<const InputTensor> inputs, const RunOptions& options) {
  // Owns the input tensors until the function returns, while the vector beside it holds only bare
  // pointers for the runtime.
  std::vector<std::shared_ptr<ValueData>> tensors;
  std::vector<const OrtValue*> values;
  std::vector<const char*> input_names;
  for (const InputTensor& input : inputs) {
    auto tensor = std::make_shared<ValueData>();
    // The runtime takes a non-const pointer but never writes an input tensor.
    ORT_TRY(api().CreateTensorWithDataAsOrtValue(g_runtime.cpu_memory, const_cast<void*>(input.data), input.bytes,
                                                 input.shape.data(), input.shape.size(), static_cast<int>(input.type),
                                                 &tensor->value));
    values.push_back(tensor->value);
    input_names.push_back(input.name.c_str());
    tensors.push_back(std::move(tensor));
  }
  const auto& names = session.output_names();
  std::vector<const char*> output_names;
  for (const auto& name : names) output_names.push_back(name.c_str());
  // A null entry asks the runtime to allocate that output itself, so no shape has to be known in
  // advance.
  std::vector<OrtValue*> outputs(names.size(), nullptr);
  ORT_TRY(api().Run(session.data()->session, options.data()->options, input_names.data(), values.data(), values.size(),
                    output_names.data(), output_names.size(), outputs.data()));
  std::vector<Value> result;
  for (OrtValue* output : outputs) {
    auto data = std::make_shared<ValueData>();
    // From here the owner releases the output, so a result stays valid for as long as a copy of
    // its Value is held.
    data->value = output;
    result.emplace_back(std::move(data));
  }
  return result;
}

// Finds a library that was only partly copied by comparing the extents its headers declare with
// the real file size. The head must hold the 64-byte file header and the whole program header
// table; the rest of the file is not read.
Status check_elf_complete(std::span<const std::uint8_t> head, std::uint64_t file_size) {
  static constexpr std::uint8_t kMagic[] = {0x7F, 'E', 'L', 'F', 2, 1};  // 64-bit, little-endian
  if (head.size() < 64 || !std::equal(std::begin(kMagic), std::end(kMagic), head.begin())) {
    return fail("the library is not a 64-bit ELF file");
  }
  // The offsets are those of the 64-bit ELF header: where the program and section header tables
  // start, then the entry size and entry count of each.
  const std::uint64_t phoff = little(head, 32, 8), shoff = little(head, 40, 8);
  const std::uint64_t phentsize = little(head, 54, 2), phnum = little(head, 56, 2);
  const std::uint64_t shentsize = little(head, 58, 2), shnum = little(head, 60, 2);
  // 56 bytes is the size of a 64-bit program header, and the loop below reads fields within that
  // length. Ten such entries starting at 64 need a head of 624 bytes. Both factors have 16 bits,
  // so the product cannot overflow.
  if (phentsize < 56 || phnum == 0 || phoff > head.size() || phnum * phentsize > head.size() - phoff) {
    return fail("the library's program headers are not readable");
  }
  auto past_end = [&](std::uint64_t offset, std::uint64_t length) {
    // Written as a subtraction so that huge values cannot wrap: in a file of 1000 bytes, offset
    // 900 with length 200 fails because 200 exceeds the 100 left.
    return offset > file_size || length > file_size - offset;
  };
  // Linkers usually put the section header table at the end of the file, so a cut often shows here
  // first. A file without one is judged by its segments alone.
  if (shnum != 0 && past_end(shoff, shnum * shentsize)) return fail("the library file is cut short");
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::size_t at = static_cast<std::size_t>(phoff + i * phentsize);
    constexpr std::uint64_t kLoad = 1;
    if (little(head, at, 4) != kLoad) continue;
    // Fields 8 and 32 of the entry are the segment's file offset and its size in the file. The
    // size in memory may be larger and is not compared, since the excess is zero-filled and not
    // stored.
    if (past_end(little(head, at + 8, 8), little(head, at + 32, 8))) return fail("the library file is cut short");
  }
  return {};
}

// Returns the names of the entries that gave an unexpected answer, so an empty list means that all
// comparisons held. An error means that a step needed for the later ones failed. The runtime must
// be loaded first.
Result<std::vector<std::string>> check_declared_entries(const std::filesystem::path& model) {
  if (g_failure || !g_runtime.env) return fail("the AI engine is not loaded");
  std::vector<std::string> wrong;
  OrtStatus* made = api().CreateStatus(7, "probe");
  // The text must come back unchanged, which ties the two entries together: a wrong index for
  // either would be unlikely to return it.
  if (std::string_view(api().GetErrorMessage(made)) != "probe") wrong.push_back("CreateStatus/GetErrorMessage");
  api().ReleaseStatus(made);
  auto session = create_session(model, {});  // options, providers, session, names, allocator
  if (!session) return session.take_error();
  if (session->input_names().empty() || session->output_names().empty()) wrong.push_back("SessionGet*Name");
  auto options = RunOptions::create();
  if (!options) return options.take_error();
  // The model's first input is fed zeros of the shape [1, 3, 8, 8] (the smoke-test model).
  std::vector<float> zeros(3 * 8 * 8, 0.0f);
  // The shape has 1 * 3 * 8 * 8 = 192 elements of 4 bytes, so 768 bytes are passed. The vector
  // must outlive both runs below, as the tensors borrow it.
  const InputTensor input{session->input_names().front(), ElementType::f32, {1, 3, 8, 8}, zeros.data(), zeros.size() * 4};
  auto outputs = run(*session, std::span(&input, 1), *options);
  if (!outputs) return outputs.take_error();
  const Value& out = outputs->front();
  // The expected answers, a float output with four dimensions and 64 elements, belong to the
  // smoke-test model; another model would be reported as wrong entries.
  if (auto type = out.element_type(); !type || *type != 1) wrong.push_back("GetTensorElementType");
  if (auto dims = out.dims(); !dims || dims->size() != 4) wrong.push_back("GetDimensions");
  if (auto count = out.element_count(); !count || *count != 64) wrong.push_back("GetTensorShapeElementCount");
  if (auto data = out.raw_data(); !data || *data == nullptr) wrong.push_back("GetTensorMutableData");
  // This has to stay last, because the options remain terminated. The second run is expected to
  // fail, and its success shows that the entry called did not set the stop request.
  options->terminate();
  auto stopped = run(*session, std::span(&input, 1), *options);
  if (stopped) wrong.push_back("RunOptionsSetTerminate");
  return wrong;
}

}  // namespace quorla::ort
