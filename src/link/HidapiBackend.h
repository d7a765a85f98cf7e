#pragma once

#include <memory>

#include "link/HidBackend.h"

namespace kerrova {

// HID through hidapi's hidraw backend.
class HidapiBackend : public HidBackend {
  public:
    std::vector<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidHandle> open(const std::string& path, int& error) override;

    // The one instance the program uses.
    static std::shared_ptr<HidBackend> shared();
};

}  // namespace kerrova
