// libmagic and libuchardet, loaded the first time a request needs them.
//
// Most opens never look at a file's content (its name matches an entry)
// and never meet a name that is not UTF-8, so neither library, nor the
// libraries libmagic brings (liblzma, libbz2, libz), is loaded at start.
// The program is not linked against them: the functions it calls are
// defined here, and each loads the library (once, for every thread) and
// calls the library's own function of the same name. A library that cannot
// be loaded acts as one that cannot tell: magic_open and uchardet_new give
// nothing, which their callers already take as "no answer".
#include <dlfcn.h>
#include <magic.h>
#include <uchardet.h>

#include <cstddef>
#include <mutex>

namespace {

class LazyLibrary {
 public:
  explicit LazyLibrary(const char* soname) : soname_(soname) {}

  // The library's own definition of `symbol`; nullptr when the library
  // or the symbol is missing.
  template <typename Function>
  Function* function(const char* symbol) {
    std::call_once(once_, [this] { handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL); });
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<Function*>(::dlsym(handle_, symbol));
  }

 private:
  const char* soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
};

LazyLibrary& magicLibrary() {
  static LazyLibrary library("libmagic.so.1");
  return library;
}

LazyLibrary& uchardetLibrary() {
  static LazyLibrary library("libuchardet.so.0");
  return library;
}

}  // namespace

// Each looks its function up once; `fallback` is the answer without it.
#define UNFURL_FORWARD(library, name, fallback, ...)                                     \
  {                                                                                      \
    static auto* const real = library().function<decltype(::name)>(#name);               \
    if (real == nullptr) return fallback;                                                \
    return real(__VA_ARGS__);                                                            \
  }

extern "C" {

magic_t magic_open(int flags) UNFURL_FORWARD(magicLibrary, magic_open, nullptr, flags)

void magic_close(magic_t cookie) {
  static auto* const real = magicLibrary().function<decltype(::magic_close)>("magic_close");
  if (real != nullptr && cookie != nullptr) real(cookie);
}

int magic_load(magic_t cookie, const char* file) UNFURL_FORWARD(magicLibrary, magic_load, -1, cookie, file)

const char* magic_descriptor(magic_t cookie, int fd)
    UNFURL_FORWARD(magicLibrary, magic_descriptor, nullptr, cookie, fd)

const char* magic_file(magic_t cookie, const char* path) UNFURL_FORWARD(magicLibrary, magic_file, nullptr, cookie, path)

const char* magic_buffer(magic_t cookie, const void* buffer, std::size_t length)
    UNFURL_FORWARD(magicLibrary, magic_buffer, nullptr, cookie, buffer, length)

const char* magic_error(magic_t cookie) UNFURL_FORWARD(magicLibrary, magic_error, "libmagic could not be loaded", cookie)

int magic_errno(magic_t cookie) UNFURL_FORWARD(magicLibrary, magic_errno, 0, cookie)

int magic_getflags(magic_t cookie) UNFURL_FORWARD(magicLibrary, magic_getflags, -1, cookie)

int magic_setflags(magic_t cookie, int flags) UNFURL_FORWARD(magicLibrary, magic_setflags, -1, cookie, flags)

int magic_setparam(magic_t cookie, int parameter, const void* value)
    UNFURL_FORWARD(magicLibrary, magic_setparam, -1, cookie, parameter, value)

int magic_getparam(magic_t cookie, int parameter, void* value)
    UNFURL_FORWARD(magicLibrary, magic_getparam, -1, cookie, parameter, value)

int magic_version(void) UNFURL_FORWARD(magicLibrary, magic_version, 0)

uchardet_t uchardet_new(void) UNFURL_FORWARD(uchardetLibrary, uchardet_new, nullptr)

void uchardet_delete(uchardet_t detector) {
  static auto* const real = uchardetLibrary().function<decltype(::uchardet_delete)>("uchardet_delete");
  if (real != nullptr && detector != nullptr) real(detector);
}

int uchardet_handle_data(uchardet_t detector, const char* data, std::size_t length)
    UNFURL_FORWARD(uchardetLibrary, uchardet_handle_data, -1, detector, data, length)

void uchardet_data_end(uchardet_t detector) {
  static auto* const real = uchardetLibrary().function<decltype(::uchardet_data_end)>("uchardet_data_end");
  if (real != nullptr) real(detector);
}

void uchardet_reset(uchardet_t detector) {
  static auto* const real = uchardetLibrary().function<decltype(::uchardet_reset)>("uchardet_reset");
  if (real != nullptr) real(detector);
}

const char* uchardet_get_charset(uchardet_t detector)
    UNFURL_FORWARD(uchardetLibrary, uchardet_get_charset, "", detector)

}  // extern "C"

#undef UNFURL_FORWARD
