// SharedText: an immutable text that many records hold alike (every task
// row of a list holds the list's id and title), kept once and referred to.
// It reads as the std::string it holds, so code written for a string field
// takes it unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace bx::read {

class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

  const std::string& str() const { return text_ ? *text_ : none(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return str().empty(); }
  // Whether both hold the very same text object (not merely equal texts).
  bool same_as(const SharedText& other) const { return text_ == other.text_; }

  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }

 private:
  static const std::string& none() {
    static const std::string kEmpty;
    return kEmpty;
  }
  std::shared_ptr<const std::string> text_;
};

}  // namespace bx::read
