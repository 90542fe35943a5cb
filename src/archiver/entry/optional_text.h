// An optional string that costs one pointer while absent. Entry records hold
// three of these, absent for most entries, and a run keeps one record per
// entry: std::optional<std::string> would add 32 bytes each, every time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quillbox::archiver {

class OptionalText {
   public:
    OptionalText() = default;
    OptionalText(const OptionalText& other) { *this = other; }
    OptionalText(OptionalText&&) noexcept = default;
    OptionalText& operator=(const OptionalText& other) {
        if (this != &other) {
            text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
        }
        return *this;
    }
    OptionalText& operator=(OptionalText&&) noexcept = default;

    OptionalText& operator=(std::string text) {
        text_ = std::make_unique<std::string>(std::move(text));
        return *this;
    }
    OptionalText& operator=(const char* text) { return *this = std::string(text); }
    OptionalText& operator=(std::optional<std::string> text) {
        text_ = text ? std::make_unique<std::string>(std::move(*text)) : nullptr;
        return *this;
    }

    bool has_value() const { return text_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const std::string& operator*() const { return *text_; }
    std::string& operator*() { return *text_; }
    const std::string* operator->() const { return text_.get(); }
    std::string value_or(const std::string& fallback) const { return text_ ? *text_ : fallback; }
    void reset() { text_.reset(); }

   private:
    std::unique_ptr<std::string> text_;
};

}  // namespace quillbox::archiver
