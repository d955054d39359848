#pragma once
// A clipboard that keeps the last text written to it.

#include <optional>
#include <string>

#include "platform/clipboard.hpp"

namespace fakes {

class FakeClipboard : public platform::Clipboard {
public:
    tl::expected<std::unique_ptr<platform::ClipboardHandle>, std::string> open() override {
        ++opens;
        if (open_error) {
            return tl::unexpected(*open_error);
        }
        return std::make_unique<Handle>(*this);
    }

    std::optional<std::string> contents;
    std::optional<std::string> open_error;
    std::optional<std::string> write_error;
    int opens = 0;

private:
    class Handle : public platform::ClipboardHandle {
    public:
        explicit Handle(FakeClipboard& owner) : owner_(owner) {}
        tl::expected<void, std::string> set_text(std::string_view text) override {
            if (owner_.write_error) {
                return tl::unexpected(*owner_.write_error);
            }
            owner_.contents = std::string(text);
            return {};
        }

    private:
        FakeClipboard& owner_;
    };
};

} // namespace fakes
