#pragma once

#include <memory>
#include <string>

#include "process.h"

namespace vastrel::test {

// An X server of its own (640x480), so that killing it leaves the test desktop alone.
class PrivateDisplay {
public:
    PrivateDisplay();

    const std::string& name() const { return name_; }
    void kill() { server_.reset(); }

private:
    std::string name_;
    std::unique_ptr<Child> server_;
};

}  // namespace vastrel::test
