#pragma once
// A private X server for one test process: Xvfb picks a free display itself (-displayfd), so tests run in
// parallel; it is stopped by its process id.

#include <memory>
#include <string>

#include "support/child_process.hpp"

namespace test_support {

class Xvfb {
public:
    Xvfb(); // throws std::runtime_error when the server does not come up
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<Child> server_;
    std::string display_;
};

// One server shared by every test of this process, stopped when the process ends.
Xvfb& shared_xvfb();

} // namespace test_support
