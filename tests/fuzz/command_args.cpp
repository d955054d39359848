// Any JSON text as the arguments of every command in the table, through the dispatcher's reading step only.
#include <string_view>

#include "fakes/fake_app.hpp"
#include "fuzz_target.hpp"
#include "json_io.hpp"
#include "lib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto args = json_io::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!args) {
        return 0;
    }
    static const fakes::FakeApp app("/nonexistent");
    for (const auto& command : quillorbant::command_table()) {
        const shell::CommandRequest request{std::string(command.name), *args, &app, nullptr};
        (void)command.read_args(request);
    }
    return 0;
}
