/*
 * Lets a test script a clipboard's failures and read back what was written. Every handle works
 * directly on the fake that opened it, so writes through separate handles land in the same two
 * fields, and a write error set after opening still takes effect.
 */
#pragma once
// A clipboard that keeps the last text written to it, and to the PRIMARY selection.

#include <optional>
#include <string>

#include "platform/clipboard.hpp"

namespace fakes {

class FakeClipboard : public platform::Clipboard {
public:
    tl::expected<std::unique_ptr<platform::ClipboardHandle>, std::string> open() override {
        // Counted before the error check, so failed attempts are included.
        ++opens;
        if (open_error) {
            return tl::unexpected(*open_error);
        }
        return std::make_unique<Handle>(*this);
    }

    // No value means nothing was written, which differs from an empty text. A failed write leaves
    // the earlier value.
    std::optional<std::string> contents;
    std::optional<std::string> primary;
    std::optional<std::string> open_error;
    std::optional<std::string> write_error;
    std::optional<std::string> primary_error;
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
        tl::expected<void, std::string> set_primary_text(std::string_view text) override {
            if (owner_.primary_error) {
                return tl::unexpected(*owner_.primary_error);
            }
            owner_.primary = std::string(text);
            return {};
        }

    private:
        // A plain reference, so the fake must outlive its handles.
        FakeClipboard& owner_;
    };
};

} // namespace fakes
