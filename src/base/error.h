// Errors as values: an Error is either success or a message with an optional
// cause. Each layer that fails wraps the cause in its own phrase, so the text a
// user finally reads is the whole chain ("failed to navigate: failed to
// navigate to gemini: net::ERR_NAME_NOT_RESOLVED").
//
// A layer can attach a typed detail to an error it makes (the code of a
// browser's error reply, say), so that its callers decide on that detail and
// never on the text, which every layer above extends and outside input can
// fill.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

// What went wrong, where a caller has to tell failures apart. Most errors are
// Generic; the kind of a wrapped error is the kind of its innermost cause.
enum class ErrorKind {
  Generic,
  Deadline,  // a call ran past its deadline
  Closed,    // the connection to the browser, or the page a call was about, is gone
  NotFound,  // a file or entry does not exist
};

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;
  static Error Success() { return Error(); }

  // A failure with its own text and no cause.
  static Error New(std::string message, ErrorKind kind = ErrorKind::Generic) {
    return Error(std::make_shared<const Node>(Node{std::move(message), {}, kind}));
  }

  // A failure with its own text and a detail of type T, which Detail<T>()
  // finds through any layers wrapped around it. The text alone is what the
  // user reads; the detail adds nothing to it.
  template <typename T>
  static Error WithDetail(std::string message, T detail, ErrorKind kind = ErrorKind::Generic) {
    Node node{std::move(message), {}, kind};
    node.detail = std::make_shared<const T>(std::move(detail));
    node.detailType = &kDetailType<T>;
    return Error(std::make_shared<const Node>(std::move(node)));
  }

  // "prefix" + cause's message, keeping the cause attached. Wrapping success
  // is a caller's bug, caught in debug builds; a release build still yields
  // success, so nothing turns into a failure.
  static Error Wrap(std::string prefix, const Error& cause) {
    assert(cause && "wrapping success");
    if (!cause) return Error();
    return Error(std::make_shared<const Node>(Node{std::move(prefix), cause.node_, cause.Kind()}));
  }

  // True when this is a failure, as with LLVM's Error.
  explicit operator bool() const { return node_ != nullptr; }

  // The whole chain: every layer's prefix followed by the innermost text.
  std::string Message() const {
    std::string out;
    for (const Node* n = node_.get(); n; n = n->cause.get()) out += n->text;
    return out;
  }

  ErrorKind Kind() const { return node_ ? node_->kind : ErrorKind::Generic; }
  bool Is(ErrorKind kind) const { return node_ && node_->kind == kind; }

  // The wrapped error, or success when there is none.
  Error cause() const { return node_ && node_->cause ? Error(node_->cause) : Error(); }

  // The detail of type T on this error or on any cause it wraps, the
  // outermost first; null when none carries one. It lives as long as this
  // error (or a copy of it) does.
  template <typename T>
  const T* Detail() const {
    for (const Node* n = node_.get(); n; n = n->cause.get()) {
      if (n->detailType == &kDetailType<T>) return static_cast<const T*>(n->detail.get());
    }
    return nullptr;
  }

 private:
  // One address per detail type, which tells the types apart without RTTI.
  template <typename T>
  static constexpr char kDetailType = 0;

  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    ErrorKind kind;
    std::shared_ptr<const void> detail = nullptr;  // a T, when detailType is kDetailType<T>
    const char* detailType = nullptr;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

// A value or the error that kept it from being made.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}     // NOLINT: implicit on purpose
  Expected(Error error) : v_(std::move(error)) {  // NOLINT: implicit on purpose
    assert(std::get<Error>(v_) && "Expected built from success");
  }

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The failure; success when a value is held.
  Error error() const { return ok() ? Error() : std::get<Error>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
